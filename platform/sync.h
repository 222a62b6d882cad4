// Events, threads that stop through them, the millisecond clock, and the clock of timed waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// A manual-reset event: once set it stays set, releasing every waiter, until reset.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until the event is set or the time-out passes; true when it is set.
  bool Wait(std::chrono::milliseconds timeout) const;
  void Wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_;  // guarded by mutex_
};

// A thread owned by one object: started with a body that receives the stop event, stopped by
// setting that event and joining. The destructor stops it, so the thread never outlives its
// owner.
class OwnedThread {
 public:
  using Body = std::function<void(const ManualResetEvent& stop)>;

  OwnedThread() = default;
  ~OwnedThread() { Stop(); }
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;

  // Starts the body on a new thread; false when a thread is already running.
  bool Start(Body body);
  // Sets the stop event and waits for the body to return. Safe to call more than once; called
  // from the body itself it only sets the event.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  ManualResetEvent stop_;
  std::thread thread_;
};

// Milliseconds of the steady clock, as GetTickCount gives them (never goes back).
std::uint64_t TickCount();

// The time a thread waits by when it waits with a limit: the steady clock in the programs; a
// clock that moves only when told in tests, which then drive a module's periods without
// sleeping (tests/support/manual_clock.h).
class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~WaitClock() = default;
  virtual TimePoint Now() const = 0;
  // Waits on `changed`, whose mutex `lock` holds, until `ready()` holds or Now() reaches
  // `deadline`; returns ready(). `lock` is held again on return, and ready() is only ever
  // called with it held.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                         TimePoint deadline, const std::function<bool()>& ready) = 0;
};

// The steady clock; one for the whole process.
WaitClock& SteadyWaitClock();

}  // namespace platform
