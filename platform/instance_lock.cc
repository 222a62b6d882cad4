/*
 * Takes the single-instance lock by placing an exclusive, non-waiting flock on a file named after
 * the instance inside a folder, and reports it as owned, held by another process, or unavailable
 * with a reason. Acquire finds the runtime folder and hands over to AcquireIn. The open descriptor
 * is the lock: the object keeps it, a move passes it on, and Release or the destructor closes it,
 * which lets go of the lock.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/folders.h"

namespace platform {

InstanceLock InstanceLock::Acquire(std::string_view name) {
  auto folder = RuntimeFolder();
  if (!folder) return InstanceLock(State::kUnavailable, -1, folder.error().message);
  return AcquireIn(*folder, name);
}

InstanceLock InstanceLock::AcquireIn(const std::filesystem::path& folder, std::string_view name) {
  // Refusing empty names, dot names, '/' and NUL keeps the lock file directly inside the folder.
  // The two-character view is needed because a plain "/\0" literal would end at the NUL.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return InstanceLock(State::kUnavailable, -1,
                        "not a valid instance lock name: '" + std::string(name) + "'");
  }
  const auto path = folder / std::string(name);
  // O_NOFOLLOW refuses a symbolic link at the path, and O_CLOEXEC keeps programs this process
  // starts from inheriting the descriptor and, with it, the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return InstanceLock(State::kUnavailable, -1,
                        "cannot open " + path.string() + ": " + std::strerror(errno));
  }
  int rc;
  // With LOCK_NB a held lock fails with EWOULDBLOCK at once instead of waiting; a call cut short
  // by a signal is tried again.
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return InstanceLock(State::kOwned, fd, {});
  // errno is saved first because close may overwrite it.
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return InstanceLock(State::kHeldElsewhere, -1, {});
  return InstanceLock(State::kUnavailable, -1,
                      "cannot lock " + path.string() + ": " + std::strerror(err));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_), fd_(std::exchange(other.fd_, -1)), error_(std::move(other.error_)) {
  // A moved-from lock reads as unavailable and holds no descriptor, so its destructor closes
  // nothing.
  other.state_ = State::kUnavailable;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::exchange(other.state_, State::kUnavailable);
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  Release();
}

void InstanceLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the lock
  fd_ = -1;
  if (state_ == State::kOwned) state_ = State::kUnavailable;
}

}  // namespace platform
