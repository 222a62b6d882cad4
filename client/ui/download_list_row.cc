/*
 * Builds and refreshes the cells of one download-list row. Build creates the ten cells once, in
 * the order of the Cell enum, tagging the check box and the four buttons with the row's task id
 * and sending their notifications to the receiver. Drop destroys the cells but keeps ticked_, and
 * SetTicked and TakeCheckBoxState keep ticked_ and the check box in step. Fill writes a
 * DownloadRow's values into the built cells and does nothing on an unbuilt row; text and images
 * are rewritten only when they differ. The free functions format size, percent and bar value the
 * way the row shows them.
 */
#include "client/ui/download_list_row.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/ui/list_cells.h"
#include "client/ui/list_texts.h"
#include "client/web/format.h"

namespace tunehaul {

namespace {

using platform::WString;
using SkinUI::ControlState;
using SkinUI::CSkinButton;
using SkinUI::CSkinCheckBox;
using SkinUI::CSkinContainer;
using SkinUI::CSkinControl;
using SkinUI::CSkinLabel;
using SkinUI::CSkinProgress;
using SkinUI::SkinRect;
namespace ds = download_state;

// Cells, in order.
enum Cell : size_t {
  kCheckCell = 0,
  kNameCell,
  kSingerCell,
  kLanguageCell,
  kSizeCell,
  kSongTypeCell,
  kProgressCell,
  kSpeedCell,
  kRemainingCell,
  kOpsCell,
  // Ten cells; Fill reaches each by index through GetItemAt, so this order must match the order of
  // the Add calls in Build.
  kCellCount
};
// The buttons of the operations cell, in order.
enum OpButton : size_t { kOp = 0, kOpen, kOpenFolder, kDelete };

constexpr int kOpButtonSize = 22;
// Each left edge is 24 px after the last: a 22 px button plus a 2 px gap, so the four buttons span
// 5 to 99 in the operations cell.
constexpr int kOpButtonLefts[] = {5, 29, 53, 77};
constexpr int kOpButtonTop = 5;
constexpr int kBarHeight = 5;

void Set(CSkinControl& control, std::string_view name, std::string_view value) {
  ui::SetCellAttribute(control, name, value);
}

std::unique_ptr<CSkinLabel> Label(bool centred) {
  return ui::MakeCellLabel({}, centred);
}

// The four state images of an icon: "<base>.png", "<base>2.png", "<base>3.png", "<base>4.png".
void SetIcon(CSkinButton& button, std::string_view base) {
  static constexpr const char* kSuffixes[] = {".png", "2.png", "3.png", "4.png"};
  // Comparing the Normal image alone lets a refill with the same icon skip all four SetStateImage
  // calls; a downloading row refilled on every change keeps its pause icon untouched.
  if (button.GetStateImage(ControlState::Normal) == std::string(base) + kSuffixes[0]) return;
  for (size_t state = 0; state < SkinUI::kStateCount; ++state) {
    (void)button.SetStateImage(static_cast<ControlState>(state),
                               std::string(base) + kSuffixes[state]);
  }
}

// One image in every state: the row's state shows, and a click changes nothing the icon tells.
void SetOnlyImage(CSkinButton& button, std::string_view image) {
  // Returns early only when both the Normal and Hot states already hold this image, so an
  // unchanged state does no work.
  if (button.GetStateImage(ControlState::Normal) == image &&
      button.GetStateImage(ControlState::Hot) == image) {
    return;
  }
  for (size_t state = 0; state < SkinUI::kStateCount; ++state) {
    (void)button.SetStateImage(static_cast<ControlState>(state), image);
  }
}

// The progress cell: the bar from left+4 to right-45 and the percent from right-40 to right-2,
// both between top+8 and top+21 (the bar, 5 px high, centred in that band).
class ProgressCell : public CSkinContainer {
 protected:
  void LayoutChildren(const SkinRect& /*inner*/) override {
    const SkinRect& pos = GetPos();
    if (CSkinControl* bar = GetItemAt(0)) {
      // The band is 13 px high (top+8 to top+21), so (13 - 5) / 2 = 4 puts the bar from top+12 to
      // top+17. std::max keeps the right edge from falling left of the left edge when the cell is
      // narrower than 49 px.
      const int top = pos.top + 8 + (13 - kBarHeight) / 2;
      bar->SetPos(
          SkinRect{pos.left + 4, top, std::max(pos.left + 4, pos.right - 45), top + kBarHeight});
    }
    if (CSkinControl* label = GetItemAt(1)) {
      label->SetPos(
          SkinRect{std::max(pos.left, pos.right - 40), pos.top + 8, pos.right - 2, pos.top + 21});
    }
  }
};

// Null when the row has no item at that index, or the item is not a container.
CSkinContainer* Cell(const CSkinContainer& row, size_t index) {
  return dynamic_cast<CSkinContainer*>(row.GetItemAt(index));
}

void SetCellText(const CSkinContainer& row, size_t cell, WString text) {
  // A missing cell is skipped, and SetText is called only when the text changes.
  if (CSkinControl* control = row.GetItemAt(cell); control && control->GetText() != text) {
    control->SetText(std::move(text));
  }
}

}  // namespace

WString RowSizeText(const DownloadRow& row) {
  // Until the service knows the file's size the catalogue's is shown.
  return ui::SizeText(row.fileSize > 0 ? row.fileSize : row.catalogueFileSize);
}

WString RowPercentText(float percent) {
  // A non-finite percent shows as "0.0%"; anything else is clamped first, so 104.3 shows "100.0%"
  // and 37.46 shows "37.5%".
  const double shown = std::isfinite(percent) ? std::clamp<double>(percent, 0.0, 100.0) : 0.0;
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", shown);
  return platform::Utf8ToWide(text);
}

int RowProgressValue(float percent) {
  if (!std::isfinite(percent)) return 0;
  // Times 10 to fit the bar's 0 to 1000 range set in Build, which gives tenths of a percent; the
  // cast truncates, so 37.46 gives 374.
  return static_cast<int>(std::clamp<double>(percent, 0.0, 100.0) * 10.0);
}

CDownloadListRow::CDownloadListRow(DownloadRow* source, std::int32_t taskId) : source_(source) {
  // The task id rides on the row's tag; Build copies it onto the check box and buttons so that
  // their notifications name the task.
  SetTag(taskId);
  SetFixedHeight(ui::kRowHeight);
}

void CDownloadListRow::SetTicked(bool ticked) {
  ticked_ = ticked;
  if (auto* check = dynamic_cast<CSkinCheckBox*>(GetItemAt(kCheckCell))) {
    // No notification, so that ticking from code does not come back to the list as a click.
    check->SetCheck(ticked, /*notify=*/false);
  }
}

void CDownloadListRow::TakeCheckBoxState() {
  if (auto* check = dynamic_cast<CSkinCheckBox*>(GetItemAt(kCheckCell))) {
    ticked_ = check->GetCheck();
  }
}

void CDownloadListRow::Build(CSkinControl* receiver) {
  // Building twice would add a second set of cells, so a row that already has children is left
  // alone.
  if (IsBuilt()) return;
  const std::intptr_t taskId = GetTag();

  auto check = std::make_unique<CSkinCheckBox>();
  Set(*check, "normalimage", ui::kCheckBoxNormalImage);
  Set(*check, "selectedimage", ui::kCheckBoxSelectedImage);
  // The new check box takes ticked_, which survives Drop, so a row scrolled back into view keeps
  // its tick.
  check->SetCheck(ticked_, false);
  check->SetTag(taskId);
  check->SetNotifyReceiver(receiver);
  Add(std::move(check));

  Add(Label(false));  // name
  Add(Label(true));   // singer
  Add(Label(true));   // language
  Add(Label(true));   // size
  Add(Label(true));   // song type

  auto progress = std::make_unique<ProgressCell>();
  auto bar = std::make_unique<CSkinProgress>();
  bar->SetMinValue(0);
  // 1000 steps, the range RowProgressValue maps a percent onto.
  bar->SetMaxValue(1000);
  bar->SetFixedHeight(kBarHeight);
  Set(*bar, "bkimage", ui::kSliderBkImage);
  Set(*bar, "foreimage", ui::kSliderForeImage);
  bar->SetText({});
  progress->Add(std::move(bar));
  auto percent = Label(true);
  Set(*percent, "font", ui::kPercentFont);
  progress->Add(std::move(percent));
  Add(std::move(progress));

  Add(Label(true));  // speed
  Add(Label(true));  // remaining time

  auto ops = std::make_unique<CSkinContainer>();
  static constexpr const char16_t* kNames[] = {ui::kOpButtonName, ui::kOpenButtonName,
                                               ui::kOpenFolderButtonName, ui::kDeleteButtonName};
  // The first button, kOp, gets no icon here; Fill picks its images from the download state.
  for (size_t i = 0; i < 4; ++i) {
    auto button = std::make_unique<CSkinButton>();
    button->SetName(kNames[i]);
    Set(*button, "float", "true");
    button->SetFloatPos(SkinRect{kOpButtonLefts[i], kOpButtonTop, kOpButtonLefts[i] + kOpButtonSize,
                                 kOpButtonTop + kOpButtonSize});
    button->SetFixedWidth(kOpButtonSize);
    button->SetFixedHeight(kOpButtonSize);
    button->SetTag(taskId);
    button->SetNotifyReceiver(receiver);
    switch (i) {
      case kOpen:
        SetIcon(*button, ui::kOpenFileIcon);
        button->SetToolTip(ui::kOpenFileTip);
        break;
      case kOpenFolder:
        SetIcon(*button, ui::kOpenFolderIcon);
        button->SetToolTip(ui::kOpenFolderTip);
        break;
      case kDelete:
        SetIcon(*button, ui::kDeleteIcon);
        button->SetToolTip(ui::kDeleteTip);
        break;
      default:
        break;
    }
    ops->Add(std::move(button));
  }
  Add(std::move(ops));
}

void CDownloadListRow::Drop() {
  RemoveAll();
}

void CDownloadListRow::Fill(const DownloadRow& values) {
  // An unbuilt row has no cells, so its values are not kept.
  if (!IsBuilt()) return;
  CSkinContainer* ops = Cell(*this, kOpsCell);
  auto* op = ops ? dynamic_cast<CSkinButton*>(ops->GetItemAt(kOp)) : nullptr;
  if (op) {
    switch (values.state) {
      case ds::kDownloading:
        SetIcon(*op, ui::kPauseIcon);
        op->SetToolTip(ui::kDownloadingTip);
        break;
      case ds::kPaused:
        SetIcon(*op, ui::kStartIcon);
        op->SetToolTip(ui::kPausedTip);
        break;
      case ds::kComplete:
        SetOnlyImage(*op, ui::kCompleteImage);
        op->SetToolTip(ui::kCompleteTip);
        break;
      case ds::kWaiting:
        SetOnlyImage(*op, ui::kWaitingImage);
        op->SetToolTip(ui::kWaitingTip);
        break;
      case ds::kFailed:
        SetOnlyImage(*op, ui::kFailedImage);
        op->SetToolTip(ui::kFailedTip);
        break;
      default:
        break;  // a state the button has no picture for keeps the last one
    }
  }

  SetCellText(*this, kNameCell, values.name);
  if (CSkinControl* name = GetItemAt(kNameCell)) name->SetToolTip(values.name);
  SetCellText(*this, kSingerCell, values.singer);
  SetCellText(*this, kLanguageCell, values.language);
  SetCellText(*this, kSizeCell, RowSizeText(values));
  SetCellText(*this, kSongTypeCell, values.songType);

  if (CSkinContainer* progress = Cell(*this, kProgressCell)) {
    if (auto* bar = dynamic_cast<CSkinProgress*>(progress->GetItemAt(0))) {
      bar->SetValue(RowProgressValue(values.percent));
    }
    SetCellText(*progress, 1, RowPercentText(values.percent));
    // Why the download failed or stopped, where the eye goes: the progress.
    progress->SetToolTip(values.reason);
    // The reason goes on the bar and the percent label too, so hovering over either child shows
    // it.
    for (size_t i = 0; i < progress->GetCount(); ++i) {
      progress->GetItemAt(i)->SetToolTip(values.reason);
    }
  }

  // Speed and time left show only while downloading and are blank in every other state. std::max
  // stops a negative remaining time from wrapping to a huge unsigned duration: -1 shows as 0.
  const bool downloading = values.state == ds::kDownloading;
  SetCellText(*this, kSpeedCell, downloading ? FormatSpeed(values.speed) : WString());
  SetCellText(*this, kRemainingCell,
              downloading
                  ? FormatDuration(static_cast<std::uint32_t>(std::max(0, values.remaining)))
                  : WString());

  if (ops) {
    // Only a complete song can be opened; the folder and delete buttons stay as they are.
    if (CSkinControl* open = ops->GetItemAt(kOpen)) open->SetEnabled(values.state == ds::kComplete);
  }
}

}  // namespace tunehaul
