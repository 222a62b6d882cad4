#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace platform {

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
void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
  // A signal whose default action does not end the process.
  ::_exit(128 + signal);
}

}  // namespace platform
