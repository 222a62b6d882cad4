// The idle shutdown of a server started on demand: once the lock count has fallen to zero and
// stayed there, with no new activity, for a whole idle period, the server is told to end. An
// object created inside the period keeps the server alive; its release starts the period anew.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/sync.h"

namespace platform {

class IdleShutdownMonitor {
 public:
  // `lockCount` reads the server's current lock count; `onIdle` is called on the monitor's own
  // thread when the period passed idle. The monitor then waits for the next signal, so a host
  // that decides not to end after all (an object arrived meanwhile) stays watched. The period
  // is measured on `clock`.
  IdleShutdownMonitor(std::chrono::milliseconds idleTimeout, std::function<int()> lockCount,
                      std::function<void()> onIdle, WaitClock& clock = SteadyWaitClock());
  ~IdleShutdownMonitor() { Stop(); }
  IdleShutdownMonitor(const IdleShutdownMonitor&) = delete;
  IdleShutdownMonitor& operator=(const IdleShutdownMonitor&) = delete;

  // Starts the monitor thread. With `idleFromStart`, the period starts at once, so a server
  // started for a client that never created its object still ends.
  void Start(bool idleFromStart);
  // The lock count fell to zero: marks activity and starts (or restarts) the period.
  void LockCountReachedZero();
  // Stops and joins the monitor thread; onIdle is not called afterwards.
  void Stop();

 private:
  // Waits for the signal, at most `timeout` (negative: without limit); true when it came.
  bool WaitSignal(std::chrono::milliseconds timeout);
  void Run();

  const std::chrono::milliseconds idleTimeout_;
  const std::function<int()> lockCount_;
  const std::function<void()> onIdle_;
  WaitClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;  // guarded by mutex_: the auto-reset shutdown event
  bool activity_ = false;   // guarded by mutex_
  bool stop_ = false;       // guarded by mutex_
  std::thread thread_;
};

}  // namespace platform
