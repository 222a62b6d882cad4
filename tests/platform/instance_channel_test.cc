// The running instance's channel: a later launch's request reaches the first instance and is
// answered; a stale socket is replaced; garbage, silence and a channel nobody serves fail the
// one connection or the asker, never the listener.
#include "platform/instance_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/rpc_transport.h"
#include "tests/support/sandbox.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
constexpr char kName[] = "TunehaulMainWndClass";

TEST(InstanceChannelTest, ARequestIsTakenAndAnsweredAndTheSocketGoesWithTheChannel) {
  testsupport::Sandbox sandbox;
  std::atomic<int> shown{0};
  {
    auto channel = InstanceChannel::Listen(sandbox.runtimeDir(), kName, [&] { ++shown; });
    ASSERT_TRUE(channel) << channel.error().message;
    EXPECT_EQ((*channel)->path(), sandbox.runtimeDir() / kName);
    for (int i = 0; i < 3; ++i) {
      const Status asked = AskInstanceToShow(sandbox.runtimeDir(), kName, 2s);
      ASSERT_TRUE(asked) << asked.error().message;
    }
    EXPECT_EQ(shown.load(), 3);
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox.runtimeDir() / kName));
  // Nobody listens now: the asker says so at once.
  const Status asked = AskInstanceToShow(sandbox.runtimeDir(), kName, 2s);
  ASSERT_FALSE(asked);
  EXPECT_NE(asked.error().message.find(kName), std::string::npos) << asked.error().message;
}

TEST(InstanceChannelTest, AStaleSocketIsReplacedAndAnotherFileIsLeftAlone) {
  testsupport::Sandbox sandbox;
  {
    // A socket file left by an instance that died.
    auto stale = ListenUnix(sandbox.runtimeDir() / kName, 0600, 1);
    ASSERT_TRUE(stale);
  }
  std::atomic<int> shown{0};
  auto channel = InstanceChannel::Listen(sandbox.runtimeDir(), kName, [&] { ++shown; });
  ASSERT_TRUE(channel) << channel.error().message;
  EXPECT_TRUE(AskInstanceToShow(sandbox.runtimeDir(), kName, 2s));
  EXPECT_EQ(shown.load(), 1);

  const auto file = sandbox.runtimeDir() / "NotASocket";
  { std::ofstream(file) << "data"; }
  EXPECT_FALSE(InstanceChannel::Listen(sandbox.runtimeDir(), "NotASocket", [] {}));
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  for (const char* bad : {"", "..", "a/b"}) {
    EXPECT_FALSE(InstanceChannel::Listen(sandbox.runtimeDir(), bad, [] {})) << bad;
    EXPECT_FALSE(AskInstanceToShow(sandbox.runtimeDir(), bad, 1s)) << bad;
  }
}

// Another word, a line too long, a half line and a peer that says nothing: none is taken as a
// request, and a proper request after them still is.
TEST(InstanceChannelTest, BadRequestsCloseOnlyTheirConnection) {
  testsupport::Sandbox sandbox;
  std::atomic<int> shown{0};
  auto channel = InstanceChannel::Listen(sandbox.runtimeDir(), kName, [&] { ++shown; });
  ASSERT_TRUE(channel);
  for (const std::string request : {"quit\n", "show me everything\n", "sho", "", "SHOW\n"}) {
    auto fd = ConnectUnix(sandbox.runtimeDir() / kName);
    ASSERT_TRUE(fd);
    if (!request.empty()) {
      ASSERT_TRUE(SendAll(fd->get(), request));
    }
    ::shutdown(fd->get(), SHUT_WR);
    char answer[16];
    // Closed without an answer (reset when the server left part of the request unread).
    EXPECT_LE(::recv(fd->get(), answer, sizeof answer, 0), 0) << request;
  }
  EXPECT_EQ(shown.load(), 0);
  EXPECT_TRUE(AskInstanceToShow(sandbox.runtimeDir(), kName, 2s));
  EXPECT_EQ(shown.load(), 1);
}

// A listener that never answers (an instance stuck before it serves): the asker gives up in
// time and says so.
TEST(InstanceChannelTest, AnAskerGivesUpOnASilentInstance) {
  testsupport::Sandbox sandbox;
  auto mute = ListenUnix(sandbox.runtimeDir() / kName, 0600, 1);
  ASSERT_TRUE(mute);
  const auto began = std::chrono::steady_clock::now();
  const Status asked = AskInstanceToShow(sandbox.runtimeDir(), kName, 300ms);
  ASSERT_FALSE(asked);
  EXPECT_NE(asked.error().message.find("did not answer"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

}  // namespace
}  // namespace platform
