// The song item store: the songs the user sent to the download list, with the id of the task that
// downloads each, kept in "dwitemlist.db" (a UTF-16LE profile file in the data folder's "dat"
// folder) so that the download list shows the same songs after a restart.
//
// Layout: one section, "itemcount" and one key per song in list order ("记录0", "记录1", ...),
// each value "taskId|name|singer|fileSize|fileType|songType|langType|filePath". The link, fee
// text and update date are not stored: a song's link comes back from the task list through its
// task id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace tunehaul {

// The stored part of one song of the download list, in the order of the stored value.
struct StoredSong {
  // The id of the service task that downloads the song; 0 while there is none.
  std::int32_t taskId = 0;
  platform::WString name;
  platform::WString singer;
  // The catalogue's file size in bytes.
  std::int64_t fileSize = 0;
  platform::WString fileType;
  platform::WString songType;
  platform::WString langType;
  // The song's path on the catalogue server.
  platform::WString filePath;

  bool operator==(const StoredSong&) const = default;
};

// "<data folder>/dat/dwitemlist.db"; nullopt when the data folder is not available.
std::optional<std::filesystem::path> SongListFilePath();

// The value stored for one song.
platform::WString FormatSongRecord(const StoredSong& song);
// True when FormatSongRecord's value reads back as the same song: no text holds a line break, a
// NUL or the field separator '|' (which would shift every later field), the file path does not
// end in a blank (reads drop trailing blanks), and the value fits the read buffer.
bool CanStoreSong(const StoredSong& song);
// Reads one stored value; nullopt for an empty value or one with fewer than 5 fields. With 5 or 6
// fields song type, language and file path stay empty; with 7 the file path stays empty; fields
// past the 8th are ignored. Numbers that are not numbers read as 0, as the C library's atol would
// read them (out-of-range numbers saturate).
std::optional<StoredSong> ParseSongRecord(platform::WStringView value);

// The songs of the file in list order; empty when the file is missing. Damaged values are
// skipped; the stored count is never trusted beyond the keys the file really holds. When the
// file cannot be read whole (downloads::ReadRecordFile), `damage` (when given) receives why, and
// the songs that could be read are still returned.
std::vector<StoredSong> LoadSongList(const std::filesystem::path& file,
                                     std::string* damage = nullptr);

// Rewrites the file from `songs`: it starts over holding only the byte-order mark, gets
// "itemcount" and every song in list order, and is committed in one step at the end, so a failed
// save leaves the old file whole. False when it could not be written, or when a song cannot be
// stored (CanStoreSong); such a list is refused before the file is touched.
bool SaveSongList(const std::filesystem::path& file, const std::vector<StoredSong>& songs);

}  // namespace tunehaul
