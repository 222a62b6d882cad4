// CBTHandle against a scripted engine: status read-out, completion and failure seen once, the
// preview choice, and stopping and starting again.
#include <gtest/gtest.h>

#include <vector>

#include "fetchhub/bt_handle.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace fetchhub {
namespace {

// One job whose status, files and calls the test controls and reads.
class ScriptedEngine final : public BTEngine {
 public:
  BT_STATUS status{};
  std::vector<std::u16string> fileNames = {u"album/song.mp3", u"album/readme.txt"};
  std::vector<std::u16string> selections;
  std::vector<bool> skipped;
  int starts = 0;
  int stops = 0;
  int removedWithFiles = 0;
  bool open = false;

  int Init(const BT_ENGINE_OPTIONS&) override { return 1; }
  void Quit() override {}
  void Configure(int, int, int) override {}
  int ParseLink(BT_PARAMS&, const char16_t*) override { return 0; }
  BT_JOB OpenJob(BT_PARAMS& params) override {
    open = true;
    params.jobNumber = 3;
    return reinterpret_cast<BT_JOB>(this);
  }
  int SetJobProfile(BT_JOB, int, int, int) override { return 1; }
  int GetTorrentInfo(BT_JOB, BT_TORRENT_INFO& info) override {
    info = BT_TORRENT_INFO{};
    std::u16string name = u"album";
    std::copy(name.begin(), name.end(), info.name);
    info.totalSize = 40000;
    info.pieceLength = 16384;
    info.metadata = 1;
    return 1;
  }
  int SetFileSelection(BT_JOB, const char16_t* text) override {
    selections.emplace_back(text);
    // Each line's mark sets that file's priority, as the engine does.
    skipped.clear();
    std::u16string_view rest = selections.back();
    while (!rest.empty()) {
      skipped.push_back(rest.starts_with(u"---"));
      const size_t end = rest.find(u'\n');
      rest = end == rest.npos ? std::u16string_view() : rest.substr(end + 1);
    }
    return 1;
  }
  int Start(BT_JOB) override { return open ? ++starts, 1 : 0; }
  int Stop(BT_JOB) override { return ++stops, 1; }
  int Remove(BT_JOB, int deleteFiles) override {
    removedWithFiles += deleteFiles != 0 ? 1 : 0;
    open = false;
    return 1;
  }
  int Close(BT_JOB) override { return open = false, 1; }
  int GetStatus(BT_JOB, BT_STATUS& s) override { return s = status, 1; }
  int GetFileStatus(BT_JOB, BT_FILE_RECORD* records, int max) override {
    for (int i = 0; records != nullptr && i < max && i < static_cast<int>(fileNames.size()); ++i) {
      records[i] = BT_FILE_RECORD{};
      std::copy(fileNames[i].begin(), fileNames[i].end(), records[i].name);
      records[i].priority = i < static_cast<int>(skipped.size()) && skipped[i] ? 0 : 4;
    }
    return static_cast<int>(fileNames.size());
  }
  int SetLimits(BT_JOB, int, int) override { return 1; }
  int GetPeers(BT_JOB, BT_PEER_RECORD*, int) override { return 0; }
  int GetTrackers(BT_JOB, BT_TRACKER_RECORD*, int) override { return 0; }
  int GetPieceMap(BT_JOB, int*, int) override { return 0; }
  bool CheckFinish(BT_JOB, int, std::int64_t, int, char*, bool) override { return false; }
  int GetBlockInfo(BT_JOB, int, int*, int, int&) override { return 0; }
  std::string LastError() override { return "refused"; }
};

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
  std::unique_ptr<P2SEngine> CreateP2SEngine() override { return nullptr; }
  int OnTorrentDownloaded(const std::u16string&) override { return 0; }
  void ReportTaskError(int, std::u16string_view reason) override { errors.emplace_back(reason); }
  int dirty = 0;
  bool repeat = false;
  std::vector<std::u16string> errors;
};

class BTHandleTest : public ::testing::Test {
 protected:
  std::unique_ptr<CBTHandle> NewTask() {
    testsupport::WriteBytes(box.root() / "a.torrent", "d4:infod4:name5:albumee");
    auto task = CBTHandle::FromTorrent(host, engine, platform::FromPath(box.root() / "a.torrent"),
                                       platform::FromPath(box.root() / "dl"));
    EXPECT_TRUE(task) << (task ? "" : task.error().message);
    return task ? std::move(task).value() : nullptr;
  }
  testsupport::Sandbox box;
  ScriptedEngine engine;
  RecordingHost host;
};

TEST_F(BTHandleTest, ANewTorrentLeavesItsNonMediaFilesOutAndTakesItsDescription) {
  auto task = NewTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->GetHandleId(), 3);
  EXPECT_EQ(task->GetFileSize(), 40000);
  EXPECT_EQ(task->GetBlockSize(), 16384);
  ASSERT_EQ(engine.selections.size(), 1u);
  EXPECT_EQ(engine.selections[0], u"+album/song.mp3\r\n---album/readme.txt\r\n");
  EXPECT_FALSE(CBTHandle::FromTorrent(host, engine, u"/no/such.torrent", u"/tmp"));
}

TEST_F(BTHandleTest, StatusProgressCompletionAndFailure) {
  auto task = NewTask();
  ASSERT_TRUE(task);
  engine.status.state = kStateDownloading;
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
  EXPECT_EQ(task->GetWantedDownRate(), 0);

  // Seeding without every wanted piece is not completion; with them it is, once.
  engine.status.state = kStateUploading;
  task->Update(1);
  EXPECT_FALSE(task->IsCompleted());
  engine.status.dataFinished = 1;
  task->Update(1);
  EXPECT_TRUE(task->IsCompleted());
  EXPECT_EQ(task->GetState(), kStateComplete);
  EXPECT_EQ(std::u16string(task->GetStateName()), u"Completed");

  engine.status.state = kStateError;
  task->Update(1);
  EXPECT_EQ(task->IsError(), 1);
  EXPECT_EQ(host.errors.size(), 1u);
  task->Update(1);
  EXPECT_EQ(host.errors.size(), 1u);  // reported once
}

TEST_F(BTHandleTest, PreviewChoiceAndStopThenStart) {
  auto task = NewTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->SelectPreviewFile(0), 1);
  EXPECT_EQ(engine.selections.back(), u"+++album/song.mp3\r\n---album/readme.txt\r\n");
  const size_t sent = engine.selections.size();
  EXPECT_EQ(task->SelectPreviewFile(2), 0);  // the file count: refused
  EXPECT_EQ(task->SelectPreviewFile(-1), 0);
  EXPECT_EQ(engine.selections.size(), sent);
  EXPECT_EQ(task->previewIndex(), 0);

  ASSERT_EQ(task->Start(), 1);
  ASSERT_EQ(task->Stop(), 1);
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
  task->Update(1);
  EXPECT_FALSE(task->IsCompleted());  // downloading anew
  // The job was removed with its files, opened again, started, and given the old selection.
  EXPECT_EQ(engine.removedWithFiles, 1);
  EXPECT_TRUE(engine.open);
  EXPECT_EQ(engine.starts, 2);
  EXPECT_EQ(engine.selections.back(), u"+album/song.mp3\r\n---album/readme.txt\r\n");
  EXPECT_TRUE(task->IsRunning());
}

}  // namespace
}  // namespace fetchhub
