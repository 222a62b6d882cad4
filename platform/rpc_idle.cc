/*
 * A monitor thread sleeps until the first signal, then repeatedly clears activity_ and waits one
 * idle period. A signal within the period restarts it. When a period passes with no signal and the
 * server's lock count reads zero, onIdle runs and the thread goes back to waiting for the next
 * signal. Start and LockCountReachedZero raise the signal; Stop wakes the thread and joins it.
 */
#include "platform/rpc_idle.h"

namespace platform {

IdleShutdownMonitor::IdleShutdownMonitor(std::chrono::milliseconds idleTimeout,
                                         std::function<int()> lockCount,
                                         std::function<void()> onIdle, WaitClock& clock)
    : idleTimeout_(idleTimeout),
      lockCount_(std::move(lockCount)),
      onIdle_(std::move(onIdle)),
      clock_(clock) {}

void IdleShutdownMonitor::Start(bool idleFromStart) {
  // A second Start while the thread runs does nothing, so its idleFromStart is ignored.
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
    if (idleFromStart) signalled_ = true;
  }
  thread_ = std::thread([this] { Run(); });
}

void IdleShutdownMonitor::LockCountReachedZero() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    activity_ = true;
    signalled_ = true;
  }
  changed_.notify_all();
}

void IdleShutdownMonitor::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // Called on the monitor thread itself (from onIdle), joining would deadlock. The thread then
  // returns on its own at its next check of stop_.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool IdleShutdownMonitor::WaitSignal(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return signalled_ || stop_; };
  if (timeout.count() < 0) {
    changed_.wait(lock, ready);
  } else {
    clock_.WaitUntil(lock, changed_, clock_.Now() + timeout, ready);
  }
  // A signal raised together with stop counts as not received and stays set.
  const bool got = signalled_ && !stop_;
  if (got) signalled_ = false;
  return got;
}

void IdleShutdownMonitor::Run() {
  while (true) {
    if (!WaitSignal(std::chrono::milliseconds(-1))) return;  // stopped
    // Wait out a whole period without a new signal.
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        activity_ = false;
      }
      if (!WaitSignal(idleTimeout_)) break;
    }
    bool idle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      idle = !activity_;
    }
    // The lock count is read without the monitor's lock: it belongs to the server.
    if (idle && lockCount_() == 0) onIdle_();
  }
}

}  // namespace platform
