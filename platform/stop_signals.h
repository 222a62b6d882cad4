// Stop signals: SIGTERM and SIGINT (a service manager's stop, Ctrl-C at a terminal) turned into a
// call on a thread of the program's own, so the program shuts down in order instead of dying
// where it stands.
#pragma once

#include <functional>

namespace platform {

// Turns SIGTERM and SIGINT into calls of `onStop` on a thread of its own; SIGHUP is accepted and
// ignored. One object per process.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  void Start(std::function<void()> onStop);

 private:
  struct Impl;
  Impl* impl_;
};

// Ends the process as `signal` does by default (its default action restored, then raised), for
// a program that took the signal over and is asked a second time to end.
[[noreturn]] void EndBySignal(int signal);

}  // namespace platform
