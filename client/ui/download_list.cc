/*
 * Shows the song list's download rows in a skinned list that the song list may update from any
 * thread. The data rows (rows_, indexed by task id in lastById_) are owned here and guarded by
 * rowsLock_; each UI row points at one of them. Calls from other threads only queue work in
 * pendingAdds_ or pendingChanges_ and post a registered message; HandlePostedMessage then applies
 * the work on the UI thread. Cells are built only for rows in view (built_). notificationsEnabled_
 * is switched off during bulk ticking and deleting so that removals and item clicks are held back.
 */
#include "client/ui/download_list.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "client/framework/skin_buttons.h"
#include "client/framework/skin_manager.h"
#include "client/framework/skin_names.h"
#include "client/framework/skin_window.h"
#include "client/ui/list_texts.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
using SkinUI::CSkinControl;
namespace ds = download_state;
namespace fs = std::filesystem;

// Registered on the first call and kept in a function-local static, so every later call returns
// the same id that HandlePostedMessage compares against.
std::uint32_t RowChangedMessage() {
  static const std::uint32_t msg = SkinUI::RegisterSkinMessage("Tunehaul.DownloadList.RowChanged");
  return msg;
}
std::uint32_t RowsAddedMessage() {
  static const std::uint32_t msg = SkinUI::RegisterSkinMessage("Tunehaul.DownloadList.RowsAdded");
  return msg;
}
std::uint32_t RowRemovedMessage() {
  static const std::uint32_t msg = SkinUI::RegisterSkinMessage("Tunehaul.DownloadList.RowRemoved");
  return msg;
}

// The row of `control` (a cell, or a control inside one), or nullptr.
CDownloadListRow* RowOfControl(const CSkinControl& control) {
  // Starts at the parent, so the control itself is never taken as the row; a check box inside a
  // cell climbs until it reaches its row.
  for (CSkinControl* c = control.GetParent(); c; c = c->GetParent()) {
    if (auto* row = dynamic_cast<CDownloadListRow*>(c)) return row;
  }
  return nullptr;
}

}  // namespace

// The thread that constructs the control is recorded as the UI thread; thread checks in this file
// compare against it.
CDownloadListCtrl::CDownloadListCtrl(SongList& songs, DownloadManager& downloads, IListHost& host)
    : songs_(songs), downloads_(downloads), host_(host), uiThread_(std::this_thread::get_id()) {}

CDownloadListCtrl::~CDownloadListCtrl() {
  // No call from the song list reaches the control once this returns; the UI rows go before the
  // rows they show.
  songs_.RemoveListener(this);
  // built_ holds raw pointers to UI rows, so it is emptied before RemoveAll frees them.
  built_.clear();
  CSkinList::RemoveAll();
}

std::string_view CDownloadListCtrl::GetClass() const {
  return ui::kDownloadListClass;
}

CSkinControl* CDownloadListCtrl::GetInterface(std::string_view name) {
  return name == ui::kDownloadListInterface ? this : CSkinList::GetInterface(name);
}

// --- The song list's calls -------------------------------------------------------------------

void CDownloadListCtrl::AddRow(std::unique_ptr<DownloadRow> row) {
  // A null row is ignored.
  if (!row) return;
  DownloadRow* added = row.get();
  bool post = false;
  {
    std::lock_guard guard(rowsLock_);
    rows_.push_back(std::move(row));
    // A repeated task id points the index at the newest row, while both rows stay in rows_.
    lastById_[added->taskId] = added;
    if (!OnUiThread()) {
      // A message is posted only when the queue was empty, because a message already on its way
      // takes every row queued before ApplyAdds swaps the queue out.
      post = pendingAdds_.empty();
      pendingAdds_.push_back(added);
    }
  }
  if (OnUiThread()) {
    Add(std::make_unique<CDownloadListRow>(added, added->taskId));
  } else if (post) {
    host_.PostToUi(RowsAddedMessage(), 0);
  }
}

DownloadRow* CDownloadListCtrl::FindRow(std::int32_t taskId) {
  std::lock_guard guard(rowsLock_);
  const auto found = lastById_.find(taskId);
  if (found == lastById_.end()) return nullptr;
  // The caller gets a copy kept for its thread, not the listed row. It edits the copy and hands it
  // back to RowChanged, which copies it over the listed row. The copy stays valid until the same
  // thread calls FindRow again.
  DownloadRow& copy = scratch_[std::this_thread::get_id()];
  copy = *found->second;
  return &copy;
}

void CDownloadListCtrl::RowChanged(DownloadRow* row) {
  if (!row) return;
  const std::int32_t taskId = row->taskId;
  bool post = false;
  {
    std::lock_guard guard(rowsLock_);
    const auto found = lastById_.find(taskId);
    // A row removed since FindRow takes no change.
    if (found == lastById_.end()) return;
    // A pointer to the listed row itself needs no copy.
    if (found->second != row) *found->second = *row;
    // Off the UI thread, one message for a burst of changes (a first poll reports every row at
    // once): it carries the first task id, and the UI thread takes every change stored by then.
    post = pendingChanges_.empty() && !OnUiThread();
    pendingChanges_.insert(taskId);
  }
  if (OnUiThread()) {
    ApplyPendingChanges();
  } else if (post && !host_.PostToUi(RowChangedMessage(), taskId)) {
    std::lock_guard guard(rowsLock_);
    pendingChanges_.clear();
  }
}

// On the UI thread, a removal that arrives while notifications are off (during TickAll or
// DeleteTicked) is dropped. Off it, the removal is always posted and checked again when handled.
void CDownloadListCtrl::RemoveRow(std::int32_t taskId) {
  if (OnUiThread()) {
    if (notificationsEnabled_) RemoveRowNow(taskId);
    return;
  }
  host_.PostToUi(RowRemovedMessage(), taskId);
}

bool CDownloadListCtrl::HandlePostedMessage(std::uint32_t msg, std::intptr_t wParam,
                                            std::intptr_t /*lParam*/) {
  if (msg == RowChangedMessage()) {
    ApplyPendingChanges();
  } else if (msg == RowsAddedMessage()) {
    ApplyAdds();
  } else if (msg == RowRemovedMessage()) {
    if (notificationsEnabled_) RemoveRowNow(static_cast<std::int32_t>(wParam));
  } else {
    // Any message that is not one of the three list messages is left to the caller.
    return false;
  }
  return true;
}

// Work is gathered under the lock and applied after it. Fill then runs on snapshot values, and
// RemoveRowNow takes rowsLock_ itself, which a std::mutex held here could not allow.
void CDownloadListCtrl::ApplyPendingChanges() {
  std::vector<std::int32_t> deleted;
  std::vector<std::pair<CDownloadListRow*, DownloadRow>> refills;
  {
    std::lock_guard guard(rowsLock_);
    if (pendingChanges_.empty()) return;
    for (const std::int32_t taskId : pendingChanges_) {
      const auto found = lastById_.find(taskId);
      // A row that turned deleted is removed rather than refilled.
      if (found != lastById_.end() && found->second->state == ds::kDeleted) {
        deleted.push_back(taskId);
      }
    }
    // Only the rows with cells are refreshed; the others are filled when they come into view.
    for (CDownloadListRow* row : built_) {
      const DownloadRow& source = *row->Source();
      if (pendingChanges_.count(source.taskId) != 0 && source.state != ds::kDeleted) {
        refills.emplace_back(row, source);
      }
    }
    pendingChanges_.clear();
  }
  // Runs after the lock is released, on values copied while it was held.
  for (auto& [row, values] : refills) row->Fill(values);
  if (notificationsEnabled_) {
    for (const std::int32_t taskId : deleted) RemoveRowNow(taskId);
  }
}

void CDownloadListCtrl::ApplyAdds() {
  std::vector<DownloadRow*> adds;
  {
    std::lock_guard guard(rowsLock_);
    adds.swap(pendingAdds_);
  }
  for (DownloadRow* row : adds) {
    // Still listed: a row is freed only on this thread, which took it out of pendingAdds_ then.
    Add(std::make_unique<CDownloadListRow>(row, row->taskId));
  }
}

// Only the first row in rows_ with this task id is removed, even when the id appears more than
// once.
void CDownloadListCtrl::RemoveRowNow(std::int32_t taskId) {
  const DownloadRow* first = nullptr;
  {
    std::lock_guard guard(rowsLock_);
    const auto found = std::find_if(rows_.begin(), rows_.end(),
                                    [taskId](const auto& r) { return r->taskId == taskId; });
    if (found == rows_.end()) return;
    first = found->get();
  }
  // The UI row showing it goes with it (the first with the task id as its tag, ordinarily).
  RemoveRows({first});
}

void CDownloadListCtrl::RemoveRows(const std::unordered_set<const DownloadRow*>& rows) {
  if (rows.empty()) return;
  // Declared before the lock scope, so the removed data rows are freed only at the function's end,
  // after the UI rows that point to them are gone.
  std::vector<std::unique_ptr<DownloadRow>> gone;
  {
    std::lock_guard guard(rowsLock_);
    std::vector<std::unique_ptr<DownloadRow>> kept;
    kept.reserve(rows_.size());
    for (auto& row : rows_) (rows.count(row.get()) ? gone : kept).push_back(std::move(row));
    rows_.swap(kept);
    // Purged so that ApplyAdds never builds a UI row for a row freed here.
    std::erase_if(pendingAdds_, [&](DownloadRow* row) { return rows.count(row) != 0; });
    lastById_.clear();
    // Rebuilt from the kept rows. For a repeated id, the last one in rows_ wins, as in AddRow.
    for (auto& row : rows_) lastById_[row->taskId] = row.get();
  }
  // Cleaned before RemoveIf frees the UI rows, so built_ never holds a freed pointer.
  std::erase_if(built_, [&](CDownloadListRow* row) { return rows.count(row->Source()) != 0; });
  CSkinList::RemoveIf([&](const CSkinControl& control) {
    const auto* row = dynamic_cast<const CDownloadListRow*>(&control);
    return row && rows.count(row->Source()) != 0;
  });
}

// --- Rows in view ----------------------------------------------------------------------------

void CDownloadListCtrl::RowEntersView(CSkinControl& control) {
  auto* row = dynamic_cast<CDownloadListRow*>(&control);
  // Cells are built once per stay in view; a row already built is skipped.
  if (!row || row->IsBuilt()) return;
  row->Build(this);
  built_.push_back(row);
  Refill(*row);
}

void CDownloadListCtrl::RowLeftView(CSkinControl& control) {
  auto* row = dynamic_cast<CDownloadListRow*>(&control);
  if (!row || !row->IsBuilt()) return;
  std::erase(built_, row);
  // Only the cells go; the UI row stays in the list and is rebuilt when it comes back into view.
  row->Drop();
}

void CDownloadListCtrl::Refill(CDownloadListRow& row) {
  DownloadRow values;
  {
    std::lock_guard guard(rowsLock_);
    // The source is listed as long as its UI row exists: both go together, on this thread.
    values = *row.Source();
  }
  row.Fill(values);
}

// --- The main window's operations ------------------------------------------------------------

void CDownloadListCtrl::TickAll(bool ticked) {
  // Notifications are off so that each SetTicked's check-box change sends no item click. The list
  // repaints once at the end instead of once per row.
  notificationsEnabled_ = false;
  for (size_t i = 0; i < GetCount(); ++i) {
    if (CDownloadListRow* row = UiRowAt(i)) row->SetTicked(ticked);
  }
  notificationsEnabled_ = true;
  Invalidate();
}

bool CDownloadListCtrl::AllTicked() const {
  // An empty list does not count as all ticked, and neither does one holding an item that is not a
  // download row.
  if (GetCount() == 0) return false;
  for (size_t i = 0; i < GetCount(); ++i) {
    const CDownloadListRow* row = UiRowAt(i);
    if (!row || !row->IsTicked()) return false;
  }
  return true;
}

std::vector<CDownloadListRow*> CDownloadListCtrl::TickedRows() const {
  std::vector<CDownloadListRow*> ticked;
  for (size_t i = 0; i < GetCount(); ++i) {
    CDownloadListRow* row = UiRowAt(i);
    if (row && row->IsTicked()) ticked.push_back(row);
  }
  return ticked;
}

void CDownloadListCtrl::DeleteTicked() {
  // The ticked rows are gathered before any row changes.
  const std::vector<CDownloadListRow*> ticked = TickedRows();
  if (ticked.empty()) return;
  // Each ticked row deletes its own song: a finished one with its file (this is how an operator
  // frees disk space), an unfinished one keeping its partial files.
  std::vector<std::int32_t> withFiles;
  std::vector<std::int32_t> keepingFiles;
  std::unordered_set<const DownloadRow*> going;
  {
    std::lock_guard guard(rowsLock_);
    for (const CDownloadListRow* row : ticked) {
      const DownloadRow& source = *row->Source();
      (source.state == ds::kComplete ? withFiles : keepingFiles).push_back(source.taskId);
      going.insert(&source);
    }
  }
  // Notifications are off so that removals the song list reports on this thread are ignored;
  // RemoveRows then takes out every going row in one pass.
  notificationsEnabled_ = false;
  // One write of the song list per kind, not one per song.
  if (!withFiles.empty()) songs_.RemoveSongs(true, withFiles);
  if (!keepingFiles.empty()) songs_.RemoveSongs(false, keepingFiles);
  RemoveRows(going);
  notificationsEnabled_ = true;
}

void CDownloadListCtrl::PauseTicked() {
  std::vector<std::int32_t> ids;
  {
    std::lock_guard guard(rowsLock_);
    // TickedRows takes no rowsLock_, so calling it with the lock held does not deadlock.
    for (const CDownloadListRow* row : TickedRows()) {
      const DownloadRow& source = *row->Source();
      // Only downloading or waiting rows are paused; other ticked rows are left as they are.
      if (source.state == ds::kDownloading || source.state == ds::kWaiting) {
        ids.push_back(source.taskId);
      }
    }
  }
  for (const std::int32_t id : ids) downloads_.QueuePause(id);
}

void CDownloadListCtrl::StartTicked() {
  std::vector<std::int32_t> ids;
  {
    std::lock_guard guard(rowsLock_);
    for (const CDownloadListRow* row : TickedRows()) {
      const DownloadRow& source = *row->Source();
      // Only paused, restartable or failed rows are started.
      if (source.state == ds::kPaused || source.state == ds::kRestartable ||
          source.state == ds::kFailed) {
        ids.push_back(source.taskId);
      }
    }
  }
  for (const std::int32_t id : ids) downloads_.QueueStart(id);
}

void CDownloadListCtrl::PrioritiseTicked() {
  std::vector<std::int32_t> ids;
  // The UI row's tag holds its task id, so no data row is read and no lock is needed. The ids keep
  // the list's order.
  for (const CDownloadListRow* row : TickedRows()) ids.push_back(static_cast<int>(row->GetTag()));
  if (!ids.empty()) downloads_.Reorder(std::move(ids));
}

namespace {

// Which states a view shows, as a set of state bits (the view's name read once, not per row).
std::uint32_t ShownStates(WStringView view) {
  // The bit for each state is 1 shifted by the state value. An unknown view name gives 0 and shows
  // no row.
  auto bit = [](std::int32_t state) { return std::uint32_t{1} << state; };
  if (view == ui::kFilterAll) return ~std::uint32_t{0};
  if (view == ui::kFilterDownloading) {
    return bit(ds::kDownloading) | bit(ds::kPaused) | bit(ds::kWaiting) | bit(ds::kFailed);
  }
  if (view == ui::kFilterDownloaded) return bit(ds::kComplete);
  return 0;
}

}  // namespace

void CDownloadListCtrl::Filter(WStringView name) {
  // The same name does nothing. A new one drops every UI row and its cells, then re-adds the
  // matching rows unbuilt; their cells come as they enter view.
  if (name == filter_) return;
  filter_ = WString(name);
  built_.clear();
  CSkinList::RemoveAll();
  const std::uint32_t states = ShownStates(filter_);
  auto shows = [states](std::int32_t state) {
    if (states == ~std::uint32_t{0}) return true;  // every row, whatever its state
    // The range check keeps the shift from being negative or 32 and over. The "downloading" view
    // shows downloading, paused, waiting and failed rows but not restartable ones, since the
    // restartable bit is not in its set.
    return state >= 0 && state < 32 && (states >> state & 1u) != 0;
  };
  std::vector<std::pair<DownloadRow*, std::int32_t>> shown;
  {
    std::lock_guard guard(rowsLock_);
    shown.reserve(rows_.size());
    for (const auto& row : rows_) {
      if (shows(row->state)) shown.emplace_back(row.get(), row->taskId);
    }
  }
  for (const auto& [row, taskId] : shown) Add(std::make_unique<CDownloadListRow>(row, taskId));
}

size_t CDownloadListCtrl::RowCount() const {
  std::lock_guard guard(rowsLock_);
  // Counts every data row, including those the current filter hides.
  return rows_.size();
}

std::optional<DownloadRow> CDownloadListCtrl::RowOf(std::int32_t taskId) const {
  std::lock_guard guard(rowsLock_);
  const auto found = lastById_.find(taskId);
  if (found == lastById_.end()) return std::nullopt;
  // A copy, so callers can read it after the lock is released.
  return *found->second;
}

CDownloadListRow* CDownloadListCtrl::UiRowAt(size_t index) const {
  return dynamic_cast<CDownloadListRow*>(GetItemAt(index));
}

// --- Clicks ----------------------------------------------------------------------------------

void CDownloadListCtrl::HandleChildNotify(SkinUI::SkinNotify& notify) {
  CSkinControl* sender = notify.sender;
  // A check box's selection change updates its row and sends an item click with the row's index,
  // or -1 when no row holds it. Any other notification from a check box is swallowed.
  if (sender && dynamic_cast<SkinUI::CSkinCheckBox*>(sender)) {
    if (notify.type == SkinUI::kNotifySelectChanged) {
      CDownloadListRow* row = RowOfControl(*sender);
      if (row) row->TakeCheckBoxState();
      if (notificationsEnabled_) SendNotify(SkinUI::kNotifyItemClick, row ? GetItemIndex(row) : -1);
    }
    return;
  }
  // Clicks on the four row buttons are handled here; everything else goes to the base list.
  if (sender && notify.type == SkinUI::kNotifyClick &&
      (sender->GetName() == ui::kOpButtonName || sender->GetName() == ui::kOpenButtonName ||
       sender->GetName() == ui::kOpenFolderButtonName ||
       sender->GetName() == ui::kDeleteButtonName)) {
    ButtonClicked(*sender);
    return;
  }
  CSkinList::HandleChildNotify(notify);
}

void CDownloadListCtrl::ButtonClicked(const CSkinControl& button) {
  // Each row button's tag holds its row's task id.
  const auto taskId = static_cast<std::int32_t>(button.GetTag());
  const WString& name = button.GetName();
  if (name == ui::kOpButtonName) {
    // The tooltip says the state the row showed when it was clicked.
    const WString& tip = button.GetToolTip();
    // Any other tooltip makes the op button do nothing.
    if (tip == ui::kDownloadingTip) {
      downloads_.QueuePause(taskId);
    } else if (tip == ui::kPausedTip || tip == ui::kFailedTip) {
      downloads_.QueueStart(taskId);
    }
  } else if (name == ui::kOpenButtonName) {
    OpenFile(taskId);
  } else if (name == ui::kOpenFolderButtonName) {
    OpenFolder(taskId);
  } else if (name == ui::kDeleteButtonName) {
    const SkinUI::MessageBoxResult answer =
        host_.ShowMessage(ui::kDeleteQuestion, ui::kCaptionTip, SkinUI::MessageBoxButtons::YesNo,
                          /*defaultButton=*/1);
    // Only a Yes answer deletes; any other answer leaves the row as it is.
    if (answer == SkinUI::MessageBoxResult::Yes) DeleteOne(taskId);
  }
}

void CDownloadListCtrl::DeleteOne(std::int32_t taskId) {
  const std::optional<DownloadRow> row = RowOf(taskId);
  if (!row) return;
  // A finished song keeps its file; an unfinished one loses its partial files. The row goes
  // when the song list reports the task deleted.
  songs_.RemoveSong(row->state != ds::kComplete, taskId);
}

void CDownloadListCtrl::OpenFile(std::int32_t taskId) {
  const std::optional<DownloadRow> row = RowOf(taskId);
  // A row with no path, a path that does not exist, or a path that is a folder is ignored without
  // a message.
  if (!row || row->filePath.empty()) return;
  const fs::path file = platform::ToPath(row->filePath);
  std::error_code error;
  if (!fs::exists(file, error) || fs::is_directory(file, error)) return;
  const SkinUI::OpenFileResult opened = host_.Desktop().OpenFile(file);
  platform::Status shown;
  if (opened.status == SkinUI::OpenFileStatus::NoApplication) {
    shown = host_.Desktop().ShowOpenWith(host_.OwnerWindow(), file);
  } else if (opened.status == SkinUI::OpenFileStatus::Failed) {
    shown = platform::Error{opened.problem, 0};
  }
  // A box shows only when shown holds an error; its message follows kOpenFileFailedText.
  if (!shown) {
    host_.ShowMessage(
        WString(ui::kOpenFileFailedText) + platform::Utf8ToWide(shown.error().message),
        ui::kCaptionTip, SkinUI::MessageBoxButtons::Ok, 0);
  }
}

void CDownloadListCtrl::OpenFolder(std::int32_t taskId) {
  const std::optional<DownloadRow> row = RowOf(taskId);
  if (!row) return;
  const size_t slash = row->filePath.find_last_of(u'/');
  // The folder is everything before the last "/": "/home/a/song.mp3" gives "/home/a". A path with
  // no "/", or whose only "/" is at the start, is ignored.
  if (slash == WString::npos || slash == 0) return;
  const fs::path folder = platform::ToPath(WStringView(row->filePath).substr(0, slash));
  std::error_code error;
  if (!fs::is_directory(folder, error)) return;
  if (const platform::Status shown = host_.Desktop().OpenFolder(folder); !shown) {
    host_.ShowMessage(
        WString(ui::kOpenFolderFailedText) + platform::Utf8ToWide(shown.error().message),
        ui::kCaptionTip, SkinUI::MessageBoxButtons::Ok, 0);
  }
}

}  // namespace tunehaul
