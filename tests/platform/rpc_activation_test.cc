/*
 * Tests the writing, lookup and removal of class registrations, and the activation of the real
 * test server program through them. TestRegistration and TestAppId build the two registrations,
 * and ReadValue reads single values back from the classes root so the written keys can be checked
 * one by one. The RpcActivationTest fixture registers the server with an idle period and a starts
 * file, into which each server start writes its pid. CreateCallRelease activates through
 * CoCreateInstance, makes one call and drops the object. TearDown waits for, or kills, every pid
 * in the starts file and then scans the shared server.log named by the log_ environment variable.
 */
#include "platform/rpc_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "platform/registry.h"
#include "platform/rpc_registration.h"
#include "tests/platform/rpc_test_class.h"
#include "tests/support/sandbox.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using rpctest::kTestClsid;
using rpctest::kTestIid;

// The executable path and its arguments are the only parts that vary; the type library GUID is
// fixed so that the TypeLib key can be compared with its braced text form.
RpcClassRegistration TestRegistration(const std::filesystem::path& exe,
                                      std::vector<std::string> args) {
  RpcClassRegistration reg;
  reg.clsid = kTestClsid;
  reg.description = u"RpcTest Class";
  reg.progId = u"TunehaulRpcTest.RpcTest.1";
  reg.versionIndependentProgId = u"TunehaulRpcTest.RpcTest";
  reg.executable = exe;
  reg.arguments = std::move(args);
  reg.appId = rpctest::kTestAppId;
  reg.typeLib = Guid{0x9FADCFBE, 0x1E5A, 0x4448, {0x87, 0xA6, 0xD2, 0xB0, 0x97, 0x44, 0x8E, 0x04}};
  return reg;
}

// The trailing field is left empty; registering this value again is what clears a LocalService set
// earlier in WritesLooksUpAndRemovesTheClass.
RpcAppIdRegistration TestAppId() {
  return {rpctest::kTestAppId, Utf8ToWide(rpctest::kTestServerName), u"rpc_test_server", {}};
}

// Yields nullopt when the key cannot be opened for reading, otherwise what QueryString returns; an
// empty name reads the key's default value.
std::optional<WString> ReadValue(WStringView key, WStringView name) {
  auto k = RegistryKey::Open(RegistryHive::kClassesRoot, key, RegistryAccess::kRead);
  if (!k) return std::nullopt;
  return k->QueryString(name);
}

// Gone, or a zombie waiting for init to reap it.
TEST(RpcRegistration, WritesLooksUpAndRemovesTheClass) {
  testsupport::Sandbox box;
  // The path contains a space, so the LocalServer32 value must quote it; LookupClass must then
  // split the quoted path and the argument apart again.
  auto reg = TestRegistration("/opt/tunehaul/bin/Zf Server", {"--idle-ms=300"});
  // The server name that LookupClass reports, "TunehaulRpcTest", is the default value written here
  // under the AppID key.
  ASSERT_TRUE(RegisterAppId(TestAppId(), RegistrationScope::kPerUser).ok());
  ASSERT_TRUE(RegisterClass(reg, RegistrationScope::kPerUser).ok());

  const WString classKey = u"CLSID\\" + kTestClsid.ToWide();
  EXPECT_EQ(ReadValue(classKey, u""), u"RpcTest Class");
  EXPECT_EQ(ReadValue(classKey, u"AppID"), rpctest::kTestAppId.ToWide());
  EXPECT_EQ(ReadValue(classKey + u"\\LocalServer32", u""),
            u"\"/opt/tunehaul/bin/Zf Server\" --idle-ms=300");
  EXPECT_EQ(ReadValue(classKey + u"\\ProgID", u""), u"TunehaulRpcTest.RpcTest.1");
  EXPECT_EQ(ReadValue(classKey + u"\\VersionIndependentProgID", u""), u"TunehaulRpcTest.RpcTest");
  EXPECT_EQ(ReadValue(classKey + u"\\TypeLib", u""), u"{9FADCFBE-1E5A-4448-87A6-D2B097448E04}");
  // Only the presence of the Programmable key is checked.
  EXPECT_TRUE(RegistryKey::Open(RegistryHive::kClassesRoot, classKey + u"\\Programmable",
                                RegistryAccess::kRead));
  // The version-independent ProgID names the class and points through CurVer to the versioned
  // ProgID, which maps back to the class id.
  EXPECT_EQ(ReadValue(u"TunehaulRpcTest.RpcTest", u""), u"RpcTest Class");
  EXPECT_EQ(ReadValue(u"TunehaulRpcTest.RpcTest\\CurVer", u""), u"TunehaulRpcTest.RpcTest.1");
  EXPECT_EQ(ReadValue(u"TunehaulRpcTest.RpcTest.1\\CLSID", u""), kTestClsid.ToWide());
  EXPECT_EQ(ReadValue(u"AppID\\" + rpctest::kTestAppId.ToWide(), u""), u"TunehaulRpcTest");
  EXPECT_EQ(ReadValue(u"AppID\\rpc_test_server", u"AppID"), rpctest::kTestAppId.ToWide());

  auto location = LookupClass(kTestClsid);
  ASSERT_TRUE(location.ok()) << location.error().message;
  EXPECT_EQ(location->serverName, "TunehaulRpcTest");
  EXPECT_EQ(location->scope, RpcScope::kUser);
  EXPECT_EQ(location->command,
            (std::vector<std::string>{"/opt/tunehaul/bin/Zf Server", "--idle-ms=300"}));

  // A service registration names the system folder of the service.
  auto service = TestAppId();
  // With a local service set, the lookup switches to system scope and reports the service's name
  // as the server name.
  service.localService = u"TunehaulRpcService";
  ASSERT_TRUE(RegisterAppId(service, RegistrationScope::kPerUser).ok());
  location = LookupClass(kTestClsid);
  ASSERT_TRUE(location.ok());
  EXPECT_EQ(location->scope, RpcScope::kSystem);
  EXPECT_EQ(location->serverName, "TunehaulRpcService");
  ASSERT_TRUE(RegisterAppId(TestAppId(), RegistrationScope::kPerUser).ok());  // drops LocalService
  EXPECT_EQ(LookupClass(kTestClsid)->scope, RpcScope::kUser);

  // Removing the class and the app id must delete every key checked above; the repeated
  // UnregisterClass must succeed on keys that are already gone.
  ASSERT_TRUE(UnregisterClass(reg, RegistrationScope::kPerUser).ok());
  ASSERT_TRUE(UnregisterAppId(TestAppId(), RegistrationScope::kPerUser).ok());
  ASSERT_TRUE(UnregisterClass(reg, RegistrationScope::kPerUser).ok());  // twice is fine
  for (WStringView key :
       {WStringView(classKey), WStringView(u"TunehaulRpcTest.RpcTest"),
        WStringView(u"TunehaulRpcTest.RpcTest.1"), WStringView(u"AppID\\rpc_test_server")}) {
    EXPECT_FALSE(RegistryKey::Open(RegistryHive::kClassesRoot, key, RegistryAccess::kRead))
        << WideToUtf8(key);
  }
  // The test expects the registration to be refused both for a relative executable path and for a
  // path containing a double quote.
  for (const char* bad : {"relative/server", "/opt/a\"b"}) {
    EXPECT_FALSE(RegisterClass(TestRegistration(bad, {}), RegistrationScope::kPerUser).ok()) << bad;
  }
  // Once the class is gone, the lookup reports REGDB_E_CLASSNOTREG, the same code an activation of
  // an unregistered class reports.
  auto missing = LookupClass(kTestClsid);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, REGDB_E_CLASSNOTREG);
}

TEST(RpcRegistration, PerUserRegistrationComesBeforeTheMachineWideOne) {
  testsupport::Sandbox box;
  // Unsets TUNEHAUL_REGISTRY_DIR and points the machine-wide registry at a folder in the sandbox,
  // so kMachine registrations can be written without privileges.
  testsupport::ScopedEnv noShared("TUNEHAUL_REGISTRY_DIR", std::nullopt);
  testsupport::ScopedEnv machine("TUNEHAUL_MACHINE_REGISTRY_DIR",
                                 (box.root() / "machine").string());
  ASSERT_TRUE(
      RegisterClass(TestRegistration("/machine/server", {}), RegistrationScope::kMachine).ok());
  EXPECT_EQ(LookupClass(kTestClsid)->command[0], "/machine/server");
  ASSERT_TRUE(
      RegisterClass(TestRegistration("/user/server", {}), RegistrationScope::kPerUser).ok());
  // The per-user registration shadows the machine-wide one for the same class id.
  EXPECT_EQ(LookupClass(kTestClsid)->command[0], "/user/server");
  ASSERT_TRUE(
      UnregisterClass(TestRegistration("/user/server", {}), RegistrationScope::kPerUser).ok());
  // Removing the per-user entry brings the machine entry back, which shows that the per-user
  // removal left it untouched.
  EXPECT_EQ(LookupClass(kTestClsid)->command[0], "/machine/server");
}

TEST(RpcRegistration, ServerCommandsParse) {
  using V = std::vector<std::string>;
  // Each row gives a text and the argument vector it must parse to, or nullopt where the text must
  // be rejected: empty, blanks only, or an unclosed quote. Runs of spaces and tabs separate
  // arguments, and a quoted empty string yields one empty argument.
  const struct {
    WStringView text;
    std::optional<V> expected;
  } rows[] = {
      {u"\"/a b/c\"", V{"/a b/c"}},
      {u"/bin/x -a  \"b c\"\t-d", V{"/bin/x", "-a", "b c", "-d"}},
      {u"\"/服务/x\" \"\"", V{"/服务/x", ""}},
      {u"", std::nullopt},
      {u"   ", std::nullopt},
      {u"\"/a b", std::nullopt},
  };
  for (const auto& r : rows)
    EXPECT_EQ(ParseServerCommand(r.text), r.expected) << WideToUtf8(r.text);
  // Formatting and then parsing must give back the same vector, including an argument with a space
  // and an empty one.
  EXPECT_EQ(ParseServerCommand(FormatServerCommand("/p q/s", {"a", "b c", ""})),
            (V{"/p q/s", "a", "b c", ""}));
}

// The test server program registered in a sandbox, started by activation.
class RpcActivationTest : public ::testing::Test {
 protected:
  // Must run before any activation in a test, and it sets startsFile_, which Starts and TearDown
  // read.
  void Register(int idleMs) {
    startsFile_ = box_.root() / "starts.txt";
    auto reg = TestRegistration(RPC_TEST_SERVER_PATH, {"--idle-ms=" + std::to_string(idleMs),
                                                       "--starts-file=" + startsFile_.string()});
    ASSERT_TRUE(RegisterAppId(TestAppId(), RegistrationScope::kPerUser).ok());
    ASSERT_TRUE(RegisterClass(reg, RegistrationScope::kPerUser).ok());
  }
  void TearDown() override {
    // Leave no server behind: each ends by itself, or is ended here.
    for (pid_t pid : Starts()) {
      // Each server gets up to 3 s to end by itself before it is killed.
      if (!testsupport::WaitFor([&] { return testsupport::ProcessGone(pid); }, 3s))
        ::kill(pid, SIGKILL);
    }
    // The servers' output: a sanitizer report there is a fault of the server.
    const std::string log = testsupport::ReadBytes(box_.root() / "server.log");
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }
  std::vector<pid_t> Starts() const {
    std::vector<pid_t> pids;
    // When a test never calls Register, startsFile_ stays empty, the stream fails to open and
    // Starts returns no pids.
    std::ifstream in(startsFile_);
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  // Creates an object, calls it once and returns the server's process id (0 on failure).
  static pid_t CreateCallRelease(std::int32_t value) {
    auto object = CoCreateInstance(kTestClsid, kTestIid);
    if (!object.ok()) {
      ADD_FAILURE() << object.error().message;
      return 0;
    }
    // One InOut argument per type in AllTypes: the long carries `value`, every other type carries
    // zero.
    RpcArgs args;
    for (RpcType t : rpctest::AllTypes()) {
      args.push_back(
          RpcArg::InOut(t == RpcType::kLong ? RpcValue::Long(value) : RpcValue::Zero(t)));
    }
    // kInOut adds one to the long, so a result of value + 1 shows that this client's own call
    // reached the server.
    if (object->Call(rpctest::kInOut, args) != S_OK || args[0].value.AsLong() != value + 1)
      return 0;
    // The object goes out of scope on return, which releases it on the server.
    return object->ServerPid();
  }

  testsupport::Sandbox box_;
  // Declared after box_, so the sandbox root already exists when the log path is built.
  testsupport::ScopedEnv log_{kRpcServerLogEnv, (box_.root() / "server.log").string()};
  std::filesystem::path startsFile_;
};

TEST_F(RpcActivationTest, ConcurrentClientsStartOneServer) {
  // The 5000 ms idle period keeps the server alive while all the clients run.
  Register(5000);
  std::vector<pid_t> pids(6, 0);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < pids.size(); ++i) {
    // Six threads activate at once; the test expects exactly one start in the starts file and
    // every client to report that same pid.
    clients.emplace_back([&, i] { pids[i] = CreateCallRelease(static_cast<std::int32_t>(i)); });
  }
  for (auto& t : clients) t.join();
  const auto starts = Starts();
  ASSERT_EQ(starts.size(), 1u) << testsupport::ReadBytes(box_.root() / "server.log");
  for (pid_t pid : pids) EXPECT_EQ(pid, starts[0]);
  // The server runs as its own process and not inside the test; it is killed here so that TearDown
  // finds it gone.
  EXPECT_NE(starts[0], ::getpid());
  ::kill(starts[0], SIGKILL);
}

TEST_F(RpcActivationTest, ManyCreateCallReleaseCyclesAtOnce) {
  Register(5000);
  std::atomic<int> failures{0};
  // One set per client thread, so the threads never write to a shared container.
  std::vector<std::set<pid_t>> seen(4);
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 200; ++i) {
        // c * 1000 + i gives each cycle of each client its own value for the kInOut check.
        const pid_t pid = CreateCallRelease(c * 1000 + i);
        if (pid == 0) ++failures;
        seen[c].insert(pid);
      }
    });
  }
  // Meanwhile a bad client sends a frame that claims 2 GiB to the same server.
  std::thread bad([&] {
    auto folder = RpcServerFolder(rpctest::kTestServerName, RpcScope::kUser);
    ASSERT_TRUE(folder.ok());
    // Connecting is retried until the socket exists, because the clients may not have started the
    // server yet.
    testsupport::WaitFor([&] { return ConnectUnix(*folder / kRpcSocketName).ok(); });
    auto fd = ConnectUnix(*folder / kRpcSocketName);
    ASSERT_TRUE(fd.ok());
    (void)::send(fd->get(), "\x00\x00\x00\x80garbage", 11, MSG_NOSIGNAL);
  });
  for (auto& t : clients) t.join();
  bad.join();
  EXPECT_EQ(failures.load(), 0);
  const auto starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  // Every cycle of every client saw the one server pid: the bad frame neither ended that server
  // nor caused a second one to start.
  for (const auto& s : seen) EXPECT_EQ(s, std::set<pid_t>{starts[0]});
  ::kill(starts[0], SIGKILL);
}

// The server process lives while an object does and ends one idle period after the last one
// went; the next object starts a new server. (An object arriving inside the period is tested
// in process, on a clock the test moves: rpc_server_test.cc.)
TEST_F(RpcActivationTest, ServerEndsOneIdlePeriodAfterItsLastObject) {
  // Short idle period of 600 ms, so the held object's release leads to the server ending within
  // the test.
  Register(600);
  auto held = CoCreateInstance(kTestClsid, kTestIid);
  ASSERT_TRUE(held.ok()) << held.error().message;
  const pid_t first = held->ServerPid();
  // Other objects come and go while one is held: the same server serves them all.
  EXPECT_EQ(CreateCallRelease(1), first);
  EXPECT_EQ(CreateCallRelease(2), first);
  const auto released = std::chrono::steady_clock::now();
  held->Release();
  // Up to 30 s for the process to end, but not before the idle period has passed (checked next).
  ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::ProcessGone(first); }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - released, 600ms);
  // The next object starts a new server.
  const pid_t second = CreateCallRelease(3);
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  // The first server and the second one each wrote one line to the starts file.
  EXPECT_EQ(Starts().size(), 2u);
}

TEST_F(RpcActivationTest, FailuresToActivateAreReported) {
  // No Register call here: the class is unknown, and startsFile_ stays empty for TearDown.
  auto unregistered = CoCreateInstance(kTestClsid, kTestIid);
  ASSERT_FALSE(unregistered.ok());
  EXPECT_EQ(unregistered.error().code, REGDB_E_CLASSNOTREG);

  // One executable that does not exist and one that exits at once; activation must fail fast with
  // CO_E_SERVER_EXEC_FAILURE for both.
  const struct { const char* exe; } rows[] = {{"/nonexistent/server"}, {"/bin/false"}};
  for (const auto& r : rows) {
    // Each row registers again, and the class registration replaces the executable used by the
    // previous row.
    ASSERT_TRUE(RegisterAppId(TestAppId(), RegistrationScope::kPerUser).ok());
    ASSERT_TRUE(RegisterClass(TestRegistration(r.exe, {}), RegistrationScope::kPerUser).ok());
    const auto start = std::chrono::steady_clock::now();
    auto object = CoCreateInstance(kTestClsid, kTestIid);
    ASSERT_FALSE(object.ok()) << r.exe;
    EXPECT_EQ(object.error().code, CO_E_SERVER_EXEC_FAILURE) << r.exe;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << r.exe;  // not the full time-out
  }
}

}  // namespace
}  // namespace platform
