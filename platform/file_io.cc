/*
 * Turns raw POSIX descriptor calls into the helpers declared in file_io.h, each failing call
 * becoming an Error with a message and the errno. An owning descriptor type closes on every early
 * return, and loops absorb short reads, short writes and EINTR. Reads check the open file with
 * fstat, so the size bound applies to what is read. Writes either go through a uniquely named
 * temporary file that is flushed and renamed over the target, or create a file that must not
 * exist; each failure after creation unlinks what was made.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/rotating_log.h"

namespace platform {
namespace {

Error ErrnoError(const std::string& what, const std::filesystem::path& path, int err) {
  return Error{what + " " + path.string() + ": " + std::strerror(err), err};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over without closing it, so the caller can close it and check the result;
  // the destructor then does nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Writes all of `bytes`; 0 on success, else the errno of the failure.
int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked; the loop resumes at the first unwritten byte, and an
    // interrupted call is retried.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Reads into `data` until it is full or the file ends; the bytes read, or -1 with errno set.
ssize_t ReadUpTo(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Checks that the open file is a regular file of at most maxBytes; its size.
Result<std::uint64_t> RegularFileSize(const Fd& fd, const std::filesystem::path& path,
                                      std::uint64_t maxBytes) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ErrnoError("cannot examine", path, errno);
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file: " + path.string(), EISDIR};
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    return Error{"file too large: " + path.string(), EFBIG};
  }
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

Result<std::string> ReadFileBounded(const std::filesystem::path& path, std::uint64_t maxBytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return ErrnoError("cannot open", path, errno);
  // The size comes from the open descriptor, so the file checked is the file read even if the path
  // is replaced meanwhile.
  const Result<std::uint64_t> size = RegularFileSize(fd, path, maxBytes);
  if (!size) return size.error();
  std::string data;
  data.resize(static_cast<size_t>(*size));
  size_t done = 0;
  while (true) {
    if (done == data.size()) {
      // The file may have grown since fstat; read on, within the bound.
      if (data.size() >= maxBytes) {
        char probe;
        ssize_t n = ::read(fd.get(), &probe, 1);
        if (n > 0) return Error{"file too large: " + path.string(), EFBIG};
        if (n == 0) break;
        if (errno == EINTR) continue;
        return ErrnoError("cannot read", path, errno);
      }
      data.resize(std::min<std::uint64_t>(maxBytes, data.size() + 65536));
    }
    ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("cannot read", path, errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  return data;
}

Result<std::string> ReadFileHead(const std::filesystem::path& path, std::size_t headBytes,
                                 std::uint64_t maxBytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return ErrnoError("cannot open", path, errno);
  if (const Result<std::uint64_t> size = RegularFileSize(fd, path, maxBytes); !size) {
    return size.error();
  }
  std::string data(headBytes, '\0');
  const ssize_t done = ReadUpTo(fd.get(), data.data(), data.size());
  if (done < 0) return ErrnoError("cannot read", path, errno);
  data.resize(static_cast<size_t>(done));
  return data;
}

Status WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                           unsigned mode) {
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return Error{"is a directory: " + path.string(), EISDIR};
    mode = old.st_mode & 07777;
  }
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path tmp;
  int raw = -1;
  // The temporary name is ".<name>.<16 hex digits>.tmp" in the target's own folder, so the final
  // rename stays within one file system; a collision (EEXIST) draws a new suffix, up to 16 tries,
  // while any other error ends at once.
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    std::string name(1, '.');
    name.append(path.filename().native()).append(suffix);
    tmp = dir / name;
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw < 0 && errno != EEXIST) return ErrnoError("cannot create", tmp, errno);
  }
  if (raw < 0) return ErrnoError("cannot create", tmp, EEXIST);
  Fd fd(raw);
  ::fchmod(fd.get(), mode);  // open() applied the umask; keep the old file's bits
  if (int err = WriteAll(fd.get(), bytes); err != 0) {
    ::unlink(tmp.c_str());
    return ErrnoError("cannot write", tmp, err);
  }
  // The data is flushed before the rename so the name never points at unwritten blocks; close goes
  // through release so its error is seen and the descriptor is not closed twice.
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return ErrnoError("cannot write", tmp, err);
  }
  // Up to here the old file is untouched; rename swaps the name in one step, and on failure the
  // temporary file is removed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return ErrnoError("cannot replace", path, err);
  }
  // Make the rename itself durable.
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: a folder that cannot be opened or synced does not turn the finished replace into
  // a failure.
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return {};
}

Status CreateNewFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // O_EXCL makes creation fail with EEXIST when anything already exists at the path, a symbolic
  // link included; unlike WriteFileAtomically nothing is synced.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return ErrnoError("cannot create", path, errno);
  if (int err = WriteAll(fd.get(), bytes); err != 0) {
    ::unlink(path.c_str());
    return ErrnoError("cannot write", path, err);
  }
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return ErrnoError("cannot write", path, err);
  }
  return {};
}

Status RemoveFileForce(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return ErrnoError("cannot delete", path, errno);
  if (S_ISDIR(st.st_mode)) return Error{"cannot delete " + path.string() + ": is a folder", EISDIR};
  // Only a regular file lacking the owner's write bit is made writable first; the chmod result is
  // not checked, the unlink decides.
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  }
  if (::unlink(path.c_str()) != 0) return ErrnoError("cannot delete", path, errno);
  return {};
}

std::optional<FileIdentity> IdentifyFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

Result<std::filesystem::path> MoveFileAside(const std::filesystem::path& path,
                                            std::string_view label) {
  const std::string stamp = LocalTimeText(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  const std::string base = path.string() + "." + std::string(label) + "-" + stamp;
  // Candidates are base, base-2, base-3 and so on up to base-999; after those the move gives up
  // with EEXIST.
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path target(n == 1 ? base : base + "-" + std::to_string(n));
    // RENAME_NOREPLACE: a file already there is never replaced, however the race goes.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (errno == EEXIST) continue;
    // EINVAL is taken as the file system refusing the RENAME_NOREPLACE flag and handled by the
    // fallback below; other errors end the attempt.
    if (errno != EINVAL) return ErrnoError("cannot move aside", path, errno);
    // A file system without RENAME_NOREPLACE: look first, then rename.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), target.c_str()) == 0) return target;
    return ErrnoError("cannot move aside", path, errno);
  }
  return Error{"cannot move aside " + path.string() + ": every name for it is taken", EEXIST};
}

}  // namespace platform
