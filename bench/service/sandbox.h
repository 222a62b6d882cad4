// What the benchmarks that run the real service share: a private sandbox (home, configuration,
// state, runtime, registry and unit folders in a new temporary tree, pointed at by this process's
// environment, which the service it starts inherits, with the service registered there), a
// process's memory as /proc tells it, and the end of a process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zfps_bench {

// Makes the tree under the temporary folder (its name starts with `prefix`), sets the
// environment and runs "<service> -RegServer". Says why on stderr and gives nothing on failure.
std::optional<std::filesystem::path> MakeServiceSandbox(const std::string& prefix,
                                                        const std::string& servicePath);

// A "<field>: <n> kB" line of /proc/<pid>/status ("VmRSS", "VmHWM") in KiB, or -1.
long ProcStatusKiB(pid_t pid, const std::string& field);

// Ends a process with SIGTERM and waits until it is gone (reaping it when it is our child);
// SIGKILL after 20 s.
void EndProcess(pid_t pid, bool child);

}  // namespace zfps_bench
