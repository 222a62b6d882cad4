// The test server program: publishes the test class of rpc_test_class.h in the per-user folder
// of kTestServerName and ends after its idle period, as a server started on demand does.
// Switches: --idle-ms=N (default 5000), --starts-file=PATH (a line with the process id is
// appended at each start), -Embedding (given by activation; nothing to do).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/rpc_server.h"
#include "platform/rpc_transport.h"
#include "tests/platform/rpc_test_class.h"

int main(int argc, char** argv) {
  long idleMs = 5000;
  std::string startsFile;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, 10) == "--idle-ms=") {
      idleMs = std::strtol(std::string(arg.substr(10)).c_str(), nullptr, 10);
    } else if (arg.substr(0, 14) == "--starts-file=") {
      startsFile = arg.substr(14);
    } else if (arg != "-Embedding") {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 1;
    }
  }
  if (!startsFile.empty()) {
    const int fd = ::open(startsFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string line = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  auto folder = platform::RpcServerFolder(rpctest::kTestServerName, platform::RpcScope::kUser);
  if (!folder) {
    std::fprintf(stderr, "%s\n", folder.error().message.c_str());
    return 1;
  }
  platform::RpcServerOptions options;
  options.folder = *folder;
  platform::RpcServer server(options);
  rpctest::AddTestClass(server);
  if (auto started = server.Start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  server.EnableIdleShutdown(std::chrono::milliseconds(idleMs));
  server.RunApartment();
  server.Stop();
  return 0;
}
