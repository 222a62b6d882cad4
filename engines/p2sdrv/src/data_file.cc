/*
 * Wraps a folder descriptor and a data-file descriptor so that every file step is made relative to
 * the folder opened once, under platform::ActAsUser for the folder's user. Folder::Open must
 * succeed before the other Folder calls, which all work through fd_. DataFile::Open uses an open
 * Folder's descriptor and user only while opening, then keeps its own descriptor. Failures come
 * back as platform::Error holding errno, built by the Errno helpers. Data-file reads and writes
 * are positioned, so no shared file offset matters, and a flush can run on a duplicate descriptor
 * outside the caller's lock.
 */
#include "engines/p2sdrv/src/data_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace p2sdrv {
namespace {

// Message is "what: strerror(err)", and the code stays err so callers can test for values such as
// ENOSPC or EEXIST.
platform::Error Errno(const char* what, int err) {
  return platform::Error{std::string(what) + ": " + std::strerror(err), err};
}

platform::Error Errno(const std::string& what, int err) {
  return Errno(what.c_str(), err);
}

// Acting as the folder's user failed: nothing is done, rather than done as the process.
platform::Error NotAsUser(const std::filesystem::path& path) {
  return Errno("cannot act as the user of " + path.string(), EPERM);
}

// Opens a regular file in the folder without following a link; the error names what is there
// instead. A FIFO is opened non-blocking so that it cannot hang the caller; the flag is dropped
// for a regular file.
int OpenRegular(const Folder& folder, const std::string& name, int flags, mode_t mode, int* err) {
  // With O_NOFOLLOW a link under `name` fails the open itself (ELOOP), so nothing behind a link is
  // ever reached.
  int fd = ::openat(folder.fd(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  struct stat st {};
  // If fstat fails, st stays zeroed, so the error becomes EINVAL rather than EISDIR.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  // Later reads and writes must block normally; a failed F_GETFL leaves the flag set rather than
  // guessing.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

platform::Status Folder::Open(const std::filesystem::path& dir,
                              std::optional<platform::UserIdentity> user) {
  // Reopening releases the previous descriptor first; on failure fd_ stays -1 while path_ and
  // user_ keep their old values.
  Close();
  platform::ActAsUser as(user);
  if (!as.ok()) return NotAsUser(dir);
  // O_DIRECTORY makes anything other than a folder fail with ENOTDIR; the open is made as the
  // user, so the kernel checks that user's access.
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return Errno("cannot open the folder " + dir.string(), errno);
  path_ = dir;
  user_ = std::move(user);
  return {};
}

void Folder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Folder::Kind Folder::Look(const std::string& name) const {
  platform::ActAsUser as(user_);
  // When the identity cannot be taken the name counts as somebody else's (kOther), never as free
  // (kNone).
  if (!as.ok()) return Kind::kOther;
  struct stat st {};
  // Only ENOENT means nothing is there; any other failure, such as EACCES, also gives kOther.
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Kind::kNone : Kind::kOther;
  return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
}

std::int64_t Folder::SizeOf(const std::string& name) const {
  platform::ActAsUser as(user_);
  if (!as.ok()) return -1;
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return st.st_size;
}

platform::Result<std::string> Folder::ReadSmall(const std::string& name,
                                                std::uint64_t maxBytes) const {
  platform::ActAsUser as(user_);
  if (!as.ok()) return NotAsUser(path_ / name);
  int err = 0;
  int fd = OpenRegular(*this, name, O_RDONLY, 0, &err);
  if (fd < 0) return Errno("cannot open " + (path_ / name).string(), err);
  std::string data;
  // Reads 64 KiB at a time and retries on EINTR.
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ::close(fd);
      return Errno("cannot read " + (path_ / name).string(), err);
    }
    if (n == 0) break;
    // The limit is inclusive: with maxBytes 100 a 100-byte file is returned, while a 150-byte file
    // fails with EFBIG on the read that would pass 100.
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) {
      ::close(fd);
      return Errno("too large: " + (path_ / name).string(), EFBIG);
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

platform::Status Folder::Replace(const std::string& name, std::string_view bytes, unsigned mode,
                                 bool syncFolder) const {
  // One generator per thread, so concurrent Replace calls need no lock to draw temporary names.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  platform::ActAsUser as(user_);
  if (!as.ok()) return NotAsUser(path_ / name);
  std::string tmp;
  int fd = -1;
  // Temporary name is "." + name + "." + 16 hex digits + ".tmp"; O_EXCL never reuses an existing
  // file, so a collision (EEXIST) just draws again, up to 16 times, while any other error stops at
  // once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    tmp = "." + name + suffix;
    fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return Errno("cannot create " + (path_ / tmp).string(), errno);
  }
  if (fd < 0) return Errno("cannot create " + (path_ / tmp).string(), EEXIST);
  ::fchmod(fd, mode);  // open() applied the umask
  int err = 0;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0 && err == 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 would loop forever, so it is reported as ENOSPC.
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data is fsynced before the rename, so the name never points at content that is not yet on
  // the disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat(fd_, tmp.c_str(), fd_, name.c_str()) != 0) err = errno;
  // Any failure, including the rename's, deletes the temporary file, and the old `name` stays
  // untouched.
  if (err != 0) {
    ::unlinkat(fd_, tmp.c_str(), 0);
    return Errno("cannot write " + (path_ / name).string(), err);
  }
  return syncFolder ? Sync() : platform::Status();
}

bool Folder::Remove(const std::string& name) const {
  platform::ActAsUser as(user_);
  // unlinkat with flag 0 would also delete a link or other non-folder, so Look first restricts
  // removal to regular files.
  return as.ok() && Look(name) == Kind::kFile && ::unlinkat(fd_, name.c_str(), 0) == 0;
}

platform::Status Folder::Rename(const std::string& from, const std::string& to,
                                bool replace) const {
  platform::ActAsUser as(user_);
  if (!as.ok()) return NotAsUser(path_ / to);
  // RENAME_NOREPLACE makes the kernel refuse with EEXIST when `to` exists, with no gap between a
  // check and the rename.
  int rc = replace ? ::renameat(fd_, from.c_str(), fd_, to.c_str())
                   : ::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0) return Errno("cannot rename to " + (path_ / to).string(), errno);
  return {};
}

std::string Folder::SyncAndClose(int descriptor) {
  if (descriptor < 0) return "cannot sync the folder: no descriptor of it";
  std::string error;
  // The descriptor is closed whether or not the sync worked, so the caller always gives it up.
  if (::fsync(descriptor) != 0) error = std::string("cannot sync the folder: ") + std::strerror(errno);
  ::close(descriptor);
  return error;
}

platform::Status Folder::Sync() const {
  if (::fsync(fd_) != 0) return Errno("cannot sync the folder " + path_.string(), errno);
  return {};
}

void Folder::SetModifiedTime(const std::string& name, std::int64_t seconds) const {
  platform::ActAsUser as(user_);
  if (!as.ok()) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; only the modification time changes. Failures are
  // ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = seconds;
  times[1].tv_nsec = 0;
  ::utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

platform::Status DataFile::Open(const Folder& folder, const std::string& name, bool truncate) {
  Close();
  platform::ActAsUser as(folder.user());
  if (!as.ok()) return NotAsUser(folder.path() / name);
  int err = 0;
  fd_ = OpenRegular(folder, name, O_RDWR, 0, &err);
  // The existing file is tried first; O_EXCL on the create then fails with EEXIST if something
  // took the name in between, which is returned as the error.
  if (fd_ < 0 && err == ENOENT) fd_ = OpenRegular(folder, name, O_RDWR | O_CREAT | O_EXCL, 0600, &err);
  if (fd_ < 0) return Errno("cannot open " + (folder.path() / name).string(), err);
  // On a failed truncation the descriptor stays open; the caller sees the error.
  if (truncate) return Resize(0);
  return {};
}

platform::Status DataFile::WriteAt(std::int64_t offset, const char* data, std::size_t size) {
  while (size > 0) {
    // pwrite does not move the file offset, so several writers at different offsets do not disturb
    // one another.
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
    // Zero means end of file: with a 10-byte file, ReadAt(8, buf, 4) reads 2 bytes, then gets 0
    // and fails with EIO.
    if (n == 0) return Errno("cannot read", EIO);
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

platform::Status DataFile::Resize(std::int64_t size) {
  // Shrinks the file or extends it with bytes that read as zeros.
  if (::ftruncate(fd_, size) != 0) return Errno("cannot size the data file", errno);
  return {};
}

platform::Status DataFile::Sync() {
  if (::fdatasync(fd_) != 0) return Errno("cannot flush the data file", errno);
  return {};
}

int DataFile::DuplicateForFlush() const {
  // The duplicate shares the open file, so an fdatasync on it flushes this file's data even after
  // fd_ is closed.
  return fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
}

bool DataFile::FlushAndClose(int descriptor) {
  if (descriptor < 0) return false;
  // A failure here shows again in the Sync that follows under the lock, which reports it.
  const bool flushed = ::fdatasync(descriptor) == 0;
  ::close(descriptor);
  return flushed;
}

void DataFile::StartWriteback() {
  // Length 0 means from offset 0 to the end of the file; the result is ignored.
  if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void DataFile::SetUsualMode() {
  // The umask is read from /proc (setting it to read it back would race with other threads).
  mode_t mask = 022;
  // "e" opens the file with close-on-exec; if no "Umask:" line is read, 022 stays.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(status);
  }
  // With a umask of 027 the mode becomes 0666 & ~027 = 0640.
  if (fd_ >= 0) ::fchmod(fd_, 0666 & ~mask);
}

bool DataFile::PunchHole(std::int64_t offset, std::int64_t size) {
  // FALLOC_FL_KEEP_SIZE leaves Length unchanged; an empty or negative range returns false without
  // calling fallocate.
  return fd_ >= 0 && size > 0 &&
         ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, size) == 0;
}

std::int64_t DataFile::Length() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

void DataFile::Close() {
  // Resetting to -1 makes a second Close, or the destructor after Close, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace p2sdrv
