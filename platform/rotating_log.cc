/*
 * Implements RotatingLog::Append and LocalTimeText. Append flattens the line, then, holding the
 * mutex, makes the folder, opens the file for appending, rotates it when the new line would pass
 * the limit, and writes the whole line before closing.
 */
#include "platform/rotating_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace platform {
namespace {

Error ErrnoError(const std::string& what, const std::filesystem::path& path, int err) {
  return Error{what + " " + path.string() + ": " + std::strerror(err), err};
}

}  // namespace

Status RotatingLog::Append(std::string_view line) {
  std::string text(line);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  text += '\n';

  std::lock_guard guard(lock_);
  std::error_code ec;
  // A folder this log makes is the user's alone; one that exists is left as it is.
  if (file_.has_parent_path() && std::filesystem::create_directories(file_.parent_path(), ec)) {
    std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_all, ec);
  }
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(file_.c_str(), flags, 0600);
  if (fd < 0) return ErrnoError("cannot open the log", file_, errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) + text.size() > maxBytes_) {
    ::close(fd);
    std::filesystem::path older = file_;
    older += ".1";
    if (::rename(file_.c_str(), older.c_str()) != 0) {
      return ErrnoError("cannot rotate the log", file_, errno);
    }
    // O_EXCL makes this open fail when a file of that name appeared after the rename.
    fd = ::open(file_.c_str(), flags | O_EXCL, 0600);
    if (fd < 0) return ErrnoError("cannot open the log", file_, errno);
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as an EIO failure, so the loop cannot spin.
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return ErrnoError("cannot write the log", file_, err);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

std::string LocalTimeText(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  // strftime returns 0 when the text does not fit in 64 bytes; the result is then empty.
  if (std::strftime(text, sizeof text, format, &local) == 0) return {};
  return text;
}

}  // namespace platform
