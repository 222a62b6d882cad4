#include "platform/rpc_idle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/sandbox.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A lock count driven by the test, wired to the monitor as a server wires its own.
struct Fixture {
  explicit Fixture(std::chrono::milliseconds period)
      : monitor(
            period, [this] { return count.load(); },
            [this] {
              firedAt = Clock::now();
              ++fired;
            }) {}
  void Create() { ++count; }
  void Release() {
    if (--count == 0) monitor.LockCountReachedZero();
  }

  std::atomic<int> count{0};
  std::atomic<int> fired{0};
  Clock::time_point firedAt;
  IdleShutdownMonitor monitor;
};

TEST(RpcIdleShutdown, FiresOnePeriodAfterTheLastRelease) {
  Fixture f(200ms);
  f.monitor.Start(false);
  f.Create();
  f.Create();
  f.Release();
  std::this_thread::sleep_for(300ms);  // one object still lives: no shutdown however long
  EXPECT_EQ(f.fired.load(), 0);
  const auto released = Clock::now();
  f.Release();
  ASSERT_TRUE(testsupport::WaitFor([&] { return f.fired.load() == 1; }, 5s));
  EXPECT_GE(f.firedAt - released, 200ms);
}

TEST(RpcIdleShutdown, AnObjectCreatedInsideThePeriodKeepsTheServerAlive) {
  Fixture f(300ms);
  f.monitor.Start(false);
  f.Create();
  f.Release();
  std::this_thread::sleep_for(100ms);
  f.Create();  // inside the period, still alive when it ends
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(f.fired.load(), 0);
  const auto released = Clock::now();
  f.Release();  // the period starts anew
  ASSERT_TRUE(testsupport::WaitFor([&] { return f.fired.load() == 1; }, 5s));
  EXPECT_GE(f.firedAt - released, 300ms);
}

TEST(RpcIdleShutdown, ActivityInsideThePeriodRestartsIt) {
  Fixture f(300ms);
  f.monitor.Start(false);
  const auto start = Clock::now();
  for (int i = 0; i < 4; ++i) {  // a create-release pair every 100 ms
    f.Create();
    f.Release();
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(testsupport::WaitFor([&] { return f.fired.load() == 1; }, 5s));
  EXPECT_GE(f.firedAt - start, 600ms);
}

TEST(RpcIdleShutdown, IdleFromStartEndsAServerThatNeverGotAnObject) {
  Fixture f(100ms);
  f.monitor.Start(true);
  EXPECT_TRUE(testsupport::WaitFor([&] { return f.fired.load() == 1; }, 5s));
  Fixture g(100ms);
  g.monitor.Start(false);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(g.fired.load(), 0);
}

TEST(RpcIdleShutdown, StopEndsTheMonitorWithoutFiring) {
  Fixture f(10s);
  f.monitor.Start(true);
  const auto start = Clock::now();
  f.monitor.Stop();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(f.fired.load(), 0);
}

}  // namespace
}  // namespace platform
