// The task list store: the download tasks the client created, with their links and client-side
// states, kept in "dwcorelist.db" (a UTF-16LE profile file in the data folder's "dat" folder) so
// that the client finds them again after a restart.
//
// Layout: one section, "itemcount" and one key per item in list order ("记录0", "记录1", ...),
// each value "taskId|reserved|state|link|authPath|fileSize".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace tunehaul {

// Client states of a download item as they are stored.
enum class ClientTaskState : std::int32_t {
  kDownloading = 0,
  kPaused = 1,
  kComplete = 3,
  kWaiting = 5,
  kFailed = 6,
};

// The stored part of one download item.
struct StoredTask {
  std::int32_t taskId = 0;
  // Not used by the client (new items hold 0), but what was loaded is written back.
  std::int32_t reserved = 0;
  std::int32_t clientState = static_cast<std::int32_t>(ClientTaskState::kWaiting);
  platform::WString link;
  // The song's catalogue path, sent with the download authorization.
  platform::WString authPath;
  // The catalogue's file size in bytes, sent with the download authorization.
  std::int64_t fileSize = 0;

  bool operator==(const StoredTask&) const = default;
};

// "<data folder>/dat/dwcorelist.db"; nullopt when the data folder is not available.
std::optional<std::filesystem::path> TaskListFilePath();

// True when the text can be one field of a stored item (its link or catalogue path): it holds no
// line break (which would end the value), no '|' (which would shift every later field) and no NUL.
bool CanStoreTaskField(platform::WStringView text);

// The value stored for one item.
platform::WString FormatTaskRecord(const StoredTask& task);
// Reads one stored value; nullopt for an empty value or one with fewer than 4 fields. With 4 or
// 5 fields the authorization path stays empty and the size 0. Numbers that are not numbers read
// as 0, as the C library's atol would read them.
std::optional<StoredTask> ParseTaskRecord(platform::WStringView value);

// The items of the file in list order; empty when the file is missing. Damaged values are
// skipped. Items that were downloading come back waiting, so that the scheduler starts them
// again in list order; every other state comes back unchanged. Ids are not checked for
// duplicates. When the file cannot be read whole (downloads::ReadRecordFile), `damage` (when
// given) receives why, and the items that could be read are still returned.
std::vector<StoredTask> LoadTaskList(const std::filesystem::path& file,
                                     std::string* damage = nullptr);

// Rewrites the file from `tasks`: it starts over holding only the byte-order mark, gets
// "itemcount" and every item in list order, and is committed in one step at the end, so a failed
// save leaves the old file whole. False when it could not be written (an item whose link or path
// holds a line break cannot be stored and fails the save).
bool SaveTaskList(const std::filesystem::path& file, const std::vector<StoredTask>& tasks);

}  // namespace tunehaul
