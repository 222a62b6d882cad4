// A sandboxed installation of the real ZFPlatformService for process tests: registry hives,
// runtime, state and unit folders in a Sandbox, the classes registered with "-RegServer", no
// shutdown pause, and helpers that call the interfaces as a client does (create, call,
// release).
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
#include "platform/text.h"
#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/servers.h"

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
  std::unique_ptr<testsupport::ScopedEnv> stateEnv_, unitEnv_, logEnv_, pauseEnv_;
  std::mutex serversMutex_;
  std::vector<pid_t> servers_;  // guarded by serversMutex_
};

// A sandboxed service and an nginx serving the sandbox's www/ folder, with the task manager's
// calls as the tests make them.
class ServiceWithServer : public ::testing::Test {
 protected:
  // (Re)starts nginx on www/ with these options.
  void StartServer(testsupport::NginxOptions options = {}) {
    options.docRoot = www();
    nginx_ = std::make_unique<testsupport::NginxServer>(options);
    ASSERT_TRUE(nginx_->Start()) << nginx_->log();
  }
  std::filesystem::path www() { return s_.box().root() / "www"; }
  platform::WString Url(const std::string& path) {
    return platform::Utf8ToWide(nginx_->Url(path));
  }
  platform::WString Dir() { return platform::FromPath(s_.downloads()); }

  // A Create call (CreateP2S and its kin): the id, -1 when none was written.
  std::int32_t Create(std::int32_t dispId, const platform::WString& url,
                      const platform::WString& dir) {
    platform::RpcArgs args = CreateTaskArgs(url, dir);
    EXPECT_EQ(s_.CallMgr(dispId, args), platform::S_OK);
    return args[2].value.AsLong();
  }

  ServiceSandbox s_;
  std::unique_ptr<testsupport::NginxServer> nginx_;
};

}  // namespace zfpstest
