/*
 * Checks that a named InstanceLock belongs to one process at a time, that another process sees
 * kHeldElsewhere, and that another name is a separate lock. A holder killed by SIGKILL leaves no
 * stale lock behind. Bad names and a missing folder give kUnavailable with an error that names the
 * cause. Each test runs inside its own Sandbox.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/sandbox.h"

namespace platform {
namespace {
using State = InstanceLock::State;

TEST(InstanceLockTest, SecondHolderInAnotherProcessIsRefusedUntilTheFirstEnds) {
  testsupport::Sandbox sandbox;
  auto first = InstanceLock::Acquire("Tunehaul_xeon");
  ASSERT_EQ(first.state(), State::kOwned) << first.error();

  // Another process sees the lock held, and it holds nothing afterwards.
  EXPECT_EQ(testsupport::RunInChild([] {
              return InstanceLock::Acquire("Tunehaul_xeon").state() == State::kHeldElsewhere ? 0
                                                                                             : 1;
            }),
            0);
  // A different name is a different instance.
  EXPECT_TRUE(InstanceLock::Acquire("Other_instance").owned());

  // Once released, the same name can be taken again.
  first.Release();
  EXPECT_TRUE(InstanceLock::Acquire("Tunehaul_xeon").owned());
}

TEST(InstanceLockTest, AProcessThatDiesLeavesNoStaleLock) {
  testsupport::Sandbox sandbox;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child takes the lock, reports 'y' or 'n' over the pipe, then waits in pause until it is
  // killed, so it still holds the lock while the parent checks.
  if (child == 0) {
    auto lock = InstanceLock::Acquire("Tunehaul_xeon");
    const char state = lock.owned() ? 'y' : 'n';
    (void)!::write(ready[1], &state, 1);
    ::pause();
    ::_exit(0);
  }
  // The read blocks until the child has tried the lock, so the checks that follow never race it.
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(state, 'y');
  EXPECT_EQ(InstanceLock::Acquire("Tunehaul_xeon").state(), State::kHeldElsewhere);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL runs no cleanup in the child, so owning the lock here shows that the lock ends with
  // its process.
  EXPECT_TRUE(InstanceLock::Acquire("Tunehaul_xeon").owned());
}

TEST(InstanceLockTest, BadNamesAndFoldersAreReportedNotTrusted) {
  testsupport::Sandbox sandbox;
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    auto lock = InstanceLock::Acquire(name);
    EXPECT_EQ(lock.state(), State::kUnavailable) << name;
    EXPECT_NE(lock.error().find("not a valid"), std::string::npos) << name;
  }
  auto missing = InstanceLock::AcquireIn(sandbox.root() / "no-such-folder", "Tunehaul_xeon");
  EXPECT_EQ(missing.state(), State::kUnavailable);
  EXPECT_NE(missing.error().find("no-such-folder"), std::string::npos);
}

}  // namespace
}  // namespace platform
