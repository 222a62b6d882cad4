#include "bench/service/sandbox.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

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
  const std::string reg = "'" + servicePath + "' -RegServer";
  if (std::system(reg.c_str()) != 0) {
    std::fprintf(stderr, "%s -RegServer failed\n", servicePath.c_str());
    return std::nullopt;
  }
  return root;
}

}  // namespace zfps_bench
