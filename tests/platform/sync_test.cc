/*
 * Tests the threading helpers: a ManualResetEvent that wakes every waiter and stays set until
 * Reset, an OwnedThread that hands its body a stop event and joins on Stop or destruction, and a
 * TickCount counted in milliseconds.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualResetEvent, StaysSetForEveryWaiterUntilReset) {
  ManualResetEvent event;
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(0ms));
  std::atomic<int> released{0};
  std::thread a([&] {
    event.Wait();
    ++released;
  });
  std::thread b([&] {
    // One waiter has no timeout and one a long timeout, so both forms must be released by the same
    // Set.
    if (event.Wait(10s)) ++released;
  });
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released, 2);
  EXPECT_TRUE(event.Wait(0ms));
  event.Reset();
  EXPECT_FALSE(event.Wait(1ms));
}

TEST(OwnedThread, StopsThroughItsEventAndJoins) {
  std::atomic<int> passes{0};
  std::atomic<bool> finished{false};
  {
    OwnedThread thread;
    // The body polls its stop event every millisecond. The loop below waits for three passes, so
    // the thread is surely running when the destructor stops it.
    ASSERT_TRUE(thread.Start([&](const ManualResetEvent& stop) {
      while (!stop.Wait(1ms)) ++passes;
      finished = true;
    }));
    EXPECT_FALSE(thread.Start([](const ManualResetEvent&) {}));  // already running
    while (passes < 3) std::this_thread::yield();
  }  // the destructor stops and joins
  EXPECT_TRUE(finished);
}

TEST(OwnedThread, CanBeStartedAgainAfterStop) {
  OwnedThread thread;
  std::atomic<int> runs{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(thread.Start([&](const ManualResetEvent& stop) {
      ++runs;
      stop.Wait();
    }));
    thread.Stop();
    EXPECT_FALSE(thread.Running());
  }
  EXPECT_EQ(runs, 2);
}

TEST(TickCount, NeverGoesBack) {
  const auto a = TickCount();
  std::this_thread::sleep_for(2ms);  // real time passing is what the tick count measures
  EXPECT_GE(TickCount(), a + 2);
}

}  // namespace
}  // namespace platform
