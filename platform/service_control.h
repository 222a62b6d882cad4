// What a program run as a service needs of its service manager (systemd, in place of the
// Service Control Manager): whether the manager started it, the readiness and stopping
// notifications, and systemctl run on its units. The stop control itself reaches the program as
// SIGTERM (platform::StopSignals).
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

// True when systemd started this process (its environment names a notification socket or an
// invocation id).
bool StartedByServiceManager();

// Tells systemd that the service is ready (READY=1) or stopping (STOPPING=1); nothing happens
// when no manager listens.
void NotifyServiceReady();
void NotifyServiceStopping();

// Runs `systemctl` (the program to run, looked up in PATH) with `args` on the units of this
// process's manager: the system's when the process runs as root, else the user's ("--user"
// before the arguments). An error when it could not run ("<command> could not run: <reason>") or
// ended with another status than 0 ("<command> failed with exit status <n>"), where <command> is
// the command line, its words joined by blanks.
Status RunSystemctl(const std::string& systemctl, const std::vector<std::string>& args);

}  // namespace platform
