// The desktop's default handlers (opening a file with whatever the user chose for its kind), and
// running a helper program to its end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

// Runs argv[0] (looked up in PATH when it holds no slash) with the arguments and this process's
// environment, and waits for it. Its exit status; an error with the reason when it could not be
// started or was ended by a signal.
Result<int> RunAndWait(const std::vector<std::string>& argv);

// Starts the desktop's handler for `file` (xdg-open) and does not wait for the application it
// starts.
void OpenWithDesktop(const std::filesystem::path& file);

}  // namespace platform
