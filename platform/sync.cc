/*
 * Implements the event as a flag under a mutex with a condition variable, the owned thread built
 * on it, the millisecond tick count and the process-wide steady wait clock. OwnedThread::Start
 * resets the stop event before launching the body, so a thread restarted after Stop does not see
 * the earlier stop at once; Stop sets the event and then joins.
 */
#include "platform/sync.h"

namespace platform {

void ManualResetEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once; set_ is
  // already true by then.
  changed_.notify_all();
}

void ManualResetEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool ManualResetEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool ManualResetEvent::Wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return set_; });
}

void ManualResetEvent::Wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return set_; });
}

bool OwnedThread::Start(Body body) {
  if (thread_.joinable()) return false;
  stop_.Reset();
  thread_ = std::thread([this, body = std::move(body)] { body(stop_); });
  return true;
}

void OwnedThread::Stop() {
  if (!thread_.joinable()) return;
  stop_.Set();
  // A body that asks its own thread to stop just returns afterwards; the owner joins it.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

std::uint64_t TickCount() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

namespace {

class SteadyClock final : public WaitClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint deadline, const std::function<bool()>& ready) override {
    return changed.wait_until(lock, deadline, ready);
  }
};

}  // namespace

WaitClock& SteadyWaitClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace platform
