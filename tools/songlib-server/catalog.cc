/*
 * Builds the demo catalogue from a seed, so the same seed always gives the same songs. Each song's
 * fields come from separate draws over the word lists, its date from a day count walked back from
 * the latest update day, and its paths from its number, singer and name. The constructor also
 * fills lower-cased name and singer keys and two path indexes; all of them line up with songs_ by
 * position, and Search and the Find methods read them. AttachLinks fills file_url after
 * construction and rewrites songs in place, so pointers from Search and the Find methods stay
 * valid. Latest derives the newest day from the date texts.
 */
#include "tools/songlib-server/catalog.h"

#include <algorithm>
#include <cstdio>

#include "platform/cipherbox.h"
#include "platform/text.h"
#include "tools/songlib-server/catalog_words.h"
#include "tools/songlib-server/constants.h"
#include "tools/songlib-server/song_bytes.h"

namespace songlib {
namespace {

// The newest songs all carry this day; the rest spread over the half year before it.
constexpr int kLatestBatch = 24;
// Songs outside the latest batch land 1 to kDaysBack days before the latest day, because the
// constructor adds 1 to a draw below kDaysBack.
constexpr int kDaysBack = 180;
constexpr int kLatestYear = 2026, kLatestMonth = 12, kLatestDay = 1;

// The UTF-16 lower-cased form used by every index and search comparison, so lookups ignore letter
// case.
std::u16string Key(std::string_view utf8) {
  return platform::ToLower(platform::Utf8ToWide(utf8));
}

// A draw from the seed for one song and one purpose.
std::uint64_t Draw(std::uint64_t seed, int songId, std::uint64_t purpose) {
  // Each purpose number scatters the seed differently, so the name, singer, size and other draws
  // differ from one another yet repeat exactly for the same seed and song.
  return Mix64(Mix64(seed + purpose * 0x100000001B3ull) ^ static_cast<std::uint64_t>(songId));
}

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month runs from 1 to 12; February takes 29 days in leap years.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// "YYYY-MM-DD hh:mm:ss", `daysBack` days before the latest update day.
std::string DateText(int daysBack, int secondOfDay) {
  int year = kLatestYear, month = kLatestMonth, day = kLatestDay;
  // Steps back one day at a time. Reaching day 0 moves to the last day of the previous month, and
  // month 0 wraps to December of the year before. A daysBack of 0 leaves the latest day itself.
  for (int i = 0; i < daysBack; ++i) {
    if (--day == 0) {
      if (--month == 0) {
        month = 12;
        --year;
      }
      day = DaysInMonth(year, month);
    }
  }
  char text[80];  // room for any int the compiler cannot rule out
  // A secondOfDay of 45296 prints as 12:34:56.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day,
                secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
  return text;
}

std::uint64_t SizeOf(std::uint64_t draw, std::uint64_t scale) {
  // A tenth of the files are small (4 KB to 64 KB), most are mid-sized (64 KB to 1 MB), some
  // large (1 MB to 4 MB).
  const std::uint64_t kind = draw % 10;
  // The band comes from the draw's last decimal digit, while the offset within the band comes from
  // the bits above the low byte.
  const std::uint64_t r = draw >> 8;
  std::uint64_t size;
  // Kind 0 gives one file in ten, kinds 1 to 6 give six in ten, and kinds 7 to 9 give three in
  // ten.
  if (kind == 0) {
    size = 4096 + r % (60 * 1024);
  } else if (kind < 7) {
    size = 64 * 1024 + r % (960 * 1024);
  } else {
    size = 1024 * 1024 + r % (3 * 1024 * 1024);
  }
  return size * scale;
}

// Only ASCII capitals change. It is used for the file extension.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string EncodeUrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, so each byte of a multibyte UTF-8 character is escaped on its own: a blank
  // becomes %20 and a byte 0xE4 becomes %E4.
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

const std::vector<std::string>& Catalog::Languages() {
  static const std::vector<std::string> kAll = [] {
    std::vector<std::string> all;
    for (const auto& words : kLanguageWords) all.emplace_back(words.langType);
    return all;
  }();
  return kAll;
}

const std::vector<std::string>& Catalog::Categories() {
  static const std::vector<std::string> kAll(kCategories.begin(), kCategories.end());
  return kAll;
}

Catalog::Catalog(std::uint64_t seed, int songCount, std::uint64_t sizeScale) : seed_(seed) {
  // A negative count builds no songs.
  songs_.reserve(static_cast<std::size_t>(std::max(songCount, 0)));
  for (int id = 1; id <= songCount; ++id) {
    Song song;
    song.id = id;
    // Languages take turns so every filter value has songs; the rest is drawn from the seed.
    const LanguageWords& words =
        kLanguageWords[static_cast<std::size_t>(id) % kLanguageWords.size()];
    // Reduces a draw to an index below count, so a given purpose number always picks the same word
    // for the same seed and song.
    const auto pick = [&](std::uint64_t purpose, std::size_t count) {
      return static_cast<std::size_t>(Draw(seed, id, purpose) % count);
    };
    // The joiner is empty for some languages and a blank for others.
    song.name = std::string(words.heads[pick(1, words.heads.size())]) + std::string(words.joiner) +
                std::string(words.tails[pick(2, words.tails.size())]);
    song.singer = std::string(words.singers[pick(3, words.singers.size())]);
    song.langType = std::string(words.langType);
    song.songType = std::string(kCategories[pick(4, kCategories.size())]);
    song.fileType = std::string(kFileTypes[pick(5, kFileTypes.size())]);
    // A scale of 0 is treated as 1.
    song.fileSize = SizeOf(Draw(seed, id, 6), std::max<std::uint64_t>(sizeScale, 1));
    // Draws 0 to 3 out of 10 make about four songs in ten paid.
    song.paid = pick(7, 10) < 4;
    song.protectedLink = pick(10, 3) == 0;  // about a third, spread over every language
    const int daysBack =
        id > songCount - kLatestBatch ? 0 : 1 + static_cast<int>(pick(8, kDaysBack));
    song.updateDate = DateText(daysBack, static_cast<int>(pick(9, 86400)));

    char number[24];
    // Id 7 gives S0007. The number keeps every file name, and so every path, distinct.
    std::snprintf(number, sizeof number, "S%04d", id);
    const std::string fileName = std::string(number) + " " + song.singer + " - " + song.name + "." +
                                 LowerAscii(song.fileType);
    song.filePath = song.langType + "\\" + song.songType + "\\" + fileName;
    song.urlPath = std::string(kPathSongs) + std::string(words.folder) + "/" + fileName;

    // songs_.size() before the push is the index the new song will take, which keeps these four
    // containers aligned with songs_.
    nameKeys_.push_back(Key(song.name));
    singerKeys_.push_back(Key(song.singer));
    byUrlPath_.emplace(Key(song.urlPath), songs_.size());
    byFilePath_.emplace(Key(song.filePath), songs_.size());
    songs_.push_back(std::move(song));
  }
}

bool Catalog::AttachLinks(std::string_view downloadBase) {
  for (Song& song : songs_) {
    // Each link is the download base plus the percent-encoded server path.
    const std::string url = std::string(downloadBase) + EncodeUrlPath(song.urlPath);
    if (!song.protectedLink) {
      song.fileUrl = url;
      continue;
    }
    // cipherLen goes in as the buffer's capacity and is read back as the length of the cipher
    // text.
    std::string cipher(url.size() + platform::kCipherMaxGrowth, '\0');
    size_t cipherLen = cipher.size();
    if (!platform::symmetry_encrypt(reinterpret_cast<const unsigned char*>(url.data()), url.size(),
                                    std::string(kLinkKey).c_str(),
                                    reinterpret_cast<unsigned char*>(cipher.data()), &cipherLen)) {
      // Songs handled before a failure keep their new links; the remaining songs keep whatever
      // file_url they had.
      return false;
    }
    song.fileUrl =
        std::string(kProtectedScheme) +
        platform::Digest2String(reinterpret_cast<const unsigned char*>(cipher.data()), cipherLen) +
        std::string(kProtectedSuffix);
  }
  return true;
}

SearchPage Catalog::Search(const SearchQuery& query) const {
  // An empty filter text stays empty after Key, which turns that filter off.
  const std::u16string keyword = Key(query.keyword);
  const std::u16string language = Key(query.language);
  const std::u16string category = Key(query.category);
  std::vector<const Song*> matches;
  for (std::size_t i = 0; i < songs_.size(); ++i) {
    const Song& song = songs_[i];
    if (!language.empty() && Key(song.langType) != language) continue;
    if (!category.empty() && Key(song.songType) != category) continue;
    // The keyword matches as a substring of either the name key or the singer key.
    if (!keyword.empty() && nameKeys_[i].find(keyword) == std::u16string::npos &&
        singerKeys_[i].find(keyword) == std::u16string::npos) {
      continue;
    }
    matches.push_back(&song);
  }
  SearchPage page;
  // The total is counted before paging, so a page past the end has no songs but still reports the
  // full total.
  page.total = static_cast<int>(matches.size());
  // A pageSize of 0 becomes 1 and 500 becomes kMaxPageSize; a page below 1 counts as page 1. For
  // example, page 3 with 40 per page starts at match 80 and takes matches 80 to 119.
  const int pageSize = std::clamp(query.pageSize, 1, kMaxPageSize);
  const std::size_t first =
      static_cast<std::size_t>(std::max(query.page, 1) - 1) * static_cast<std::size_t>(pageSize);
  for (std::size_t i = first; i < matches.size() && i < first + static_cast<std::size_t>(pageSize);
       ++i) {
    page.songs.push_back(matches[i]);
  }
  return page;
}

const Song* Catalog::FindByUrlPath(std::string_view path) const {
  const auto it = byUrlPath_.find(Key(path));
  // The map holds an index into songs_.
  return it == byUrlPath_.end() ? nullptr : &songs_[it->second];
}

const Song* Catalog::FindByFilePath(std::string_view filePath) const {
  const auto it = byFilePath_.find(Key(filePath));
  return it == byFilePath_.end() ? nullptr : &songs_[it->second];
}

UpdateInfo Catalog::Latest() const {
  UpdateInfo info;
  // The fixed-width date text sorts in the same order as the times, so the largest string is the
  // newest stamp.
  for (const Song& song : songs_) info.addTime = std::max(info.addTime, song.updateDate);
  // The day is the text before the blank. With no songs, addTime and day stay empty and count
  // stays 0.
  const std::string day = info.addTime.substr(0, info.addTime.find(' '));
  for (const Song& song : songs_) {
    if (song.updateDate.compare(0, day.size(), day) == 0) ++info.count;
  }
  return info;
}

}  // namespace songlib
