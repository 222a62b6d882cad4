/*
 * Tests RpcServer inside the test process. A fixture starts a server with the shared test class in
 * a per-user folder and runs its apartment on a test thread. Tests reach it either through
 * RpcObject or over raw sockets, sending frames built with EncodeFrame and reading replies with
 * FrameReader and ReceivePayload. They check each wire type, unwritten outs, error HRESULTs, the
 * lock count, call order on the single apartment thread, bad or slow clients, memory held for
 * partial frames and unread replies, per-user connection caps, idle shutdown on a manual clock,
 * and the peer policy. Tests that switch users skip unless run as root.
 */
#include "platform/rpc_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <thread>

#include "platform/rpc_client.h"
#include "tests/platform/rpc_test_class.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sandbox.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using rpctest::kTestClsid;
using rpctest::kTestIid;

// A server with the test class, its apartment on a thread of the test.
class RpcServerTest : public ::testing::Test {
 protected:
  // The class is added before Start, and the apartment thread is started after it; RunApartment
  // blocks until PostQuit.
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
    // server_ stays null when SetUp's folder assertion failed before the server was made.
    if (!server_) return;
    server_->PostQuit();
    if (apartment_.joinable()) apartment_.join();
    server_->Stop();
  }
  // Replaces the server with one of `options` in the same folder.
  void Restart(RpcServerOptions options) {
    // TearDown leaves server_ in place, so the old socket path can still supply the folder for the
    // new server.
    TearDown();
    options.folder = server_->SocketPath().parent_path();
    server_ = std::make_unique<RpcServer>(options);
    rpctest::AddTestClass(*server_);
    ASSERT_TRUE(server_->Start().ok());
    apartment_ = std::thread([this] { server_->RunApartment(); });
  }

  RpcObject NewObject() {
    auto object = RpcObject::Create(server_->SocketPath(), kTestClsid, kTestIid);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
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
    // kSlow with 0 ms returns at once and writes its out, so this checks only that the object
    // answers.
    RpcArgs args{RpcArg::In(RpcValue::Long(0)), RpcArg::Out(RpcValue::Long(-1))};
    ASSERT_EQ(object.Call(rpctest::kSlow, args), S_OK);
    EXPECT_TRUE(args[1].written);
  }

  testsupport::Sandbox box_;
  std::unique_ptr<RpcServer> server_;
  std::thread apartment_;
};

// All the ins come first, then one out of the same type for each in; kEcho copies in i to out
// ins.size() + i. Text outs start as "preset" so that an echoed null text shows the out was really
// overwritten.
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
  // Rows: zeros with a null text; type extremes with an empty text; the opposite extremes with
  // text outside the basic plane.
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
      // With seven ins, the outs start at index 7.
      EXPECT_TRUE(echo[7 + i].written);
      EXPECT_EQ(echo[7 + i].value, row[i]) << RpcTypeName(row[i].type);
    }
    // A null text must stay null and not turn into an empty string.
    EXPECT_EQ(echo[12].value.IsNullBstr(), row[5].IsNullBstr());

    RpcArgs inOut;
    for (const auto& v : row) inOut.push_back(RpcArg::InOut(v));
    ASSERT_EQ(object.Call(rpctest::kInOut, inOut), S_OK);
    // The expected value is computed in unsigned arithmetic and cast back, so INT32_MAX plus one
    // becomes INT32_MIN without signed overflow.
    EXPECT_EQ(inOut[0].value.AsLong(), static_cast<std::int32_t>(row[0].AsLong() + 1u));
    EXPECT_EQ(inOut[1].value.AsUlong(), row[1].AsUlong() * 2u);
    // Likewise INT64_MIN minus one wraps to INT64_MAX, and (line below) UINT32_MAX times 2 gives
    // 0xFFFFFFFE.
    EXPECT_EQ(inOut[2].value.AsLongLong(), static_cast<std::int64_t>(row[2].AsLongLong() - 1ull));
    EXPECT_EQ(inOut[3].value.AsFloat(), row[3].AsFloat() * 2);
    EXPECT_EQ(inOut[4].value.AsVariantBool(),
              row[4].AsVariantBool() ? VARIANT_FALSE : VARIANT_TRUE);
    if (row[5].IsNullBstr()) {
      EXPECT_TRUE(inOut[5].value.IsNullBstr());
    } else {
      EXPECT_EQ(inOut[5].value.AsText(), row[5].AsText() + u"!");
    }
    // An OleHandle of -1 plus one gives 0.
    EXPECT_EQ(inOut[6].value.AsOleHandle(), static_cast<std::int32_t>(row[6].AsOleHandle() + 1u));
  }
}

TEST_F(RpcServerTest, UnwrittenOutParametersKeepThePreset) {
  RpcObject object = NewObject();
  // Bits 1, 2 and 4 of the mask pick which of the three outs kLeaveUnwritten writes; mask 5, for
  // example, writes 111 and 444 and leaves "preset" in place.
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
  // An unknown dispatch id; a ulong where a long is expected; an InOut where an Out is expected,
  // which also counts as a type mismatch; and a single Out where an In and an Out are expected.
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
      // No failed call may mark an out as written or change its preset of -1.
      if (HasOut(a.direction)) {
        EXPECT_FALSE(a.written);
        EXPECT_EQ(a.value.AsLong(), -1);
      }
    }
  }
  ExpectServes(object);  // the object survives a failed call

  // The interface id passed as the class id yields CLASS_E_CLASSNOTAVAILABLE; the ids swapped the
  // other way round yield E_NOINTERFACE.
  auto unknownClass = RpcObject::Create(server_->SocketPath(), kTestIid, kTestIid);
  ASSERT_FALSE(unknownClass.ok());
  EXPECT_EQ(unknownClass.error().code, CLASS_E_CLASSNOTAVAILABLE);
  auto unknownInterface = RpcObject::Create(server_->SocketPath(), kTestClsid, kTestClsid);
  ASSERT_FALSE(unknownInterface.ok());
  EXPECT_EQ(unknownInterface.error().code, E_NOINTERFACE);
  // Neither failed creation left an object behind: only `object` is counted.
  EXPECT_EQ(server_->LockCount(), 1);
}

TEST_F(RpcServerTest, LockCountIsTheNumberOfLiveObjects) {
  {
    RpcObject a = NewObject();
    RpcObject b = NewObject();
    RpcArgs info{RpcArg::Out(RpcValue::Long(0)), RpcArg::Out(RpcValue::Long(0)),
                 RpcArg::Out(RpcValue::Long(0))};
    // The server runs in this process, so its reported pid is the test's own, and the third out is
    // the lock count, 2 for a and b.
    ASSERT_EQ(b.Call(rpctest::kServerInfo, info), S_OK);
    EXPECT_EQ(info[0].value.AsLong(), ::getpid());
    EXPECT_EQ(info[2].value.AsLong(), 2);
    a.Release();
    // The release reaches the server asynchronously, hence WaitFor rather than a direct check.
    EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 1; }));
  }
  // b was destroyed at the end of the block, which releases it as well.
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 0; }));
  // A client that vanishes without a release message releases its object too.
  UniqueFd raw = RawConnection();
  const std::string create = *EncodeFrame(RpcCreate{1, kTestClsid, kTestIid});
  ASSERT_EQ(::send(raw.get(), create.data(), create.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(create.size()));
  FrameReader reader;
  // The reply must arrive before the object counts: up to 10 s.
  auto reply = ReceivePayload(raw.get(), reader, 10s);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 1; }));
  // Closing the socket without any release message must drop the object all the same.
  raw.Reset();
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 0; }));
}

TEST_F(RpcServerTest, OneApartmentThreadRunsEveryCallInArrivalOrder) {
  RpcObject slow = NewObject();
  RpcObject quick = NewObject();
  const rpctest::SlowCallCount before = rpctest::SlowCalls();
  const auto start = std::chrono::steady_clock::now();
  // Runs a 400 ms kSlow call on its own thread.
  std::thread slowCaller([&] {
    RpcArgs args{RpcArg::In(RpcValue::Long(400)), RpcArg::Out(RpcValue::Long(-1))};
    EXPECT_EQ(slow.Call(rpctest::kSlow, args), S_OK);
  });
  // Sent while the slow call runs, the quick object's call waits for it: one call at a time.
  ASSERT_TRUE(
      testsupport::WaitFor([&] { return rpctest::SlowCalls().started == before.started + 1; }));
  RpcArgs args{RpcArg::In(RpcValue::Long(0)), RpcArg::Out(RpcValue::Long(-1))};
  ASSERT_EQ(quick.Call(rpctest::kSlow, args), S_OK);
  // Two finished calls once the quick call returns: the slow call ended first, although the quick
  // call went to another object.
  EXPECT_EQ(rpctest::SlowCalls().finished, before.finished + 2)
      << "the quick call ran beside the slow one";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  slowCaller.join();

  std::vector<std::thread> callers;
  // Four clients, each with its own object, call at the same time; info[1] below must still be 1.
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
      // Reads until recv returns 0 for an orderly close or -1 for an error; only 0 passes.
      while ((n = ::recv(raw.get(), buffer, sizeof buffer, 0)) > 0) {
      }
      EXPECT_EQ(n, 0) << c.name;
    }
    raw.Reset();
    // After every bad client, both the long-lived object and a new one must still be served.
    ExpectServes(survivor);
    RpcObject fresh = NewObject();
    ExpectServes(fresh);
  }
  // At least the six cases the server closes are counted as malformed.
  EXPECT_GE(server_->counters().malformed, 6u);
  // Only survivor remains: none of the raw connections' objects outlived its connection, and each
  // fresh object was dropped at the end of its iteration.
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 1; }));
}

TEST_F(RpcServerTest, ASlowSenderDoesNotBlockTheApartment) {
  const std::string create = *EncodeFrame(RpcCreate{1, kTestClsid, kTestIid});
  UniqueFd stalled = RawConnection();
  // Seven bytes of the create frame, so the server holds a partial frame for this connection.
  ASSERT_EQ(::send(stalled.get(), create.data(), 7, MSG_NOSIGNAL), 7);
  RpcObject object = NewObject();
  // Calls from another connection are served while the frame stays incomplete.
  for (int i = 0; i < 10; ++i) ExpectServes(object);
  // The stalled client may still finish its frame later.
  ASSERT_EQ(::send(stalled.get(), create.data() + 7, create.size() - 7, MSG_NOSIGNAL),
            static_cast<ssize_t>(create.size() - 7));
  // The completed create adds a second object beside `object`.
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 2; }));
}

// A call that waits off the apartment holds only its own connection: another is served
// meanwhile, the call sent behind it is answered after it, and a connection closed during it
// releases its object once it has returned.
TEST_F(RpcServerTest, ACallOffTheApartmentHoldsOnlyItsOwnConnection) {
  auto call = [](std::uint32_t serial, std::int32_t dispId, std::int32_t ms) {
    return *EncodeFrame(RpcCall{serial, kTestIid, dispId,
                                {RpcArg::In(RpcValue::Long(ms)), RpcArg::Out(RpcValue::Long(-1))}});
  };
  UniqueFd raw = RawConnection();
  // Create, a 400 ms kWait call and a kSlow call are pipelined in one send on one connection.
  const std::string frames = *EncodeFrame(RpcCreate{kRpcProtocolVersion, kTestClsid, kTestIid}) +
                             call(1, rpctest::kWait, 400) + call(2, rpctest::kSlow, 0);
  ASSERT_EQ(::send(raw.get(), frames.data(), frames.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frames.size()));
  FrameReader reader;
  auto read = [&] {
    auto payload = ReceivePayload(raw.get(), reader, 10000ms);
    return payload ? DecodePayload(*payload) : Result<RpcMessage>(payload.error());
  };
  auto created = read();
  ASSERT_TRUE(created && std::holds_alternative<RpcCreated>(*created));
  RpcObject other = NewObject();
  ExpectServes(other);
  // A poll with zero timeout must find nothing to read yet: the wait call still runs, and the
  // kSlow call is queued behind it on this connection.
  pollfd answer{raw.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&answer, 1, 0), 0) << "the waiting call answered before the other client";
  // The replies must come back in the order sent: serial 1, then 2.
  for (std::uint32_t serial : {1u, 2u}) {
    auto message = read();
    ASSERT_TRUE(message) << message.error().message;
    auto* ret = std::get_if<RpcReturn>(&*message);
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->serial, serial);
    EXPECT_EQ(ret->hr, S_OK);
  }
  const std::string last = call(3, rpctest::kWait, 300);
  ASSERT_EQ(::send(raw.get(), last.data(), last.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(last.size()));
  // raw's object and `other` are both counted while the third wait runs.
  ASSERT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 2; }));
  raw.Reset();
  // Closed during the call, raw's object is released once the call has returned, leaving only
  // `other`.
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 1; }));
  ExpectServes(other);
}

TEST_F(RpcServerTest, LargeTextCrossesBothWays) {
  RpcObject object = NewObject();
  // 3 Mi UTF-16 units make 6 MiB; the call appends "!" to the text.
  WString big(3 * 1024 * 1024, u'字');  // 6 MiB each way: more than a socket buffer holds
  RpcArgs all;
  for (RpcType t : rpctest::AllTypes()) {
    all.push_back(RpcArg::InOut(t == RpcType::kBstr ? RpcValue::Bstr(big) : RpcValue::Zero(t)));
  }
  ASSERT_EQ(object.Call(rpctest::kInOut, all), S_OK);
  // Index 5 is the text argument, as in AllTypes' order.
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
  // The folder now lets others pass through (0711) and the socket accepts anyone (0666), so the
  // refusal must come from the server's credential check.
  ASSERT_EQ(::chmod(socket.parent_path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  status = testsupport::RunInChild([&] {
    if (!testsupport::DropToUnprivilegedUser()) return 2;
    auto object = RpcObject::Create(socket, kTestClsid, kTestIid);
    if (object.ok()) return 1;
    return object.error().code == E_ACCESSDENIED ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  // Exactly the one refused connection is counted, and the owner is still served below.
  EXPECT_EQ(server_->counters().refused, 1u);
  RpcObject mine = NewObject();
  ExpectServes(mine);
}

// The resident memory of this process in bytes, from /proc/self/status.
long long ResidentBytes() {
  const std::string status = testsupport::ReadBytes("/proc/self/status");
  const size_t at = status.find("VmRSS:");
  // VmRSS is given in kB: atoll skips the leading blanks and stops at " kB", and the result is
  // multiplied by 1024. Returns -1 when the field is absent.
  return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + 6) * 1024;
}

// Sends `stream` on every connection without blocking, each from where it stopped, until the
// server takes nothing more for a quiet period or every stream went out; the bytes sent.
size_t SendUntilRefused(const std::vector<UniqueFd>& fds, std::string_view stream) {
  std::vector<size_t> sent(fds.size(), 0);
  size_t total = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  // Gives up after 300 ms without any progress on any connection.
  while (std::chrono::steady_clock::now() - lastProgress < 300ms) {
    bool progress = false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (sent[i] == stream.size()) continue;
      // At most 256 KiB per send, so a single connection does not hold up a round.
      const size_t chunk = std::min<size_t>(stream.size() - sent[i], 256 * 1024);
      const ssize_t n =
          ::send(fds[i].get(), stream.data() + sent[i], chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
      // A full socket buffer makes the non-blocking send fail; the connection is tried again in
      // the next round.
      if (n <= 0) continue;
      sent[i] += static_cast<size_t>(n);
      total += static_cast<size_t>(n);
      progress = true;
    }
    if (progress) lastProgress = std::chrono::steady_clock::now();
    if (std::all_of(sent.begin(), sent.end(), [&](size_t n) { return n == stream.size(); })) break;
    // Sleeps 2 ms only when nothing moved, to avoid a busy loop.
    if (!progress) std::this_thread::sleep_for(2ms);
  }
  return total;
}

// Clients holding nearly whole maximal frames, half sent: the server reads no more of them than
// its budget holds, keeps serving small calls, and frees it all when they go.
TEST_F(RpcServerTest, FramesBeingReceivedStayWithinTheBudget) {
  // Default options, read only for their limits.
  RpcServerOptions options;
  constexpr size_t kAttackers = 32;
  // 16 bytes under the maximum, so the server accepts the header and keeps reading the payload.
  constexpr std::uint32_t kLength = kRpcMaxPayloadBytes - 16;
  std::string frame(kRpcFrameHeaderBytes + kLength, 'x');
  // The length is written into the header lowest byte first.
  for (size_t i = 0; i < kRpcFrameHeaderBytes; ++i) {
    frame[i] = static_cast<char>((kLength >> (8 * i)) & 0xFF);
  }
  // The last 1024 bytes are never sent, so no frame ever completes.
  frame.resize(frame.size() - 1024);  // never complete
  const long long idle = ResidentBytes();
  std::vector<UniqueFd> attackers;
  for (size_t i = 0; i < kAttackers; ++i) attackers.push_back(RawConnection());
  const size_t sent = SendUntilRefused(attackers, frame);
  const long long peak = ResidentBytes();
  std::printf("[ figure ] %zu half-sent 16 MiB frames: %zu MiB sent, resident +%lld MiB\n",
              kAttackers, sent >> 20, (peak - idle) >> 20);
  // What the server read is within its budget; the rest waits in socket buffers (well under
  // 1 MiB a connection).
  EXPECT_LT(sent, options.maxHeldBytes + kAttackers * (1u << 20));
  // The bytes the server holds for partial frames stay within maxHeldBytes.
  EXPECT_LE(server_->counters().heldBytes, options.maxHeldBytes);
  RpcObject object = NewObject();
  ExpectServes(object);
  // Closing the connections must bring the held bytes back to zero.
  attackers.clear();
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->counters().heldBytes == 0; }));
}

// A client that pipelines calls and never reads a reply: the server stops reading it once its
// unread replies pass the limit, so its memory stays bounded; others are still served.
TEST_F(RpcServerTest, APipeliningClientThatNeverReadsIsNotReadFurther) {
  RpcServerOptions options;
  UniqueFd greedy = RawConnection();
  const std::string create = *EncodeFrame(RpcCreate{kRpcProtocolVersion, kTestClsid, kTestIid});
  ASSERT_EQ(::send(greedy.get(), create.data(), create.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(create.size()));
  RpcArgs args;
  for (RpcType t : rpctest::AllTypes()) {
    // Text of 32 Ki units in each call; kEcho copies it into its out, so each reply is about as
    // large as the call.
    args.push_back(RpcArg::In(t == RpcType::kBstr ? RpcValue::Bstr(WString(32 * 1024, u'a'))
                                                  : RpcValue::Zero(t)));
  }
  for (RpcType t : rpctest::AllTypes()) {
    args.push_back(RpcArg::Out(t == RpcType::kBstr ? RpcValue::Bstr(u"") : RpcValue::Zero(t)));
  }
  // Every call reuses serial 1.
  const std::string call = *EncodeFrame(RpcCall{1, kTestIid, rpctest::kEcho, args});
  std::string calls;
  while (calls.size() < 64u * 1024 * 1024) calls += call;  // 64 MiB of calls, if taken
  std::vector<UniqueFd> one;
  one.push_back(std::move(greedy));
  const long long idle = ResidentBytes();
  const size_t sent = SendUntilRefused(one, calls);
  const long long peak = ResidentBytes();
  std::printf("[ figure ] pipelining without reading: %zu MiB sent, resident +%lld MiB\n",
              sent >> 20, (peak - idle) >> 20);
  // Unread replies up to the limit, a queue of messages and the socket buffers: a few MiB.
  EXPECT_LT(sent, 16u << 20);
  // Held bytes stay within the unread-reply limit plus room for 16 queued calls.
  EXPECT_LE(server_->counters().heldBytes, options.maxUnreadReplyBytes + 16 * call.size());
  RpcObject object = NewObject();
  ExpectServes(object);
  one.clear();
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->counters().heldBytes == 0; }));
}

// One user's connections are capped; past the cap it gets a FAULT, while another user (and the
// owner) is still served.
TEST_F(RpcServerTest, ConnectionsOfOneUserAreCapped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  constexpr gid_t kGroup = 65534;  // the group of the unprivileged test user
  RpcServerOptions options;
  // Admits uid 0, root and members of kGroup, like the `system` policy tested in RpcPeerPolicy.
  options.policy = PeerPolicy{0, true, kGroup};
  options.socketMode = 0666;
  Restart(options);
  testsupport::LetOthersIn(box_);
  const auto socket = server_->SocketPath();
  ASSERT_EQ(::chmod(socket.parent_path().c_str(), 0711), 0);
  // Six more connections than the cap.
  const size_t tries = options.maxConnectionsPerUser + 6;
  // results carries the child's counts to the parent, and release tells the child when it may let
  // its connections go.
  int results[2], release[2];
  ASSERT_EQ(::pipe(results), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(results[0]);
    ::close(release[1]);
    // Exit codes 2 and 3 mark a failed user switch and a failed connect.
    if (!testsupport::DropToUnprivilegedUser()) ::_exit(2);
    // Each connection creates an object; the server answers CREATED, or a FAULT past the cap.
    std::vector<UniqueFd> held;
    int counts[2] = {0, 0};  // created, refused with E_OUTOFMEMORY
    const std::string create =
        *EncodeFrame(RpcCreate{kRpcProtocolVersion, kTestClsid, kTestIid});
    for (size_t i = 0; i < tries; ++i) {
      auto fd = ConnectUnix(socket);
      if (!fd) ::_exit(3);
      (void)::send(fd->get(), create.data(), create.size(), MSG_NOSIGNAL);
      FrameReader reader;
      // Waits up to 5 s for CREATED or a FAULT on each connection.
      auto payload = ReceivePayload(fd->get(), reader, 5000ms);
      auto message = payload ? DecodePayload(*payload) : Result<RpcMessage>(payload.error());
      if (message && std::holds_alternative<RpcCreated>(*message)) ++counts[0];
      if (message && std::holds_alternative<RpcFault>(*message) &&
          std::get<RpcFault>(*message).hr == E_OUTOFMEMORY) {
        ++counts[1];
      }
      // Every connection is kept open, so the user's count never falls during the loop.
      held.push_back(std::move(*fd));
    }
    (void)!::write(results[1], counts, sizeof counts);
    char byte;
    (void)!::read(release[0], &byte, 1);  // holds its connections until the parent is done
    ::_exit(0);
  }
  ::close(results[1]);
  ::close(release[0]);
  int counts[2] = {-1, -1};
  EXPECT_EQ(::read(results[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
  // Exactly the cap's worth is created and the remaining six are refused with E_OUTOFMEMORY.
  EXPECT_EQ(counts[0], static_cast<int>(options.maxConnectionsPerUser));
  EXPECT_EQ(counts[1], 6);
  RpcObject mine = NewObject();
  ExpectServes(mine);
  // The six refusals are counted; the root-owned object above was served in spite of them.
  EXPECT_EQ(server_->counters().overLimit, 6u);
  ::close(release[1]);
  ::close(results[0]);
  // Closing release's write end gives the child's read an end of file, so the child exits and its
  // connections close.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The user's connections are counted down as they close: it may connect again.
  EXPECT_TRUE(testsupport::WaitFor([&] { return server_->LockCount() == 1; }));
  // After the close the user is back under the cap, so a new connection from the same user
  // succeeds.
  const int again = testsupport::RunInChild([&] {
    if (!testsupport::DropToUnprivilegedUser()) return 2;
    auto object = RpcObject::Create(socket, kTestClsid, kTestIid);
    return object.ok() ? 0 : 1;
  });
  EXPECT_EQ(again, 0);
}

// The idle shutdown of a server, on a clock the test moves: a period runs from the start; an
// object that arrives inside it keeps the server past its end; once the last object is gone the
// server ends one whole period later: it stops listening and its apartment returns.
TEST(RpcServerIdle, EndsOnePeriodAfterItsLastObjectUnlessAnObjectArrives) {
  testsupport::Sandbox box;
  testsupport::ManualClock clock;
  auto folder = RpcServerFolder("IdleInProcess", RpcScope::kUser);
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  RpcServerOptions options;
  options.folder = *folder;
  RpcServer server(options);
  rpctest::AddTestClass(server);
  ASSERT_TRUE(server.Start().ok());
  // Enabled after Start and before the apartment runs; a 500 ms period starts at once, with no
  // object yet.
  server.EnableIdleShutdown(500ms, clock);
  std::atomic<bool> ended{false};
  std::thread apartment([&] {
    server.RunApartment();
    ended = true;
  });
  auto serves = [](RpcObject& object) {
    RpcArgs args{RpcArg::In(RpcValue::Long(0)), RpcArg::Out(RpcValue::Long(-1))};
    return object.Call(rpctest::kSlow, args) == S_OK && args[1].written;
  };

  // Waits until the monitor has a 500 ms wait pending on the manual clock.
  ASSERT_TRUE(testsupport::WaitFor([&] { return clock.Waits(500ms); }));
  clock.Advance(200ms);
  auto object = RpcObject::Create(server.SocketPath(), kTestClsid, kTestIid);
  ASSERT_TRUE(object.ok()) << object.error().message;
  // The period ends while the object lives, so the check finds it and no new wait is set.
  clock.Advance(300ms);  // the period ends with the object alive
  ASSERT_TRUE(testsupport::WaitFor([&] { return clock.PendingWaits().empty(); }));
  // An hour passes and the server still serves and keeps running.
  clock.Advance(1h);
  EXPECT_TRUE(serves(*object));
  EXPECT_FALSE(ended.load());

  object->Release();
  ASSERT_TRUE(testsupport::WaitFor([&] { return clock.Waits(500ms); }));
  // One millisecond short of the period: the server must still accept a new object.
  clock.Advance(499ms);
  auto late = RpcObject::Create(server.SocketPath(), kTestClsid, kTestIid);
  ASSERT_TRUE(late.ok()) << "ended before its period: " << late.error().message;
  EXPECT_TRUE(serves(*late));
  late->Release();  // a new period from here
  ASSERT_TRUE(testsupport::WaitFor([&] { return clock.Waits(500ms); }));
  clock.Advance(500ms);
  // The full period after the last release ends the apartment and removes the socket.
  EXPECT_TRUE(testsupport::WaitFor([&] { return ended.load(); }));
  EXPECT_TRUE(testsupport::WaitFor([&] { return !std::filesystem::exists(server.SocketPath()); }));
  apartment.join();
  // Stop comes only after the apartment thread has returned.
  server.Stop();
}

TEST(RpcPeerPolicy, AdmitsTheOwnerRootAndTheGroup) {
  // The policies differ in their fields: strict differs from user only in the second one and
  // refuses uid 0, which user admits; system admits root and members of group 990.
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
  // Points the system runtime folder into the sandbox, so the system-scope folder is created
  // there.
  testsupport::ScopedEnv systemDir(kRpcSystemRuntimeDirEnv, base.string());
  testsupport::LetOthersIn(box);
  constexpr gid_t kGroup = 65534;  // the group of the unprivileged test user
  auto folder = RpcServerFolder("SystemTest", RpcScope::kSystem, kGroup);
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  // The folder belongs to kGroup with mode 0750, so group members can enter it and no one else
  // can.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_TRUE(RpcSystemServerFolder("SystemTest").ok());

  // Each pass runs a server whose policy either admits kGroup or does not.
  for (bool admitGroup : {true, false}) {
    RpcServerOptions options;
    options.folder = *folder;
    options.policy = PeerPolicy{0, true, admitGroup ? std::optional<gid_t>(kGroup) : std::nullopt};
    // The socket is group-owned with mode 0660, so the child reaches it in both passes and a
    // refusal can come only from the policy.
    options.socketMode = 0660;
    options.socketGroup = kGroup;
    RpcServer server(options);
    rpctest::AddTestClass(server);
    ASSERT_TRUE(server.Start().ok());
    std::thread apartment([&] { server.RunApartment(); });
    const auto socket = server.SocketPath();
    // Exit codes: 10 when created, 11 when refused with E_ACCESSDENIED, 12 for any other error, 2
    // when the user switch fails.
    const int status = testsupport::RunInChild([&] {
      if (!testsupport::DropToUnprivilegedUser()) return 2;
      auto object = RpcObject::Create(socket, rpctest::kTestClsid, rpctest::kTestIid);
      if (object.ok()) return 10;
      return object.error().code == E_ACCESSDENIED ? 11 : 12;
    });
    EXPECT_EQ(status, admitGroup ? 10 : 11);
    // PostQuit, then join, then Stop, as in the fixtures.
    server.PostQuit();
    apartment.join();
    server.Stop();
  }
}

}  // namespace
}  // namespace platform
