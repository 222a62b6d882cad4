/*
 * Resolves per-user folders from environment variables, the passwd database and the user-dirs.dirs
 * file, where an unset, empty or relative variable falls back to a fixed path under the home
 * folder. PreparePrivateFolder is the one check for a folder only this user may use; RuntimeFolder
 * picks the folder and hands it to that check. DownloadFolder reads the configuration file with a
 * size bound and keeps the last valid download line.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The user-dirs file is a handful of lines; anything bigger is not one.
constexpr std::uint64_t kMaxUserDirsBytes = 64 * 1024;

std::optional<fs::path> AbsoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails the '/' test as well, so unset, empty and relative all count as absent.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

fs::path PasswdHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r reports ERANGE when the buffer is too small; the buffer is doubled until it reaches
  // 1 MiB, after which a missing entry leads to "/".
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return fs::path("/");
}

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads" or an absolute path in quotes,
// backslash escaping the next character. nullopt for other keys and for malformed lines.
std::optional<fs::path> ParseDownloadLine(std::string_view line, const fs::path& home) {
  line = Trim(line, kBlanks, kBlanksAndCr);
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  // The key is matched as a prefix; "XDG_DOWNLOAD_DIRX=..." is refused two steps later because 'X'
  // is not '='.
  if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
  line = Trim(line.substr(kKey.size()), kBlanks, kBlanksAndCr);
  if (line.empty() || line.front() != '=') return std::nullopt;
  line = Trim(line.substr(1), kBlanks, kBlanksAndCr);
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
  std::string_view quoted = line.substr(1, line.size() - 2);
  std::string value;
  for (size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '\\') {
      if (++i == quoted.size()) return std::nullopt;
      c = quoted[i];
    } else if (c == '"') {
      return std::nullopt;  // an unescaped quote inside the value
    }
    value.push_back(c);
  }
  constexpr std::string_view kHome = "$HOME";
  // Example with home /home/u: "$HOME/Dl" leaves rest "/Dl", the slashes are stripped and the
  // result is /home/u/Dl; a bare "$HOME" gives /home/u.
  if (std::string_view(value).substr(0, kHome.size()) == kHome) {
    std::string_view rest = std::string_view(value).substr(kHome.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "$HOMEx" is not $HOME
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return rest.empty() ? home : home / std::string(rest);
  }
  if (value.empty() || value.front() != '/') return std::nullopt;
  return fs::path(value);
}

}  // namespace

fs::path HomeFolder() {
  if (auto home = AbsoluteFromEnv("HOME")) return *home;
  return PasswdHome();
}

fs::path ConfigHome() {
  if (auto dir = AbsoluteFromEnv("XDG_CONFIG_HOME")) return *dir;
  return HomeFolder() / ".config";
}

fs::path StateHome() {
  if (auto dir = AbsoluteFromEnv("XDG_STATE_HOME")) return *dir;
  return HomeFolder() / ".local" / "state";
}

Result<fs::path> PreparePrivateFolder(const fs::path& folder) {
  // EEXIST is accepted because the checks below decide whether an existing entry is fit; mode 0700
  // can only lose bits to the umask.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{"cannot create " + folder.string() + ": " + std::strerror(errno), errno};
  }
  struct stat st {};
  // lstat, so a symbolic link at the path is refused rather than followed.
  if (::lstat(folder.c_str(), &st) != 0) {
    return Error{"cannot examine " + folder.string() + ": " + std::strerror(errno), errno};
  }
  if (!S_ISDIR(st.st_mode)) {
    return Error{"not a directory (or a symbolic link): " + folder.string(), ENOTDIR};
  }
  if (st.st_uid != ::geteuid()) {
    return Error{
        "owned by another user (uid " + std::to_string(st.st_uid) + "): " + folder.string(), EPERM};
  }
  // Any group or other bit refuses the folder; a 0755 folder yields the message "mode 0755".
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error{
        std::string("group or others have rights (mode ") + mode + ") on " + folder.string(),
        EPERM};
  }
  return folder;
}

Result<fs::path> RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') {
    if (runtime[0] != '/') {
      return Error{std::string("XDG_RUNTIME_DIR is not an absolute path: ") + runtime, EINVAL};
    }
    // The session's folder must already exist; it is checked, never created.
    struct stat st {};
    if (::lstat(runtime, &st) != 0) {
      return Error{std::string("XDG_RUNTIME_DIR ") + runtime + ": " + std::strerror(errno), errno};
    }
    return PreparePrivateFolder(runtime);
  }
  return PreparePrivateFolder(fs::path("/tmp") / ("tunehaul-" + std::to_string(::geteuid())));
}

fs::path DownloadFolder() {
  const fs::path home = HomeFolder();
  std::optional<fs::path> found;
  auto text = ReadFileBounded(ConfigHome() / "user-dirs.dirs", kMaxUserDirsBytes);
  if (text) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // A last line without a trailing newline is still parsed, and each valid line overwrites the
      // one found before it.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (auto dir = ParseDownloadLine(line, home)) found = dir;  // the last line wins
    }
  }
  return found ? *found : home / "Downloads";
}

fs::path ExecutablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Any failure to read the link yields an empty path instead of an exception.
  return ec ? fs::path() : exe;
}

}  // namespace platform
