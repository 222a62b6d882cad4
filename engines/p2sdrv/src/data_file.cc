#include "engines/p2sdrv/src/data_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace p2sdrv {
namespace {

platform::Error Errno(const char* what, int err) {
  return platform::Error{std::string(what) + ": " + std::strerror(err), err};
}

}  // namespace

platform::Status DataFile::Open(const std::filesystem::path& path, bool truncate) {
  Close();
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) return Errno(("cannot open " + path.string()).c_str(), errno);
  return {};
}

platform::Status DataFile::WriteAt(std::int64_t offset, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno("cannot write", errno);
    }
    if (n == 0) return Errno("cannot write", ENOSPC);
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

platform::Status DataFile::ReadAt(std::int64_t offset, char* data, std::size_t size) const {
  while (size > 0) {
    ssize_t n = ::pread(fd_, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno("cannot read", errno);
    }
    if (n == 0) return Errno("cannot read", EIO);
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

platform::Status DataFile::Resize(std::int64_t size) {
  if (::ftruncate(fd_, size) != 0) return Errno("cannot size the data file", errno);
  return {};
}

bool DataFile::PunchHole(std::int64_t offset, std::int64_t size) {
  return fd_ >= 0 && size > 0 &&
         ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, size) == 0;
}

std::int64_t DataFile::Length() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

void DataFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

platform::Status RenameNoReplace(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return Errno(("cannot rename to " + to.string()).c_str(), errno);
  return {};
}

void SetModifiedTime(const std::filesystem::path& path, std::int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = seconds;
  times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace p2sdrv
