// The desktop's default handlers: opening a file with whatever the user chose for its kind.
#pragma once

#include <filesystem>

namespace platform {

// Starts the desktop's handler for `file` (xdg-open) and does not wait for the application it
// starts.
void OpenWithDesktop(const std::filesystem::path& file);

}  // namespace platform
