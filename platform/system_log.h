// The system log (syslog, read by journald), standing in for the event log and the debugger
// output of a service.
#pragma once

#include <string_view>

namespace platform {

enum class SystemLogLevel { kDebug, kInfo, kError };

// Opens the system log under `name`, each line marked with the process id, in the daemon
// facility. Called once, at start; lines written before it go out under the program's name.
void OpenSystemLog(std::string_view name);

// Writes `text` as one entry at `level`.
void WriteSystemLog(SystemLogLevel level, std::string_view text);

}  // namespace platform
