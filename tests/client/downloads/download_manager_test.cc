// The download manager's scheduler against a scripted service: the running limit, commands,
// priority changes, state mapping, authorization, saving and restart.
#include "client/downloads/download_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/downloads/download_names.h"
#include "client/downloads/record_file.h"
#include "client/downloads/task_list_store.h"
#include "tests/client/downloads/download_fakes.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

using namespace std::chrono_literals;
using downloadtest::FakeService;
using downloadtest::kSvcComplete;
using downloadtest::kSvcError;
using downloadtest::kSvcRunning;
using downloadtest::kSvcStopped;
using platform::WString;
using platform::WStringView;
using testsupport::WaitFor;
namespace ds = download_state;

class DownloadManagerTest : public ::testing::Test {
 protected:
  // Between passes the downloading items are asked every `runningPoll`, so the tests run with
  // the checks that end runs between passes as well as with the polls of the passes.
  DownloadManagerHost Host(std::chrono::milliseconds pass = 5ms,
                           std::chrono::milliseconds runningPoll = 2ms) {
    return DownloadManagerHost{
        service_,
        [this](WStringView path, WStringView size) {
          authGate_.Pass();
          std::lock_guard guard(mutex_);
          authorizations_.push_back(platform::WideToUtf8(path) + " " + platform::WideToUtf8(size));
          if (unreachable_) return DownloadCheck{DownloadVerdict::kUnreachable, "no route to host"};
          if (!allow_) return DownloadCheck{DownloadVerdict::kRefused, "the user check failed"};
          return DownloadCheck{DownloadVerdict::kGranted, {}};
        },
        [this] { return maxSpeed_.load(); },
        [this](WString text) {
          std::lock_guard guard(mutex_);
          reports_.push_back(std::move(text));
        },
        [this] {
          ++passes_;
          return maxDown_.load();
        },
        [] { return WString(u"/cache"); },
        file_,
        pass,
        [this] {
          // A login that ends after this many more looks at it.
          if (pendingLooks_ > 0) return --pendingLooks_ >= 0;
          return loginPending_.load();
        },
        [this](const DownloadItem& item, std::string_view event) {
          std::lock_guard guard(mutex_);
          events_.push_back(std::to_string(item.id) + " " + std::string(event));
        },
        checkBackoff_,
        runningPoll};
  }
  std::vector<std::string> Authorizations() {
    std::lock_guard guard(mutex_);
    return authorizations_;
  }
  std::vector<std::string> Events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  static std::string ReasonOf(const DownloadManager& m, std::int32_t id) {
    const auto item = m.FindById(id);
    return item ? platform::WideToUtf8(item->reason) : "(no item)";
  }

  // Stores these tasks as the last run left them; the service knows every one.
  void WriteTasks(const std::vector<StoredTask>& tasks) {
    ASSERT_TRUE(SaveTaskList(file_, tasks));
    for (const StoredTask& task : tasks) service_.AddTask(task.taskId);
  }
  static StoredTask Task(std::int32_t id, std::int32_t state) {
    return StoredTask{id,
                      0,
                      state,
                      u"http://h/" + platform::ToWideDecimal(id),
                      u"song\\" + platform::ToWideDecimal(id),
                      1000 + id};
  }

  static std::int32_t StateOf(const DownloadManager& m, std::int32_t id) {
    const auto item = m.FindById(id);
    return item ? item->state : -1;
  }
  static std::vector<std::int32_t> States(const DownloadManager& m) {
    std::vector<std::int32_t> out;
    for (const DownloadItem& item : m.Items()) out.push_back(item.state);
    return out;
  }
  static std::vector<std::int32_t> Ids(const DownloadManager& m) {
    std::vector<std::int32_t> out;
    for (const DownloadItem& item : m.Items()) out.push_back(item.id);
    return out;
  }
  std::vector<std::int32_t> StoredStates() const {
    std::vector<std::int32_t> out;
    // Read as stored: LoadTaskList would turn "downloading" into "waiting".
    for (const WString& value :
         downloads::ReadRecordFile(file_, downloads::kTaskListSection).values) {
      if (const auto task = ParseTaskRecord(value)) out.push_back(task->clientState);
    }
    return out;
  }
  // Lets `n` more scheduler passes run (n >= 5 covers a poll).
  void Passes(int n) {
    const int until = passes_.load() + n;
    ASSERT_TRUE(WaitFor([&] { return passes_.load() >= until; }));
  }

  testsupport::Sandbox box_;
  const std::filesystem::path file_ = box_.root() / "dat" / "dwcorelist.db";
  FakeService service_;
  downloadtest::Gate authGate_;  // a song-library server holding its answer back
  std::atomic<bool> allow_{true};
  std::atomic<bool> unreachable_{false};
  std::atomic<bool> loginPending_{false};
  std::atomic<int> pendingLooks_{0};
  std::chrono::milliseconds checkBackoff_{20};
  std::vector<std::string> events_;
  std::atomic<int> maxDown_{2};
  std::atomic<int> maxSpeed_{0};
  std::atomic<int> passes_{0};
  std::mutex mutex_;
  std::vector<std::string> authorizations_;
  std::vector<WString> reports_;
};

// Two of three run; whichever way a running one ends, the third takes its slot.
TEST_F(DownloadManagerTest, ThirdItemWaitsUntilASlotFrees) {
  struct Case {
    const char* name;
    std::int32_t serviceState;  // -1: a pause command instead
    std::int32_t endState;
  };
  for (const Case& c :
       {Case{"complete", kSvcComplete, ds::kComplete}, Case{"error", kSvcError, ds::kFailed},
        Case{"stopped by the service", kSvcStopped, ds::kPaused},
        Case{"paused", -1, ds::kPaused}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file_);
    DownloadManager m(Host());
    for (int i = 0; i < 3; ++i) {
      DownloadItem item;
      item.link = u"http://h/" + platform::ToWideDecimal(i);
      ASSERT_TRUE(m.CreateTask(item));
    }
    const std::vector<std::int32_t> ids = Ids(m);
    ASSERT_EQ(ids.size(), 3u);
    ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0, 5}; }));
    Passes(15);
    EXPECT_EQ(StateOf(m, ids[2]), ds::kWaiting);
    EXPECT_EQ(m.RunningCount(), 2);

    if (c.serviceState < 0) {
      m.QueuePause(ids[0]);
    } else {
      service_.SetProgress(ids[0], c.serviceState, 100, 0);
    }
    ASSERT_TRUE(WaitFor([&] { return StateOf(m, ids[2]) == ds::kDownloading; }));
    EXPECT_EQ(StateOf(m, ids[0]), c.endState);
    EXPECT_EQ(m.RunningCount(), 2);
  }
}

// A queue of songs that download by themselves, at each limit, with passes so far apart that
// only the checks between passes see the runs end: every run that ends frees its slot at once,
// the waiting songs start in list order, each after one download check of its own, and never
// more than the limit run.
TEST_F(DownloadManagerTest, FinishedRunsFreeTheirSlotsBetweenPasses) {
  for (int limit : {1, 2, 3}) {
    SCOPED_TRACE("MaxDownCount " + std::to_string(limit));
    std::filesystem::remove(file_);
    service_.ForgetCalls();
    {
      std::lock_guard guard(mutex_);
      authorizations_.clear();
    }
    std::vector<StoredTask> tasks;
    std::vector<std::string> starts, checks;
    for (std::int32_t id = limit * 10; id < limit * 10 + 7; ++id) {
      tasks.push_back(Task(id, ds::kWaiting));
      starts.push_back("start " + std::to_string(id));
      checks.push_back("song\\" + std::to_string(id) + " " + std::to_string(1000 + id));
    }
    WriteTasks(tasks);
    service_.CompleteAfterQueries(3);
    maxDown_ = limit;
    passes_ = 0;
    DownloadManager m(Host(60s, 1ms));
    ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>(7, ds::kComplete); }));
    EXPECT_EQ(passes_.load(), 1);  // the second pass is a minute away
    EXPECT_EQ(m.RunningCount(), 0);
    EXPECT_EQ(service_.Calls("start"), starts);
    EXPECT_EQ(Authorizations(), checks);
    EXPECT_EQ(service_.MostRunning(), limit);
    EXPECT_TRUE(service_.Calls("stop").empty());
    // The ends were saved at once, not at the regular save 50 passes away.
    EXPECT_TRUE(WaitFor([&] { return StoredStates() == std::vector<std::int32_t>(7, ds::kComplete); }));
  }
}

// Commands and priority changes while songs download and end between passes: a pause frees a
// slot for the next song in list order, a song moved to the front pushes the last running one
// back to waiting, and every start has its own download check.
TEST_F(DownloadManagerTest, PauseAndPriorityWhileRunsEndBetweenPasses) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kWaiting), Task(3, ds::kWaiting),
              Task(4, ds::kWaiting)});
  DownloadManager m(Host(40ms, 1ms));
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0, 5, 5}; }));

  m.Reorder({4});
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 4) == ds::kDownloading; }));
  EXPECT_EQ(Ids(m), (std::vector<std::int32_t>{4, 1, 2, 3}));
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{0, 0, 5, 5}));
  EXPECT_EQ(service_.Calls("stop"), std::vector<std::string>{"stop 2"});

  m.QueuePause(1);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 2) == ds::kDownloading; }));
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{0, 1, 0, 5}));

  service_.SetProgress(4, kSvcComplete, 100, 0);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 3) == ds::kDownloading; }));
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{3, 1, 0, 0}));
  EXPECT_EQ(m.RunningCount(), 2);
  const std::vector<std::string> starts{"start 1", "start 2", "start 4", "start 2", "start 3"};
  EXPECT_EQ(service_.Calls("start"), starts);
  EXPECT_EQ(Authorizations(), (std::vector<std::string>{"song\\1 1001", "song\\2 1002",
                                                        "song\\4 1004", "song\\2 1002",
                                                        "song\\3 1003"}));
}

// A long list's first progress is asked several calls at a time: every item gets its own
// values, a failed one the service's reason, and the waiting ones still start in list order.
TEST_F(DownloadManagerTest, LongListGetsEveryFirstProgress) {
  std::vector<StoredTask> tasks;
  for (std::int32_t id = 1; id <= 40; ++id) {
    tasks.push_back(Task(id, id == 7 ? ds::kFailed : id > 37 ? ds::kWaiting : ds::kComplete));
  }
  WriteTasks(tasks);
  for (std::int32_t id = 1; id <= 37; ++id) {
    service_.SetProgress(id, id == 7 ? kSvcError : kSvcComplete, static_cast<float>(id), 0);
  }
  service_.SetReason(7, u"disk full");
  DownloadManager m(Host());
  ASSERT_TRUE(m.WaitForFirstPoll(10s));
  for (const DownloadItem& item : m.Items()) {
    SCOPED_TRACE(item.id);
    EXPECT_TRUE(item.queried);
    if (item.id <= 37) {
      EXPECT_EQ(item.percent, static_cast<float>(item.id));
    }
  }
  EXPECT_EQ(ReasonOf(m, 7), "disk full");
  ASSERT_TRUE(WaitFor([&] { return m.RunningCount() == 2; }));
  EXPECT_EQ(service_.Calls("start"), (std::vector<std::string>{"start 38", "start 39"}));
}

TEST_F(DownloadManagerTest, StartOfPausedItemWaitsForASlotAndPauseOfWaitingItemDoesNothing) {
  WriteTasks(
      {Task(1, ds::kWaiting), Task(2, ds::kWaiting), Task(3, ds::kPaused), Task(4, ds::kWaiting)});
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0, 1, 5}; }));

  m.QueuePause(4);  // waiting: nothing to pause
  m.QueueStart(3);  // two running: goes back to the queue
  Passes(15);
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{0, 0, 5, 5}));
  EXPECT_TRUE(service_.Calls("stop").empty());

  service_.SetProgress(1, kSvcComplete, 100, 0);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 3) == ds::kDownloading; }));
  Passes(15);
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{3, 0, 0, 5}));
  EXPECT_EQ(service_.Calls("start"), (std::vector<std::string>{"start 1", "start 2", "start 3"}));
}

// A start of an item that already runs must not count it twice (the limit would shrink for
// good and the item's later end would leave the count wrong).
TEST_F(DownloadManagerTest, StartOfRunningItemChangesNothing) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kWaiting), Task(3, ds::kWaiting)});
  maxDown_ = 3;
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0, 0}; }));
  m.QueueStart(1);
  m.QueueStart(1);
  Passes(15);
  EXPECT_EQ(m.RunningCount(), 3);
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(service_.Calls("start").size(), 3u);
}

// A run that ends before the poll after its start reports the same values as stored before the
// start; it must still end, or it would hold its slot for good.
TEST_F(DownloadManagerTest, RunEndingBeforeTheNextPollIsNotLost) {
  // Task 1 finishes as it starts, in the pass of its first query.
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kPaused)});
  service_.EndOnStart(kSvcComplete);
  service_.SetProgress(1, kSvcStopped, 100, 0);
  // Task 2 failed before and fails again the same way when started.
  service_.SetProgress(2, kSvcError, 30, 0);
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 1) == ds::kComplete; }));
  EXPECT_EQ(m.RunningCount(), 0);

  ASSERT_TRUE(WaitFor([&] { return m.FindById(2)->serviceState == kSvcError; }));
  service_.EndOnStart(kSvcError);
  m.QueueStart(2);
  ASSERT_TRUE(WaitFor([&] { return service_.Calls("start").size() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 2) == ds::kFailed; }));
  EXPECT_EQ(m.RunningCount(), 0);
}

TEST_F(DownloadManagerTest, ReorderPushesRunningItemBackAndStartsTheMovedOne) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kWaiting), Task(3, ds::kWaiting)});
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0, 5}; }));

  m.Reorder({3, 99});  // unknown ids are skipped
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 3) == ds::kDownloading; }));
  EXPECT_EQ(Ids(m), (std::vector<std::int32_t>{3, 1, 2}));
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{0, 0, 5}));
  EXPECT_EQ(service_.Calls("stop"), std::vector<std::string>{"stop 2"});
  EXPECT_EQ(m.RunningCount(), 2);
}

// The poll that sees the end saves the list at once; the regular save is 50 passes (5 s) away.
TEST_F(DownloadManagerTest, CompletionIsSavedAtOnce) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kWaiting)});
  DownloadManager m(Host(100ms));
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0}; }));
  service_.SetProgress(1, kSvcComplete, 100, 0);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 1) == ds::kComplete; }));
  EXPECT_EQ(m.RunningCount(), 1);
  EXPECT_TRUE(WaitFor([&] { return StoredStates() == std::vector<std::int32_t>{3, 0}; }, 1500ms));
}

TEST_F(DownloadManagerTest, RestartBringsRunningItemsBackWaitingInListOrder) {
  {
    DownloadManager m(Host());
    for (int i = 0; i < 3; ++i) {
      DownloadItem item;
      item.link = u"http://h/" + platform::ToWideDecimal(i);
      ASSERT_TRUE(m.CreateTask(item));
    }
    ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0, 5}; }));
    m.QueuePause(2);
    ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 1, 0}; }));
  }
  // Saved as they ran, then stopped in the service.
  EXPECT_EQ(StoredStates(), (std::vector<std::int32_t>{0, 1, 0}));
  EXPECT_EQ(service_.Calls("stop"), (std::vector<std::string>{"stop 2", "stop 1", "stop 3"}));

  maxDown_ = 1;
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 1, 5}; }));
  Passes(15);
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{0, 1, 5}));
  EXPECT_EQ(service_.Calls("start").back(), "start 1");
}

TEST_F(DownloadManagerTest, RefusedAuthorizationOrStartFailsTheItem) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kPaused)});
  allow_ = false;
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 1) == ds::kFailed; }));
  m.QueueStart(2);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 2) == ds::kFailed; }));
  Passes(15);  // no automatic retry
  EXPECT_TRUE(service_.Calls("start").empty());
  {
    std::lock_guard guard(mutex_);
    EXPECT_EQ(authorizations_, (std::vector<std::string>{"song\\1 1001", "song\\2 1002"}));
  }
  EXPECT_EQ(m.RunningCount(), 0);

  allow_ = true;
  service_.RefuseStart(true);
  m.QueueStart(1);
  ASSERT_TRUE(WaitFor([&] { return service_.Calls("start").size() == 1; }));
  Passes(10);
  EXPECT_EQ(StateOf(m, 1), ds::kFailed);

  service_.RefuseStart(false);
  m.QueueStart(1);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 1) == ds::kDownloading; }));
}

// While a login is under way no start is tried, whether queued or from the poll: the items
// wait for the login's answer instead of failing unauthorized, and start once it is there.
TEST_F(DownloadManagerTest, LoginUnderWayLeavesItemsWaitingUntilItEnds) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kPaused), Task(3, ds::kWaiting)});
  loginPending_ = true;
  allow_ = false;  // not logged in yet: a check now would be refused
  DownloadManager m(Host());
  m.QueueStart(2);
  Passes(20);
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{5, 5, 5}));
  EXPECT_TRUE(Authorizations().empty());
  EXPECT_EQ(ReasonOf(m, 1), "waiting for the login to finish");

  // Logged in: the first two start, in list order, and their reason goes.
  allow_ = true;
  loginPending_ = false;
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0, 5}; }));
  EXPECT_EQ(ReasonOf(m, 1), "");

  // A login that ends refused fails what starts next, with the reason.
  loginPending_ = true;
  allow_ = false;
  m.QueuePause(1);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 1) == ds::kPaused; }));
  Passes(10);
  EXPECT_EQ(StateOf(m, 3), ds::kWaiting);
  loginPending_ = false;
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 3) == ds::kFailed; }));
  EXPECT_EQ(ReasonOf(m, 3), "the user check failed");
}

// A login that ends while a poll goes through the list: the item it held back is not overtaken
// by the items after it.
TEST_F(DownloadManagerTest, ItemHeldByTheLoginIsNotOvertakenInTheSamePoll) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kWaiting), Task(3, ds::kWaiting)});
  pendingLooks_ = 1;  // pending for item 1's start, ended for item 2's
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return m.RunningCount() == 2; }));
  Passes(10);
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{0, 0, 5}));
  EXPECT_EQ(service_.Calls("start"), (std::vector<std::string>{"start 1", "start 2"}));
}

// Nothing a window calls waits for the scheduler's network or service calls: while the download
// check's answer is held back, and then while the service is slow to start the task, every call
// returns. The start then completes as it would have.
TEST_F(DownloadManagerTest, CallsFromAnotherThreadDoNotWaitForAStalledCheckOrService) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kPaused), Task(3, ds::kPaused)});
  maxDown_ = 1;
  authGate_.Close();
  service_.startGate.Close();
  DownloadManager m(Host());
  std::mutex seenMutex;
  std::vector<std::pair<std::int32_t, std::int32_t>> seen;
  m.SetChangeCallback([&](const DownloadItem& item) {
    std::lock_guard guard(seenMutex);
    seen.emplace_back(item.id, item.state);
  });

  // Every call a window makes, from a thread of its own, with the longest one measured.
  std::atomic<long long> longestUs{0};
  const auto callEverything = [&](std::int32_t deleted) {
    std::atomic<bool> done{false};
    std::thread window([&] {
      const auto timed = [&](auto call) {
        const auto begun = std::chrono::steady_clock::now();
        call();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - begun)
                            .count();
        longestUs = std::max<long long>(longestUs, us);
      };
      timed([&] { (void)m.FindById(1); });
      timed([&] { (void)m.FindByLink(u"http://h/1"); });
      timed([&] { m.QueueStart(2); });
      timed([&] { m.QueuePause(2); });
      timed([&] { m.Reorder({1, 2}); });
      timed([&] { (void)m.Items(); });
      timed([&] { (void)m.Rows(); });
      timed([&] { (void)m.Row(1); });
      timed([&] { (void)m.RunningCount(); });
      timed([&] { EXPECT_EQ(m.DeleteItem(deleted, false), 0); });
      done = true;
    });
    // A condition, not a time: the calls must come back while the answer is still held.
    const bool returned = WaitFor([&] { return done.load(); }, 20s);
    if (!returned) {
      // Let the held answers go, so that the waiting calls can end and the test report.
      authGate_.Open();
      service_.startGate.Open();
    }
    window.join();
    return returned;
  };

  ASSERT_TRUE(WaitFor([&] { return authGate_.Arrived() == 1; }));
  EXPECT_TRUE(callEverything(3)) << "a call waited for the download check";
  authGate_.Open();
  ASSERT_TRUE(WaitFor([&] { return service_.startGate.Arrived() == 1; }));
  EXPECT_TRUE(callEverything(2)) << "a call waited for the service";
  service_.startGate.Open();

  // The held start completes: item 1 runs, the deleted items are gone from the service too.
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 1) == ds::kDownloading; }));
  EXPECT_EQ(service_.Calls("start"), std::vector<std::string>{"start 1"});
  EXPECT_TRUE(WaitFor([&] {
    return service_.Calls("delete") == std::vector<std::string>{"delete 3 0", "delete 2 0"};
  }));
  EXPECT_EQ(Ids(m), std::vector<std::int32_t>{1});
  std::lock_guard guard(seenMutex);
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(3, ds::kDeleted)), seen.end());
  std::printf("longest call while the scheduler waited: %lld us\n", longestUs.load());
}

// A download check that finds no server refuses nothing: the item stays waiting, the check is
// asked again after a growing back-off (not at every poll), and the items start once the server
// answers. The reason says what is wrong and when the next try comes.
TEST_F(DownloadManagerTest, UnreachableCheckWaitsAndAsksAgainWithBackoff) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kWaiting)});
  unreachable_ = true;
  checkBackoff_ = 40ms;
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return m.Outage().has_value(); }));
  Passes(100);  // 20 polls of two items each
  EXPECT_EQ(States(m), (std::vector<std::int32_t>{5, 5}));
  const auto asked = Authorizations().size();
  EXPECT_GE(asked, 2u);
  EXPECT_LE(asked, 10u) << "the check is asked again at every poll";
  const auto outage = m.Outage();
  ASSERT_TRUE(outage);
  EXPECT_EQ(outage->reason, "no route to host");
  EXPECT_GE(outage->failures, 2);
  for (const std::int32_t id : {1, 2}) {
    EXPECT_NE(ReasonOf(m, id).find("no route to host; trying again at "), std::string::npos)
        << ReasonOf(m, id);
  }
  EXPECT_TRUE(service_.Calls("start").empty());

  unreachable_ = false;
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0}; }, 5s));
  EXPECT_FALSE(m.Outage());
  EXPECT_EQ(ReasonOf(m, 1), "");
  const auto events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.front().find("waiting: no route to host"), std::string::npos) << events.front();
}

// Why a download failed or the service stopped it reaches the item and the log: the service's
// reason for a task it failed or stopped by itself, the server's for a refusal.
TEST_F(DownloadManagerTest, FailuresAndStopsCarryTheirReason) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kWaiting), Task(3, ds::kPaused)});
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0, 1}; }));

  service_.SetReason(1, u"disk full: No space left on device");
  service_.SetProgress(1, kSvcStopped, 6.2f, 0);
  service_.SetReason(2, u"the server answered HTTP 404");
  service_.SetProgress(2, kSvcError, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{1, 6, 1}; }));
  EXPECT_EQ(ReasonOf(m, 1), "disk full: No space left on device");
  EXPECT_EQ(ReasonOf(m, 2), "the server answered HTTP 404");

  allow_ = false;
  m.QueueStart(3);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 3) == ds::kFailed; }));
  EXPECT_EQ(ReasonOf(m, 3), "the user check failed");
  // The log hears of it at the end of the scheduler's pass.
  ASSERT_TRUE(WaitFor([&] { return Events().size() == 3; }));
  EXPECT_EQ(Events(), (std::vector<std::string>{"1 stopped: disk full: No space left on device",
                                                "2 failed: the server answered HTTP 404",
                                                "3 failed: the user check failed"}));

  // Started again, the item drops its old reason.
  allow_ = true;
  m.QueueStart(1);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 1) == ds::kDownloading; }));
  EXPECT_EQ(ReasonOf(m, 1), "");
}

// A list loaded in a new process asks the service why its failed downloads failed.
TEST_F(DownloadManagerTest, LoadedFailedItemAsksTheServiceWhy) {
  WriteTasks({Task(1, ds::kFailed)});
  service_.SetReason(1, u"unsupported link");
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return ReasonOf(m, 1) == "unsupported link"; }));
  EXPECT_EQ(StateOf(m, 1), ds::kFailed);
}

// A service that cannot answer writes nothing: the item keeps its progress. When the service
// is back and reports the task stopped, the item turns paused and can be started again.
TEST_F(DownloadManagerTest, UnansweredQueryKeepsValuesAndStoppedTaskTurnsPaused) {
  WriteTasks({Task(1, ds::kWaiting)});
  DownloadManager m(Host());
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 1) == ds::kDownloading; }));
  service_.SetProgress(1, kSvcRunning, 40, 100);
  ASSERT_TRUE(WaitFor([&] { return m.FindById(1)->speed == 100; }));

  service_.SetReachable(false);
  const int queries = service_.Queries();
  ASSERT_TRUE(WaitFor([&] { return service_.Queries() >= queries + 3; }));
  const DownloadItem kept = *m.FindById(1);
  EXPECT_EQ(kept.state, ds::kDownloading);
  EXPECT_EQ(kept.percent, 40);
  EXPECT_EQ(kept.speed, 100);
  EXPECT_EQ(kept.fileSize, 1000);
  EXPECT_EQ(kept.filePath, u"/cache/song1.mkv");

  service_.SetProgress(1, kSvcStopped, 40, 0);
  service_.SetReachable(true);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 1) == ds::kPaused; }));
  EXPECT_EQ(m.RunningCount(), 0);
  m.QueueStart(1);
  ASSERT_TRUE(WaitFor([&] { return StateOf(m, 1) == ds::kDownloading; }));
}

TEST_F(DownloadManagerTest, DeleteItem) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kWaiting)});
  std::mutex seenMutex;
  std::vector<std::pair<std::int32_t, std::int32_t>> seen;  // (id, state) reported
  DownloadManager m(Host());
  m.SetChangeCallback([&](const DownloadItem& item) {
    std::lock_guard guard(seenMutex);
    seen.emplace_back(item.id, item.state);
  });
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0}; }));

  EXPECT_EQ(m.DeleteItem(7, true), -1);
  EXPECT_EQ(m.Items().size(), 2u);
  EXPECT_TRUE(service_.Calls("delete").empty());

  EXPECT_EQ(m.DeleteItem(1, true), 0);
  EXPECT_EQ(Ids(m), std::vector<std::int32_t>{2});
  EXPECT_EQ(m.RunningCount(), 1);
  // The service's part is the scheduler's, at its next pass.
  EXPECT_TRUE(WaitFor([&] { return service_.Calls("delete") == std::vector<std::string>{"delete 1 1"}; }));
  {
    std::lock_guard guard(seenMutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(1, ds::kDeleted));
  }
  // Saved at once: a restart must not bring back an item whose task is gone.
  ASSERT_EQ(LoadTaskList(file_).size(), 1u);
  EXPECT_EQ(LoadTaskList(file_)[0].taskId, 2);
}

TEST_F(DownloadManagerTest, SpeedCapAndReportEveryHundredPasses) {
  WriteTasks({Task(1, ds::kWaiting), Task(2, ds::kWaiting), Task(3, ds::kPaused)});
  maxSpeed_ = 65536;
  DownloadManager m(Host(2ms));
  ASSERT_TRUE(WaitFor([&] { return States(m) == std::vector<std::int32_t>{0, 0, 1}; }));
  service_.SetProgress(1, kSvcRunning, 10, 300);
  service_.SetProgress(2, kSvcRunning, 10, 20);
  ASSERT_TRUE(WaitFor([&] { return m.FindById(2)->speed == 20; }));
  const size_t before = service_.Calls("speed").size();
  ASSERT_TRUE(WaitFor([&] { return service_.Calls("speed").size() > before; }));
  EXPECT_EQ(service_.Calls("speed").back(), "speed 65536");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard guard(mutex_);
    return !reports_.empty() &&
           reports_.back() ==
               u"{\"file\":\"song\\1\",\"speed\":\"300\"},{\"file\":\"song\\2\",\"speed\":\"20\"}";
  }));
}

TEST_F(DownloadManagerTest, CreateTask) {
  DownloadManager m(Host());
  DownloadItem item;
  item.link = u"HTTP://Host/Song.MKV";
  item.authPath = u"英语\\Song.MKV";
  item.catalogueFileSize = 4096;
  const auto id = m.CreateTask(item);
  ASSERT_TRUE(id);
  EXPECT_EQ(service_.Calls("create"),
            std::vector<std::string>{"create http://host/song.mkv /cache"});
  const auto created = m.FindByLink(u"HTTP://Host/Song.MKV");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, *id);
  EXPECT_EQ(created->fileSize, 1000);                   // first progress from the service
  EXPECT_FALSE(m.FindByLink(u"http://host/song.mkv"));  // links compare exactly
  const std::vector<StoredTask> stored = LoadTaskList(file_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0],
            (StoredTask{*id, 0, ds::kWaiting, u"HTTP://Host/Song.MKV", u"英语\\Song.MKV", 4096}));

  // Refused by the service, or not storable in the task list: nothing is added.
  service_.RefuseCreate(true);
  item.link = u"http://h/other";
  EXPECT_FALSE(m.CreateTask(item));
  service_.RefuseCreate(false);
  for (const WString& link : {WString(u"http://h/a|b"), WString(u"http://h/a\nb")}) {
    item.link = link;
    EXPECT_FALSE(m.CreateTask(item));
  }
  item.link = u"http://h/c";
  item.authPath = u"a|b";
  EXPECT_FALSE(m.CreateTask(item));
  EXPECT_EQ(service_.Calls("create").size(), 2u);
  EXPECT_EQ(m.Items().size(), 1u);
  EXPECT_EQ(LoadTaskList(file_).size(), 1u);
}

}  // namespace
}  // namespace tunehaul
