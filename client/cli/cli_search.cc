/*
 * Runs one catalogue search page through a SearchService and blocks until its worker has answered,
 * then keeps that page's songs as JSON in the data folder for later commands to read back.
 * RunSearch installs a PageCollector as the service's notifier. The service's callbacks fill the
 * collector under its mutex while the calling thread waits on its condition variable. The first
 * total or failure ends the wait. SaveLastSearch and LoadLastSearch write and read the same member
 * names, so a field added to ToJson also needs a matching read in LoadLastSearch.
 */
#include "client/cli/cli_search.h"

#include <json/value.h>
#include <json/writer.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "client/shell/settings_keys.h"
#include "client/web/file_helpers.h"
#include "client/web/json_reading.h"
#include "client/web/search_service.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace tunehaul::cli {

using platform::Error;
using platform::Utf8ToWide;
using platform::WideToUtf8;
using platform::WString;

namespace {

constexpr char kLastSearchFile[] = "cli-search.json";
// 4 << 20 is 4,194,304 bytes (4 MiB), the bound LoadLastSearch passes to ReadFileBounded for the
// kept page.
constexpr std::uint64_t kLastSearchMaxBytes = 4 << 20;

// Collects one reply of the search worker and lets the caller wait for it.
class PageCollector : public ISearchNotifier {
 public:
  // Copies the song out of the pointer it is handed, under the lock; songs pile up until Take
  // moves them out.
  void OnSearchItem(std::unique_ptr<SongRecord> song) override {
    std::lock_guard lock(mutex_);
    songs_.push_back(*song);
  }
  // The total ends a reply: done_ is set and the waiter woken, so songs reported after it are not
  // waited for.
  void OnSearchTotal(int total) override {
    std::lock_guard lock(mutex_);
    total_ = total;
    done_ = true;
    changed_.notify_all();
  }
  // A failure also sets done_, so Wait returns true and the caller has to ask Failed to tell the
  // two endings apart.
  void OnSearchFailed() override {
    std::lock_guard lock(mutex_);
    failed_ = true;
    done_ = true;
    changed_.notify_all();
  }

  // Clears what was collected before the next request.
  void Reset() {
    std::lock_guard lock(mutex_);
    songs_.clear();
    done_ = failed_ = false;
    total_ = 0;
  }
  // False when no answer came in time.
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before blocking, so an answer that came before Wait is not missed;
    // false only when the timeout passes with done_ still unset.
    return changed_.wait_for(lock, timeout, [this] { return done_; });
  }
  bool Failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  SearchPage Take(int page) {
    std::lock_guard lock(mutex_);
    SearchPage result;
    // Moves the songs out, so Take is meant to be called once per reply.
    result.songs = std::move(songs_);
    result.total = total_;
    result.page = page;
    // Ceiling division: with a page size of 20, a total of 41 gives (41 + 19) / 20 = 3 pages, and
    // a total of 0 gives 0.
    result.pages = (total_ + SearchService::kPageSize - 1) / SearchService::kPageSize;
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SongRecord> songs_;
  int total_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

platform::Status AwaitPage(PageCollector& collector, std::chrono::milliseconds timeout) {
  // The timeout is checked first; a failure is only looked at once an answer has come.
  if (!collector.Wait(timeout)) return Error{"the search site did not answer in time", 1};
  if (collector.Failed()) {
    return Error{
        "the search failed: the search site could not be reached or its reply could "
        "not be read",
        1};
  }
  return {};
}

Json::Value ToJson(const SongRecord& song) {
  Json::Value value(Json::objectValue);
  value["name"] = WideToUtf8(song.name);
  value["singer"] = WideToUtf8(song.singer);
  value["langType"] = WideToUtf8(song.langType);
  // Written as a decimal string; LoadLastSearch reads it back with MemberText and ParseDecimal,
  // and both sides have to agree.
  value["fileSize"] = std::to_string(song.fileSize);
  value["fileType"] = WideToUtf8(song.fileType);
  value["feeText"] = WideToUtf8(song.feeText);
  value["songType"] = WideToUtf8(song.songType);
  value["updateDate"] = WideToUtf8(song.updateDate);
  value["filePath"] = WideToUtf8(song.filePath);
  value["fileUrl"] = WideToUtf8(song.fileUrl);
  value["isFree"] = song.isFree;
  return value;
}

WString Text(const Json::Value& object, const char* key) {
  // A member that is missing or that MemberText does not return as text becomes an empty string.
  return Utf8ToWide(MemberText(object, key).value_or(""));
}

}  // namespace

platform::Result<SearchPage> RunSearch(platform::WStringView site, const SearchQuery& query,
                                       std::chrono::milliseconds timeout) {
  if (site.empty()) return Error{"no search site is set (SearchSite in the settings)", 1};
  // The collector is declared before the service, so the service is destroyed first and no
  // callback reaches a collector that is already gone.
  PageCollector collector;
  SearchService search;
  search.SetNotifier(&collector);
  search.SetSite(site);
  search.SetFilters(query.category, query.language);
  // The page asked for directly: one request, as the window's paging makes one per page.
  search.StartSearch(query.keyword, query.page - 1);
  if (auto waited = AwaitPage(collector, timeout); !waited) return waited.error();
  SearchPage page = collector.Take(query.page);
  // A page past the end has no songs but the true total; with no match at all there is no page
  // to be past.
  if (page.total > 0 && query.page > page.pages) {
    return Error{"page " + std::to_string(query.page) + " is past the last page (" +
                     std::to_string(page.pages) + ")",
                 1};
  }
  return page;
}

std::optional<std::filesystem::path> LastSearchFilePath() {
  WString dataFolder;
  if (!GetDataFolder(dataFolder)) return std::nullopt;
  // The data folder's path, then "/" and the dat folder name, then the file name.
  return platform::ToPath(dataFolder + u"/" + settings_keys::kDatFolder) / kLastSearchFile;
}

platform::Status SaveLastSearch(const std::filesystem::path& file, const SearchPage& page) {
  Json::Value root(Json::objectValue);
  root["page"] = page.page;
  root["total"] = page.total;
  Json::Value& songs = root["songs"] = Json::Value(Json::arrayValue);
  for (const auto& song : page.songs) songs.append(ToJson(song));
  Json::StreamWriterBuilder writer;
  writer["indentation"] = " ";
  writer["emitUTF8"] = true;
  std::error_code ec;
  // A failure here is ignored; if the folder is still missing, WriteFileAtomically's status
  // reports it.
  std::filesystem::create_directories(file.parent_path(), ec);
  return platform::WriteFileAtomically(file, Json::writeString(writer, root));
}

platform::Result<std::vector<SongRecord>> LoadLastSearch(const std::filesystem::path& file) {
  std::error_code ec;
  // A status error is taken as no file, which gives the "run search first" message.
  if (!std::filesystem::exists(file, ec)) {
    return Error{"there is no search to pick songs from; run 'tunehaul-cli search' first", 1};
  }
  auto text = platform::ReadFileBounded(file, kLastSearchMaxBytes);
  if (!text) return text.error();
  const auto root = ParseJson(*text);
  // A file that does not parse, or whose root has no "songs" array, counts as damaged.
  const Json::Value* songs = root ? MemberArray(*root, "songs") : nullptr;
  if (songs == nullptr) {
    return Error{file.string() + " is damaged; run 'tunehaul-cli search' again", 1};
  }
  std::vector<SongRecord> result;
  for (const auto& value : *songs) {
    // Non-object entries are skipped, so the songs after one move up a place in the result.
    if (!value.isObject()) continue;
    SongRecord song;
    song.name = Text(value, "name");
    song.singer = Text(value, "singer");
    song.langType = Text(value, "langType");
    // A missing fileSize reads as "0", and text that does not parse as a decimal also gives 0.
    song.fileSize = platform::ParseDecimal<std::int64_t>(
                        MemberText(value, "fileSize").value_or("0"), platform::kAtolSyntax)
                        .value_or(0);
    song.fileType = Text(value, "fileType");
    song.feeText = Text(value, "feeText");
    song.songType = Text(value, "songType");
    song.updateDate = Text(value, "updateDate");
    song.filePath = Text(value, "filePath");
    song.fileUrl = Text(value, "fileUrl");
    const Json::Value* isFree = value.isMember("isFree") ? &value["isFree"] : nullptr;
    // A record that does not say it is free is taken as paid, so the paid-content rule applies.
    song.isFree = isFree != nullptr && isFree->isBool() && isFree->asBool();
    result.push_back(std::move(song));
  }
  return result;
}

}  // namespace tunehaul::cli
