#include "platform/rpc_idle.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/manual_clock.h"
#include "tests/support/sandbox.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::WaitFor;

// A lock count driven by the test, wired to the monitor as a server wires its own, on a clock
// the test moves.
struct Fixture {
  explicit Fixture(std::chrono::milliseconds period)
      : monitor(
            period,
            [this] {
              ++checks;
              return count.load();
            },
            [this] {
              firedAt = clock.Now();
              ++fired;
            },
            clock) {}
  void Create() { ++count; }
  void Release() {
    if (--count == 0) monitor.LockCountReachedZero();
  }
  // The monitor has started a period that ends `remaining` from now.
  ::testing::AssertionResult InPeriod(std::chrono::milliseconds remaining) {
    if (WaitFor([&] { return clock.Waits(remaining); })) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "waits:";
    for (auto w : clock.PendingWaits()) failure << " " << w.count() << " ms";
    return failure;
  }

  testsupport::ManualClock clock;
  std::atomic<int> count{0};
  std::atomic<int> checks{0};  // the lock count was read: a period ended
  std::atomic<int> fired{0};
  WaitClock::TimePoint firedAt;  // written before `fired` changes
  IdleShutdownMonitor monitor;   // last: stopped before the fields it calls go
};

TEST(RpcIdleShutdown, FiresOnePeriodAfterTheLastRelease) {
  Fixture f(200ms);
  f.monitor.Start(false);
  f.Create();
  f.Create();
  f.Release();
  // One object still lives: no period runs, however far the time moves.
  f.clock.Advance(1h);
  EXPECT_TRUE(f.clock.PendingWaits().empty());
  EXPECT_EQ(f.fired.load(), 0);

  f.Release();
  const auto released = f.clock.Now();
  ASSERT_TRUE(f.InPeriod(200ms));
  f.clock.Advance(199ms);
  EXPECT_EQ(f.fired.load(), 0);  // still waiting for the last millisecond
  f.clock.Advance(1ms);
  ASSERT_TRUE(WaitFor([&] { return f.fired.load() == 1; }));
  EXPECT_EQ(f.firedAt - released, 200ms);
}

TEST(RpcIdleShutdown, AnObjectCreatedInsideThePeriodKeepsTheServerAlive) {
  Fixture f(300ms);
  f.monitor.Start(false);
  f.Create();
  f.Release();
  ASSERT_TRUE(f.InPeriod(300ms));
  f.clock.Advance(100ms);
  f.Create();  // inside the period, still alive when it ends
  f.clock.Advance(200ms);
  ASSERT_TRUE(WaitFor([&] { return f.checks.load() == 1; }));
  f.clock.Advance(1h);
  EXPECT_EQ(f.fired.load(), 0);

  f.Release();  // the period starts anew
  const auto released = f.clock.Now();
  ASSERT_TRUE(f.InPeriod(300ms));
  f.clock.Advance(300ms);
  ASSERT_TRUE(WaitFor([&] { return f.fired.load() == 1; }));
  EXPECT_EQ(f.firedAt - released, 300ms);
}

TEST(RpcIdleShutdown, ActivityInsideThePeriodRestartsIt) {
  Fixture f(300ms);
  f.monitor.Start(false);
  const auto start = f.clock.Now();
  for (int i = 0; i < 4; ++i) {  // a create-release pair every 100 ms
    SCOPED_TRACE(i);
    f.Create();
    f.Release();
    ASSERT_TRUE(f.InPeriod(300ms));
    if (i < 3) f.clock.Advance(100ms);
  }
  f.clock.Advance(299ms);
  EXPECT_EQ(f.fired.load(), 0);
  EXPECT_EQ(f.checks.load(), 0);  // no period ran out: none was looked at
  f.clock.Advance(1ms);
  ASSERT_TRUE(WaitFor([&] { return f.fired.load() == 1; }));
  EXPECT_EQ(f.firedAt - start, 600ms);
}

TEST(RpcIdleShutdown, IdleFromStartEndsAServerThatNeverGotAnObject) {
  Fixture f(100ms);
  f.monitor.Start(true);
  ASSERT_TRUE(f.InPeriod(100ms));
  f.clock.Advance(100ms);
  EXPECT_TRUE(WaitFor([&] { return f.fired.load() == 1; }));

  Fixture g(100ms);
  g.monitor.Start(false);
  g.clock.Advance(1h);
  EXPECT_TRUE(g.clock.PendingWaits().empty());
  EXPECT_EQ(g.fired.load(), 0);
}

TEST(RpcIdleShutdown, StopEndsTheMonitorInsideAPeriodWithoutFiring) {
  Fixture f(10s);
  f.monitor.Start(true);
  ASSERT_TRUE(f.InPeriod(10s));
  f.monitor.Stop();  // returns with the time standing still: the wait was ended, not run out
  f.clock.Advance(1h);
  EXPECT_EQ(f.fired.load(), 0);
  EXPECT_EQ(f.checks.load(), 0);
}

}  // namespace
}  // namespace platform
