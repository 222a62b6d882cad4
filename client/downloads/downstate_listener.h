// What the song list tells the views of the download list: new rows, changed rows and rows
// that are gone.
#pragma once

#include <cstdint>
#include <memory>

#include "client/downloads/download_item.h"
#include "platform/text.h"

namespace tunehaul {

// One song of the download list as a view shows it: the song's fields (name, singer, language,
// file type, free text, song type, update date) and the task's values.
struct DownloadRow : SongFields {
  std::int32_t taskId = -1;
  platform::WString link;
  std::int32_t state = 0;      // a download_state value
  platform::WString fileName;  // last component of filePath
  std::int64_t fileSize = 0;   // bytes, as the service reports
  std::int64_t catalogueFileSize = 0;  // bytes, as the catalogue gives
  float percent = 0;           // 0..100
  std::int32_t speed = 0;      // bytes per second
  std::int32_t remaining = 0;  // estimated seconds left
  platform::WString filePath;
  // Why the download failed, stopped by itself or waits (DownloadItem::reason); empty when
  // nothing went wrong.
  platform::WString reason;

  bool operator==(const DownloadRow&) const = default;
};

// A view of the download list. AddRow and RemoveRow come from the thread that drives the song
// list; FindRow and RowChanged also come from the download manager's scheduler thread (its
// change callback, called without the manager's lock), one change at a time. A listener may
// call the manager from them, but should return quickly: the scheduler waits for it. Between
// FindRow and RowChanged the caller writes the row's task values; a listener that reads its rows
// on another thread takes them over in RowChanged. (A front end that only reads the rows takes
// DownloadManager::Rows instead.)
class CDownstateListener {
 public:
  virtual ~CDownstateListener() = default;
  // Takes a new row; every listener receives its own.
  virtual void AddRow(std::unique_ptr<DownloadRow> row) = 0;
  // The listener's last row with this task id, or nullptr.
  virtual DownloadRow* FindRow(std::int32_t taskId) = 0;
  // The row's values were updated. A row in state download_state::kDeleted is to be dropped.
  virtual void RowChanged(DownloadRow* row) = 0;
  // Drops the first row with this task id.
  virtual void RemoveRow(std::int32_t taskId) = 0;
};

}  // namespace tunehaul
