/*
 * Builds a throwaway environment for the real service and handles the processes the benchmarks
 * start. MakeServiceSandbox creates a temporary tree and points this process's environment
 * variables at it, so a service activated afterwards inherits them. It then registers the service
 * binary, which means it must run before the first activation. ProcStatusKiB reads one memory line
 * from /proc, and EndProcess stops a server or child with SIGTERM and falls back to SIGKILL.
 */
#include "bench/service/sandbox.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

namespace zfps_bench {

namespace fs = std::filesystem;

std::optional<fs::path> MakeServiceSandbox(const std::string& prefix,
                                           const std::string& servicePath) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return std::nullopt;
  }
  const fs::path root = pattern;
  std::error_code ec;
  for (const char* sub :
       {"home/.config", "home/.local/state", "run", "registry", "state", "units"}) {
    fs::create_directories(root / sub, ec);
    if (ec) {
      std::fprintf(stderr, "cannot create %s: %s\n", (root / sub).c_str(), ec.message().c_str());
      return std::nullopt;
    }
  }
  ::chmod((root / "run").c_str(), 0700);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "home/.local/state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("TUNEHAUL_REGISTRY_DIR", (root / "registry").c_str(), 1);
  ::setenv("ZFPS_STATE_DIR", (root / "state").c_str(), 1);
  ::setenv("ZFPS_UNIT_DIR", (root / "units").c_str(), 1);
  // Single quotes keep a path with spaces as one word for the shell; any nonzero exit status
  // counts as failure.
  const std::string reg = "'" + servicePath + "' -RegServer";
  if (std::system(reg.c_str()) != 0) {
    std::fprintf(stderr, "%s -RegServer failed\n", servicePath.c_str());
    return std::nullopt;
  }
  return root;
}

long ProcStatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = field + ":";
  for (std::string line; std::getline(status, line);) {
    // rfind(prefix, 0) tests for a prefix; atol skips the padding and stops at " kB", so "VmRSS:
    // 10240 kB" gives 10240.
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

void EndProcess(pid_t pid, bool child) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // A child must be reaped with waitpid, because kill(pid, 0) keeps succeeding on a zombie; for
  // any other process, kill with signal 0 starts failing once it is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (child) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    } else if (::kill(pid, 0) != 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  // After SIGKILL a child is reaped with a blocking wait so no zombie is left.
  if (child) ::waitpid(pid, nullptr, 0);
}

}  // namespace zfps_bench
