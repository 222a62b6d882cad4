// What the service host needs of the operating system beyond the platform layer: the system log
// in place of the event log and systemd's readiness notification. (The stop signals, which stand
// for the service control handler, are platform::StopSignals; systemctl runs through
// platform::RunAndWait.)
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

// True when systemd started this process (its environment says so).
bool StartedBySystemd();
void NotifyReady();
void NotifyStopping();

// Whether the process runs as root (the system service: machine-wide registration, system units).
bool IsRoot();

}  // namespace zfps
