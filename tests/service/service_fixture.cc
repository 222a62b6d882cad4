/*
 * These helpers run the real service executable and call its classes inside a sandbox. The
 * ServiceSandbox constructor points the service's state, unit folder, server log and shutdown
 * pause at the sandbox through environment overrides that live as long as the object, and can
 * register the classes. Call creates an instance, records the process that serves it, makes one
 * call and releases the object. The destructor ends every recorded server still alive and fails
 * the test if the server log holds a sanitizer report. RunProgram runs a command through the shell
 * with its output captured in a file.
 */
#include "tests/service/service_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "service/names.h"
#include "tests/support/sandbox.h"

namespace zfpstest {

namespace fs = std::filesystem;

// The id comes back in index 2, which is where Create reads it.
platform::RpcArgs CreateTaskArgs(const platform::WString& url, const platform::WString& dir) {
  using platform::RpcArg;
  using platform::RpcValue;
  return {RpcArg::In(RpcValue::Bstr(url)), RpcArg::In(RpcValue::Bstr(dir)),
          RpcArg::Out(RpcValue::Long(-1))};
}

// The state is index 2 (what WaitState polls). The path starts as a null BSTR, so a path that was
// written can be told from one left alone.
platform::RpcArgs TaskInfoArgs(std::int32_t id) {
  using platform::RpcArg;
  using platform::RpcValue;
  return {RpcArg::In(RpcValue::Long(id)),    RpcArg::Out(RpcValue::LongLong(-1)),
          RpcArg::Out(RpcValue::Long(-1)),   RpcArg::Out(RpcValue::Float(-1)),
          RpcArg::Out(RpcValue::NullBstr()), RpcArg::Out(RpcValue::Long(-1))};
}

// Each argument is single-quoted for /bin/sh, and an embedded quote becomes '\'' (close, escaped
// quote, reopen), e.g. it's → 'it'\''s'. Standard output and error both go to outFile, overwriting
// it.
ProgramResult RunProgram(const std::vector<std::string>& argv, const fs::path& outFile) {
  std::string command;
  for (const auto& a : argv) {
    std::string quoted = "'";
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += quoted + "' ";
  }
  command += "> '" + outFile.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ProgramResult r;
  // A program ended by a signal reports -1 instead of an exit code.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = testsupport::ReadBytes(outFile);
  return r;
}

// The folders are created before the overrides name them. Registration runs last so that the
// registering process sees every override.
ServiceSandbox::ServiceSandbox(bool registered) {
  fs::create_directories(stateDir());
  fs::create_directories(downloads());
  stateEnv_ = std::make_unique<testsupport::ScopedEnv>("ZFPS_STATE_DIR", stateDir().string());
  unitEnv_ = std::make_unique<testsupport::ScopedEnv>("ZFPS_UNIT_DIR", unitDir().string());
  logEnv_ = std::make_unique<testsupport::ScopedEnv>("TUNEHAUL_RPC_SERVER_LOG",
                                                     (box_.root() / "server.log").string());
  // A local server ends without the shutdown pause, so that a test that ends one does not wait
  // a second for it; the tests of the pause set their own.
  pauseEnv_ = std::make_unique<testsupport::ScopedEnv>(zfps::kShutdownPauseVariable, "0");
  if (registered) {
    const ProgramResult r = RunService({"-RegServer"});
    EXPECT_EQ(r.exitCode, 0) << "RegServer: " << r.output;
  }
}

ServiceSandbox::~ServiceSandbox() {
  // A server still running would outlive its sandbox: end it and wait for it.
  std::lock_guard<std::mutex> lock(serversMutex_);
  // ProcessGone is checked first so that no signal goes to a process that has already ended.
  for (pid_t pid : servers_) {
    if (!testsupport::ProcessGone(pid)) {
      ::kill(pid, SIGTERM);
      WaitGone(pid);
    }
  }
  // The servers' output: a sanitizer report there is a fault of the service.
  const std::string log = testsupport::ReadBytes(box_.root() / "server.log");
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

fs::path ServiceSandbox::socketPath() const {
  return box_.runtimeDir() / zfps::kServiceName / "rpc.sock";
}

ProgramResult ServiceSandbox::RunService(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ZFPS_SERVICE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // Every run shares program.out, so each result holds only its own run's output.
  return RunProgram(argv, box_.root() / "program.out");
}

platform::HRESULT ServiceSandbox::Call(const platform::Guid& clsid, const platform::Guid& iid,
                                       std::int32_t dispId, platform::RpcArgs& args,
                                       pid_t* serverPid) {
  auto object = platform::CoCreateInstance(clsid, iid);
  // A failed activation returns its error code before any pid is recorded.
  if (!object) return object.error().code;
  const pid_t pid = object->ServerPid();
  if (serverPid) *serverPid = pid;
  {
    std::lock_guard<std::mutex> lock(serversMutex_);
    // Each pid is stored once, so the destructor signals each server once even after many calls.
    if (std::find(servers_.begin(), servers_.end(), pid) == servers_.end()) servers_.push_back(pid);
  }
  const platform::HRESULT hr = object->Call(dispId, args);
  // The release follows every call, so no object stays held between calls and a local server may
  // reach its idle end.
  object->Release();
  return hr;
}

platform::HRESULT ServiceSandbox::CallMgr(std::int32_t dispId, platform::RpcArgs& args,
                                          pid_t* serverPid) {
  return Call(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr, dispId, args, serverPid);
}

bool ServiceSandbox::WaitGone(pid_t pid, std::chrono::milliseconds timeout) {
  // The 20 ms poll keeps waits short for servers that end quickly.
  return testsupport::WaitFor([pid] { return testsupport::ProcessGone(pid); }, timeout,
                              std::chrono::milliseconds(20));
}

}  // namespace zfpstest
