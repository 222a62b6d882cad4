/*
 * Tests the blocking TCP wrappers: TcpListener listens and accepts, and TcpSocket connects, sends
 * and receives. Each wait is bounded by a timeout in milliseconds, and a SocketCancel given by
 * SetCancel can end a wait. Failures carry codes such as kSocketTimedOut, kSocketCancelled and
 * kSocketNotConnected.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

TEST(SocketTest, ConnectSendReceiveAndClose) {
  TcpListener listener;
  // Port 0 lets the system choose a free port, which Port() then reports.
  ASSERT_TRUE(listener.Listen(0).ok());
  ASSERT_NE(listener.Port(), 0);
  // The peer echoes back whatever its first Receive got.
  std::thread peer([&listener] {
    auto accepted = listener.Accept(2000);
    ASSERT_TRUE(accepted.ok());
    char buf[16];
    auto got = accepted->Receive(buf, sizeof(buf), 2000);
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(accepted->Send(std::string_view(buf, *got), 2000).ok());
  });  // the accepted socket closes when the thread ends
  TcpSocket socket;
  ASSERT_TRUE(socket.Connect("localhost", listener.Port(), 2000).ok());
  EXPECT_TRUE(socket.Connected());
  auto sent = socket.Send("ping", 2000);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, 4u);
  char buf[16];
  auto got = socket.Receive(buf, sizeof(buf), 2000);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buf, *got), "ping");
  peer.join();
  // With the peer's socket gone, Receive succeeds with zero bytes, which is how an orderly close
  // shows.
  got = socket.Receive(buf, sizeof(buf), 2000);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 0u);  // the peer closed
  socket.Close();
  EXPECT_FALSE(socket.Connected());
  EXPECT_EQ(socket.Send("x", 100).error().code, kSocketNotConnected);
}

TEST(SocketTest, WaitsEndAtTheirTimeout) {
  TcpListener listener;
  ASSERT_TRUE(listener.Listen(0).ok());
  auto accept = listener.Accept(50);
  ASSERT_FALSE(accept.ok());
  EXPECT_EQ(accept.error().code, kSocketTimedOut);

  TcpSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", listener.Port(), 2000).ok());
  const auto start = std::chrono::steady_clock::now();
  char buf[4];
  // Nobody sends on this connection, so Receive must wait out its 150 ms; the bounds below leave
  // room for timer and scheduler slack on both sides.
  auto got = socket.Receive(buf, sizeof(buf), 150);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, kSocketTimedOut);
  EXPECT_GE(waited, std::chrono::milliseconds(140));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
}

TEST(SocketTest, CancelEndsAWaitAtOnceAndEveryLaterOne) {
  TcpListener listener;
  ASSERT_TRUE(listener.Listen(0).ok());
  SocketCancel cancel;
  EXPECT_FALSE(cancel.Cancelled());
  TcpSocket socket;
  socket.SetCancel(&cancel);
  ASSERT_TRUE(socket.Connect("127.0.0.1", listener.Port(), 2000).ok());
  // The cancel comes while Receive waits: the delay is the case under test (a cancel that
  // comes first is the "every later one" below), bounded, and the test passes either way.
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  char buf[4];
  auto got = socket.Receive(buf, sizeof(buf), 10000);
  canceller.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, kSocketCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_TRUE(cancel.Cancelled());
  // The cancel is sticky: later waits, and even a new Connect, fail at once with kSocketCancelled.
  EXPECT_EQ(socket.Receive(buf, sizeof(buf), 10000).error().code, kSocketCancelled);
  EXPECT_EQ(socket.Connect("127.0.0.1", listener.Port(), 2000).error().code, kSocketCancelled);
}

TEST(SocketTest, RefusedConnectionIsAnError) {
  TcpListener listener;
  ASSERT_TRUE(listener.Listen(0).ok());
  const std::uint16_t port = listener.Port();
  // Closing the listener leaves a port nothing listens on, so the connect is refused; the error
  // text must name the address tried.
  listener.Close();
  TcpSocket socket;
  auto status = socket.Connect("127.0.0.1", port, 1000);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("127.0.0.1"), std::string::npos);
  EXPECT_FALSE(socket.Connected());
}

}  // namespace
}  // namespace platform
