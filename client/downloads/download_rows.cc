/*
 * Builds and refreshes the download list's rows from download items. MakeDownloadRow copies the
 * link and catalogue size, then the task values through UpdateDownloadRow, then the song's fields.
 * UpdateDownloadRow alone refreshes an existing row, deriving its file name and remaining time.
 */
#include "client/downloads/download_rows.h"

#include <limits>

namespace tunehaul {

DownloadRow MakeDownloadRow(const DownloadItem& item) {
  DownloadRow row;
  row.link = item.link;
  row.catalogueFileSize = item.catalogueFileSize;
  UpdateDownloadRow(row, item);
  // Only an item with a song fills the SongFields part; otherwise it stays empty.
  if (item.song) static_cast<SongFields&>(row) = *item.song;
  return row;
}

void UpdateDownloadRow(DownloadRow& row, const DownloadItem& item) {
  row.taskId = item.id;
  row.fileSize = item.fileSize;
  row.state = item.state;
  row.percent = item.percent;
  row.filePath = item.filePath;
  row.speed = item.speed;
  const size_t slash = item.filePath.find_last_of(u'/');
  row.fileName =
      slash == platform::WString::npos ? item.filePath : item.filePath.substr(slash + 1);
  row.remaining = RemainingSeconds(item.percent, item.fileSize, item.speed);
  row.reason = item.reason;
}

std::int32_t RemainingSeconds(float percent, std::int64_t fileSize, std::int32_t speed) {
  if (speed < 1) return 0;
  // Example: 40 percent of 1000000 bytes at 10000 bytes per second gives 60 × 1000000 / 100 /
  // 10000 = 60 seconds.
  const double seconds =
      (100.0 - static_cast<double>(percent)) * static_cast<double>(fileSize) / 100.0 / speed;
  // Also catches NaN, and progress past 100 percent.
  if (!(seconds > 0)) return 0;
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  if (seconds >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(seconds);
}

}  // namespace tunehaul
