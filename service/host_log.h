// The service's log: the system log under the service name in place of the event log, and the
// debugger output at debug level. Informational lines also go to standard output when the
// process does not run as a service, and errors to standard error.
#pragma once

#include <string>

namespace zfps {

// Opens the system log under the service name.
void OpenLog();
// An informational message (the event log's); also printed to standard output when the process
// does not run as a service.
void LogInfo(const std::string& text, bool serviceMode);
// A diagnostic line (the debugger output's), at debug level.
void LogDebug(const std::string& text);
// An error, to standard error and the system log.
void LogError(const std::string& text);

}  // namespace zfps
