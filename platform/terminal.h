// Whether a program's output goes to a terminal, and how wide that terminal is, so that a
// command-line program can redraw progress in place there and write plain lines to pipes and
// files.
#pragma once

#include <optional>

namespace platform {

// True when standard output is a terminal.
bool StandardOutputIsTerminal();

// The width of the terminal on standard output in columns; nullopt when standard output is not
// a terminal or its size is not known.
std::optional<int> StandardOutputColumns();

}  // namespace platform
