// Opening a finished download with the desktop's default handler.
#pragma once

#include <filesystem>

namespace fetchhub {

// Starts the desktop's handler for `file` (xdg-open) and does not wait for it.
void OpenWithDesktop(const std::filesystem::path& file);

}  // namespace fetchhub
