// The catalogue search: one page of songs for a keyword, a language and a category, fetched on
// the search worker so the window never waits for the network, and handed to a notifier.
//
// After a request that fails (no connection, a status other than 200, an empty body) or a reply
// that is not JSON, the worker tells the notifier OnSearchFailed, clears the pending request and
// keeps running: the window keeps what it showed and says the search failed, and the next
// search or page change asks again. Nothing is retried behind the user's back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/web/song_record.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace tunehaul {

// Receives search results on the search worker's thread; the receiver queues them and handles
// them on its own thread (the main window posts its "searchMsg" message on OnSearchTotal).
class ISearchNotifier {
 public:
  virtual ~ISearchNotifier() = default;
  // One call per song of a reply, in reply order; the receiver owns the record.
  virtual void OnSearchItem(std::unique_ptr<SongRecord> song) = 0;
  // One call after the songs of a reply, with the total number of matches.
  virtual void OnSearchTotal(int total) = 0;
  // The request for the current query or page failed, or its reply could not be read.
  virtual void OnSearchFailed() = 0;
};

struct PageInfo {
  int total = 0;
  int page = 0;  // from 0
  int pageSize = 0;
};

// The songs and total of one search reply.
struct SearchReply {
  std::vector<std::unique_ptr<SongRecord>> songs;
  int total = 0;
};

// Reads a search reply body (UTF-8 JSON). Backslashes are doubled before parsing, so each one
// in a string stands for itself. nullopt when the body is not JSON; missing fields read as empty
// text, a missing or malformed count as 0.
std::optional<SearchReply> ParseSearchReply(std::string_view body);

// The update notice label text for a reply of "/index2.php?time=latest", or nullopt when the
// reply cannot be read.
std::optional<platform::WString> ParseUpdateNotice(std::string_view body);

// Fetches the update notice from `site`; nullopt when the request fails or the reply cannot be
// read.
std::optional<platform::WString> FetchUpdateNotice(platform::WStringView site);

class SearchService {
 public:
  static constexpr int kPageSize = 40;

  explicit SearchService(std::chrono::milliseconds passInterval = std::chrono::milliseconds(100));
  // Ends a request under way, then stops and joins the worker.
  ~SearchService();
  SearchService(const SearchService&) = delete;
  SearchService& operator=(const SearchService&) = delete;

  // The worker calls the notifier outside the service's lock, under a lock of its own; this
  // waits for a call under way, so a notifier removed (nullptr) is not called once this returns.
  // Not to be called from the notifier's own callbacks.
  void SetNotifier(ISearchNotifier* notifier);
  // The search site's base address ("http://host[:port]").
  void SetSite(platform::WStringView site);
  // Empty text means no filter.
  void SetFilters(platform::WStringView category, platform::WStringView language);
  // Starts the worker when needed and asks for page `page` (from 0; the window always starts at
  // 0) of `keyword`. A page past the end gets no songs and the true total.
  void StartSearch(platform::WStringView keyword, int page = 0);

  // Paging: the resulting page (from 0), or -1 with nothing changed while there are no
  // results; each asks for the page again even when it stays the same.
  int NextPage();
  int PrevPage();
  int LastPage();
  // -2 with nothing changed when `index` lies past the last page.
  int GotoPage(int index);

  bool HasResults() const;
  PageInfo GetPageInfo() const;
  // Why the last failed request failed, in words (UTF-8): set before OnSearchFailed is called;
  // empty after a reply was read.
  std::string LastFailure() const;
  // Passes the worker has finished (each one asks for at most one page): a caller that wants to
  // know the worker has looked at its state again waits for this to grow.
  std::uint64_t Passes() const { return passes_.load(); }

  // The URL of a page request, before escaping.
  static platform::WString BuildSearchUrl(platform::WStringView site, platform::WStringView keyword,
                                          int page, platform::WStringView language,
                                          platform::WStringView category);

 private:
  void WorkerLoop(const platform::ManualResetEvent& stop);
  int LastPageLocked() const;
  int SetPageLocked(int page);

  const std::chrono::milliseconds passInterval_;
  platform::SocketCancel cancel_;  // set by the destructor: ends the request under way

  mutable std::mutex lock_;  // guards every field below up to the worker
  // Held while the notifier is called and while it is replaced; never taken under lock_.
  std::mutex notifierLock_;
  ISearchNotifier* notifier_ = nullptr;  // guarded by notifierLock_
  platform::WString site_;
  bool pending_ = false;
  int total_ = 0;
  int page_ = 0;
  platform::WString category_;
  platform::WString language_;
  platform::WString keyword_;
  std::uint64_t generation_ = 0;  // changes with every new search and page request
  std::string lastFailure_;

  std::atomic<std::uint64_t> passes_{0};  // written by the worker only

  platform::OwnedThread worker_;  // declared last: stopped before the fields go
};

}  // namespace tunehaul

namespace tunehaul {

// The update notice runs once per process whatever its outcome: the first call marks it done
// before it asks, later calls return nullopt at once.
class UpdateNoticeOnce {
 public:
  std::optional<platform::WString> Run(platform::WStringView site);

 private:
  std::atomic<bool> done_{false};
};

}  // namespace tunehaul
