// The server's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "tools/songlib-server/faults.h"

namespace songlib {

struct ServerOptions {
  std::string host;                 // listening address
  std::string publicHost;           // host written into links; empty = the listening address
  int webPort = 0;                  // 0 = pick a free port
  std::optional<int> downloadPort;  // nullopt = the web listener also serves the download role
  std::uint64_t seed = 0;
  int songCount = 0;
  std::uint64_t sizeScale = 1;
  std::string speed = "0";  // the speed poll's reply
  std::string noticeTime = "1";
  std::string noticeUrl;  // empty = the server's own notice page
  std::string noticeType = "0";
  std::vector<FaultRule> faults;
  std::string logPath = "-";  // "-" = standard output, "" = no log
  std::string deploymentOut;  // write a deployment file for the client here
  int keepAliveSeconds = 120;
  bool control = true;
  bool help = false;
};

// Parses the arguments after the program name. Every malformed or unknown argument is an error
// naming it.
platform::Result<ServerOptions> ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace songlib
