// The rows of the download list as the front ends read them: each row is made from one
// download item, its task values (state, progress, speed, reason) and its song's fields, in one
// place, so that no reader joins the song list and the task list again.
#pragma once

#include <cstdint>
#include <vector>

#include "client/downloads/download_item.h"
#include "client/downloads/downstate_listener.h"

namespace tunehaul {

// The rows at one moment, in priority order (the order downloads start in; "top" changes it),
// and the change count they were taken at: a later change has a higher count.
struct RowsSnapshot {
  std::uint64_t version = 0;
  std::vector<DownloadRow> rows;
};

// The whole row of an item: its task values and its song's fields (empty before the song list
// gave them).
DownloadRow MakeDownloadRow(const DownloadItem& item);
// Writes the item's task values into the row: task id, size, state, percent, path, speed, the
// file name (text after the last slash), the remaining time and the reason.
void UpdateDownloadRow(DownloadRow& row, const DownloadItem& item);
// Seconds left: (100 - percent) x size / 100 / speed, truncated; 0 when the speed is below 1,
// and kept within 0..INT32_MAX.
std::int32_t RemainingSeconds(float percent, std::int64_t fileSize, std::int32_t speed);

}  // namespace tunehaul
