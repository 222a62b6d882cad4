/*
 * Shows search results as rows of a skin list, keeping each row's SongRecord in records_ at the
 * same index as the row; that index is the tag carried by the row's check box and download button.
 * A button click checks paid content against the account and asks the host for a message or the
 * login window; otherwise it adds the song to the song list and marks the row as started.
 * Check-box changes go up as an item click, except while SetAllChecked is setting them.
 * RemoveAllItems bumps a generation count, so a download begun before the list was emptied never
 * changes a newer row.
 */
#include "client/ui/search_list.h"

#include "client/framework/skin_manager.h"
#include "client/framework/skin_names.h"
#include "client/ui/list_cells.h"
#include "client/ui/list_texts.h"
#include "client/web/paid_content.h"

namespace tunehaul {

namespace {

using platform::WString;
using SkinUI::CSkinButton;
using SkinUI::CSkinCheckBox;
using SkinUI::CSkinLabel;
using SkinUI::CSkinListElement;

// Cell positions within a row follow AddItem's order: the check box first, eight labels, then the
// button at 9, so CheckBoxOf and ButtonOf must change if that order does.
constexpr size_t kCheckBoxCell = 0;
constexpr size_t kButtonCell = 9;

void Set(SkinUI::CSkinControl& control, std::string_view name, std::string_view value) {
  ui::SetCellAttribute(control, name, value);
}

}  // namespace

CSearchListCtrl::CSearchListCtrl(SongList& songs, DownloadManager& downloads,
                                 const AccountService& account, IListHost& host)
    : songs_(songs), downloads_(downloads), account_(account), host_(host) {}

CSearchListCtrl::~CSearchListCtrl() = default;

std::string_view CSearchListCtrl::GetClass() const {
  return ui::kSearchListClass;
}

SkinUI::CSkinControl* CSearchListCtrl::GetInterface(std::string_view name) {
  return name == ui::kSearchListInterface ? this : CSkinList::GetInterface(name);
}

void CSearchListCtrl::AddItem(std::unique_ptr<SongRecord> record) {
  if (!record) return;
  // Taken before the push, so the index equals the row's position: the third record added gets tag
  // 2, because rows and records are always added together.
  const auto index = static_cast<std::intptr_t>(records_.size());
  auto row = std::make_unique<CSkinListElement>();
  row->SetFixedHeight(ui::kRowHeight);

  auto check = std::make_unique<CSkinCheckBox>();
  Set(*check, "normalimage", ui::kCheckBoxNormalImage);
  Set(*check, "selectedimage", ui::kCheckBoxSelectedImage);
  check->SetTag(index);
  check->SetNotifyReceiver(this);
  row->Add(std::move(check));

  row->Add(ui::MakeCellLabel(record->name, false));
  row->Add(ui::MakeCellLabel(record->singer, true));
  row->Add(ui::MakeCellLabel(record->langType, true));
  row->Add(ui::MakeCellLabel(record->fileType, true));
  row->Add(ui::MakeCellLabel(ui::SizeText(record->fileSize), true));
  row->Add(ui::MakeCellLabel(record->feeText, true));
  row->Add(ui::MakeCellLabel(record->songType, true));
  row->Add(ui::MakeCellLabel(record->updateDate, true));

  auto button = std::make_unique<CSkinButton>();
  Set(*button, "font", ui::kDownloadButtonFont);
  Set(*button, "textcolor", ui::kDownloadButtonTextColor);
  Set(*button, "textpadding", ui::kDownloadButtonTextPadding);
  Set(*button, "hottextcolor", ui::kDownloadButtonHotTextColor);
  Set(*button, "pushedtextcolor", ui::kDownloadButtonPushedTextColor);
  Set(*button, "disabledtextcolor", ui::kDownloadButtonDisabledTextColor);
  // A mark of 0 leaves the button enabled for download, 1 shows it as downloading, and any other
  // value shows it as downloaded; both of the latter are disabled.
  switch (record->downloadMark) {
    case 0:
      button->SetText(ui::kDownloadText);
      break;
    case 1:
      button->SetText(ui::kDownloadingText);
      button->SetEnabled(false);
      break;
    default:
      button->SetText(ui::kDownloadedText);
      button->SetEnabled(false);
      break;
  }
  button->SetTag(index);
  button->SetNotifyReceiver(this);
  row->Add(std::move(button));

  // The record and the row are stored only once both tags are set, keeping records_ and the list's
  // rows in step.
  records_.push_back(std::move(record));
  Add(std::move(row));
}

void CSearchListCtrl::RemoveAllItems() {
  // Bumped before clearing, so a StartDownload waiting in its question sees the change and leaves
  // the new rows alone.
  ++generation_;
  RemoveAll();
  records_.clear();
}

void CSearchListCtrl::SetAllChecked(bool checked) {
  // Off while the boxes change, so setting every box sends no item click per row; it is turned
  // back on afterwards.
  forwardChecks_ = false;
  for (size_t i = 0; i < GetCount(); ++i) {
    if (CSkinCheckBox* check = CheckBoxOf(i)) check->SetCheck(checked);
  }
  forwardChecks_ = true;
}

const SongRecord* CSearchListCtrl::GetRecord(size_t index) const {
  // An index past the records gives nullptr rather than failing.
  return index < records_.size() ? records_[index].get() : nullptr;
}

bool CSearchListCtrl::IsChecked(size_t index) const {
  const CSkinCheckBox* check = CheckBoxOf(index);
  return check && check->GetCheck();
}

bool CSearchListCtrl::AllChecked() const {
  // An empty list counts as not all checked.
  if (GetCount() == 0) return false;
  for (size_t i = 0; i < GetCount(); ++i) {
    if (!IsChecked(i)) return false;
  }
  return true;
}

SkinUI::CSkinButton* CSearchListCtrl::ButtonOf(size_t index) const {
  // A row that is not a container, or lacks the cell, gives nullptr.
  auto* row = dynamic_cast<SkinUI::CSkinContainer*>(GetItemAt(index));
  return row ? dynamic_cast<CSkinButton*>(row->GetItemAt(kButtonCell)) : nullptr;
}

SkinUI::CSkinCheckBox* CSearchListCtrl::CheckBoxOf(size_t index) const {
  auto* row = dynamic_cast<SkinUI::CSkinContainer*>(GetItemAt(index));
  return row ? dynamic_cast<CSkinCheckBox*>(row->GetItemAt(kCheckBoxCell)) : nullptr;
}

void CSearchListCtrl::HandleChildNotify(SkinUI::SkinNotify& notify) {
  // The second test keeps a check box out of the button branch even where it is also a
  // CSkinButton.
  const bool fromButton = dynamic_cast<CSkinButton*>(notify.sender) != nullptr &&
                          dynamic_cast<CSkinCheckBox*>(notify.sender) == nullptr;
  if (fromButton && notify.type == SkinUI::kNotifyClick) {
    // The tag is the row's index; a notification from a row that is no longer there is dropped.
    const std::intptr_t tag = notify.sender->GetTag();
    // A tag out of range, for example one from a row removed by a new search, is ignored.
    if (tag >= 0 && static_cast<size_t>(tag) < records_.size()) {
      ButtonClicked(static_cast<size_t>(tag));
    }
    return;
  }
  if (dynamic_cast<CSkinCheckBox*>(notify.sender) && notify.type == SkinUI::kNotifySelectChanged) {
    // Passed up only when not set by SetAllChecked and the list is attached to a manager.
    if (forwardChecks_ && GetManager()) SendNotify(SkinUI::kNotifyItemClick);
    return;
  }
  CSkinList::HandleChildNotify(notify);
}

void CSearchListCtrl::ButtonClicked(size_t index) {
  // Needing login shows the message and then the login window; needing an upgrade shows only the
  // message; neither starts a download.
  const PaidContentVerdict verdict = CheckPaidContent(*records_[index], account_);
  if (verdict == PaidContentVerdict::kNeedsLogin) {
    host_.ShowMessage(PaidContentMessage(verdict), ui::kCaptionTip, SkinUI::MessageBoxButtons::Ok,
                      0);
    host_.ShowLoginWindow();
    return;
  }
  if (verdict == PaidContentVerdict::kNeedsUpgrade) {
    host_.ShowMessage(PaidContentMessage(verdict), ui::kCaptionTip, SkinUI::MessageBoxButtons::Ok,
                      0);
    return;
  }
  StartDownload(index);
}

void CSearchListCtrl::StartDownload(size_t index) {
  if (index >= records_.size()) return;
  // Only rows still marked 0 start, so a second click on a started row does nothing.
  if (records_[index]->downloadMark != 0) return;
  // The question below runs a nested loop, in which a new search may empty the list.
  const std::uint64_t generation = generation_;
  // A copy, because the nested loop of the question below may clear records_ and free the
  // original.
  SongRecord copy = *records_[index];
  int result = songs_.AddSong(copy, true);
  // An existing task is replaced only on a Yes; any other answer leaves everything as it was.
  if (result == kSongTaskExists) {
    const SkinUI::MessageBoxResult answer =
        host_.ShowMessage(ui::kDownloadAgainQuestion, ui::kCaptionTip,
                          SkinUI::MessageBoxButtons::YesNo, /*defaultButton=*/1);
    if (answer != SkinUI::MessageBoxResult::Yes) return;
    songs_.RemoveSong(true, copy.id);
    // The old task leaves the service before the link comes again; otherwise the service would
    // hand the task being deleted back for it.
    downloads_.FinishDeletes();
    // The copy no longer carries the removed task's id when it is added again.
    copy.id = 0;
    result = songs_.AddSong(copy, true);
    if (result != kSongAdded) return;
  } else if (result != kSongAdded) {
    return;
  }
  // If the list was emptied or refilled meanwhile, the song is still added, but no row is changed.
  if (generation != generation_ || index >= records_.size()) return;
  if (CSkinButton* button = ButtonOf(index)) {
    button->SetText(ui::kDownloadStartedText);
    button->SetEnabled(false);
  }
  // Marking the record 1 makes a later click stop at the mark check.
  records_[index]->downloadMark = 1;
}

}  // namespace tunehaul
