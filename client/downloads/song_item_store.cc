#include "client/downloads/song_item_store.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "client/downloads/download_names.h"
#include "client/web/file_helpers.h"
#include "platform/profile.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
namespace names = downloads;

// Large enough for any stored value; longer values are refused when saving, so a read never
// cuts one.
constexpr size_t kValueBufferChars = 1u << 16;

WString ItemKey(size_t index) {
  return WString(names::kItemKeyPrefix) +
         platform::ToWideDecimal(static_cast<std::uint64_t>(index));
}

// The C library's _atoi64: leading blanks, an optional sign, the digits that follow; saturates
// at the 64-bit range.
std::int64_t ParseInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(value);
  return value == limit ? std::numeric_limits<std::int64_t>::min()
                        : -static_cast<std::int64_t>(value);
}

std::int32_t ParseInt32(std::string_view text) {
  return platform::WideAtol(platform::AnsiToWide(text));
}

std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t bar = text.find(static_cast<char>(names::kFieldSeparator), start);
    if (bar == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

bool IsStorableText(WStringView text) {
  static constexpr char16_t kUnstorable[] = {u'\r', u'\n', u'\0', names::kFieldSeparator};
  return text.find_first_of(WStringView(kUnstorable, std::size(kUnstorable))) == WStringView::npos;
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

}  // namespace

std::optional<std::filesystem::path> SongListFilePath() {
  WString dataFolder;
  if (!GetDataFolder(dataFolder)) return std::nullopt;
  return platform::ToPath(dataFolder + u"/" + names::kDatFolder + u"/" + names::kSongListFileName);
}

WString FormatSongRecord(const StoredSong& song) {
  const WString sep(1, names::kFieldSeparator);
  return platform::ToWideDecimal(song.taskId) + sep + song.name + sep + song.singer + sep +
         platform::ToWideDecimal(song.fileSize) + sep + song.fileType + sep + song.songType + sep +
         song.langType + sep + song.filePath;
}

bool CanStoreSong(const StoredSong& song) {
  for (WStringView text :
       {WStringView(song.name), WStringView(song.singer), WStringView(song.fileType),
        WStringView(song.songType), WStringView(song.langType), WStringView(song.filePath)}) {
    if (!IsStorableText(text)) return false;
  }
  // The path ends the value, and reads drop a value's trailing blanks.
  if (!song.filePath.empty() && IsBlank(song.filePath.back())) return false;
  return FormatSongRecord(song).size() < kValueBufferChars;
}

std::optional<StoredSong> ParseSongRecord(WStringView value) {
  if (value.empty()) return std::nullopt;
  const std::string narrow = platform::WideToAnsi(value);
  const std::vector<std::string_view> parts = SplitFields(narrow);
  if (parts.size() < 5) return std::nullopt;

  StoredSong song;
  song.taskId = ParseInt32(parts[0]);
  song.name = platform::AnsiToWide(parts[1]);
  song.singer = platform::AnsiToWide(parts[2]);
  song.fileSize = ParseInt64(parts[3]);
  song.fileType = platform::AnsiToWide(parts[4]);
  if (parts.size() >= 7) {
    song.songType = platform::AnsiToWide(parts[5]);
    song.langType = platform::AnsiToWide(parts[6]);
  }
  if (parts.size() >= 8) song.filePath = platform::AnsiToWide(parts[7]);
  return song;
}

std::vector<StoredSong> LoadSongList(const std::filesystem::path& file) {
  std::vector<StoredSong> songs;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return songs;

  const std::int32_t storedCount = platform::WideAtol(platform::GetPrivateProfileString(
      names::kSongListSection, names::kItemCountKey, u"0", kValueBufferChars, file));
  if (storedCount <= 0) return songs;
  // A damaged count is never trusted beyond the keys the section really holds, so a huge
  // number costs no more than the file itself.
  const size_t keyCount = platform::GetPrivateProfileKeyNames(names::kSongListSection, file).size();
  const size_t count = std::min(static_cast<size_t>(storedCount), keyCount);

  for (size_t i = 0; i < count; ++i) {
    const WString value = platform::GetPrivateProfileString(names::kSongListSection, ItemKey(i),
                                                            u"", kValueBufferChars, file);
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
    if (!CanStoreSong(song)) return false;
    values.push_back(FormatSongRecord(song));
  }

  // The "dat" folder is normally made when the settings load; make it here too when missing.
  std::error_code ec;
  if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), ec)) {
    CreateDirectoryChain(platform::FromPath(file.parent_path()));
  }

  // Nothing reaches the disk before the flush, which replaces the old file in one step.
  bool ok = platform::RecreatePrivateProfile(file);
  ok = ok && platform::WritePrivateProfileString(
                 names::kSongListSection, names::kItemCountKey,
                 platform::ToWideDecimal(static_cast<std::uint64_t>(values.size())), file);
  for (size_t i = 0; ok && i < values.size(); ++i) {
    ok = platform::WritePrivateProfileString(names::kSongListSection, ItemKey(i), values[i], file);
  }
  return platform::FlushPrivateProfile(file) && ok;
}

}  // namespace tunehaul
