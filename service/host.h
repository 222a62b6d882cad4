// CZFPlatformServiceModule: the service host. Decides between the registration switches, service
// mode (started by systemd) and local-server mode (started on demand by activation), publishes the
// four classes on the local RPC, initialises and releases the download core around the apartment
// loop, and ends a local server five seconds after its last object went.
#pragma once

#include <string>
#include <vector>

namespace zfps {

class CZFPlatformServiceModule {
 public:
  // Runs the whole program; the process exit code (0 success, 1 failure).
  int WinMain(const std::vector<std::string>& args);
};

}  // namespace zfps
