// CBTHandle against a fake engine: status read-out, completion and failure seen once, the
// preview choice, and stopping and starting again.
#include <gtest/gtest.h>

#include <vector>

#include "fake_bt.h"
#include "fetchhub/bt_handle.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace fetchhub {
namespace {

// A TaskHost that records what the handle asks of it: each MarkDirty or SaveNow call adds to
// dirty, each reported error reason is kept in errors, and repeat becomes
// EngineSettings.enableRepeat, so a test sets repeat before NewTask builds the handle.
class RecordingHost final : public TaskHost {
 public:
  void MarkDirty() override { ++dirty; }
  bool SaveNow() override {
    ++dirty;
    return true;
  }
  EngineSettings Settings() const override {
    EngineSettings settings;
    settings.enableRepeat = repeat;
    return settings;
  }
  P2SDriver* P2S() override { return nullptr; }
  int OnTorrentDownloaded(const std::u16string&) override { return 0; }
  void ReportTaskError(int, std::u16string_view reason) override { errors.emplace_back(reason); }
  int dirty = 0;
  bool repeat = false;
  std::vector<std::u16string> errors;
};

class BTHandleTest : public ::testing::Test {
 protected:
  // Writes a small torrent file into the sandbox and opens it through the fake engine; on failure
  // the expectation carries the error message and null comes back, so callers assert on the result
  // first.
  std::unique_ptr<CBTHandle> NewTask() {
    testsupport::WriteBytes(box.root() / "a.torrent", "d4:infod4:name5:albumee");
    auto task = CBTHandle::FromTorrent(host, engine, platform::FromPath(box.root() / "a.torrent"),
                                       platform::FromPath(box.root() / "dl"));
    EXPECT_TRUE(task) << (task ? "" : task.error().message);
    return task ? std::move(task).value() : nullptr;
  }
  testsupport::Sandbox box;
  testing::FakeBTEngine engine;
  RecordingHost host;
};

TEST_F(BTHandleTest, ANewTorrentLeavesItsNonMediaFilesOutAndTakesItsDescription) {
  auto task = NewTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->GetHandleId(), 3);
  EXPECT_EQ(task->GetFileSize(), 40000);
  EXPECT_EQ(task->GetBlockSize(), 16384);
  ASSERT_EQ(engine.selections.size(), 1u);
  // One line per file ending in CRLF: the media file prefixed "+" is wanted, the text file
  // prefixed "---" is left out.
  EXPECT_EQ(engine.selections[0], u"+album/song.mp3\r\n---album/readme.txt\r\n");
  EXPECT_FALSE(CBTHandle::FromTorrent(host, engine, u"/no/such.torrent", u"/tmp"));
}

TEST_F(BTHandleTest, StatusProgressCompletionAndFailure) {
  auto task = NewTask();
  ASSERT_TRUE(task);
  engine.status.state = kStateDownloading;
  // Progress is in hundredths of a percent: 4567 / 100 gives the 45.67 checked below.
  engine.status.progress = 4567;
  engine.status.downloadRate = 5000;
  ASSERT_EQ(task->Update(1), 1);
  EXPECT_DOUBLE_EQ(task->GetPercent(), 45.67);
  EXPECT_EQ(task->GetState(), kStateDownloading);
  EXPECT_EQ(task->GetWantedDownRate(), 5000);

  // A stopped job keeps the last progress shown.
  engine.status.state = kStateStopped;
  engine.status.progress = 0;
  task->Update(1);
  EXPECT_DOUBLE_EQ(task->GetPercent(), 45.67);
  // A stopped job wants no download bandwidth, so its wish drops to 0 even though the shown
  // percent stays.
  EXPECT_EQ(task->GetWantedDownRate(), 0);

  // Seeding without every wanted piece is not completion; with them it is, once.
  engine.status.state = kStateUploading;
  task->Update(1);
  EXPECT_FALSE(task->IsCompleted());
  // Only with dataFinished set does the uploading state count as complete.
  engine.status.dataFinished = 1;
  task->Update(1);
  EXPECT_TRUE(task->IsCompleted());
  EXPECT_EQ(task->GetState(), kStateComplete);
  EXPECT_EQ(std::u16string(task->GetStateName()), u"Completed");

  engine.status.state = kStateError;
  task->Update(1);
  EXPECT_EQ(task->IsError(), 1);
  EXPECT_EQ(host.errors.size(), 1u);
  // A second update still in the error state must not call ReportTaskError again.
  task->Update(1);
  EXPECT_EQ(host.errors.size(), 1u);  // reported once
}

TEST_F(BTHandleTest, PreviewChoiceAndStopThenStart) {
  auto task = NewTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->SelectPreviewFile(0), 1);
  // The preview file's prefix grows from "+" to "+++" while the other file stays left out.
  EXPECT_EQ(engine.selections.back(), u"+++album/song.mp3\r\n---album/readme.txt\r\n");
  const size_t sent = engine.selections.size();
  // Two files, so index 2 is one past the end; refused calls send no new selection and keep
  // previewIndex at 0.
  EXPECT_EQ(task->SelectPreviewFile(2), 0);  // the file count: refused
  EXPECT_EQ(task->SelectPreviewFile(-1), 0);
  EXPECT_EQ(engine.selections.size(), sent);
  EXPECT_EQ(task->previewIndex(), 0);

  ASSERT_EQ(task->Start(), 1);
  ASSERT_EQ(task->Stop(), 1);
  // After Stop the task still counts as running; only Delete clears that, after which Start
  // returns 0.
  EXPECT_TRUE(task->IsRunning());
  EXPECT_EQ(task->Start(), 1);  // a stopped task starts again
  EXPECT_EQ(engine.starts, 2);
  EXPECT_EQ(task->Delete(1), 0);
  EXPECT_FALSE(task->IsRunning());
  EXPECT_EQ(task->Start(), 0);  // deleted: nothing to start
}

TEST_F(BTHandleTest, RepeatModeDownloadsTheSameSelectionAgain) {
  host.repeat = true;
  auto task = NewTask();
  ASSERT_TRUE(task);
  ASSERT_EQ(task->Start(), 1);
  engine.status.state = kStateUploading;
  engine.status.dataFinished = 1;
  // With repeat on, the finished data restarts the job rather than marking the task complete.
  task->Update(1);
  EXPECT_FALSE(task->IsCompleted());  // downloading anew
  // The job was removed with its files, opened again, started, and given the old selection.
  EXPECT_EQ(engine.removedWithFiles, 1);
  EXPECT_EQ(engine.openJobs.size(), 1u);
  EXPECT_EQ(engine.starts, 2);
  EXPECT_EQ(engine.selections.back(), u"+album/song.mp3\r\n---album/readme.txt\r\n");
  EXPECT_TRUE(task->IsRunning());
}

}  // namespace
}  // namespace fetchhub
