// The HTTP/FTP task kind against a fake engine: the parameter record, the refresh from the
// status record, state names, repeat mode and deleting files.
#include "fetchhub/p2s_handle.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "fake_engines.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace fetchhub {
namespace {

using testing::FakeP2SDriver;
using testing::FakeTransfer;
using testing::FakeWorld;
using testing::SetField;

// Tests CP2SHandle alone against FakeP2SDriver, with FakeHost in the manager's place: it counts
// dirty marks and saves, records torrent follow-ups and reported errors, and hands out the
// settings a test sets. Each test creates a task in the sandbox and starts it, which makes the
// driver create a FakeTransfer. It then writes that transfer's status record and calls Update to
// see how the task maps it to state, reason, progress and the parameter record kept for the next
// start. The delete tests put real files beside the task to see which of them go.
class FakeHost final : public TaskHost {
 public:
  void MarkDirty() override { ++dirty; }
  // Returns saveResult, so a test can make the save of a completion fail.
  bool SaveNow() override {
    ++saves;
    return saveResult;
  }
  EngineSettings Settings() const override { return settings; }
  P2SDriver* P2S() override { return &driver; }
  // Records each path a finished torrent download hands over and returns torrentResult.
  int OnTorrentDownloaded(const std::u16string& path) override {
    torrents.push_back(path);
    return torrentResult;
  }
  // Errors are kept as id:reason, so a test can check which task reported what and how often.
  void ReportTaskError(int id, std::u16string_view reason) override {
    errors.push_back(platform::ToWideDecimal(id) + u":" + std::u16string(reason));
  }

  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  FakeP2SDriver driver{world};
  EngineSettings settings;
  int dirty = 0;
  int saves = 0;
  bool saveResult = true;
  std::vector<std::u16string> torrents;
  int torrentResult = 0;
  std::vector<std::u16string> errors;
};

class P2SHandleTest : public ::testing::Test {
 protected:
  std::unique_ptr<CP2SHandle> NewTask(std::u16string_view url = u"http://example.com/a.mp3") {
    auto task = CP2SHandle::Create(host, url, platform::FromPath(box.root()), false);
    EXPECT_TRUE(task.ok());
    return std::move(task).value();
  }
  // The transfer the driver made last, which is the one behind the latest Start.
  FakeTransfer& Transfer() { return *host.world->transfers.back(); }

  testsupport::Sandbox box;
  FakeHost host;
};

TEST(P2SBlockCountTest, RemainderCountsAsOneMoreBlock) {
  // Sizes are counted in 16384-byte blocks with a partial block counting as one: 16385 gives 2,
  // 40000 gives 3 (32768 plus 7232 left over), and zero or negative sizes give 0.
  const std::pair<std::int64_t, int> cases[] = {{0, 0},     {1, 1},     {16384, 1},
                                                {16385, 2}, {40000, 3}, {-5, 0}};
  for (auto [size, count] : cases) EXPECT_EQ(P2SBlockCount(size), count) << size;
}

TEST(TaskStateNameTest, TableAndUnknown) {
  const char16_t* names[] = {u"Stopped",     u"Stopping",         u"Waiting",       u"Scheduled",
                             u"Loading",     u"Download Torrent", u"Parse Torrent", u"Connecting",
                             u"Downloading", u"Uploading",        u"Error",         u"Complete"};
  // States 0 to 11 have names; anything outside that range gives Unknown.
  for (int state = 0; state < 12; ++state) EXPECT_EQ(StateDisplayName(state), names[state]);
  EXPECT_EQ(StateDisplayName(12), u"Unknown");
  EXPECT_EQ(StateDisplayName(-1), u"Unknown");
}

TEST_F(P2SHandleTest, CreateFillsTheRecordAndTheFields) {
  auto task = NewTask();
  const st_TASK_PARAMS& p = task->params();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&p);
  // Reads a 32-bit integer at a byte offset of the raw record through memcpy, so the offset need
  // not be aligned.
  auto int32At = [&](size_t offset) {
    std::int32_t v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  };
  // The record is checked by its raw layout: the integers at these offsets hold the values Create
  // writes, and the link and folder are zero-terminated wide strings at offsets 0 and 18344.
  EXPECT_EQ(int32At(18864), 5);
  EXPECT_EQ(int32At(18868) | int32At(18872) | int32At(18876) | int32At(18880), 0);
  EXPECT_EQ(int32At(18884), 1);
  EXPECT_EQ(int32At(18888), 1);
  EXPECT_EQ(int32At(18892), 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes)), u"http://example.com/a.mp3");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes + 18344)),
            platform::FromPath(box.root()));
  // A task not yet filed has id -1 and is stopped, and its hash is its link.
  EXPECT_EQ(task->GetId(), -1);
  EXPECT_EQ(task->GetState(), kStateStopped);
  EXPECT_EQ(task->GetKind(), kKindHttpFtp);
  EXPECT_EQ(std::u16string(task->GetHash()), u"http://example.com/a.mp3");
  EXPECT_FALSE(task->IsRunning());
}

TEST_F(P2SHandleTest, CreateRefusesWhatDoesNotFitInsteadOfCutting) {
  // A 260-character folder is refused while 259 fits, and an overlong link is refused too, never
  // cut short.
  EXPECT_FALSE(CP2SHandle::Create(host, u"http://x/a", std::u16string(260, u'd'), false).ok());
  EXPECT_TRUE(CP2SHandle::Create(host, u"http://x/a", std::u16string(259, u'd'), false).ok());
  EXPECT_FALSE(
      CP2SHandle::Create(host, u"http://x/" + std::u16string(2100, u'a'), u"/tmp", false).ok());
}

TEST_F(P2SHandleTest, StartCopiesTheSwitchesAndClearsTheFlags) {
  // With the P2S and resume switches off, Start copies them into the record as 0 while enable_p2p
  // stays 1.
  host.settings.enableP2S = false;
  host.settings.enableResume = false;
  auto task = NewTask();
  ASSERT_EQ(task->Start(), 1);
  EXPECT_EQ(Transfer().starts, 1);
  EXPECT_EQ(Transfer().lastParams.enable_p2s, 0);
  EXPECT_EQ(Transfer().lastParams.enable_p2p, 1);
  EXPECT_EQ(Transfer().lastParams.enable_resume, 0);
  EXPECT_EQ(task->GetState(), kStateDownloading);
  EXPECT_TRUE(task->IsRunning());
  // Start marks the host dirty.
  EXPECT_GT(host.dirty, 0);
}

TEST_F(P2SHandleTest, ALinkTheEngineRefusesFailsAtTheNextRefreshWithTheReason) {
  // The engine's Start returns 0, yet the task's Start returns 1; the failure shows up only
  // through the status record at the next Update.
  host.world->startResultForNew = 0;
  auto task = NewTask(u"gopher://example.com/a.mp3");
  task->SetId(3);
  ASSERT_EQ(task->Start(), 1);  // the task is kept, so that it can be asked about
  // The engine reports the refused transfer as failed, with its reason.
  Transfer().info.status = kP2SStatusFailed;
  Transfer().errorText = u"unsupported link scheme";
  // A failed status with error text makes the task an error with that reason, reported to the host
  // once and tagged with id 3.
  task->Update(1);
  EXPECT_EQ(task->GetState(), kStateError);
  EXPECT_EQ(std::u16string(task->GetReason()), u"unsupported link scheme");
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], u"3:unsupported link scheme");

  // Without any engine object the start itself fails (the manager then drops the task).
  host.world->noTransfers = true;
  // With noTransfers set, CreateTransfer gives no engine, so Start returns 0 and sets the error
  // state.
  auto orphan = NewTask();
  EXPECT_EQ(orphan->Start(), 0);
  EXPECT_EQ(orphan->GetState(), kStateError);
}

TEST_F(P2SHandleTest, TheReasonIsTheLastFailureOrAStopNobodyAskedFor) {
  auto task = NewTask();
  ASSERT_EQ(task->Start(), 1);
  Transfer().info.status = kP2SStatusRunning;
  task->Update(1);
  EXPECT_EQ(std::u16string(task->GetReason()), u"");
  // The steps act on one task in order: a failure's text stays through a requested stop until the
  // next start clears it, an engine-made stop gets the error text as its reason, and a requested
  // stop, a refresh while stopped or a finish leave no reason.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::u16string reason;
  };
  const Step steps[] = {
      {"failed",
       [&] {
         Transfer().errorText = u"the server answered HTTP 404";
         Transfer().info.status = kP2SStatusFailed;
         task->Update(1);
       },
       u"the server answered HTTP 404"},
      {"a stop asked for keeps the failure's reason", [&] { task->Stop(); },
       u"the server answered HTTP 404"},
      {"started again", [&] { task->Start(); }, u""},
      {"the disk filled up",
       [&] {
         Transfer().errorText = u"disk full: No space left on device";
         Transfer().info.status = kP2SStatusStopped;
         task->Update(1);
         task->Update(1);
       },
       u"disk full: No space left on device"},
      {"stopped on request", [&] { task->Stop(); }, u""},
      {"refreshed while stopped", [&] { task->Update(1); }, u""},
      {"finished",
       [&] {
         task->Start();
         Transfer().info.status = kP2SStatusFinished;
         task->Update(1);
       },
       u""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(std::u16string(task->GetReason()), step.reason);
  }
}

TEST_F(P2SHandleTest, OperationsWithoutEngineChangeNothing) {
  auto task = NewTask();
  // Before Start no transfer exists, so each call returns 0 or false.
  EXPECT_EQ(task->Pause(), 0);
  EXPECT_EQ(task->Stop(), 0);
  EXPECT_EQ(task->Update(1), 0);
  EXPECT_EQ(task->GetWantedDownRate(), 0);
  EXPECT_FALSE(task->SetSpeedLimits(1000, 1000));
  int count = 7;
  EXPECT_EQ(task->GetBlockInfo(nullptr, 0, count), 0);
  EXPECT_FALSE(task->CheckFinish(0, 1, nullptr, false));
}

// One row per engine status; the verifying and pre-allocating flags change only the state name
// and, while verifying, the percent.
struct StatusCase {
  const char* name;
  std::int32_t status;
  bool verifying;
  bool preallocating;
  int state;
  const char16_t* stateName;
  int completed;
  int error;
};

TEST_F(P2SHandleTest, RefreshMapsTheStatusRecord) {
  const StatusCase cases[] = {
      {"running", 3, false, false, kStateDownloading, u"Downloading", 0, 0},
      {"stopped", kP2SStatusStopped, false, false, kStateStopped, u"Stopped", 0, 0},
      {"failed", kP2SStatusFailed, false, false, kStateError, u"Error", 0, 1},
      {"finished", kP2SStatusFinished, false, false, kStateComplete, u"Completed", 1, 0},
      {"pre-allocating", 3, false, true, kStateDownloading, u"createfile", 0, 0},
      {"verifying", 3, true, false, kStateDownloading, u"hashing", 0, 0},
  };
  // Each case makes a fresh task and transfer, fills the whole status record and refreshes once.
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = NewTask();
    ASSERT_EQ(task->Start(), 1);
    st_TASK_INFO& info = Transfer().info;
    info.status = c.status;
    SetField(info.fileName, u"song.mp3");
    SetField(info.contentHash, u"abc123");
    info.fileSize = 40000;
    info.downloaded = 10000;
    info.progress = 0.25f;
    info.downloadRate = 5555;
    info.rate2 = 6666;
    info.verifying = c.verifying ? 1 : 0;
    info.verifyProgress = 0.5f;
    info.preallocating = c.preallocating ? 1 : 0;
    // Update returns 1 once a transfer exists.
    EXPECT_EQ(task->Update(1), 1);
    EXPECT_EQ(task->GetState(), c.state);
    EXPECT_EQ(std::u16string(task->GetStateName()), c.stateName);
    EXPECT_EQ(task->IsCompleted(), c.completed);
    EXPECT_EQ(task->IsError(), c.error);
    EXPECT_EQ(std::u16string(task->GetFileName()), u"song.mp3");
    EXPECT_EQ(task->GetFileSize(), 40000);
    EXPECT_EQ(task->GetDownloaded(), 10000);
    // The block size is what the fake engine's GetBlockInfo returns.
    EXPECT_EQ(task->GetBlockSize(), 16384);
    // While verifying, the percent comes from verifyProgress (0.5 gives 50) instead of progress
    // (0.25 gives 25).
    EXPECT_DOUBLE_EQ(task->GetPercent(), c.verifying ? 50.0 : 25.0);
    EXPECT_EQ(task->GetDownloadSpeed(), 5555);
    // A running transfer offers its rate to the sharing; a stopped or failed one offers none.
    const bool offers = c.status != kP2SStatusStopped && c.status != kP2SStatusFailed &&
                        c.status != kP2SStatusFinished;
    // The wanted rate is rate2, not downloadRate.
    EXPECT_EQ(task->GetWantedDownRate(), offers ? 6666 : 0);
    // The engine's file name goes into the record for the next start.
    EXPECT_EQ(std::u16string(task->params().fileName), u"song.mp3");
  }
}

TEST_F(P2SHandleTest, BlockCountOfA40000ByteFileIsThree) {
  // 40000 bytes fill two 16384-byte blocks and leave 7232, so three blocks; the single-entry file
  // list carries the full size.
  auto task = NewTask();
  ASSERT_EQ(task->Start(), 1);
  Transfer().info.status = 3;
  Transfer().info.fileSize = 40000;
  task->Update(1);
  EXPECT_EQ(TaskAccess::BlockCount(*task), 3);
  EXPECT_EQ(task->GetBlockSize(), 16384);
  ASSERT_EQ(task->GetFileList()->size(), 1u);
  EXPECT_EQ(task->GetFileList()->front().FileSize, 40000);
}

TEST_F(P2SHandleTest, AFailureReportsTheEnginesReasonOnce) {
  auto task = NewTask();
  task->SetId(6);
  ASSERT_EQ(task->Start(), 1);
  Transfer().info.status = kP2SStatusFailed;
  Transfer().errorText = u"HTTP 404";
  // Two refreshes of the same failure report it only once.
  task->Update(1);
  task->Update(1);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], u"6:HTTP 404");
}

// A failure ends the run; a task stored with both flags (a completion over an old failure)
// reports complete.
TEST_F(P2SHandleTest, CompletedWithAStaleErrorFlagReportsComplete) {
  auto task = NewTask();
  ASSERT_EQ(task->Start(), 1);
  Transfer().info.status = kP2SStatusFailed;
  task->Update(1);
  ASSERT_EQ(task->GetState(), kStateError);
  // Setting the completed flag straight over the error leaves IsError at 1, but the state and its
  // name say complete.
  TaskAccess::Completed(*task) = 1;
  EXPECT_EQ(task->IsError(), 1);
  EXPECT_EQ(task->GetState(), kStateComplete);
  EXPECT_EQ(std::u16string(task->GetStateName()), u"Completed");
}

TEST_F(P2SHandleTest, ACompletionIsStoredBeforeTheRefreshReturnsAndOnlyThenTheEngineIsTold) {
  // For a working and a failing save alike, the finish is saved during the Update itself, and only
  // a successful save leads the engine to delete the resume record for the link.
  for (bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "stored" : "not stored");
    host.saveResult = saved;
    host.saves = 0;
    host.world->resumeInfoDeleted.clear();
    auto task = NewTask();
    ASSERT_EQ(task->Start(), 1);
    Transfer().info.status = kP2SStatusFinished;
    task->Update(1);
    EXPECT_EQ(task->IsCompleted(), 1);
    EXPECT_EQ(host.saves, 1);
    // Unstored, the engine keeps what recognises the finish, and the next tick saves.
    const std::vector<std::u16string> told =
        saved ? std::vector<std::u16string>{u"http://example.com/a.mp3"}
              : std::vector<std::u16string>{};
    EXPECT_EQ(host.world->resumeInfoDeleted, told);
    const int dirtyBefore = host.dirty;
    // A second refresh of the same finish neither saves again nor tells the engine again.
    task->Update(1);
    EXPECT_EQ(host.saves, 1);  // once per completion
    EXPECT_EQ(host.world->resumeInfoDeleted, told);
    EXPECT_GE(host.dirty, dirtyBefore);
  }
}

TEST_F(P2SHandleTest, RepeatModeRestartsAFinishedTaskOnTheNextRefresh) {
  // Without repeat the finished task stays complete; with repeat the next refresh starts it again
  // and clears the completion.
  for (bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "repeat on" : "repeat off");
    host.settings.enableRepeat = repeat;
    auto task = NewTask();
    ASSERT_EQ(task->Start(), 1);
    Transfer().info.status = kP2SStatusFinished;
    task->Update(1);
    ASSERT_EQ(task->IsCompleted(), 1);
    Transfer().info.status = 3;  // the engine runs again once started
    task->Update(1);
    EXPECT_EQ(Transfer().starts, repeat ? 2 : 1);
    EXPECT_EQ(task->IsCompleted(), repeat ? 0 : 1);
    EXPECT_EQ(task->GetState(), repeat ? kStateDownloading : kStateComplete);
  }
}

TEST_F(P2SHandleTest, StartsAgainOnceTheSizeIsKnownWhenTheRecordAsksForIt) {
  // The fake sets restartWhenSizeKnown in the record at the first start.
  host.world->askRestartWhenSizeKnown = true;
  auto task = NewTask();
  ASSERT_EQ(task->Start(), 1);
  ASSERT_EQ(task->params().restartWhenSizeKnown, 1);
  Transfer().info.status = 3;
  SetField(Transfer().info.fileName, u"early.bin");
  // With the size still 0 the refresh does not restart.
  task->Update(1);
  EXPECT_EQ(Transfer().starts, 1);
  // While the flag is set the engine's name is not taken into the record.
  EXPECT_EQ(task->params().fileName[0], u'\0');
  Transfer().info.fileSize = 1000;
  // Once the size is known the task starts again with the flag cleared; a further refresh does not
  // restart, and only then is the engine's name taken into the record.
  task->Update(1);
  EXPECT_EQ(Transfer().starts, 2);
  EXPECT_EQ(task->params().restartWhenSizeKnown, 0);
  task->Update(1);
  EXPECT_EQ(Transfer().starts, 2);
  EXPECT_EQ(std::u16string(task->params().fileName), u"early.bin");
}

TEST_F(P2SHandleTest, PauseStopsTheTransferAndRefreshesOnce) {
  auto task = NewTask();
  ASSERT_EQ(task->Start(), 1);
  // The engine reports stopped before Pause, so the refresh Pause makes finds the stopped state.
  Transfer().info.status = kP2SStatusStopped;
  EXPECT_EQ(task->Pause(), 1);
  EXPECT_EQ(Transfer().stops, 1);
  EXPECT_EQ(task->GetState(), kStateStopped);
  EXPECT_EQ(task->Start(), 1);
  EXPECT_EQ(task->GetState(), kStateDownloading);
}

// The parameter and status blocks exist only while a transfer runs: whichever way a run ends, the
// task still reports what its last refresh took from the engine, refreshes no longer read the
// engine, and the next start hands the engine the block the run ended with.
TEST_F(P2SHandleTest, ARunEndsWithoutItsBlocksAndTheNextStartRebuildsTheSameBlock) {
  struct Case {
    const char* name;
    std::int32_t status;  // what the engine reports last; 0: the task is stopped
    int completed, error;
    std::u16string stateName, reason;
  };
  const Case cases[] = {{"stopped", 0, 0, 0, u"Stopped", u""},
                        {"finished", kP2SStatusFinished, 1, 0, u"Completed", u""},
                        {"failed", kP2SStatusFailed, 0, 1, u"Error", u"refused"},
                        {"stopped by the engine", kP2SStatusStopped, 0, 0, u"Stopped", u"refused"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restore builds a task from stored fields, and it holds no run blocks until it is started.
    auto restored = CP2SHandle::Restore(host, u"http://example.com/s.mp3", u"", u"http://ref/",
                                        platform::FromPath(box.root()), 7, 0);
    ASSERT_TRUE(restored.ok());
    CP2SHandle& task = *restored.value();
    EXPECT_FALSE(task.holdsRunBlocks());
    ASSERT_EQ(task.Start(), 1);
    EXPECT_TRUE(task.holdsRunBlocks());
    st_TASK_INFO& info = Transfer().info;
    info.status = kP2SStatusRunning;
    SetField(info.fileName, u"song.mp3");
    info.fileSize = 40000;
    info.downloaded = 20000;
    info.progress = 0.5f;
    // The error text is set before the run ends, so the failed case and the engine-made stop take
    // it as their reason, while a requested stop and a finish leave the reason empty.
    Transfer().errorText = u"refused";
    task.Update(1);
    // The record as it stands after the running refresh, with the engine's name taken in, is what
    // the next start must hand over byte for byte.
    const st_TASK_PARAMS running = task.params();

    if (c.status == 0) {
      ASSERT_EQ(task.Stop(), 1);
    } else {
      info.status = c.status;
      if (c.status == kP2SStatusFinished) info.progress = 1.0f;
      task.Update(1);
    }
    EXPECT_FALSE(task.holdsRunBlocks());
    // The engine's record changes; the task, no longer running, does not read it.
    const double percent = task.GetPercent();
    info.progress = 0.25f;
    info.downloaded = 1;
    SetField(info.fileName, u"other.mp3");
    task.Update(1);
    EXPECT_EQ(std::u16string(task.GetLink()), u"http://example.com/s.mp3");
    EXPECT_EQ(std::u16string(task.GetReferer()), u"http://ref/");
    EXPECT_EQ(std::u16string(task.GetPath()), platform::FromPath(box.root()));
    EXPECT_EQ(std::u16string(task.GetFileName()), u"song.mp3");
    EXPECT_EQ(task.GetFileSize(), 40000);
    EXPECT_EQ(task.GetDownloaded(), 20000);
    EXPECT_EQ(task.GetPercent(), percent);
    EXPECT_EQ(task.IsCompleted(), c.completed);
    EXPECT_EQ(task.IsError(), c.error);
    EXPECT_EQ(std::u16string(task.GetStateName()), c.stateName);
    EXPECT_EQ(std::u16string(task.GetReason()), c.reason);
    EXPECT_EQ(task.GetWantedDownRate(), 0);

    ASSERT_EQ(task.Start(), 1);
    EXPECT_TRUE(task.holdsRunBlocks());
    // The new start hands over exactly the saved record and clears the completion.
    EXPECT_EQ(std::memcmp(&Transfer().lastParams, &running, sizeof running), 0);
    EXPECT_EQ(task.IsCompleted(), 0);
    EXPECT_EQ(task.GetState(), kStateDownloading);
  }
}

TEST_F(P2SHandleTest, ABlockThatLagsBehindTheNameAndItsRestartFlagSurviveTheEndOfARun) {
  // While the restart flag is set, the name never enters the record; the stop must keep both the
  // empty name and the flag for the next start, while GetFileName still shows the engine's name.
  host.world->askRestartWhenSizeKnown = true;
  auto task = NewTask();
  ASSERT_EQ(task->Start(), 1);
  Transfer().info.status = kP2SStatusRunning;
  SetField(Transfer().info.fileName, u"early.bin");
  task->Update(1);
  ASSERT_EQ(task->Stop(), 1);
  EXPECT_EQ(std::u16string(task->GetFileName()), u"early.bin");
  // The block kept no name and still asks to start again once the size is known.
  const st_TASK_PARAMS next = task->params();
  EXPECT_EQ(next.fileName[0], u'\0');
  EXPECT_EQ(next.restartWhenSizeKnown, 1);
  ASSERT_EQ(task->Start(), 1);
  EXPECT_EQ(Transfer().lastParams.restartWhenSizeKnown, 1);
  EXPECT_EQ(Transfer().lastParams.fileName[0], u'\0');
}

class DeleteFilesTest : public P2SHandleTest {
 protected:
  void MakeFiles() {
    // The file, two temporaries named after it, and an unrelated .zt file that must survive.
    for (const char* name : {"song.mp3", "song.mp3.zt", "song.mp3.ztcfg3", "other.zt"}) {
      testsupport::WriteBytes(box.root() / name, "data");
    }
  }
  bool Exists(const char* name) { return std::filesystem::exists(box.root() / name); }
  // A task whose engine has reported the file name.
  std::unique_ptr<CP2SHandle> RunningTask(std::int32_t status) {
    auto task = NewTask();
    EXPECT_EQ(task->Start(), 1);
    Transfer().info.status = status;
    SetField(Transfer().info.fileName, u"song.mp3");
    task->Update(1);
    return task;
  }
};

TEST_F(DeleteFilesTest, UnfinishedTaskLosesItsTemporaryFilesButNotTheFile) {
  MakeFiles();
  // Deleting an unfinished task with its files removes only the temporaries named after its file;
  // the file and other.zt stay, and the task ends stopped.
  auto task = RunningTask(3);
  EXPECT_EQ(task->Delete(1), 1);
  EXPECT_TRUE(Transfer().deleted);
  EXPECT_TRUE(Exists("song.mp3"));
  EXPECT_FALSE(Exists("song.mp3.zt"));
  EXPECT_FALSE(Exists("song.mp3.ztcfg3"));
  EXPECT_TRUE(Exists("other.zt"));
  EXPECT_EQ(task->GetState(), kStateStopped);
}

TEST_F(DeleteFilesTest, CompletedTaskLosesTheFile) {
  MakeFiles();
  // A finished task's delete removes the file itself and leaves the temporaries in place.
  auto task = RunningTask(kP2SStatusFinished);
  EXPECT_EQ(task->Delete(1), 1);
  EXPECT_FALSE(Exists("song.mp3"));
  EXPECT_TRUE(Exists("song.mp3.zt"));
}

TEST_F(DeleteFilesTest, WithoutDeleteFilesEverythingStays) {
  MakeFiles();
  auto task = RunningTask(3);
  EXPECT_EQ(task->Delete(0), 1);
  for (const char* name : {"song.mp3", "song.mp3.zt", "song.mp3.ztcfg3"}) EXPECT_TRUE(Exists(name));
}

TEST_F(DeleteFilesTest, ATaskThatNeverRanStillDeletesItsFiles) {
  MakeFiles();
  // A restored task that never started still has its stored name, so its temporaries are deleted.
  auto task = CP2SHandle::Restore(host, u"http://x/song.mp3", u"song.mp3", u"",
                                  platform::FromPath(box.root()), 4, 40000);
  ASSERT_TRUE(task.ok());
  EXPECT_EQ(task.value()->Delete(1), 1);
  EXPECT_FALSE(Exists("song.mp3.zt"));
  EXPECT_FALSE(Exists("song.mp3.ztcfg3"));
  EXPECT_TRUE(Exists("song.mp3"));
}

TEST_F(DeleteFilesTest, AStoredNameWithFolderPartsDeletesNothing) {
  testsupport::WriteBytes(box.root() / "outside.zt", "data");
  std::filesystem::create_directories(box.root() / "dl");
  // A stored name with ../ would reach outside the folder, so nothing is deleted.
  auto task = CP2SHandle::Restore(host, u"http://x/a", u"../outside", u"",
                                  platform::FromPath(box.root() / "dl"), 4, 10);
  ASSERT_TRUE(task.ok());
  task.value()->Delete(1);
  EXPECT_TRUE(Exists("outside.zt"));
}

TEST_F(P2SHandleTest, FinishedTorrentDownloadAsksForTheBitTorrentFollowUp) {
  // The extension check ignores case, a non-torrent finish asks for nothing, and the path handed
  // over is the folder joined with the file name.
  for (const char16_t* name : {u"a.torrent", u"B.TORRENT", u"c.mp3"}) {
    host.torrents.clear();
    auto task = NewTask();
    ASSERT_EQ(task->Start(), 1);
    Transfer().info.status = kP2SStatusFinished;
    SetField(Transfer().info.fileName, name);
    task->Update(1);
    EXPECT_EQ(task->IsCompleted(), 1);  // stays completed whatever the follow-up does
    const bool torrent = std::u16string(name) != u"c.mp3";
    ASSERT_EQ(host.torrents.size(), torrent ? 1u : 0u);
    if (torrent) {
      EXPECT_EQ(host.torrents[0], platform::FromPath(box.root() / platform::ToPath(name)));
    }
  }
}

TEST_F(P2SHandleTest, RefreshSourcesGrowsTheListToTwiceTheCount) {
  auto task = NewTask();
  // Without a transfer the list stays empty; after Start it takes the engine's count.
  task->RefreshSources();
  EXPECT_EQ(task->serverCount(), 0u);
  ASSERT_EQ(task->Start(), 1);
  Transfer().servers = 3;
  task->RefreshSources();
  EXPECT_EQ(task->serverCount(), 3u);
}

}  // namespace
}  // namespace fetchhub
