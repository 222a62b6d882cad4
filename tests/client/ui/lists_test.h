// The fixture of the list tests: a headless window with both lists over the client's download
// parts on a scripted service, and the clicks, waits and reads the tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "tests/client/downloads/download_fakes.h"
#include "tests/client/ui/lists_fixture.h"

namespace uitest {

using namespace std::chrono_literals;

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSkin(box_.root() / "res");
    parts_ = std::make_unique<DownloadParts>(service_, box_.root() / "dat");
    account_ = std::make_unique<tunehaul::AccountService>(AccountConfig());
    window_ = std::make_unique<ListsWindow>(ListControls(*parts_, *account_, host_));
    host_.window = window_.get();
    const platform::Status created = window_->Create(backend_, nullptr, u"lists");
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_TRUE(window_->search && window_->downloads);
    parts_->songs->AddListener(window_->downloads);
    parts_->songs->LoadSongs();
  }
  void TearDown() override {
    if (window_) window_->Close();
    window_.reset();
  }

  virtual tunehaul::AccountServiceConfig AccountConfig() { return {}; }

  tunehaul::CSearchListCtrl& search() { return *window_->search; }
  tunehaul::CDownloadListCtrl& downloads() { return *window_->downloads; }

  // Lays the window out (and paints it, as a frame would); how many glyphs had no font.
  int Frame() {
    window_->PumpMessages();
    return SkinUI::HeadlessBackend::Render(*window_).result.unknownGlyphs;
  }
  // A click at the centre of `control`, which must be what the pointer hits there.
  void Click(const SkinUI::CSkinControl& control) {
    Frame();
    const SkinUI::SkinPoint at = Centre(control);
    ASSERT_EQ(window_->GetManager().GetRoot()->FindControlAt(at.x, at.y), &control)
        << "something else is under the pointer";
    backend_.ClickAt(*window_, at.x, at.y);
  }
  // Waits, pumping the window's messages as its loop would, until `done` holds.
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return testsupport::WaitFor(
        [&] {
          window_->PumpMessages();
          return done();
        },
        timeout, 5ms);
  }

  // A cell of search row `index`.
  SkinUI::CSkinControl* SearchCell(size_t index, size_t cell) {
    auto* row = dynamic_cast<SkinUI::CSkinContainer*>(search().GetItemAt(index));
    return row ? row->GetItemAt(cell) : nullptr;
  }
  SkinUI::CSkinButton* SearchButton(size_t index) {
    return dynamic_cast<SkinUI::CSkinButton*>(SearchCell(index, 9));
  }
  SkinUI::CSkinCheckBox* SearchCheck(size_t index) {
    return dynamic_cast<SkinUI::CSkinCheckBox*>(SearchCell(index, 0));
  }

  // The UI row of a task (built or not), or nullptr.
  tunehaul::CDownloadListRow* UiRow(std::int32_t taskId) {
    for (size_t i = 0; i < downloads().GetCount(); ++i) {
      tunehaul::CDownloadListRow* row = downloads().UiRowAt(i);
      if (row && row->GetTag() == taskId) return row;
    }
    return nullptr;
  }
  // A cell of a task's UI row, once built (after a frame).
  SkinUI::CSkinControl* Cell(std::int32_t taskId, size_t cell) {
    Frame();
    tunehaul::CDownloadListRow* row = UiRow(taskId);
    return row ? row->GetItemAt(cell) : nullptr;
  }
  std::string CellText(std::int32_t taskId, size_t cell) {
    SkinUI::CSkinControl* control = Cell(taskId, cell);
    return control ? platform::WideToUtf8(control->GetText()) : "<none>";
  }
  // A button of the operations cell: 0 op, 1 open, 2 open folder, 3 delete.
  SkinUI::CSkinButton* OpButton(std::int32_t taskId, size_t which) {
    auto* ops = dynamic_cast<SkinUI::CSkinContainer*>(Cell(taskId, 9));
    return ops ? dynamic_cast<SkinUI::CSkinButton*>(ops->GetItemAt(which)) : nullptr;
  }
  SkinUI::CSkinCheckBox* RowCheck(std::int32_t taskId) {
    return dynamic_cast<SkinUI::CSkinCheckBox*>(Cell(taskId, 0));
  }
  std::string PercentText(std::int32_t taskId) {
    auto* progress = dynamic_cast<SkinUI::CSkinContainer*>(Cell(taskId, 6));
    return progress && progress->GetItemAt(1)
               ? platform::WideToUtf8(progress->GetItemAt(1)->GetText())
               : "<none>";
  }
  int BarValue(std::int32_t taskId) {
    auto* progress = dynamic_cast<SkinUI::CSkinContainer*>(Cell(taskId, 6));
    auto* bar = progress ? dynamic_cast<SkinUI::CSkinProgress*>(progress->GetItemAt(0)) : nullptr;
    return bar ? bar->GetValue() : -1;
  }

  // Sends a song to the download list as the search list's button does; its task id.
  std::int32_t AddSong(int n) {
    tunehaul::SongRecord song = Song(n);
    EXPECT_EQ(parts_->songs->AddSong(song, true), tunehaul::kSongAdded);
    return song.id;
  }
  // The state the list holds for a task (-1 when it has none).
  std::int32_t ListState(std::int32_t taskId) {
    const auto row = downloads().RowOf(taskId);
    return row ? row->state : -1;
  }
  // Waits until the list and its UI row show `state` for the task.
  bool UntilState(std::int32_t taskId, std::int32_t state) {
    return Until([&] { return ListState(taskId) == state; });
  }

  testsupport::Sandbox box_;
  tunehaul::downloadtest::FakeService service_;
  std::unique_ptr<DownloadParts> parts_;
  std::unique_ptr<tunehaul::AccountService> account_;
  RecordingHost host_;
  SkinUI::HeadlessBackend backend_;
  std::unique_ptr<ListsWindow> window_;
};

}  // namespace uitest
