/*
 * Builds a throwaway folder tree under the system temp folder and points HOME, the XDG folders,
 * the registry folder and the loopback interface variable at it for the life of a Sandbox, then
 * restores every variable and deletes the tree. SetEnv records each variable's value from before
 * the sandbox, and the destructor replays those records. The free functions are used alongside it:
 * writing, reading and generating file bytes, running checks in a forked child that may drop
 * privileges, opening the tree to other users, probing whether a process has ended, and polling
 * instead of sleeping.
 */
#include "tests/support/sandbox.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace fs = std::filesystem;

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "tunehaul-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the buffer itself, so after success `pattern` holds
  // the real folder name; a failure throws before any variable is touched.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // The folders exist before any variable names them, so code that reads the environment finds
  // them already made.
  for (auto dir : {home(), configHome(), stateHome(), root_ / "home/.local/share",
                   root_ / "home/.cache", runtimeDir(), registryDir()}) {
    fs::create_directories(dir);
  }
  // Replacing rather than adding sets exactly 0700, the mode the runtime folder is announced with.
  fs::permissions(runtimeDir(), fs::perms::owner_all, fs::perm_options::replace);
  SetEnv("HOME", home());
  SetEnv("XDG_CONFIG_HOME", configHome());
  SetEnv("XDG_STATE_HOME", stateHome());
  SetEnv("XDG_DATA_HOME", root_ / "home/.local/share");
  SetEnv("XDG_CACHE_HOME", root_ / "home/.cache");
  SetEnv("XDG_RUNTIME_DIR", runtimeDir());
  SetEnv("TUNEHAUL_REGISTRY_DIR", registryDir());
  // A download core started in a test (the service's BitTorrent engine) listens and connects
  // on loopback only.
  SetEnv("ZFPS_BT_INTERFACE", "127.0.0.1");
}

Sandbox::~Sandbox() {
  // A saved nullopt means the variable was unset before the sandbox, so it is removed again rather
  // than set to an empty string.
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // The error_code overloads keep the destructor from throwing; on failure, files are simply left
  // behind.
  std::error_code ec;
  // Tests may leave read-only files or folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

void Sandbox::SetEnv(const char* name, const std::string& value) {
  // Only the first SetEnv of a name records the old value, so setting one name twice still
  // restores the value from before the sandbox.
  if (!saved_.count(name)) {
    const char* old = ::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name, value.c_str(), 1);
}

std::vector<std::string> Sandbox::ListFiles() const {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root_).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = ::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each 64-bit draw fills eight bytes and the last draw only what remains: size 10 takes two draws,
// the second giving 2 bytes.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

int RunInChild(const std::function<int()>& check) {
  const pid_t pid = ::fork();
  // The child leaves through _exit with check's result; the parent sees only its low eight bits,
  // so a result of 256 reads as 0.
  if (pid == 0) ::_exit(check());
  // A failed fork and a child killed by a signal both report 255.
  if (pid < 0) return 255;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool DropToUnprivilegedUser() {
  // The group goes first, because once the user id is dropped the process may no longer change its
  // groups.
  return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
}

bool ProcessGone(int pid) {
  // Signal 0 only probes: ESRCH means no such process, while any other failure, such as EPERM,
  // counts as still running.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows ") " after the command name; rfind copes with a name that itself
  // contains ')'. An unreadable stat file leaves `line` empty and gives false.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

void LetOthersIn(const Sandbox& box) {
  std::error_code ec;
  // Adds search permission to each folder from the root upward, stopping after the temp folder or
  // at the filesystem root.
  for (fs::path dir = box.root(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add, ec);
    if (dir == fs::temp_directory_path()) break;
  }
  for (auto it = fs::recursive_directory_iterator(box.root(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The condition is checked before the deadline, so even a zero timeout tries it once, and a
    // condition already true returns without sleeping.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace testsupport
