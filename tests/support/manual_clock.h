// A clock for timed waits that moves only when the test moves it: a module given this clock in
// place of the steady one runs its periods (idle time-outs, back-offs) as the test says, with no
// sleep and no race against a slow machine.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/sync.h"

namespace testsupport {

class ManualClock final : public platform::WaitClock {
 public:
  ManualClock() = default;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  TimePoint Now() const override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint deadline, const std::function<bool()>& ready) override;

  // Moves the time on and wakes every thread waiting on this clock, so that those whose
  // deadline passed return.
  void Advance(std::chrono::milliseconds step);
  // The deadlines threads wait for now, as time from Now() (negative when already passed),
  // earliest first. A test waits until the module waits (WaitFor) before it moves the time.
  std::vector<std::chrono::milliseconds> PendingWaits() const;
  // Whether a thread waits for exactly `remaining` from now.
  bool Waits(std::chrono::milliseconds remaining) const;

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* changed;
    TimePoint deadline;
  };

  // Lock order: mutex_ before a waiter's mutex; a waiter never holds its own mutex while it
  // takes mutex_.
  mutable std::mutex mutex_;
  std::vector<Waiter*> waiters_;  // guarded by mutex_
  // Written under mutex_, read by waiters under their own mutex: atomic.
  std::atomic<TimePoint::rep> now_{0};
};

}  // namespace testsupport
