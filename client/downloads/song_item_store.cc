#include "client/downloads/song_item_store.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "client/downloads/download_names.h"
#include "client/downloads/record_file.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
namespace names = downloads;

bool IsStorableText(WStringView text) {
  static constexpr char16_t kUnstorable[] = {u'\r', u'\n', u'\0', names::kFieldSeparator};
  return text.find_first_of(WStringView(kUnstorable, std::size(kUnstorable))) == WStringView::npos;
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

}  // namespace

std::optional<std::filesystem::path> SongListFilePath() {
  return names::DatFilePath(names::kSongListFileName);
}

WString FormatSongRecord(const StoredSong& song) {
  const WString sep(1, names::kFieldSeparator);
  return platform::ToWideDecimal(song.taskId) + sep + song.name + sep + song.singer + sep +
         platform::ToWideDecimal(song.fileSize) + sep + song.fileType + sep + song.songType + sep +
         song.langType + sep + song.filePath;
}

namespace {

// CanStoreSong without the length of the value, which the caller has formatted.
bool CanStoreSongTexts(const StoredSong& song) {
  for (WStringView text :
       {WStringView(song.name), WStringView(song.singer), WStringView(song.fileType),
        WStringView(song.songType), WStringView(song.langType), WStringView(song.filePath)}) {
    if (!IsStorableText(text)) return false;
  }
  // The path ends the value, and reads drop a value's trailing blanks.
  return song.filePath.empty() || !IsBlank(song.filePath.back());
}

}  // namespace

bool CanStoreSong(const StoredSong& song) {
  return CanStoreSongTexts(song) && FormatSongRecord(song).size() < names::kRecordValueChars;
}

std::optional<StoredSong> ParseSongRecord(WStringView value) {
  if (value.empty()) return std::nullopt;
  // The fields of the value read as ANSI text (names::SplitFields on the wide text).
  const std::vector<WStringView> parts = names::SplitFields(value);
  if (parts.size() < 5) return std::nullopt;

  StoredSong song;
  song.taskId = names::ParseInt32(parts[0]);
  song.name = names::AnsiField(parts[1]);
  song.singer = names::AnsiField(parts[2]);
  song.fileSize = names::ParseInt64(parts[3]);
  song.fileType = names::AnsiField(parts[4]);
  if (parts.size() >= 7) {
    song.songType = names::AnsiField(parts[5]);
    song.langType = names::AnsiField(parts[6]);
  }
  if (parts.size() >= 8) song.filePath = names::AnsiField(parts[7]);
  return song;
}

std::vector<StoredSong> LoadSongList(const std::filesystem::path& file, std::string* damage) {
  std::vector<StoredSong> songs;
  names::RecordFileContent content = names::ReadRecordFile(file, names::kSongListSection);
  if (damage != nullptr) *damage = std::move(content.damage);
  for (const WString& value : content.values) {
    std::optional<StoredSong> song = ParseSongRecord(value);
    if (song) songs.push_back(std::move(*song));
  }
  return songs;
}

bool SaveSongList(const std::filesystem::path& file, const std::vector<StoredSong>& songs) {
  std::vector<WString> values;
  values.reserve(songs.size());
  for (const StoredSong& song : songs) {
    // A song that would not read back as written is refused with the whole list before the file
    // is touched, so the old file stays as it was.
    if (!CanStoreSongTexts(song)) return false;
    values.push_back(FormatSongRecord(song));
    if (values.back().size() >= names::kRecordValueChars) return false;
  }

  return names::WriteRecordValues(file, names::kSongListSection, std::move(values));
}

}  // namespace tunehaul
