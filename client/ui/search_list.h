// The search result list: one row per song of the current catalogue page, with a check box for
// batch operations, the song's fields and a download button. The button applies the
// paid-content rule of the account and hands the song to the song list; a song already in the
// download list is downloaded anew only when the user says so.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/downloads/song_list.h"
#include "client/framework/skin_list.h"
#include "client/ui/list_host.h"
#include "client/web/account_service.h"
#include "client/web/song_record.h"

namespace tunehaul {

class CSearchListCtrl : public SkinUI::CSkinList {
 public:
  // The song list, the download manager, the account and the host outlive the control.
  CSearchListCtrl(SongList& songs, DownloadManager& downloads, const AccountService& account,
                  IListHost& host);
  ~CSearchListCtrl() override;

  std::string_view GetClass() const override;
  SkinUI::CSkinControl* GetInterface(std::string_view name) override;

  // Appends the record and its row; the control owns the record.
  void AddItem(std::unique_ptr<SongRecord> record);
  // Destroys every record and row.
  void RemoveAllItems();
  // Ticks or unticks every row; the changes are not forwarded to the window, but every change
  // the user makes afterwards is.
  void SetAllChecked(bool checked);

  // For the window's batch download and counting.
  size_t GetRecordCount() const { return records_.size(); }
  const SongRecord* GetRecord(size_t index) const;
  bool IsChecked(size_t index) const;
  // True when the list has rows and every one is ticked.
  bool AllChecked() const;
  // Starts the download of row `index` without the paid-content rule (the batch download has
  // applied its own), as the row's button does after it.
  void StartDownload(size_t index);

  void HandleChildNotify(SkinUI::SkinNotify& notify) override;

 private:
  void ButtonClicked(size_t index);
  SkinUI::CSkinButton* ButtonOf(size_t index) const;
  SkinUI::CSkinCheckBox* CheckBoxOf(size_t index) const;

  SongList& songs_;
  DownloadManager& downloads_;
  const AccountService& account_;
  IListHost& host_;
  std::vector<std::unique_ptr<SongRecord>> records_;  // row i shows records_[i]
  bool forwardChecks_ = false;
  // Counts RemoveAllItems, so that work begun before a nested loop knows its rows are gone.
  std::uint64_t generation_ = 0;
};

}  // namespace tunehaul
