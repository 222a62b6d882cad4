#include "platform/system_log.h"

#include <syslog.h>

#include <string>

namespace platform {

void OpenSystemLog(std::string_view name) {
  // openlog keeps the pointer it is given: the name is never freed, so a line logged while the
  // process ends (after static objects are gone) still finds it.
  static std::string* const ident = new std::string;
  *ident = name;
  ::openlog(ident->c_str(), LOG_PID, LOG_DAEMON);
}

void WriteSystemLog(SystemLogLevel level, std::string_view text) {
  int priority = LOG_INFO;
  if (level == SystemLogLevel::kDebug) priority = LOG_DEBUG;
  if (level == SystemLogLevel::kError) priority = LOG_ERR;
  const std::string line(text);
  ::syslog(priority, "%s", line.c_str());
}

}  // namespace platform
