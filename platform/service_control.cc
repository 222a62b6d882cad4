/*
 * Links a process to systemd: it detects from the environment that the manager started it, sends
 * readiness and stopping notifications through sd_notify, and runs systemctl as a child whose exit
 * status becomes a Status.
 */
#include "platform/service_control.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "platform/process_spawn.h"
#include "platform/user_identity.h"

namespace platform {

bool StartedByServiceManager() {
  const char* notify = std::getenv("NOTIFY_SOCKET");
  const char* invocation = std::getenv("INVOCATION_ID");
  // A variable set to an empty value counts as unset.
  return (notify && *notify) || (invocation && *invocation);
}

void NotifyServiceReady() {
  ::sd_notify(0, "READY=1");
}

void NotifyServiceStopping() {
  ::sd_notify(0, "STOPPING=1");
}

Status RunSystemctl(const std::string& systemctl, const std::vector<std::string>& args) {
  std::vector<std::string> argv{systemctl};
  if (!ProcessIsRoot()) argv.push_back("--user");
  argv.insert(argv.end(), args.begin(), args.end());
  std::string command;
  // Built only for the error messages; the child receives argv word by word.
  for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
  const Result<int> status = RunAndWait(argv);
  if (!status) {
    return Error{command + " could not run: " + status.error().message, status.error().code};
  }
  if (*status != 0) {
    return Error{command + " failed with exit status " + std::to_string(*status)};
  }
  return {};
}

}  // namespace platform
