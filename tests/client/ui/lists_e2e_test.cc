// Both lists end to end: the reference song library serves the catalogue, the account and the
// song files; the real download service (registered in a sandbox, started on demand) downloads.
// The test acts as the user does, with clicks on the rows of a headless window, while the
// scheduler's updates reach the rows on the UI thread.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/downloads/service_connection.h"
#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/web/http_client.h"
#include "client/web/search_service.h"
#include "service/interfaces.h"
#include "tests/client/ui/lists_fixture.h"
#include "tests/client/web/recorders.h"
#include "tests/service/service_fixture.h"
#include "tests/tools/songlib-server/server_process.h"

namespace uitest {
namespace {

using namespace std::chrono_literals;
using testsupport::WaitFor;
using tunehaul::SongRecord;
namespace ds = tunehaul::download_state;

WString W(const std::string& s) {
  return platform::Utf8ToWide(s);
}

class ListsE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    InstallSkin(s_.box().root() / "res");
    tunehaul::AccountServiceConfig config;
    config.webServer = W(server_.webBase());
    config.downloadServer = W(server_.downloadBase());
    config.passInterval = 20ms;
    account_ = std::make_unique<tunehaul::AccountService>(config);
    account_->Login("gold", "gold123");
    ASSERT_TRUE(WaitFor([&] { return account_->State() == tunehaul::LoggedIn; }));

    parts_ = std::make_unique<DownloadParts>(
        service_, s_.box().root() / "dat",
        [this](platform::WStringView path, platform::WStringView size) {
          return account_->AuthorizeDownload(path, size);
        });
    parts_->maxDown = 2;
    window_ = std::make_unique<ListsWindow>(ListControls(*parts_, *account_, host_));
    host_.window = window_.get();
    ASSERT_TRUE(window_->Create(backend_, nullptr, u"lists"));
    parts_->songs->AddListener(window_->downloads);
    parts_->songs->LoadSongs();
  }
  void TearDown() override {
    if (window_) window_->Close();
    window_.reset();
    parts_.reset();
    // One call through the fixture so that it knows the service process and ends it.
    platform::RpcArgs args{platform::RpcArg::In(platform::RpcValue::Long(1)),
                           platform::RpcArg::Out(platform::RpcValue::Long(0))};
    s_.CallMgr(zfps::DownCoreMgr::StartTask::kDispId, args);
  }

  // One page of English songs from the real search, into the search list as the window does.
  void Search() {
    tunehaul::webtest::RecordingSearchNotifier found;
    tunehaul::SearchService search(2ms);
    search.SetNotifier(&found);
    search.SetSite(W(server_.webBase()));
    search.SetFilters(u"", u"英语");
    search.StartSearch(u"");
    ASSERT_TRUE(WaitFor([&] { return found.Totals() == 1; }));
    std::lock_guard guard(found.mutex_);
    for (const auto& song : found.songs) {
      window_->search->AddItem(std::make_unique<SongRecord>(*song));
    }
    ASSERT_GT(window_->search->GetRecordCount(), 0u);
  }
  // The first row of a plain-link song of at least `minSize` bytes.
  size_t PickRow(std::int64_t minSize) {
    for (size_t i = 0; i < window_->search->GetRecordCount(); ++i) {
      const SongRecord* song = window_->search->GetRecord(i);
      if (!tunehaul::IsProtectedLink(song->fileUrl) && song->fileSize >= minSize) return i;
    }
    ADD_FAILURE() << "no song of that size";
    return 0;
  }
  std::string Control(const std::string& pathAndQuery) {
    tunehaul::CHttpClient client;
    if (!client.Fetch(W(server_.webBase() + pathAndQuery))) return {};
    return client.Body();
  }
  std::string ServerBytes(const SongRecord& song) {
    const auto link = tunehaul::PrepareServiceLink(song.fileUrl);
    tunehaul::CHttpClient client;
    if (!link || !client.Fetch(*link)) return {};
    return client.Body();
  }

  void Frame() {
    window_->PumpMessages();
    SkinUI::HeadlessBackend::Render(*window_);
  }
  void Click(const SkinUI::CSkinControl& control) {
    Frame();
    const SkinUI::SkinPoint at = Centre(control);
    ASSERT_EQ(window_->GetManager().GetRoot()->FindControlAt(at.x, at.y), &control);
    backend_.ClickAt(*window_, at.x, at.y);
  }
  SkinUI::CSkinControl* Cell(size_t row, size_t cell) {
    Frame();
    tunehaul::CDownloadListRow* ui = window_->downloads->UiRowAt(row);
    return ui ? ui->GetItemAt(cell) : nullptr;
  }
  // The download row's progress bar value and percent text, as painted.
  std::pair<int, std::string> Progress() {
    auto* cell = dynamic_cast<SkinUI::CSkinContainer*>(Cell(0, 6));
    if (!cell) return {-1, ""};
    auto* bar = dynamic_cast<SkinUI::CSkinProgress*>(cell->GetItemAt(0));
    return {bar ? bar->GetValue() : -1, platform::WideToUtf8(cell->GetItemAt(1)->GetText())};
  }
  SkinUI::CSkinButton* OpButton() {
    auto* ops = dynamic_cast<SkinUI::CSkinContainer*>(Cell(0, 9));
    return ops ? dynamic_cast<SkinUI::CSkinButton*>(ops->GetItemAt(0)) : nullptr;
  }
  std::string OpTip() {
    SkinUI::CSkinButton* op = OpButton();
    return op ? platform::WideToUtf8(op->GetToolTip()) : "";
  }
  // Runs frames, as the window's loop would, until `done` holds.
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    return WaitFor(
        [&] {
          Frame();
          return done();
        },
        timeout, 10ms);
  }

  zfpstest::ServiceSandbox s_;
  songlibtest::ServerProcess server_;
  tunehaul::ServiceConnection service_;
  std::unique_ptr<tunehaul::AccountService> account_;
  std::unique_ptr<DownloadParts> parts_;
  RecordingHost host_;
  SkinUI::HeadlessBackend backend_;
  std::unique_ptr<ListsWindow> window_;
};

// A click on a result row's button downloads the real song: its download row's bar and percent
// move and end at complete, paused and started again on the way through the row's own button;
// the file is the server's, byte for byte.
TEST_F(ListsE2ETest, SearchRowToFinishedFileThroughTheRows) {
  Search();
  const size_t index = PickRow(400000);
  const SongRecord song = *window_->search->GetRecord(index);
  // Slow enough to see it move and to pause it midway.
  ASSERT_FALSE(Control("/_control/fault?path=/songs/&piece=8192&slow=40").empty());

  auto* button = dynamic_cast<SkinUI::CSkinButton*>(
      dynamic_cast<SkinUI::CSkinContainer*>(window_->search->GetItemAt(index))->GetItemAt(9));
  ASSERT_TRUE(button);
  Click(*button);
  EXPECT_EQ(platform::WideToUtf8(button->GetText()), "下载中……");
  EXPECT_FALSE(button->IsEnabled());
  ASSERT_EQ(window_->downloads->GetCount(), 1u);
  EXPECT_EQ(platform::WideToUtf8(Cell(0, 1)->GetText()), platform::WideToUtf8(song.name));

  // The bar moves while the song downloads.
  ASSERT_TRUE(Until([&] { return OpTip() == "正在下载" && Progress().first > 0; }));
  const int early = Progress().first;
  ASSERT_TRUE(Until([&] { return Progress().first > early; }));

  Click(*OpButton());  // pause
  ASSERT_TRUE(Until([&] { return OpTip() == "任务暂停"; }));
  const std::pair<int, std::string> paused = Progress();
  EXPECT_LT(paused.first, 1000);
  EXPECT_EQ(
      window_->downloads->RowOf(static_cast<std::int32_t>(window_->downloads->UiRowAt(0)->GetTag()))
          ->state,
      ds::kPaused);

  ASSERT_FALSE(Control("/_control/clear").empty());
  Click(*OpButton());  // start again
  ASSERT_TRUE(Until([&] { return OpTip() == "下载完成"; }));
  EXPECT_EQ(Progress(), (std::pair<int, std::string>{1000, "100.0%"}));
  EXPECT_GE(Progress().first, paused.first);
  EXPECT_TRUE(
      Cell(0, 9) &&
      dynamic_cast<SkinUI::CSkinContainer*>(Cell(0, 9))->GetItemAt(1)->IsEnabled());  // "open file"

  const auto row = window_->downloads->RowOf(
      static_cast<std::int32_t>(window_->downloads->UiRowAt(0)->GetTag()));
  ASSERT_TRUE(row);
  const std::string expected = ServerBytes(song);
  ASSERT_EQ(expected.size(), static_cast<size_t>(song.fileSize));
  EXPECT_TRUE(testsupport::ReadBytes(platform::ToPath(row->filePath)) == expected)
      << platform::WideToUtf8(row->filePath);
  EXPECT_TRUE(host_.messages.empty());
}

// A finished song deleted with its row's button keeps its file; deleted as a ticked row in a
// batch, its file goes with it.
TEST_F(ListsE2ETest, DeleteKeepsOrRemovesTheFinishedFile) {
  Search();
  for (size_t i = 0; i < 2; ++i) {
    auto* row = dynamic_cast<SkinUI::CSkinContainer*>(window_->search->GetItemAt(i));
    Click(*row->GetItemAt(9));
  }
  ASSERT_EQ(window_->downloads->GetCount(), 2u);
  std::vector<std::int32_t> ids;
  for (size_t i = 0; i < 2; ++i) {
    ids.push_back(static_cast<std::int32_t>(window_->downloads->UiRowAt(i)->GetTag()));
  }
  auto complete = [&](std::int32_t id) {
    const auto row = window_->downloads->RowOf(id);
    return row && row->state == ds::kComplete;
  };
  ASSERT_TRUE(Until([&] { return complete(ids[0]) && complete(ids[1]); }));
  const std::filesystem::path kept = platform::ToPath(window_->downloads->RowOf(ids[0])->filePath);
  const std::filesystem::path gone = platform::ToPath(window_->downloads->RowOf(ids[1])->filePath);
  ASSERT_TRUE(std::filesystem::is_regular_file(kept));
  ASSERT_TRUE(std::filesystem::is_regular_file(gone));

  host_.answers = {SkinUI::MessageBoxResult::Yes};
  auto* ops = dynamic_cast<SkinUI::CSkinContainer*>(Cell(0, 9));
  Click(*ops->GetItemAt(3));
  ASSERT_EQ(window_->downloads->GetCount(), 1u);
  EXPECT_FALSE(window_->downloads->RowOf(ids[0]));

  Click(*Cell(0, 0));  // tick the other
  window_->downloads->DeleteTicked();
  EXPECT_EQ(window_->downloads->GetCount(), 0u);
  EXPECT_EQ(window_->downloads->RowCount(), 0u);
  parts_->manager->FinishDeletes();
  ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(gone); }));
  EXPECT_TRUE(std::filesystem::is_regular_file(kept));
}

}  // namespace
}  // namespace uitest
