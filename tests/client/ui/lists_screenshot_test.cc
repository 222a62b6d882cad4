// Each list with 40 rows in every state, rendered headless to PNG (docs/search-list.png and
// docs/download-list.png are copies): every glyph found in the font, every image loaded.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/client/ui/lists_test.h"

namespace uitest {
namespace {

namespace ds = tunehaul::download_state;

// Adds a second window whose skin holds a single list, built over the base fixture's parts,
// account and host.
class ListsScreenshotTest : public ListsTest {
 protected:
  // A window holding one list, tall enough for 40 rows.
  ListsWindow& ShotWindow(const std::string& skin) {
    // This window uses the same factory, so only the pointer for the list in its skin is set; the
    // other stays null.
    shot_ = std::make_unique<ListsWindow>(ListControls(*parts_, *account_, host_), skin);
    EXPECT_TRUE(shot_->Create(backend_, nullptr, u"shot"));
    return *shot_;
  }
  // The shot window is closed and released before the base TearDown closes the main window.
  void TearDown() override {
    if (shot_) shot_->Close();
    shot_.reset();
    ListsTest::TearDown();
  }
  // Both render counts are checked with EXPECT, so the PNG is still written when they fail. A
  // failed write stops the test.
  void Save(ListsWindow& window, const char* name) {
    SkinUI::Rendering frame = SkinUI::HeadlessBackend::Render(window);
    EXPECT_EQ(frame.result.unknownGlyphs, 0) << name;
    EXPECT_EQ(frame.result.imageFailures, 0) << name;
    const std::filesystem::path file = std::filesystem::path(LISTS_PNG_DIR) / name;
    ASSERT_TRUE(SkinUI::HeadlessBackend::RenderToPng(window, file)) << file;
  }

  std::unique_ptr<ListsWindow> shot_;
};

// Cell 0 of a row is its check box. The result is null when the row is not a container or the cell
// is not a check box.
SkinUI::CSkinCheckBox* SearchCheckOf(const tunehaul::CSearchListCtrl& list, size_t row) {
  auto* cells = dynamic_cast<SkinUI::CSkinContainer*>(list.GetItemAt(row));
  return cells ? dynamic_cast<SkinUI::CSkinCheckBox*>(cells->GetItemAt(0)) : nullptr;
}

// Each of the three tables has eight entries, all indexed by i % 8, so row i gets a matching name,
// singer and language.
const char16_t* const kNames[] = {u"月亮代表我的心", u"甜蜜蜜",  u"Yesterday Once More",
                                  u"后来",           u"青花瓷",  u"Let It Be",
                                  u"小幸运",         u"海阔天空"};
const char16_t* const kSingers[] = {u"邓丽君", u"邓丽君",      u"Carpenters", u"刘若英",
                                    u"周杰伦", u"The Beatles", u"田馥甄",     u"Beyond"};
const char16_t* const kLanguages[] = {u"国语", u"国语", u"英语", u"国语",
                                      u"国语", u"英语", u"国语", u"粤语"};

TEST_F(ListsScreenshotTest, SearchListWithFortyRows) {
  ListsWindow& window = ShotWindow("search-shot.xml");
  for (int i = 0; i < 40; ++i) {
    // Rows with i % 3 == 0 are paid. The size grows by 7340033 per row, so row 2 has 34680066.
    // downloadMark is 1 for i % 7 == 3 (rows 3, 10, 17…), 2 for i % 7 == 5, and 0 otherwise.
    tunehaul::SongRecord song = Song(i, i % 3 != 0);
    song.name = kNames[i % 8];
    song.singer = kSingers[i % 8];
    song.langType = kLanguages[i % 8];
    song.fileSize = 20000000 + 7340033LL * i;
    song.fileType = i % 4 == 0 ? u"MPG" : u"MKV";
    song.songType = i % 2 ? u"流行" : u"经典";
    song.downloadMark = i % 7 == 3 ? 1 : i % 7 == 5 ? 2 : 0;
    window.search->AddItem(std::make_unique<tunehaul::SongRecord>(song));
  }
  // Clears every tick first, so exactly rows 1, 2 and 6 end up ticked.
  window.search->SetAllChecked(false);
  for (int i : {1, 2, 6}) SearchCheckOf(*window.search, i)->SetCheck(true);
  Save(window, "search-list.png");
}

TEST_F(ListsScreenshotTest, DownloadListWithFortyRowsInEveryState) {
  ListsWindow& window = ShotWindow("download-shot.xml");
  // The five states cycle with i % 5, giving eight rows in each state.
  const std::int32_t states[] = {ds::kDownloading, ds::kWaiting, ds::kComplete, ds::kPaused,
                                 ds::kFailed};
  for (int i = 0; i < 40; ++i) {
    auto row = std::make_unique<tunehaul::DownloadRow>();
    row->taskId = i + 1;
    row->name = kNames[i % 8];
    row->singer = kSingers[i % 8];
    row->language = kLanguages[i % 8];
    row->songType = i % 2 ? u"流行" : u"经典";
    row->state = states[i % 5];
    row->fileSize = 20000000 + 7340033LL * i;
    // Complete shows 100 and waiting shows 0. Any other state takes fmod(i * 17.3, 100): row 8
    // (paused) gives 138.4, so 38.4.
    row->percent = row->state == ds::kComplete  ? 100.0f
                   : row->state == ds::kWaiting ? 0.0f
                                                : static_cast<float>(std::fmod(i * 17.3, 100.0));
    // Only downloading rows have a speed; row 5 gets 180000 + 265000 = 445000.
    row->speed = row->state == ds::kDownloading ? 180000 + 53000 * i : 0;
    row->remaining = tunehaul::RemainingSeconds(row->percent, row->fileSize, row->speed);
    if (row->state == ds::kFailed) row->reason = u"服务器拒绝了下载";
    window.downloads->AddRow(std::move(row));
  }
  // All rows are unticked, then the window is pumped and rendered once so the rows exist as UI
  // rows before rows 0, 3 and 4 are ticked.
  window.downloads->TickAll(false);
  window.PumpMessages();
  SkinUI::HeadlessBackend::Render(window);
  for (size_t i : {0u, 3u, 4u}) window.downloads->UiRowAt(i)->SetTicked(true);
  Save(window, "download-list.png");
}

}  // namespace
}  // namespace uitest
