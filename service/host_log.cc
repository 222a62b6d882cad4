/*
 * Routes service messages into the platform system log by level; informational lines also reach
 * standard output outside service mode, and errors reach standard error.
 */
#include "service/host_log.h"

#include <cstdio>

#include "platform/system_log.h"
#include "service/names.h"

namespace zfps {

using platform::SystemLogLevel;

void OpenLog() {
  platform::OpenSystemLog(kServiceName);
}

void LogInfo(const std::string& text, bool serviceMode) {
  platform::WriteSystemLog(SystemLogLevel::kInfo, text);
  // In service mode nothing is printed, and the system log is the only record.
  if (!serviceMode) std::printf("%s\n", text.c_str());
}

void LogDebug(const std::string& text) {
  platform::WriteSystemLog(SystemLogLevel::kDebug, text);
}

void LogError(const std::string& text) {
  platform::WriteSystemLog(SystemLogLevel::kError, text);
  std::fprintf(stderr, "%s: %s\n", kServiceName, text.c_str());
}

}  // namespace zfps
