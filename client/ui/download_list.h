// The download list: one row per song sent to the downloads, with its progress, speed, time left
// and buttons to start or pause, open the file, open its folder and delete it; the batch
// operations the main window's buttons call; and a filter by state (all, unfinished, finished).
//
// It is a view of the song list (a CDownstateListener). Rows arrive on the UI thread; changes
// arrive from the download manager's scheduler thread too. The list's own rows (DownloadRow)
// are shared by both threads under rowsLock_; the scheduler thread never touches a control: it
// stores the change and posts the task id to the UI thread (one message for a burst of
// changes), which refreshes the rows that are built. A change reported on the UI thread itself (a
// delete) is applied at once. The UI thread never waits for the scheduler, and a row is freed only
// on the UI thread, under the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/downloads/download_manager.h"
#include "client/downloads/downstate_listener.h"
#include "client/downloads/song_list.h"
#include "client/framework/skin_list.h"
#include "client/ui/download_list_row.h"
#include "client/ui/list_host.h"

namespace tunehaul {

class CDownloadListCtrl : public SkinUI::CSkinList, public CDownstateListener {
 public:
  // The song list, the download manager and the host outlive the control; the control is made
  // on the UI thread. It stops listening to the song list when destroyed.
  CDownloadListCtrl(SongList& songs, DownloadManager& downloads, IListHost& host);
  ~CDownloadListCtrl() override;

  std::string_view GetClass() const override;
  SkinUI::CSkinControl* GetInterface(std::string_view name) override;

  // CDownstateListener.
  void AddRow(std::unique_ptr<DownloadRow> row) override;
  // The listener's last row with this id. The caller writes into what it gets and then calls
  // RowChanged with it: it gets a copy of the row, so that the UI thread, which reads the row
  // under the list's lock, never sees a half-written one.
  DownloadRow* FindRow(std::int32_t taskId) override;
  void RowChanged(DownloadRow* row) override;
  void RemoveRow(std::int32_t taskId) override;

  // The main window's operations (UI thread).
  void TickAll(bool ticked);
  bool AllTicked() const;
  // Deletes the ticked rows: a finished song with its file, an unfinished one keeping its
  // partial files. The window asks the user first.
  void DeleteTicked();
  void PauseTicked();
  void StartTicked();
  void PrioritiseTicked();
  // Shows the rows of a view: "downloading" (downloading, paused, waiting, failed),
  // "downloaded" (complete), "alldown" (all); any other name shows none.
  void Filter(platform::WStringView name);
  const platform::WString& GetFilter() const { return filter_; }

  // A message this list posted through its host, back on the UI thread: true when it was one.
  bool HandlePostedMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);

  // What the list holds (any thread): its rows and whether a row of this id is among them.
  size_t RowCount() const;
  std::optional<DownloadRow> RowOf(std::int32_t taskId) const;
  // The UI row at `index` (a row in view, or not yet built), for the window and tests.
  CDownloadListRow* UiRowAt(size_t index) const;

  void HandleChildNotify(SkinUI::SkinNotify& notify) override;

 protected:
  void RowEntersView(SkinUI::CSkinControl& row) override;
  void RowLeftView(SkinUI::CSkinControl& row) override;

 private:
  bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }
  // Refreshes the built rows of every stored change, and removes the rows reported deleted (UI
  // thread).
  void ApplyPendingChanges();
  // Builds the UI rows of rows added from another thread.
  void ApplyAdds();
  // Removes the first row of this id and its UI row (UI thread).
  void RemoveRowNow(std::int32_t taskId);
  // Takes rows out of the list (under the lock) and their UI rows, in one pass.
  void RemoveRows(const std::unordered_set<const DownloadRow*>& rows);
  // The ticked UI rows in display order.
  std::vector<CDownloadListRow*> TickedRows() const;
  void Refill(CDownloadListRow& row);
  void ButtonClicked(const SkinUI::CSkinControl& button);
  void OpenFile(std::int32_t taskId);
  void OpenFolder(std::int32_t taskId);
  void DeleteOne(std::int32_t taskId);

  SongList& songs_;
  DownloadManager& downloads_;
  IListHost& host_;
  const std::thread::id uiThread_;

  // A leaf lock: nothing else is locked or called while it is held.
  mutable std::mutex rowsLock_;
  std::vector<std::unique_ptr<DownloadRow>> rows_;           // guarded by rowsLock_
  std::unordered_map<std::int32_t, DownloadRow*> lastById_;  // guarded by rowsLock_
  std::unordered_set<std::int32_t> pendingChanges_;          // guarded by rowsLock_
  std::vector<DownloadRow*> pendingAdds_;                    // guarded by rowsLock_
  // What FindRow handed out, per calling thread, until its RowChanged.
  std::unordered_map<std::thread::id, DownloadRow> scratch_;  // guarded by rowsLock_

  // UI thread only.
  platform::WString filter_;
  bool notificationsEnabled_ = true;
  std::vector<CDownloadListRow*> built_;  // UI rows whose cells exist
};

}  // namespace tunehaul
