// A private sandbox for the benchmarks that run the real service: home, configuration, state,
// runtime, registry and unit folders in a new temporary tree, pointed at by this process's
// environment (which the service it starts inherits), with the service registered there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zfps_bench {

// Makes the tree under the temporary folder (its name starts with `prefix`), sets the
// environment and runs "<service> -RegServer". Says why on stderr and gives nothing on failure.
std::optional<std::filesystem::path> MakeServiceSandbox(const std::string& prefix,
                                                        const std::string& servicePath);

}  // namespace zfps_bench
