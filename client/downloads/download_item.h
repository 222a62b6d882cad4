// One download task of the client as the download manager keeps it: the service task, the
// catalogue link it came from, the client's own state, and the progress last reported by the
// service.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/text.h"

namespace tunehaul {

// What a download row shows of the item's song, as the song list gave it.
struct SongFields {
  platform::WString name;
  platform::WString singer;
  platform::WString language;
  platform::WString fileType;
  platform::WString freeText;
  platform::WString songType;
  platform::WString updateDate;

  bool operator==(const SongFields&) const = default;
};

// Client states of a download (DownloadItem::state, DownloadRow::state).
namespace download_state {
inline constexpr std::int32_t kDownloading = 0;
inline constexpr std::int32_t kPaused = 1;
// Accepted by a start command as restartable; the manager never sets it.
inline constexpr std::int32_t kRestartable = 2;
inline constexpr std::int32_t kComplete = 3;
// Only while the rows are told that the task is gone.
inline constexpr std::int32_t kDeleted = 4;
inline constexpr std::int32_t kWaiting = 5;
inline constexpr std::int32_t kFailed = 6;
}  // namespace download_state

struct DownloadItem {
  // The service task id; 0 until the service created the task.
  std::int32_t id = 0;
  // The catalogue link as stored (the service receives it prepared, see PrepareServiceLink).
  platform::WString link;
  std::int32_t state = download_state::kWaiting;
  // Kept in the task list as loaded; new items hold 0.
  std::int32_t reserved = 0;
  // Progress from the service.
  std::int64_t fileSize = 0;
  float percent = 0;
  std::int32_t speed = 0;  // bytes per second
  std::int32_t serviceState = 0;  // a zfps::ReportedState number
  platform::WString filePath;  // full path of the downloaded file
  // The item must be reported to the change callback.
  bool changed = true;
  // The song's catalogue path and size, sent with the download authorization.
  platform::WString authPath;
  std::int64_t catalogueFileSize = 0;
  // The first progress query after loading was made.
  bool queried = false;
  // Why the download failed, stopped by itself or waits for the server, for people; empty when
  // nothing went wrong. Not stored in the task list: after a restart the service is asked again.
  platform::WString reason;
  // The song the item downloads, once the song list has it; kept in memory only (the task list
  // file does not hold it: the song list file does).
  std::optional<SongFields> song;
};

}  // namespace tunehaul
