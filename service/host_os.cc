#include "service/host_os.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "service/names.h"

extern char** environ;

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
  return (notify && *notify) || (invocation && *invocation);
}

void NotifyReady() {
  ::sd_notify(0, "READY=1");
}
void NotifyStopping() {
  ::sd_notify(0, "STOPPING=1");
}

// The stop signals are caught by a handler that writes one byte to a pipe, whichever thread the
// kernel picks to deliver them to; a thread of ours reads the pipe.
namespace {
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 's';
  (void)!::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

struct StopSignals::Impl {
  std::thread thread;
};

StopSignals::StopSignals() : impl_(new Impl) {
  if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (g_signalPipe[1] >= 0) {
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
  // A hang-up is accepted and changes nothing.
  ::signal(SIGHUP, SIG_IGN);
}

StopSignals::~StopSignals() {
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  if (impl_->thread.joinable()) {
    const char byte = 'q';
    (void)!::write(g_signalPipe[1], &byte, 1);
    impl_->thread.join();
  }
  for (int& fd : g_signalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  delete impl_;
}

void StopSignals::Start(std::function<void()> onStop) {
  if (g_signalPipe[0] < 0) return;
  impl_->thread = std::thread([onStop = std::move(onStop)] {
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 'q') return;
      onStop();
    }
  });
}

int RunAndWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsRoot() {
  return ::geteuid() == 0;
}

}  // namespace zfps
