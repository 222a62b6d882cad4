// A sandboxed installation of the real ZFPlatformService for process tests: registry hives,
// runtime, state and unit folders in a Sandbox, the classes registered with "-RegServer", and
// helpers that call the interfaces as a client does (create, call, release).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/rpc_client.h"
#include "platform/rpc_types.h"
#include "tests/support/sandbox.h"

namespace zfpstest {

struct ProgramResult {
  int exitCode = -1;
  std::string output;  // standard output and error
};

// The arguments of the task manager's calls as a client sends them, out-parameters preset to -1
// (or a null BSTR) so that one left unwritten shows: a Create call (link, folder, id out) and
// GetTaskInfo (id; size, state, percent, path, speed out).
platform::RpcArgs CreateTaskArgs(const platform::WString& url, const platform::WString& dir);
platform::RpcArgs TaskInfoArgs(std::int32_t id);

// Runs a program to its end with the current environment.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::filesystem::path& outFile);

class ServiceSandbox {
 public:
  // With `registered`, runs "ZFPlatformService -RegServer" first.
  explicit ServiceSandbox(bool registered = true);
  ~ServiceSandbox();

  testsupport::Sandbox& box() { return box_; }
  std::filesystem::path stateDir() const { return box_.root() / "state"; }
  std::filesystem::path unitDir() const { return box_.root() / "units"; }
  std::filesystem::path downloads() const { return box_.root() / "downloads"; }
  std::filesystem::path socketPath() const;

  // Runs the service executable with the arguments.
  ProgramResult RunService(const std::vector<std::string>& args);

  // One create-call-release cycle on class `clsid`: the method's HRESULT (or the activation's).
  // `serverPid` receives the process that served it.
  platform::HRESULT Call(const platform::Guid& clsid, const platform::Guid& iid,
                         std::int32_t dispId, platform::RpcArgs& args, pid_t* serverPid = nullptr);
  platform::HRESULT CallMgr(std::int32_t dispId, platform::RpcArgs& args,
                            pid_t* serverPid = nullptr);

  // Waits until the server process has ended (at most `timeout`).
  bool WaitGone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(15));

 private:
  testsupport::Sandbox box_;
  std::unique_ptr<testsupport::ScopedEnv> stateEnv_, unitEnv_, logEnv_;
  std::mutex serversMutex_;
  std::vector<pid_t> servers_;  // guarded by serversMutex_
};

}  // namespace zfpstest
