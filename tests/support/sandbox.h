// Test fixtures: a private sandbox of HOME and XDG folders for each test, and WaitFor in place
// of fixed sleeps.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A temporary folder tree that becomes HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_RUNTIME_DIR (mode 0700) and TUNEHAUL_REGISTRY_DIR for the life of the
// object, with ZFPS_BT_INTERFACE pinning the BitTorrent engine to loopback. The environment is
// restored and the tree removed on destruction.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path configHome() const { return root_ / "home/.config"; }
  std::filesystem::path stateHome() const { return root_ / "home/.local/state"; }
  std::filesystem::path runtimeDir() const { return root_ / "run"; }
  std::filesystem::path registryDir() const { return root_ / "registry"; }

  // Every regular file below the sandbox, relative to its root, sorted.
  std::vector<std::string> ListFiles() const;

 private:
  void SetEnv(const char* name, const std::string& value);

  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets (or, with nullopt, unsets) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes bytes to a file, creating its folders.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
// Reads a file whole; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);
// `size` bytes of file content, the same for the same seed.
std::string RandomBytes(std::size_t size, unsigned seed);

// Runs `check` in a forked child and returns its exit status (0 = every check held; 255 when
// the child did not exit normally).
int RunInChild(const std::function<int()>& check);

// In a child: drops to the unprivileged user "nobody" (uid and gid 65534), as a normal user runs
// the programs. False when that fails. Tests run as root, which may write anything.
bool DropToUnprivilegedUser();

// Whether the process has ended (gone, or a zombie waiting for its parent).
bool ProcessGone(int pid);

// Opens the sandbox so that an unprivileged child can reach its folders.
void LetOthersIn(const Sandbox& box);

// Polls `condition` until it holds or `timeout` passes; true when it held.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(10),
             std::chrono::milliseconds interval = std::chrono::milliseconds(5));

}  // namespace testsupport
