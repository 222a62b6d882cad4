#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace platform {

void OpenWithDesktop(const std::filesystem::path& file) {
  std::string program = "xdg-open";
  std::string argument = file.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) == 0) {
    // xdg-open hands the file over and returns at once; reap it so no zombie stays behind.
    int status = 0;
    waitpid(child, &status, 0);
  }
}

}  // namespace platform
