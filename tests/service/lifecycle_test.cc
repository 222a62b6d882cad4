// The service process as activation runs it: started by the first object, ended an idle period
// after the last one, serving many clients at once, surviving bad frames and refusing other
// users.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "p2sdrv/p2sdrv.h"
#include "platform/rpc_transport.h"
#include "service/base64.h"
#include "service/interfaces.h"
#include "service/names.h"
#include "tests/service/service_fixture.h"

namespace zfpstest {
namespace {

using namespace std::chrono_literals;
using platform::RpcArg;
using platform::RpcArgs;
using platform::RpcValue;
using Clock = std::chrono::steady_clock;

RpcArgs NetworkTrafficArgs() {
  return {RpcArg::Out(RpcValue::Long(-7))};
}

// Started by the first object and kept while one lives, whoever else comes and goes; ended an
// idle period and the shutdown pause after the last object went (ZFPS_IDLE_TIMEOUT_MS and
// ZFPS_SHUTDOWN_PAUSE_MS, shortened here; their defaults are in parts_test.cc); the next object
// starts a new process.
TEST(ServiceLifecycle, StartsOnFirstObjectAndEndsAnIdlePeriodAfterTheLast) {
  ServiceSandbox s;
  testsupport::ScopedEnv idle(zfps::kIdleTimeoutVariable, "1500");
  testsupport::ScopedEnv pause(zfps::kShutdownPauseVariable, "500");
  auto held = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
  ASSERT_TRUE(held) << held.error().message;
  const pid_t first = held->ServerPid();
  ASSERT_GT(first, 0);
  RpcArgs args = NetworkTrafficArgs();
  pid_t second = 0;
  ASSERT_EQ(s.CallMgr(zfps::DownCoreMgr::GetNetworkTraffic::kDispId, args, &second), platform::S_OK);
  EXPECT_TRUE(args[0].written);
  EXPECT_EQ(second, first);

  const auto released = Clock::now();
  held->Release();
  ASSERT_TRUE(s.WaitGone(first, 60s));
  EXPECT_GE(Clock::now() - released, 2000ms) << "ended before its idle period and pause";

  pid_t third = 0;
  ASSERT_EQ(s.CallMgr(zfps::DownCoreMgr::GetNetworkTraffic::kDispId, args, &third), platform::S_OK);
  EXPECT_NE(third, first);
}

// How many service processes ended with a failed start, from the servers' shared output.
size_t FailedStarts(ServiceSandbox& s) {
  const std::string log = testsupport::ReadBytes(s.box().root() / "server.log");
  size_t count = 0;
  for (size_t at = log.find("Start failed"); at != std::string::npos;
       at = log.find("Start failed", at + 1)) {
    ++count;
  }
  return count;
}

// A service that cannot serve (its state folder or its task database unusable) is started once
// per activation, and the activation fails with the reason the service gave.
TEST(ServiceLifecycle, AServiceThatCannotStartIsStartedOnceAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(ServiceSandbox&)> stateDir;
    const char* reason;
  };
  const Case cases[] = {
      {"state folder is a file",
       [](ServiceSandbox& s) {
         testsupport::WriteBytes(s.box().root() / "state-file", "not a folder");
         return s.box().root() / "state-file";
       },
       "Not a directory"},
      {"database is a folder",
       [](ServiceSandbox& s) {
         std::filesystem::create_directories(s.stateDir() / "database.ini");
         return s.stateDir();
       },
       "database.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceSandbox s;
    testsupport::ScopedEnv state("ZFPS_STATE_DIR", c.stateDir(s).string());
    const auto started = Clock::now();
    auto object = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().code, platform::CO_E_SERVER_EXEC_FAILURE) << object.error().message;
    EXPECT_NE(object.error().message.find("the download core did not start"), std::string::npos)
        << object.error().message;
    EXPECT_NE(object.error().message.find(c.reason), std::string::npos) << object.error().message;
    EXPECT_EQ(FailedStarts(s), 1u);
    std::printf("[ figure ] %s: activation failed after %lld ms\n", c.name,
                static_cast<long long>(took.count()));
    // The next activation starts one more, and reports the same.
    auto again = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message.find(c.reason), std::string::npos) << again.error().message;
    EXPECT_EQ(FailedStarts(s), 2u);
  }
}

TEST(ServiceLifecycle, FourClientsCreateCallAndReleaseAtOnce) {
  ServiceSandbox s;
  constexpr int kClients = 4;
  constexpr int kCycles = 500;
  std::vector<std::int32_t> ids(kClients, -1);
  for (int c = 0; c < kClients; ++c) {
    const std::u16string url = u"http://127.0.0.1:9/client" + platform::ToWideDecimal(c) + u".bin";
    RpcArgs args{RpcArg::In(RpcValue::Bstr(url)),
                 RpcArg::In(RpcValue::Bstr(platform::FromPath(s.downloads()))),
                 RpcArg::Out(RpcValue::Long(-1))};
    ASSERT_EQ(s.CallMgr(zfps::DownCoreMgr::CreateP2SWithoutStart::kDispId, args), platform::S_OK);
    ids[static_cast<std::size_t>(c)] = args[2].value.AsLong();
    ASSERT_GE(ids[static_cast<std::size_t>(c)], 1);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const std::u16string url =
          u"http://127.0.0.1:9/client" + platform::ToWideDecimal(c) + u".bin";
      for (int i = 0; i < kCycles; ++i) {
        RpcArgs args{RpcArg::In(RpcValue::Bstr(url)), RpcArg::Out(RpcValue::Long(-1))};
        if (s.CallMgr(zfps::DownCoreMgr::GetTaskIdByUrl::kDispId, args) != platform::S_OK || !args[1].written ||
            args[1].value.AsLong() != ids[static_cast<std::size_t>(c)]) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Writes raw bytes on a fresh connection to the server's socket and ends its sending side; true
// once the server has closed the connection (as it does on a bad frame, or on a frame cut off).
bool SendRaw(const std::filesystem::path& socket, const std::string& bytes) {
  auto fd = platform::ConnectUnix(socket);
  if (!fd.ok()) return false;
  (void)!::send(fd->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd->get(), SHUT_WR);
  pollfd closed{fd->get(), POLLIN, 0};
  char byte;
  return ::poll(&closed, 1, 20000) == 1 && ::recv(fd->get(), &byte, 1, 0) <= 0;
}

// Reads the next message of a raw connection (at most 20 s).
platform::Result<platform::RpcMessage> ReadMessage(int fd, platform::FrameReader& reader) {
  auto payload = platform::ReceivePayload(fd, reader, 20s);
  if (!payload) return payload.error();
  return platform::DecodePayload(*payload);
}

// A URL probe whose server accepts and never answers runs off the call thread: another
// client's call is answered meanwhile, and the probe's connection still gets its answers in the
// order it asked.
TEST(ServiceLifecycle, AStalledUrlProbeDoesNotHoldOtherClients) {
  ServiceSandbox s;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/song.bin";

  // An object keeps the service up; the stalled client speaks raw frames.
  auto keeper = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
  ASSERT_TRUE(keeper) << keeper.error().message;
  auto raw = platform::ConnectUnix(s.socketPath());
  ASSERT_TRUE(raw);
  platform::FrameReader reader;
  std::string frames =
      *platform::EncodeFrame(platform::RpcCreate{platform::kRpcProtocolVersion, zfps::kClsidP4S,
                                                 zfps::kIidP4S});
  frames += *platform::EncodeFrame(platform::RpcCall{
      1, zfps::kIidP4S, zfps::P4S::GetFilesizeByURL::kDispId,
      {RpcArg::In(RpcValue::Bstr(platform::Utf8ToWide(url))),
       RpcArg::Out(RpcValue::LongLong(-9))}});
  frames += *platform::EncodeFrame(platform::RpcCall{
      2, zfps::kIidP4S, zfps::P4S::GetNetworkTraffic::kDispId, {RpcArg::Out(RpcValue::Long(-7))}});
  ASSERT_EQ(::send(raw->get(), frames.data(), frames.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frames.size()));
  auto created = ReadMessage(raw->get(), reader);
  ASSERT_TRUE(created && std::holds_alternative<platform::RpcCreated>(*created));
  // The probe has connected to the listener, which does not accept: it waits.
  pollfd pending{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&pending, 1, 10000), 1);

  RpcArgs args = NetworkTrafficArgs();
  const auto asked = Clock::now();
  EXPECT_EQ(s.CallMgr(zfps::DownCoreMgr::GetNetworkTraffic::kDispId, args), platform::S_OK);
  const auto waited =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count();
  std::printf("[ figure ] another client's call during a stalled URL probe: %.1f ms\n",
              static_cast<double>(waited) / 1000.0);
  pollfd answer{raw->get(), POLLIN, 0};
  EXPECT_EQ(::poll(&answer, 1, 0), 0) << "the probe answered before the other call";

  // The server of the URL hangs up: the probe ends, then the call behind it is answered.
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  ::close(accepted);
  ::close(listener);
  for (std::uint32_t serial : {1u, 2u}) {
    auto message = ReadMessage(raw->get(), reader);
    ASSERT_TRUE(message) << message.error().message;
    auto* ret = std::get_if<platform::RpcReturn>(&*message);
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->serial, serial);
    EXPECT_EQ(ret->hr, platform::S_OK);
  }
}

TEST(ServiceLifecycle, BadFramesCloseOnlyTheirConnection) {
  ServiceSandbox s;
  // Keep one object alive throughout, so the server stays and every check hits the same one.
  auto held = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
  ASSERT_TRUE(held.ok());
  const pid_t pid = held->ServerPid();

  EXPECT_TRUE(SendRaw(s.socketPath(), "\x13\x37garbage bytes that are no frame at all"));
  EXPECT_TRUE(SendRaw(s.socketPath(), std::string("\x00\x00\x00\x80\x01", 5)));  // claims 2 GiB
  EXPECT_TRUE(
      SendRaw(s.socketPath(), std::string("\x23\x00\x00\x00\x01\x01\x00\xD9\x10", 9)));  // cut off

  RpcArgs args = NetworkTrafficArgs();
  EXPECT_EQ(held->Call(zfps::DownCoreMgr::GetNetworkTraffic::kDispId, args), platform::S_OK);
  EXPECT_TRUE(args[0].written);
  pid_t other = 0;
  RpcArgs again = NetworkTrafficArgs();
  EXPECT_EQ(s.CallMgr(zfps::DownCoreMgr::GetNetworkTraffic::kDispId, again, &other), platform::S_OK);
  EXPECT_EQ(other, pid);
  // A call with the wrong parameter types is refused without harm.
  RpcArgs wrong{RpcArg::In(RpcValue::Bstr(u"x"))};
  EXPECT_EQ(held->Call(zfps::DownCoreMgr::StopTask::kDispId, wrong), platform::DISP_E_TYPEMISMATCH);
  EXPECT_EQ(held->Call(99, wrong), platform::DISP_E_MEMBERNOTFOUND);
}

TEST(ServiceLifecycle, AnotherUserIsRefused) {
  ServiceSandbox s;
  auto held = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
  ASSERT_TRUE(held.ok());
  // Open the way to the socket, so that only the server's own check can turn the user away.
  testsupport::LetOthersIn(s.box());
  ::chmod(s.socketPath().parent_path().c_str(), 0711);
  ::chmod(s.socketPath().c_str(), 0666);
  const std::filesystem::path socket = s.socketPath();
  const int status = testsupport::RunInChild([&socket] {
    if (!testsupport::DropToUnprivilegedUser()) return 10;
    auto fd = platform::ConnectUnix(socket);
    if (!fd.ok()) return 11;
    auto object = platform::RpcObject::CreateOn(std::move(*fd), zfps::kClsidDownCoreMgr,
                                                zfps::kIidDownCoreMgr);
    if (object.ok()) return 12;
    return object.error().code == platform::E_ACCESSDENIED ? 0 : 13;
  });
  ::chmod(s.socketPath().parent_path().c_str(), 0700);
  EXPECT_EQ(status, 0);
  RpcArgs args = NetworkTrafficArgs();
  EXPECT_EQ(held->Call(zfps::DownCoreMgr::GetNetworkTraffic::kDispId, args), platform::S_OK);
}

std::u16string ParamsFor(const std::u16string& url, const std::filesystem::path& dir) {
  auto params = std::make_unique<st_TASK_PARAMS>();
  std::memset(params.get(), 0, sizeof *params);
  std::copy(url.begin(), url.end(), params->url);
  const std::u16string d = platform::FromPath(dir);
  std::copy(d.begin(), d.end(), params->targetDir);
  return platform::AnsiToWide(zfps::EncodeBase64Lines(
      std::string(reinterpret_cast<const char*>(params.get()), sizeof *params)));
}

TEST(ServiceLifecycle, EngineTransfersCountFromOneInEachProcess) {
  ServiceSandbox s;
  // An object held keeps one process throughout; once it goes, the process ends soon.
  testsupport::ScopedEnv idle(zfps::kIdleTimeoutVariable, "300");
  auto held = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
  ASSERT_TRUE(held) << held.error().message;
  const std::u16string a = ParamsFor(u"http://127.0.0.1:9/a.bin", s.downloads());
  const std::u16string b = ParamsFor(u"http://127.0.0.1:9/b.bin", s.downloads());
  auto start = [&](const std::u16string& params, pid_t* pid) {
    RpcArgs args{RpcArg::In(RpcValue::Bstr(params)), RpcArg::Out(RpcValue::Long(-1))};
    EXPECT_EQ(s.Call(zfps::kClsidP4S, zfps::kIidP4S, zfps::P4S::Start::kDispId, args, pid), platform::S_OK);
    return args[1].written ? args[1].value.AsLong() : -1;
  };
  pid_t pid = 0;
  EXPECT_EQ(start(a, &pid), 1);
  EXPECT_EQ(start(b, nullptr), 2);
  EXPECT_EQ(start(a, nullptr), 1);  // the same URL keeps its id

  RpcArgs info{RpcArg::In(RpcValue::Long(2)), RpcArg::Out(RpcValue::NullBstr())};
  ASSERT_EQ(s.Call(zfps::kClsidP4S, zfps::kIidP4S, zfps::P4S::UpdateInfo::kDispId, info), platform::S_OK);
  ASSERT_TRUE(info[1].written);
  const std::string text = platform::WideToUtf8(info[1].value.AsText());
  EXPECT_EQ(text.size(), 1804u + 46u);
  EXPECT_EQ(zfps::DecodeBase64Lenient(text).size(), sizeof(st_TASK_INFO));

  // Unknown transfers leave every out-parameter as preset.
  RpcArgs unknown{RpcArg::In(RpcValue::Long(77)), RpcArg::Out(RpcValue::Bstr(u"preset"))};
  ASSERT_EQ(s.Call(zfps::kClsidP4S, zfps::kIidP4S, zfps::P4S::UpdateInfo::kDispId, unknown), platform::S_OK);
  EXPECT_FALSE(unknown[1].written);
  EXPECT_EQ(unknown[1].value.AsText(), u"preset");
  RpcArgs blocks{RpcArg::In(RpcValue::Long(77)), RpcArg::In(RpcValue::Long(8)),
                 RpcArg::Out(RpcValue::NullBstr()), RpcArg::Out(RpcValue::Long(-3)),
                 RpcArg::Out(RpcValue::Long(-4))};
  ASSERT_EQ(s.Call(zfps::kClsidP4S, zfps::kIidP4S, zfps::P4S::GetBlockInfo::kDispId, blocks), platform::S_OK);
  EXPECT_FALSE(blocks[2].written || blocks[3].written || blocks[4].written);

  // The placeholders accept their calls and write nothing.
  RpcArgs bt{RpcArg::In(RpcValue::Bstr(u"opts")), RpcArg::Out(RpcValue::Long(5))};
  ASSERT_EQ(s.Call(zfps::kClsidBT, zfps::kIidBT, 1, bt), platform::S_OK);
  EXPECT_FALSE(bt[1].written);

  EXPECT_EQ(pid, held->ServerPid());
  held->Release();
  ASSERT_TRUE(s.WaitGone(pid, 60s));
  pid_t next = 0;
  EXPECT_EQ(start(b, &next), 1);
  EXPECT_NE(next, pid);
}

TEST(ServiceLifecycle, ATaskDatabaseThatCannotBeReadStopsTheStartWithTheReason) {
  ServiceSandbox s;
  std::filesystem::create_directories(s.stateDir());
  testsupport::WriteBytes(s.stateDir() / "database.ini",
                          std::string((64 << 20) + 1, '['));  // beyond what a profile may hold
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    const ProgramResult refused = s.RunService({"-Embedding"});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("任务db初始化错误"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("database.ini.damaged-"), std::string::npos) << refused.output;
    EXPECT_FALSE(std::filesystem::exists(s.stateDir() / "database.ini"));
  }
}

}  // namespace
}  // namespace zfpstest
