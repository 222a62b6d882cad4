#include "platform/shell.h"

#include "platform/process_spawn.h"

namespace platform {

void OpenWithDesktop(const std::filesystem::path& file) {
  // xdg-open hands the file over and returns at once; waiting for it leaves no zombie behind.
  // Its result is not looked at: the caller has nothing to do when no handler opens the file.
  (void)RunAndWait({"xdg-open", file.string()});
}

}  // namespace platform
