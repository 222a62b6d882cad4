/*
 * Backs the service's logging with syslog, tagged with the service name and process id under the
 * daemon facility, detects a systemd launch from the environment, and sends systemd its ready and
 * stopping notices.
 */
#include "service/host_os.h"

#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "service/names.h"

namespace zfps {

void OpenLog() {
  ::openlog(kServiceName, LOG_PID, LOG_DAEMON);
}

void LogInfo(const std::string& text, bool serviceMode) {
  ::syslog(LOG_INFO, "%s", text.c_str());
  if (!serviceMode) std::printf("%s\n", text.c_str());
}

void LogDebug(const std::string& text) {
  ::syslog(LOG_DEBUG, "%s", text.c_str());
}

void LogError(const std::string& text) {
  ::syslog(LOG_ERR, "%s", text.c_str());
  std::fprintf(stderr, "%s: %s\n", kServiceName, text.c_str());
}

bool StartedBySystemd() {
  const char* notify = std::getenv("NOTIFY_SOCKET");
  const char* invocation = std::getenv("INVOCATION_ID");
  // A variable set to an empty string counts as unset, and either one being non-empty is enough.
  return (notify && *notify) || (invocation && *invocation);
}

void NotifyReady() {
  ::sd_notify(0, "READY=1");
}
void NotifyStopping() {
  ::sd_notify(0, "STOPPING=1");
}

bool IsRoot() {
  return ::geteuid() == 0;
}

}  // namespace zfps
