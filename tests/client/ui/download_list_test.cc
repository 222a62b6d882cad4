// The download list on the headless backend, over the real download manager and song list on a
// scripted service: the rows per state, the buttons, the filter, single and batch delete with
// their file rules, the batch operations, and the scheduler's changes reaching the rows on the
// UI thread while the test clicks.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/client/ui/lists_test.h"

namespace uitest {
namespace {

using SkinUI::ControlState;
using SkinUI::MessageBoxResult;
using tunehaul::downloadtest::kSvcComplete;
using tunehaul::downloadtest::kSvcError;
using tunehaul::downloadtest::kSvcRunning;
namespace ds = tunehaul::download_state;
namespace fs = std::filesystem;

enum Cell : size_t { kCheck, kName, kSinger, kLanguage, kSize, kType, kProgress, kSpeed, kLeft };
enum Op : size_t { kOpBtn, kOpenBtn, kFolderBtn, kDeleteBtn };

class DownloadListTest : public ListsTest {
 protected:
  // Five songs, one per state: downloading (45.5 %, 2048 B/s), paused, complete, failed and
  // waiting.
  struct States {
    std::int32_t downloading, paused, complete, failed, waiting;
  };
  States MakeStates() {
    parts_->maxDown = 4;
    States s{AddSong(1), AddSong(2), AddSong(3), AddSong(4), 0};
    for (const std::int32_t id : {s.downloading, s.paused, s.complete, s.failed}) {
      EXPECT_TRUE(UntilState(id, ds::kDownloading)) << id;
    }
    service_.SetProgress(s.downloading, kSvcRunning, 45.5f, 2048);
    service_.SetProgress(s.complete, kSvcComplete, 100, 0);
    service_.SetProgress(s.failed, kSvcError, 10, 0);
    service_.SetReason(s.failed, u"服务器拒绝了请求");
    parts_->manager->QueuePause(s.paused);
    EXPECT_TRUE(UntilState(s.paused, ds::kPaused));
    EXPECT_TRUE(UntilState(s.complete, ds::kComplete));
    EXPECT_TRUE(UntilState(s.failed, ds::kFailed));
    parts_->maxDown = 1;
    s.waiting = AddSong(5);
    EXPECT_TRUE(Until([&] {
      const auto row = downloads().RowOf(s.downloading);
      return row && row->percent > 45 && row->speed == 2048 &&
             !downloads().RowOf(s.failed)->reason.empty();
    }));
    EXPECT_EQ(ListState(s.waiting), ds::kWaiting);
    return s;
  }
  std::string Image(std::int32_t id, ControlState state) {
    SkinUI::CSkinButton* op = OpButton(id, kOpBtn);
    return op ? op->GetStateImage(state) : "<none>";
  }
  std::string Tip(std::int32_t id) {
    SkinUI::CSkinButton* op = OpButton(id, kOpBtn);
    return op ? platform::WideToUtf8(op->GetToolTip()) : "<none>";
  }
  std::vector<std::int32_t> Shown() {
    Frame();
    std::vector<std::int32_t> ids;
    for (size_t i = 0; i < downloads().GetCount(); ++i) {
      ids.push_back(static_cast<std::int32_t>(downloads().UiRowAt(i)->GetTag()));
    }
    return ids;
  }
  // Lets the scheduler make `passes` more polls.
  void Passes(int passes) {
    const int queries = service_.Queries();
    ASSERT_TRUE(Until([&] { return service_.Queries() >= queries + passes; }));
  }
  std::vector<std::string> CallsFor(const std::string& verb, std::int32_t id) {
    return service_.Calls(verb + " " + std::to_string(id));
  }
};

TEST_F(DownloadListTest, EachStateShowsItsButtonsAndTexts) {
  const States s = MakeStates();
  EXPECT_EQ(Frame(), 0);
  EXPECT_EQ(downloads().GetClass(), "DownloadListUI");
  EXPECT_EQ(downloads().GetInterface("DownloadList"), &downloads());

  struct Row {
    std::int32_t id;
    const char* normal;
    const char* hot;
    const char* tip;
    bool openEnabled;
  };
  const Row rows[] = {
      {s.downloading, "image\\op_暂停.png", "image\\op_暂停2.png", "正在下载", false},
      {s.paused, "image\\op_开始.png", "image\\op_开始2.png", "任务暂停", false},
      {s.complete, "image\\op_完成.png", "image\\op_完成.png", "下载完成", true},
      {s.waiting, "image\\op_等待.png", "image\\op_等待.png", "排队中", false},
      {s.failed, "image\\op_失败.png", "image\\op_失败.png", "下载失败", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tip);
    EXPECT_EQ(Image(r.id, ControlState::Normal), r.normal);
    EXPECT_EQ(Image(r.id, ControlState::Hot), r.hot);
    EXPECT_EQ(Tip(r.id), r.tip);
    EXPECT_EQ(OpButton(r.id, kOpenBtn)->IsEnabled(), r.openEnabled);
    EXPECT_EQ(platform::WideToUtf8(OpButton(r.id, kOpenBtn)->GetToolTip()), "打开文件");
    EXPECT_EQ(platform::WideToUtf8(OpButton(r.id, kFolderBtn)->GetToolTip()), "打开目录");
    EXPECT_EQ(platform::WideToUtf8(OpButton(r.id, kDeleteBtn)->GetToolTip()), "删除任务");
    EXPECT_EQ(OpButton(r.id, kDeleteBtn)->GetStateImage(ControlState::Disabled),
              "image\\op_删除4.png");
    EXPECT_EQ(OpButton(r.id, kOpBtn)->GetTag(), r.id);
    // Speed and time left only while downloading.
    if (r.id != s.downloading) {
      EXPECT_EQ(CellText(r.id, kSpeed), "");
      EXPECT_EQ(CellText(r.id, kLeft), "");
    }
  }
  EXPECT_EQ(CellText(s.downloading, kName), "月亮代表我的心 1");
  EXPECT_EQ(platform::WideToUtf8(Cell(s.downloading, kName)->GetToolTip()), "月亮代表我的心 1");
  EXPECT_EQ(CellText(s.downloading, kSinger), "邓丽君");
  EXPECT_EQ(CellText(s.downloading, kLanguage), "国语");
  EXPECT_EQ(CellText(s.downloading, kType), "经典");
  EXPECT_EQ(CellText(s.downloading, kSpeed), "2.00KB/s");
  EXPECT_EQ(PercentText(s.downloading), "45.5%");
  EXPECT_EQ(BarValue(s.downloading), 455);
  EXPECT_EQ(PercentText(s.complete), "100.0%");
  EXPECT_EQ(BarValue(s.complete), 1000);
  // The reason a download failed is the progress cell's tooltip.
  EXPECT_EQ(platform::WideToUtf8(Cell(s.failed, kProgress)->GetToolTip()), "服务器拒绝了请求");
  EXPECT_EQ(platform::WideToUtf8(Cell(s.downloading, kProgress)->GetToolTip()), "");
}

TEST_F(DownloadListTest, SizeSpeedAndTimeLeftTexts) {
  const std::int32_t id = AddSong(1);
  ASSERT_TRUE(UntilState(id, ds::kDownloading));
  struct Case {
    std::int64_t size;
    float percent;
    std::int32_t speed;
    const char* sizeText;
    const char* speedText;
    const char* leftText;
  };
  const Case cases[] = {
      {999, 0, 0, "999 B", "0B/s", "00:00:00"},  // no speed: no time left
      {129394278, 50, 2 << 20, "123MB", "2.00MB/s", "00:00:30"},
      {5LL << 30, 0, 2048, "5.0GB", "2.00KB/s", "728:10:40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizeText);
    service_.SetFileSize(id, c.size);
    service_.SetProgress(id, kSvcRunning, c.percent, c.speed);
    ASSERT_TRUE(Until(
        [&] { return CellText(id, kSize) == c.sizeText && CellText(id, kSpeed) == c.speedText; }));
    EXPECT_EQ(CellText(id, kLeft), c.leftText);
  }
}

TEST_F(DownloadListTest, OpButtonActsByState) {
  const States s = MakeStates();
  service_.ForgetCalls();
  // Neither a complete nor a waiting row's button does anything.
  Click(*OpButton(s.complete, kOpBtn));
  Click(*OpButton(s.waiting, kOpBtn));
  Passes(10);
  EXPECT_TRUE(CallsFor("start", s.complete).empty());
  EXPECT_TRUE(CallsFor("start", s.waiting).empty());
  EXPECT_EQ(ListState(s.waiting), ds::kWaiting);

  Click(*OpButton(s.downloading, kOpBtn));  // pause
  EXPECT_TRUE(UntilState(s.downloading, ds::kPaused));
  EXPECT_EQ(CallsFor("stop", s.downloading).size(), 1u);
  ASSERT_TRUE(Until([&] { return Tip(s.downloading) == "任务暂停"; }));

  parts_->maxDown = 4;
  Click(*OpButton(s.paused, kOpBtn));  // start
  EXPECT_TRUE(UntilState(s.paused, ds::kDownloading));
  Click(*OpButton(s.failed, kOpBtn));  // try again
  EXPECT_TRUE(Until([&] { return !CallsFor("start", s.failed).empty(); }));
}

TEST_F(DownloadListTest, FilterShowsRowsByState) {
  const States s = MakeStates();
  const std::vector<std::int32_t> all{s.downloading, s.paused, s.complete, s.failed, s.waiting};
  EXPECT_EQ(Shown(), all);  // before any filter every added row shows
  struct Case {
    const char16_t* name;
    std::vector<std::int32_t> shown;
  };
  const Case cases[] = {
      {u"downloading", {s.downloading, s.paused, s.failed, s.waiting}},
      {u"downloaded", {s.complete}},
      {u"alldown", all},
      {u"nonsense", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.name));
    downloads().Filter(c.name);
    EXPECT_EQ(Shown(), c.shown);
  }

  // A row added while finished songs show is shown too, until the view changes.
  downloads().Filter(u"downloaded");
  const std::int32_t added = AddSong(9);
  EXPECT_EQ(Shown(), (std::vector<std::int32_t>{s.complete, added}));
  // The same view again rebuilds nothing: the tick stays.
  Click(*RowCheck(s.complete));
  downloads().Filter(u"downloaded");
  EXPECT_TRUE(UiRow(s.complete)->IsTicked());
  downloads().Filter(u"alldown");
  downloads().Filter(u"downloaded");
  EXPECT_EQ(Shown(), std::vector<std::int32_t>{s.complete});
  EXPECT_FALSE(UiRow(s.complete)->IsTicked());
}

// The delete button keeps a finished song's file and drops an unfinished one's partial files; a
// batch delete of ticked rows deletes a finished song's file (it frees disk space) and keeps an
// unfinished one's.
TEST_F(DownloadListTest, DeleteSingleAndBatchFileRules) {
  const States s = MakeStates();
  host_.answers = {MessageBoxResult::No};
  Click(*OpButton(s.complete, kDeleteBtn));
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, u"是否删除当前任务？");
  EXPECT_EQ(host_.messages[0].defaultButton, 1);
  EXPECT_TRUE(service_.Calls("delete").empty());

  host_.answers = {MessageBoxResult::Yes, MessageBoxResult::Yes};
  Click(*OpButton(s.complete, kDeleteBtn));
  Click(*OpButton(s.failed, kDeleteBtn));
  // The service hears of deletes from the scheduler's next pass.
  ASSERT_TRUE(Until([&] { return service_.Calls("delete").size() == 2; }));
  EXPECT_EQ(service_.Calls("delete"),
            (std::vector<std::string>{"delete " + std::to_string(s.complete) + " 0",
                                      "delete " + std::to_string(s.failed) + " 1"}));
  EXPECT_EQ(Shown(), (std::vector<std::int32_t>{s.downloading, s.paused, s.waiting}));
  EXPECT_EQ(downloads().RowCount(), 3u);

  // A second finished song, and a batch of it with an unfinished one.
  const std::int32_t done = AddSong(6);
  parts_->maxDown = 4;
  ASSERT_TRUE(UntilState(done, ds::kDownloading));
  service_.SetProgress(done, kSvcComplete, 100, 0);
  ASSERT_TRUE(UntilState(done, ds::kComplete));
  service_.ForgetCalls();
  Click(*RowCheck(done));
  Click(*RowCheck(s.paused));
  downloads().DeleteTicked();
  ASSERT_TRUE(Until([&] { return service_.Calls("delete").size() == 2; }));
  std::vector<std::string> deletes = service_.Calls("delete");
  std::sort(deletes.begin(), deletes.end());
  std::vector<std::string> expected{"delete " + std::to_string(done) + " 1",
                                    "delete " + std::to_string(s.paused) + " 0"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(deletes, expected);
  EXPECT_EQ(Shown(), (std::vector<std::int32_t>{s.downloading, s.waiting}));
  EXPECT_EQ(downloads().RowCount(), 2u);
  EXPECT_TRUE(parts_->songs->SongName(done).empty());
  EXPECT_TRUE(parts_->songs->SongName(s.paused).empty());
}

TEST_F(DownloadListTest, TickAllAndBatchCommands) {
  const States s = MakeStates();
  auto itemClicks = [&] {
    return std::count(window_->notifications.begin(), window_->notifications.end(),
                      "itemclick:downloadlist");
  };
  EXPECT_FALSE(downloads().AllTicked());
  // Nothing ticked: no reorder reaches the manager.
  const std::vector<tunehaul::DownloadItem> before = parts_->manager->Items();
  downloads().PrioritiseTicked();
  Passes(2);
  auto ids = [](const std::vector<tunehaul::DownloadItem>& items) {
    std::vector<std::int32_t> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
  };
  EXPECT_EQ(ids(parts_->manager->Items()), ids(before));

  downloads().TickAll(true);
  EXPECT_TRUE(downloads().AllTicked());
  EXPECT_EQ(itemClicks(), 0);
  Click(*RowCheck(s.failed));  // a user's tick is forwarded
  EXPECT_EQ(itemClicks(), 1);
  EXPECT_FALSE(downloads().AllTicked());
  downloads().TickAll(false);
  EXPECT_FALSE(downloads().AllTicked());

  // Pause: the downloading and the waiting ticked rows (a waiting song stays waiting: only a
  // download under way can pause); start: the paused and failed ones.
  for (const std::int32_t id : {s.downloading, s.waiting, s.paused, s.failed, s.complete}) {
    Click(*RowCheck(id));
  }
  service_.ForgetCalls();
  downloads().PauseTicked();
  EXPECT_TRUE(UntilState(s.downloading, ds::kPaused));
  Passes(3);
  // (It starts in the slot the paused song freed.)
  EXPECT_NE(ListState(s.waiting), ds::kPaused);
  parts_->maxDown = 5;
  downloads().StartTicked();
  // Everything that was ticked and not complete runs again; the complete song is left alone.
  for (const std::int32_t id : {s.downloading, s.paused, s.failed, s.waiting}) {
    EXPECT_TRUE(UntilState(id, ds::kDownloading)) << id;
  }
  EXPECT_TRUE(CallsFor("start", s.complete).empty());

  // Prioritise: the ticked rows in display order go first.
  downloads().TickAll(false);
  Click(*RowCheck(s.failed));
  Click(*RowCheck(s.paused));
  downloads().PrioritiseTicked();
  ASSERT_TRUE(Until([&] {
    const auto order = ids(parts_->manager->Items());
    return order.size() == 5 && order[0] == s.paused && order[1] == s.failed;
  }));
}

TEST_F(DownloadListTest, OpenFileAndFolder) {
  const States s = MakeStates();
  const auto complete = downloads().RowOf(s.complete);
  ASSERT_TRUE(complete);
  const fs::path file = platform::ToPath(complete->filePath);
  // The file is not there yet: nothing opens.
  Click(*OpButton(s.complete, kOpenBtn));
  EXPECT_TRUE(host_.desktop.openedFiles.empty());

  std::ofstream(file) << "song";
  Click(*OpButton(s.complete, kOpenBtn));
  EXPECT_EQ(host_.desktop.openedFiles, std::vector<fs::path>{file});
  EXPECT_TRUE(host_.desktop.openWithFiles.empty());
  // No application for the type: the "open with" chooser.
  host_.desktop.onOpenFile = [](const fs::path&) {
    return SkinUI::OpenFileResult{SkinUI::OpenFileStatus::NoApplication, "no application"};
  };
  Click(*OpButton(s.complete, kOpenBtn));
  EXPECT_EQ(host_.desktop.openWithFiles, std::vector<fs::path>{file});
  EXPECT_TRUE(host_.messages.empty());
  // A launch that failed says why.
  host_.desktop.onOpenFile = [](const fs::path&) {
    return SkinUI::OpenFileResult{SkinUI::OpenFileStatus::Failed, "player crashed"};
  };
  Click(*OpButton(s.complete, kOpenBtn));
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, u"无法打开文件：player crashed");

  Click(*OpButton(s.complete, kFolderBtn));
  EXPECT_EQ(host_.desktop.openedFolders, std::vector<fs::path>{file.parent_path()});
  // A folder that is gone: nothing.
  fs::remove_all(file.parent_path());
  Click(*OpButton(s.complete, kFolderBtn));
  EXPECT_EQ(host_.desktop.openedFolders.size(), 1u);
}

// Calls for tasks the list does not know, and rows with nothing or too much in them.
TEST_F(DownloadListTest, UnknownIdsAndOddRows) {
  tunehaul::DownloadRow unknown;
  unknown.taskId = 4711;
  EXPECT_EQ(downloads().FindRow(4711), nullptr);
  downloads().RowChanged(&unknown);
  downloads().RemoveRow(4711);
  downloads().RowChanged(nullptr);
  downloads().AddRow(nullptr);

  auto odd = std::make_unique<tunehaul::DownloadRow>();
  odd->taskId = 77;
  odd->name = WString(5000, u'歌') + u"\U0010FFFD";
  odd->percent = std::numeric_limits<float>::quiet_NaN();
  odd->state = 42;
  odd->fileSize = -1;
  downloads().AddRow(std::move(odd));
  auto empty = std::make_unique<tunehaul::DownloadRow>();
  empty->taskId = 78;
  empty->percent = 250;
  downloads().AddRow(std::move(empty));
  Frame();
  EXPECT_EQ(PercentText(77), "0.0%");
  EXPECT_EQ(BarValue(77), 0);
  EXPECT_EQ(CellText(77, kSize), "");
  EXPECT_EQ(PercentText(78), "100.0%");
  EXPECT_EQ(BarValue(78), 1000);
  // An unknown state keeps the button as it was built: no picture, no tooltip, no action.
  EXPECT_EQ(Tip(77), "");
  Click(*OpButton(77, kOpBtn));
  downloads().RemoveRow(77);
  EXPECT_EQ(Shown(), std::vector<std::int32_t>{78});
}

// The scheduler reports progress for hundreds of rows while the user scrolls, filters, ticks and
// deletes: every change reaches its row on the UI thread, and no row is read after it was freed
// (run under ThreadSanitizer and AddressSanitizer).
TEST_F(DownloadListTest, SchedulerChangesMeetClicks) {
  parts_->maxDown = 400;
  std::vector<tunehaul::SongRecord> songs;
  for (int i = 0; i < 300; ++i) songs.push_back(Song(100 + i));
  const auto results = parts_->songs->AddSongs(songs);
  ASSERT_EQ(results.size(), songs.size());
  std::vector<std::int32_t> ids;
  for (const auto& song : songs) ids.push_back(song.id);

  std::atomic<bool> stop{false};
  std::thread progress([&] {
    float percent = 0;
    while (!stop) {
      percent = percent >= 99 ? 1 : percent + 1;
      for (const std::int32_t id : ids) service_.SetProgress(id, kSvcRunning, percent, 1000 + id);
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  int round = 0;
  while (std::chrono::steady_clock::now() < end) {
    window_->PumpMessages();
    Frame();
    const SkinUI::SkinRect body = downloads().GetBodyRect();
    backend_.Wheel(*window_, body.left + 50, body.top + 50, round % 7 < 4 ? -2 : 3);
    if (round % 5 == 0) downloads().Filter(round % 10 == 0 ? u"downloading" : u"alldown");
    if (round % 11 == 0 && downloads().GetCount() > 0) {
      auto [first, last] = downloads().GetVisibleRange();
      if (first < last)
        Click(*RowCheck(static_cast<std::int32_t>(downloads().UiRowAt(first)->GetTag())));
    }
    if (round % 37 == 0) downloads().DeleteTicked();
    ++round;
  }
  stop = true;
  progress.join();
  for (const std::int32_t id : ids) service_.SetProgress(id, kSvcRunning, 77, 4096);
  downloads().Filter(u"alldown");
  // Every row the list still has ends at the last values, and the rows in view show them.
  ASSERT_TRUE(Until([&] {
    for (size_t i = 0; i < downloads().GetCount(); ++i) {
      const auto row =
          downloads().RowOf(static_cast<std::int32_t>(downloads().UiRowAt(i)->GetTag()));
      if (!row || row->percent < 76.9f || row->speed != 4096) return false;
    }
    return true;
  }));
  Frame();
  auto [first, last] = downloads().GetVisibleRange();
  ASSERT_LT(first, last);
  for (size_t i = first; i < last; ++i) {
    const auto id = static_cast<std::int32_t>(downloads().UiRowAt(i)->GetTag());
    EXPECT_EQ(PercentText(id), "77.0%");
    EXPECT_EQ(CellText(id, kSpeed), "4.00KB/s");
  }
  EXPECT_GT(round, 10);
}

}  // namespace
}  // namespace uitest
