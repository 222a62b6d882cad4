// CZFPlatformServiceModule: the service host. Decides between the registration switches, service
// mode (started by systemd) and local-server mode (started on demand by activation), publishes the
// four classes on the local RPC, initialises and releases the download core around the apartment
// loop, and ends a local server five seconds after its last object went (LocalServerTiming).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "service/names.h"

namespace zfps {

// The periods of a local server: the defaults of names.h, or what kIdleTimeoutVariable (a
// positive number of milliseconds) and kShutdownPauseVariable (zero or more) set. A value that
// is not such a number is reported in the log and the default kept.
struct LocalServerTiming {
  std::chrono::milliseconds idleTimeout{kIdleTimeoutMs};
  std::chrono::milliseconds shutdownPause{kShutdownPauseMs};
};
LocalServerTiming LocalServerTimingFromEnvironment();

class CZFPlatformServiceModule {
 public:
  // Runs the whole program; the process exit code (0 success, 1 failure).
  int WinMain(const std::vector<std::string>& args);
};

}  // namespace zfps
