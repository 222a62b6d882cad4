// The demo catalogue: a few hundred songs with Chinese, English, Japanese and Korean names across
// the languages and categories of the client's filters, generated from a seed, and the search
// over it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace songlib {

// One song. Every text is UTF-8 and free of double quotes and control characters, so it can stand
// in a reply as it is.
struct Song {
  int id = 0;
  std::string name;
  std::string singer;
  std::string langType;    // "国语", "英语", ...
  std::string songType;    // category: "流行", "摇滚", ...
  std::string fileType;    // "MKV", "MPG", ...
  std::string updateDate;  // "2026-11-02 20:15:00"
  std::uint64_t fileSize = 0;
  bool paid = false;
  bool protectedLink = false;
  std::string filePath;  // catalogue path, Windows style with single backslashes
  std::string urlPath;   // path of the file on the server, decoded ("/songs/English/S0001 ….mkv")
  std::string fileUrl;   // the link the catalogue lists: plain or protected (AttachLinks)
};

struct SearchQuery {
  std::string keyword;   // matched against name and singer, ignoring letter case; empty = all
  std::string language;  // exact lang_type, ignoring letter case; empty = all
  std::string category;  // exact song_type, ignoring letter case; empty = all
  int page = 1;          // counted from 1
  int pageSize = 40;
};

struct SearchPage {
  std::vector<const Song*> songs;
  int total = 0;  // matches over all pages
};

struct UpdateInfo {
  std::string addTime;  // time stamp of the latest update
  int count = 0;        // songs added on that day
};

class Catalog {
 public:
  // `sizeScale` multiplies every file size (1 gives a few KB to a few MB).
  Catalog(std::uint64_t seed, int songCount, std::uint64_t sizeScale);

  // Builds every song's file_url against the download host (for example
  // "http://127.0.0.1:8034"). Protected songs get "zipfetch://" + the upper-case hex of the
  // enciphered URL + ":lumadi". False when enciphering fails.
  [[nodiscard]] bool AttachLinks(std::string_view downloadBase);

  SearchPage Search(const SearchQuery& query) const;
  // Looks a song up by its decoded server path or by its catalogue path, ignoring letter case.
  const Song* FindByUrlPath(std::string_view path) const;
  const Song* FindByFilePath(std::string_view filePath) const;
  UpdateInfo Latest() const;

  const std::vector<Song>& songs() const { return songs_; }
  std::uint64_t seed() const { return seed_; }

  static const std::vector<std::string>& Languages();
  static const std::vector<std::string>& Categories();

 private:
  std::uint64_t seed_;
  std::vector<Song> songs_;
  std::vector<std::u16string> nameKeys_;    // lower-cased name, per song
  std::vector<std::u16string> singerKeys_;  // lower-cased singer, per song
  std::map<std::u16string, std::size_t> byUrlPath_;
  std::map<std::u16string, std::size_t> byFilePath_;
};

// Percent-encodes every byte of a path except ASCII letters, digits, "-._~" and "/".
std::string EncodeUrlPath(std::string_view path);

}  // namespace songlib
