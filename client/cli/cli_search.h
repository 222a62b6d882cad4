// Catalogue search for the command line: one page fetched through the client's search service
// and waited for, and the page's songs kept in the data folder so that a later "add" can name
// them by their number.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "client/web/song_record.h"
#include "platform/result.h"
#include "platform/text.h"

namespace tunehaul::cli {

struct SearchQuery {
  platform::WString keyword;
  platform::WString language;  // empty: every language
  platform::WString category;  // empty: every category
  int page = 1;                // from 1
};

struct SearchPage {
  std::vector<SongRecord> songs;
  int total = 0;  // matches of the whole search
  int page = 1;   // from 1
  int pages = 0;
};

// Asks `site` for the page and waits up to `timeout` for it. A failed request, a reply that
// cannot be read, or a page past the last one (when anything was found) is an error; a search
// that found nothing gives an empty page with total 0.
platform::Result<SearchPage> RunSearch(platform::WStringView site, const SearchQuery& query,
                                       std::chrono::milliseconds timeout);

// "<data folder>/dat/cli-search.json"; nullopt when the data folder is not available.
std::optional<std::filesystem::path> LastSearchFilePath();

// Keeps the page's songs (replacing the file in one step).
platform::Status SaveLastSearch(const std::filesystem::path& file, const SearchPage& page);
// The songs kept by the last search, in their order; an error when there was none or the file
// is damaged.
platform::Result<std::vector<SongRecord>> LoadLastSearch(const std::filesystem::path& file);

}  // namespace tunehaul::cli
