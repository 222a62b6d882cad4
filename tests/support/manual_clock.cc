#include "tests/support/manual_clock.h"

#include <algorithm>

namespace testsupport {

ManualClock::TimePoint ManualClock::Now() const {
  return TimePoint(TimePoint::duration(now_.load()));
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                            TimePoint deadline, const std::function<bool()>& ready) {
  Waiter self{lock.mutex(), &changed, deadline};
  // The waiter's own mutex is let go while the list changes (see the lock order).
  lock.unlock();
  {
    std::lock_guard guard(mutex_);
    waiters_.push_back(&self);
  }
  lock.lock();
  // Advance stores the time before it takes this mutex to notify: a time read here that is
  // already old is followed by a notification once this thread waits.
  while (!ready() && Now() < deadline) changed.wait(lock);
  lock.unlock();
  {
    std::lock_guard guard(mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  }
  lock.lock();
  return ready();
}

void ManualClock::Advance(std::chrono::milliseconds step) {
  std::lock_guard guard(mutex_);
  now_.store(now_.load() + std::chrono::duration_cast<TimePoint::duration>(step).count());
  for (Waiter* waiter : waiters_) {
    std::lock_guard wake(*waiter->mutex);
    waiter->changed->notify_all();
  }
}

std::vector<std::chrono::milliseconds> ManualClock::PendingWaits() const {
  std::vector<std::chrono::milliseconds> out;
  std::lock_guard guard(mutex_);
  const TimePoint now = Now();
  for (const Waiter* waiter : waiters_) {
    out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(waiter->deadline - now));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool ManualClock::Waits(std::chrono::milliseconds remaining) const {
  const auto waits = PendingWaits();
  return std::find(waits.begin(), waits.end(), remaining) != waits.end();
}

}  // namespace testsupport
