#include "platform/rpc_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/rpc_client.h"
#include "tests/platform/rpc_test_class.h"
#include "tests/support/sandbox.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using rpctest::kTestClsid;
using rpctest::kTestIid;

// A server with the test class, its apartment on a thread of the test.
class RpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = RpcServerFolder("InProcess", RpcScope::kUser);
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    RpcServerOptions options;
    options.folder = *folder;
    server_ = std::make_unique<RpcServer>(options);
    rpctest::AddTestClass(*server_);
    ASSERT_TRUE(server_->Start().ok());
    apartment_ = std::thread([this] { server_->RunApartment(); });
  }
  void TearDown() override {
    if (!server_) return;
    server_->PostQuit();
    if (apartment_.joinable()) apartment_.join();
    server_->Stop();
  }

  RpcObject NewObject() {
    auto object = RpcObject::Create(server_->SocketPath(), kTestClsid, kTestIid);
    EXPECT_TRUE(object.ok()) << object.error().message;
    return std::move(object.value());
  }
  UniqueFd RawConnection() {
    auto fd = ConnectUnix(server_->SocketPath());
    EXPECT_TRUE(fd.ok());
    return std::move(fd.value());
  }
  // An object still answers: the server keeps serving.
  static void ExpectServes(RpcObject& object) {
    RpcArgs args{RpcArg::In(RpcValue::Long(0)), RpcArg::Out(RpcValue::Long(-1))};
    ASSERT_EQ(object.Call(rpctest::kSlow, args), S_OK);
    EXPECT_TRUE(args[1].written);
  }

  testsupport::Sandbox box_;
  std::unique_ptr<RpcServer> server_;
  std::thread apartment_;
};

RpcArgs EchoArgs(const std::vector<RpcValue>& ins) {
  RpcArgs args;
  for (const auto& v : ins) args.push_back(RpcArg::In(v));
  for (const auto& v : ins) {
    RpcValue preset = RpcValue::Zero(v.type);
    if (v.type == RpcType::kBstr) preset = RpcValue::Bstr(u"preset");
    args.push_back(RpcArg::Out(preset));
  }
  return args;
}

TEST_F(RpcServerTest, EveryTypeRoundTripsInOutAndInOut) {
  const std::vector<std::vector<RpcValue>> rows = {
      {RpcValue::Long(0), RpcValue::Ulong(0), RpcValue::LongLong(0), RpcValue::Float(0),
       RpcValue::Bool(false), RpcValue::NullBstr(), RpcValue::OleHandle(0)},
      {RpcValue::Long(INT32_MIN), RpcValue::Ulong(UINT32_MAX), RpcValue::LongLong(INT64_MIN),
       RpcValue::Float(-1.5e-38f), RpcValue::Bool(true), RpcValue::Bstr(u""),
       RpcValue::OleHandle(INT32_MAX)},
      {RpcValue::Long(INT32_MAX), RpcValue::Ulong(0x80000000u), RpcValue::LongLong(INT64_MAX),
       RpcValue::Float(3.25f), RpcValue::Bool(true),
       RpcValue::Bstr(u"周杰伦 - 七里香.mp3 \U0001F3A4"), RpcValue::OleHandle(-1)},
  };
  RpcObject object = NewObject();
  for (const auto& row : rows) {
    RpcArgs echo = EchoArgs(row);
    ASSERT_EQ(object.Call(rpctest::kEcho, echo), S_OK);
    for (size_t i = 0; i < row.size(); ++i) {
      EXPECT_TRUE(echo[7 + i].written);
      EXPECT_EQ(echo[7 + i].value, row[i]) << RpcTypeName(row[i].type);
    }
    EXPECT_EQ(echo[12].value.IsNullBstr(), row[5].IsNullBstr());

    RpcArgs inOut;
    for (const auto& v : row) inOut.push_back(RpcArg::InOut(v));
    ASSERT_EQ(object.Call(rpctest::kInOut, inOut), S_OK);
    EXPECT_EQ(inOut[0].value.AsLong(), static_cast<std::int32_t>(row[0].AsLong() + 1u));
    EXPECT_EQ(inOut[1].value.AsUlong(), row[1].AsUlong() * 2u);
    EXPECT_EQ(inOut[2].value.AsLongLong(), static_cast<std::int64_t>(row[2].AsLongLong() - 1ull));
    EXPECT_EQ(inOut[3].value.AsFloat(), row[3].AsFloat() * 2);
    EXPECT_EQ(inOut[4].value.AsVariantBool(),
              row[4].AsVariantBool() ? VARIANT_FALSE : VARIANT_TRUE);
    if (row[5].IsNullBstr()) {
      EXPECT_TRUE(inOut[5].value.IsNullBstr());
    } else {
      EXPECT_EQ(inOut[5].value.AsText(), row[5].AsText() + u"!");
    }
    EXPECT_EQ(inOut[6].value.AsOleHandle(), static_cast<std::int32_t>(row[6].AsOleHandle() + 1u));
  }
}

TEST_F(RpcServerTest, UnwrittenOutParametersKeepThePreset) {
  RpcObject object = NewObject();
  for (std::int32_t mask = 0; mask < 8; ++mask) {
    RpcArgs args{RpcArg::In(RpcValue::Long(mask)), RpcArg::Out(RpcValue::Long(-1)),
                 RpcArg::Out(RpcValue::Bstr(u"preset")), RpcArg::Out(RpcValue::LongLong(-7))};
    ASSERT_EQ(object.Call(rpctest::kLeaveUnwritten, args), S_OK);
    EXPECT_EQ(args[1].written, (mask & 1) != 0);
    EXPECT_EQ(args[2].written, (mask & 2) != 0);
    EXPECT_EQ(args[3].written, (mask & 4) != 0);
    EXPECT_EQ(args[1].value.AsLong(), mask & 1 ? 111 : -1);
    EXPECT_EQ(args[2].value.AsText(), mask & 2 ? u"written" : u"preset");
    EXPECT_EQ(args[3].value.AsLongLong(), mask & 4 ? 444 : -7);
  }
}

TEST_F(RpcServerTest, ErrorsComeBackAsHresultsAndLeaveOutValuesAlone) {
  RpcObject object = NewObject();
  const struct {
    std::int32_t dispId;
    RpcArgs args;
    HRESULT expected;
  } cases[] = {
      {99, {RpcArg::Out(RpcValue::Long(-1))}, DISP_E_MEMBERNOTFOUND},
      {rpctest::kSlow,
       {RpcArg::In(RpcValue::Ulong(1)), RpcArg::Out(RpcValue::Long(-1))},
       DISP_E_TYPEMISMATCH},
      {rpctest::kSlow,
       {RpcArg::In(RpcValue::Long(1)), RpcArg::InOut(RpcValue::Long(-1))},
       DISP_E_TYPEMISMATCH},
      {rpctest::kSlow, {RpcArg::Out(RpcValue::Long(-1))}, DISP_E_BADPARAMCOUNT},
  };
  for (auto c : cases) {
    EXPECT_EQ(object.Call(c.dispId, c.args), c.expected) << c.dispId;
    for (const auto& a : c.args) {
      if (HasOut(a.direction)) {
        EXPECT_FALSE(a.written);
        EXPECT_EQ(a.value.AsLong(), -1);
      }
    }
  }
  ExpectServes(object);  // the object survives a failed call

  auto unknownClass = RpcObject::Create(server_->SocketPath(), kTestIid, kTestIid);
  ASSERT_FALSE(unknownClass.ok());
  EXPECT_EQ(unknownClass.error().code, CLASS_E_CLASSNOTAVAILABLE);
  auto unknownInterface = RpcObject::Create(server_->SocketPath(), kTestClsid, kTestClsid);
  ASSERT_FALSE(unknownInterface.ok());
  EXPECT_EQ(unknownInterface.error().code, E_NOINTERFACE);
  EXPECT_EQ(server_->LockCount(), 1);
}

TEST_F(RpcServerTest, LockCountIsTheNumberOfLiveObjects) {
  {
    RpcObject a = NewObject();
    RpcObject b = NewObject();
    RpcArgs info{RpcArg::Out(RpcValue::Long(0)), RpcArg::Out(RpcValue::Long(0)),
                 RpcArg::Out(RpcValue::Long(0))};
    ASSERT_EQ(b.Call(rpctest::kServerInfo, info), S_OK);
    EXPECT_EQ(info[0].value.AsLong(), ::getpid());
    EXPECT_EQ(info[2].value.AsLong(), 2);
    a.Release();
    EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 1; }));
  }
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 0; }));
  // A client that vanishes without a release message releases its object too.
  UniqueFd raw = RawConnection();
  const std::string create = *EncodeFrame(RpcCreate{1, kTestClsid, kTestIid});
  ASSERT_EQ(::send(raw.get(), create.data(), create.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(create.size()));
  FrameReader reader;
  auto reply = ReceivePayload(raw.get(), reader, 10s);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 1; }));
  raw.Reset();
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 0; }));
}

TEST_F(RpcServerTest, OneApartmentThreadRunsEveryCallInArrivalOrder) {
  RpcObject slow = NewObject();
  RpcObject quick = NewObject();
  const auto start = std::chrono::steady_clock::now();
  std::thread slowCaller([&] {
    RpcArgs args{RpcArg::In(RpcValue::Long(400)), RpcArg::Out(RpcValue::Long(-1))};
    EXPECT_EQ(slow.Call(rpctest::kSlow, args), S_OK);
  });
  // Sent while the slow call runs, the quick object's call waits for it: one call at a time.
  std::this_thread::sleep_for(200ms);
  RpcArgs args{RpcArg::In(RpcValue::Long(0)), RpcArg::Out(RpcValue::Long(-1))};
  ASSERT_EQ(quick.Call(rpctest::kSlow, args), S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  slowCaller.join();

  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([this] {
      RpcObject o = NewObject();
      for (int i = 0; i < 20; ++i) ExpectServes(o);
    });
  }
  for (auto& t : callers) t.join();
  RpcArgs info{RpcArg::Out(RpcValue::Long(0)), RpcArg::Out(RpcValue::Long(0)),
               RpcArg::Out(RpcValue::Long(0))};
  ASSERT_EQ(quick.Call(rpctest::kServerInfo, info), S_OK);
  EXPECT_EQ(info[1].value.AsLong(), 1);  // every call ran on the same thread
}

TEST_F(RpcServerTest, BadClientsLoseOnlyTheirOwnConnection) {
  RpcObject survivor = NewObject();
  const std::string create = *EncodeFrame(RpcCreate{1, kTestClsid, kTestIid});
  const struct {
    const char* name;
    std::string bytes;
    bool serverCloses;  // else the client closes mid-frame
  } cases[] = {
      {"garbage", std::string("\x05\x00\x00\x00GARBAGE-GARBAGE", 19), true},
      {"frame claiming 2 GiB", std::string("\x00\x00\x00\x80", 4) + std::string(1000, 'x'), true},
      {"unknown kind", std::string("\x01\x00\x00\x00\x42", 5), true},
      {"call before create", *EncodeFrame(RpcCall{1, kTestIid, rpctest::kSlow, {}}), true},
      {"second create", create + create, true},
      {"server message from a client", *EncodeFrame(RpcCreated{}), true},
      {"closed mid-frame", create.substr(0, 10), false},
      {"closed mid-header", create.substr(0, 2), false},
  };
  for (const auto& c : cases) {
    UniqueFd raw = RawConnection();
    ASSERT_EQ(::send(raw.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()))
        << c.name;
    if (c.serverCloses) {
      // The server answers what was well-formed, then closes: read to the end.
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(raw.get(), buffer, sizeof buffer, 0)) > 0) {
      }
      EXPECT_EQ(n, 0) << c.name;
    }
    raw.Reset();
    ExpectServes(survivor);
    RpcObject fresh = NewObject();
    ExpectServes(fresh);
  }
  EXPECT_GE(server_->counters().malformed, 6u);
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 1; }));
}

TEST_F(RpcServerTest, ASlowSenderDoesNotBlockTheApartment) {
  const std::string create = *EncodeFrame(RpcCreate{1, kTestClsid, kTestIid});
  UniqueFd stalled = RawConnection();
  ASSERT_EQ(::send(stalled.get(), create.data(), 7, MSG_NOSIGNAL), 7);
  RpcObject object = NewObject();
  for (int i = 0; i < 10; ++i) ExpectServes(object);
  // The stalled client may still finish its frame later.
  ASSERT_EQ(::send(stalled.get(), create.data() + 7, create.size() - 7, MSG_NOSIGNAL),
            static_cast<ssize_t>(create.size() - 7));
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 2; }));
}

TEST_F(RpcServerTest, LargeTextCrossesBothWays) {
  RpcObject object = NewObject();
  WString big(3 * 1024 * 1024, u'字');  // 6 MiB each way: more than a socket buffer holds
  RpcArgs all;
  for (RpcType t : rpctest::AllTypes()) {
    all.push_back(RpcArg::InOut(t == RpcType::kBstr ? RpcValue::Bstr(big) : RpcValue::Zero(t)));
  }
  ASSERT_EQ(object.Call(rpctest::kInOut, all), S_OK);
  EXPECT_EQ(all[5].value.AsText(), big + u"!");
}

TEST_F(RpcServerTest, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  const auto socket = server_->SocketPath();
  // The private folder alone keeps another user out.
  int status = testsupport::RunInChild([&] {
    if (!testsupport::DropToUnprivilegedUser()) return 2;
    auto fd = ConnectUnix(socket);
    return !fd.ok() && fd.error().code == EACCES ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // With the folder opened, the credential check refuses the connection.
  testsupport::LetOthersIn(box_);
  ASSERT_EQ(::chmod(socket.parent_path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  status = testsupport::RunInChild([&] {
    if (!testsupport::DropToUnprivilegedUser()) return 2;
    auto object = RpcObject::Create(socket, kTestClsid, kTestIid);
    if (object.ok()) return 1;
    return object.error().code == E_ACCESSDENIED ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(server_->counters().refused, 1u);
  RpcObject mine = NewObject();
  ExpectServes(mine);
}

TEST(RpcPeerPolicy, AdmitsTheOwnerRootAndTheGroup) {
  PeerPolicy user{1000, true, std::nullopt};
  PeerPolicy system{0, true, 990};
  PeerPolicy strict{1000, false, std::nullopt};
  const struct {
    PeerCredentials peer;
    bool user, system, strict;
  } rows[] = {
      {{1, 1000, 1000, {}}, true, false, true},         {{1, 0, 0, {}}, true, true, false},
      {{1, 1001, 990, {}}, false, true, false},          // primary group
      {{1, 1001, 100, {100, 990}}, false, true, false},  // supplementary group
      {{1, 1001, 100, {100}}, false, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(user.Allows(r.peer), r.user) << r.peer.uid;
    EXPECT_EQ(system.Allows(r.peer), r.system) << r.peer.uid;
    EXPECT_EQ(strict.Allows(r.peer), r.strict) << r.peer.uid;
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(RpcSystemServer, AdmitsMembersOfItsGroupOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a system service";
  testsupport::Sandbox box;
  const auto base = box.root() / "sysrun";
  std::filesystem::create_directories(base);
  testsupport::ScopedEnv systemDir(kRpcSystemRuntimeDirEnv, base.string());
  testsupport::LetOthersIn(box);
  constexpr gid_t kGroup = 65534;  // the group of the unprivileged test user
  auto folder = RpcServerFolder("SystemTest", RpcScope::kSystem, kGroup);
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_TRUE(RpcSystemServerFolder("SystemTest").ok());

  for (bool admitGroup : {true, false}) {
    RpcServerOptions options;
    options.folder = *folder;
    options.policy = PeerPolicy{0, true, admitGroup ? std::optional<gid_t>(kGroup) : std::nullopt};
    options.socketMode = 0660;
    options.socketGroup = kGroup;
    RpcServer server(options);
    rpctest::AddTestClass(server);
    ASSERT_TRUE(server.Start().ok());
    std::thread apartment([&] { server.RunApartment(); });
    const auto socket = server.SocketPath();
    const int status = testsupport::RunInChild([&] {
      if (!testsupport::DropToUnprivilegedUser()) return 2;
      auto object = RpcObject::Create(socket, rpctest::kTestClsid, rpctest::kTestIid);
      if (object.ok()) return 10;
      return object.error().code == E_ACCESSDENIED ? 11 : 12;
    });
    EXPECT_EQ(status, admitGroup ? 10 : 11);
    server.PostQuit();
    apartment.join();
    server.Stop();
  }
}

}  // namespace
}  // namespace platform
