// The registration switches against the registry files and the unit folder, and the start in
// service mode without a service manager.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/registry.h"
#include "platform/text.h"
#include "service/interfaces.h"
#include "service/names.h"
#include "tests/service/service_fixture.h"

namespace zfpstest {
namespace {

using platform::RegistryAccess;
using platform::RegistryHive;
using platform::RegistryKey;
using platform::WString;
namespace fs = std::filesystem;

std::optional<WString> Value(const WString& key, const WString& name = u"") {
  auto k = RegistryKey::Open(RegistryHive::kClassesRoot, key, RegistryAccess::kRead);
  if (!k) return std::nullopt;
  return k->QueryString(name);
}

bool KeyExists(const WString& key) {
  return RegistryKey::Open(RegistryHive::kClassesRoot, key, RegistryAccess::kRead).has_value();
}

const WString kAppKey = u"AppID\\" + zfps::kAppId.ToWide();

// Every key the registration owns.
std::vector<WString> OwnedKeys() {
  std::vector<WString> keys{kAppKey, u"AppID\\ZFPlatformService.EXE",
                            u"TypeLib\\" + zfps::kTypeLibId.ToWide()};
  for (const auto& itf : zfps::Interfaces()) {
    const WString name = platform::Utf8ToWide(itf.className);
    keys.push_back(u"CLSID\\" + itf.clsid.ToWide());
    keys.push_back(u"ZFPlatformService." + name);
    keys.push_back(u"ZFPlatformService." + name + u".1");
    keys.push_back(u"Interface\\" + itf.iid.ToWide());
  }
  return keys;
}

void ExpectClassesRegistered(const fs::path& exe) {
  EXPECT_EQ(Value(kAppKey), u"ZFPlatformService");
  EXPECT_EQ(Value(u"AppID\\ZFPlatformService.EXE", u"AppID"), zfps::kAppId.ToWide());
  EXPECT_EQ(Value(u"TypeLib\\" + zfps::kTypeLibId.ToWide() + u"\\1.0"), u"ZFPlatformServiceLib");
  for (const auto& itf : zfps::Interfaces()) {
    const WString name = platform::Utf8ToWide(itf.className);
    const WString key = u"CLSID\\" + itf.clsid.ToWide();
    EXPECT_EQ(Value(key), name + u" Class");
    EXPECT_EQ(Value(key, u"AppID"), zfps::kAppId.ToWide());
    EXPECT_EQ(Value(key + u"\\LocalServer32"), u"\"" + platform::FromPath(exe) + u"\"");
    EXPECT_EQ(Value(key + u"\\ProgID"), u"ZFPlatformService." + name + u".1");
    EXPECT_EQ(Value(key + u"\\VersionIndependentProgID"), u"ZFPlatformService." + name);
    EXPECT_EQ(Value(key + u"\\TypeLib"), zfps::kTypeLibId.ToWide());
    EXPECT_TRUE(KeyExists(key + u"\\Programmable"));
    EXPECT_EQ(Value(u"ZFPlatformService." + name + u"\\CurVer"),
              u"ZFPlatformService." + name + u".1");
    EXPECT_EQ(Value(u"ZFPlatformService." + name + u".1\\CLSID"), itf.clsid.ToWide());
  }
}

TEST(ServiceRegistration, SwitchesWriteAndRemoveWhatTheyOwn) {
  ServiceSandbox s(/*registered=*/false);
  const fs::path exe = ZFPS_SERVICE_PATH;
  const fs::path unit = s.unitDir() / zfps::kUnitFileName;
  const fs::path wants = s.unitDir() / "multi-user.target.wants" / zfps::kUnitFileName;

  ASSERT_EQ(s.RunService({"-regserver"}).exitCode, 0);
  ExpectClassesRegistered(exe);
  EXPECT_FALSE(Value(kAppKey, u"LocalService"));
  EXPECT_FALSE(fs::exists(unit));

  // "Service": the AppID names the service; the unit is written and enabled.
  ASSERT_EQ(s.RunService({"/Service"}).exitCode, 0);
  ExpectClassesRegistered(exe);
  EXPECT_EQ(Value(kAppKey, u"LocalService"), u"ZFPlatformService");
  const std::string text = testsupport::ReadBytes(unit);
  EXPECT_NE(text.find("Description=Zipfetch下载基础服务\n"), std::string::npos);
  EXPECT_NE(text.find("ExecStart=\"" + exe.string() + "\""), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(wants));

  // A second "Service" deletes and recreates the unit.
  testsupport::WriteBytes(unit, "stale");
  ASSERT_EQ(s.RunService({"-Service"}).exitCode, 0);
  EXPECT_EQ(testsupport::ReadBytes(unit), text);
  EXPECT_TRUE(fs::is_symlink(wants));

  // Started by hand with the service registered and no service manager behind it.
  {
    testsupport::ScopedEnv noNotify("NOTIFY_SOCKET", std::nullopt);
    testsupport::ScopedEnv noInvocation("INVOCATION_ID", std::nullopt);
    const ProgramResult start = s.RunService({});
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_NE(start.output.find("0x80070427"), std::string::npos) << start.output;
  }

  // "RegServer" removes the service and the LocalService value.
  ASSERT_EQ(s.RunService({"/RegServer"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::exists(fs::symlink_status(wants)));
  EXPECT_FALSE(Value(kAppKey, u"LocalService"));
  ExpectClassesRegistered(exe);

  ASSERT_EQ(s.RunService({"-Service"}).exitCode, 0);
  ASSERT_EQ(s.RunService({"-UnregServer"}).exitCode, 0);
  for (const WString& key : OwnedKeys()) EXPECT_FALSE(KeyExists(key)) << platform::WideToUtf8(key);
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::exists(fs::symlink_status(wants)));

  // Without registration a plain start fails.
  EXPECT_EQ(s.RunService({}).exitCode, 1);
}

TEST(ServiceRegistration, ARunKeepsAnAdministratorsUnitAndSetsOnlyItsDescriptionAndStart) {
  ServiceSandbox s;
  const fs::path calls = s.box().root() / "systemctl.calls";
  const fs::path script = s.box().root() / "systemctl";
  testsupport::WriteBytes(script, "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n");
  ::chmod(script.c_str(), 0755);
  testsupport::ScopedEnv systemctl(zfps::kSystemctlVariable, script.string());
  const std::string unit =
      "[Unit]\nDescription=Venue downloads\nAfter=network-online.target\n\n[Service]\n"
      "Type=notify\nExecStart=/opt/venue/ZFPlatformService --venue-build\nNice=5\n\n"
      "[Install]\nWantedBy=multi-user.target\n";
  testsupport::WriteBytes(s.unitDir() / zfps::kUnitFileName, unit);

  // A run of the server (started on demand here).
  platform::RpcArgs args{platform::RpcArg::Out(platform::RpcValue::Long(-1))};
  ASSERT_EQ(s.CallMgr(zfps::DownCoreMgr::GetNetworkTraffic::kDispId, args), platform::S_OK);

  std::string expected = unit;
  expected.replace(expected.find("Venue downloads"), 15, "Zipfetch下载基础服务");
  EXPECT_EQ(testsupport::ReadBytes(s.unitDir() / zfps::kUnitFileName), expected);
  const char* target = ::geteuid() == 0 ? "multi-user.target.wants" : "default.target.wants";
  EXPECT_TRUE(fs::is_symlink(s.unitDir() / target / zfps::kUnitFileName));
  // The unit changed: systemd is told to read it again.
  EXPECT_EQ(testsupport::ReadBytes(calls),
            (::geteuid() == 0 ? "" : "--user ") + std::string("daemon-reload\n"));
}

TEST(ServiceRegistration, ServiceModeRunsUntilStoppedBySignal) {
  ServiceSandbox s(/*registered=*/false);
  const fs::path systemRun = s.box().root() / "sysrun";
  fs::create_directories(systemRun);
  testsupport::ScopedEnv runDir("TUNEHAUL_SYSTEM_RUNTIME_DIR", systemRun.string());
  testsupport::ScopedEnv invocation("INVOCATION_ID", "0123456789abcdef");  // as systemd sets it
  // An idle period that a local server would end after: the service has none.
  testsupport::ScopedEnv idle(zfps::kIdleTimeoutVariable, "300");
  ASSERT_EQ(s.RunService({"-Service"}).exitCode, 0);

  const std::string exe = ZFPS_SERVICE_PATH;
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  const fs::path socket = systemRun / zfps::kServiceName / "rpc.sock";
  ASSERT_TRUE(testsupport::WaitFor([&] { return fs::exists(socket); }));

  platform::RpcArgs args{platform::RpcArg::Out(platform::RpcValue::Long(-1))};
  pid_t served = 0;
  ASSERT_EQ(s.CallMgr(zfps::DownCoreMgr::GetNetworkTraffic::kDispId, args, &served), platform::S_OK);
  EXPECT_EQ(served, pid);
  // Releasing every object does not end a service. The witness that twice its idle period has
  // passed since: a local server of the same program, started after the release with that
  // period doubled (in a registry, folders and state of its own), has ended by itself.
  {
    const fs::path local = s.box().root() / "local";
    testsupport::ScopedEnv registry("TUNEHAUL_REGISTRY_DIR", (local / "registry").string());
    testsupport::ScopedEnv state("ZFPS_STATE_DIR", (local / "state").string());
    testsupport::ScopedEnv units("ZFPS_UNIT_DIR", (local / "units").string());
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", (local / "run").string());
    testsupport::ScopedEnv doubled(zfps::kIdleTimeoutVariable, "600");
    fs::create_directories(local / "registry");
    fs::create_directories(local / "run");
    fs::permissions(local / "run", fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(s.RunService({"-RegServer"}).exitCode, 0);
    const ProgramResult witness = s.RunService({"-Embedding"});
    ASSERT_EQ(witness.exitCode, 0) << witness.output;
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
  pid_t again = 0;
  ASSERT_EQ(s.CallMgr(zfps::DownCoreMgr::GetNetworkTraffic::kDispId, args, &again), platform::S_OK);
  EXPECT_EQ(again, pid);

  // A stop (SIGTERM) ends it cleanly and takes the socket away.
  ::kill(pid, SIGTERM);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
}  // namespace zfpstest
