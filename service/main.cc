// ZFPlatformService: the download service. See host.h.
#include <string>
#include <vector>

#include "service/host.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zfps::CZFPlatformServiceModule module;
  return module.WinMain(args);
}
