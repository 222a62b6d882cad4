// The single-instance lock: an exclusive lock on a file named after the instance in the user's
// runtime folder. The first process takes it and holds it until it ends (the kernel lets go of
// it when the process dies, so a crashed instance never leaves a stale lock behind); later
// processes find it held and know that an instance runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class InstanceLock {
 public:
  enum class State {
    kOwned,          // this process holds the lock
    kHeldElsewhere,  // another process holds it
    kUnavailable,    // the lock could not be tried (no runtime folder, bad name, I/O error)
  };

  // Tries the lock `name` in the runtime folder without waiting.
  static InstanceLock Acquire(std::string_view name);
  // Tries the lock `name` in `folder` without waiting.
  static InstanceLock AcquireIn(const std::filesystem::path& folder, std::string_view name);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  State state() const { return state_; }
  bool owned() const { return state_ == State::kOwned; }
  // Why the lock is unavailable; empty otherwise.
  const std::string& error() const { return error_; }

  // Lets go of the lock early.
  void Release();

 private:
  InstanceLock(State state, int fd, std::string error)
      : state_(state), fd_(fd), error_(std::move(error)) {}

  State state_;
  int fd_;
  std::string error_;
};

}  // namespace platform
