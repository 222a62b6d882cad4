/*
 * Starts a program with posix_spawnp, passing this process's environment, and waits for it to end,
 * returning its exit status or an error that names the program.
 */
#include "platform/process_spawn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

Result<int> RunAndWait(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Error{"no program to run"};
  std::vector<char*> args;
  // The const_cast only meets the spawn signature; the strings stay owned by argv for the whole
  // call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  if (const int e = posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ); e != 0) {
    return Error{argv[0] + ": " + std::strerror(e), e};
  }
  int status = 0;
  // A wait interrupted by a signal is retried, so the child is still waited for.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Error{argv[0] + ": " + std::strerror(errno), errno};
  }
  if (WIFSIGNALED(status)) {
    return Error{argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status))};
  }
  // WEXITSTATUS keeps only the low 8 bits, so a child that calls exit(256) reads as 0.
  return WEXITSTATUS(status);
}

}  // namespace platform
