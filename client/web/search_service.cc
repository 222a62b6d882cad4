/*
 * Reads the search site's JSON replies into song records and a match total, fetches the one-off
 * update notice, and runs SearchService, whose worker thread polls shared request state.
 * StartSearch and the paging methods set that state under lock_, mark a request pending and bump
 * generation_. Each worker pass snapshots the state, then fetches and parses without the lock, and
 * keeps the result only if generation_ has not moved. Current replies go to the notifier under
 * notifierLock_, taken after lock_ is released.
 */
#include "client/web/search_service.h"

#include <algorithm>
#include <limits>

#include "client/web/http_client.h"
#include "client/web/json_reading.h"
#include "client/web/url.h"
#include "client/web/web_texts.h"

namespace tunehaul {

using platform::WString;
using platform::WStringView;

namespace {

// The reply as the parser sees it: decoded from UTF-8 with every backslash doubled, so JSON
// escapes are not interpreted and a Windows-style path keeps its single backslashes.
std::optional<Json::Value> ParseReplyText(std::string_view body) {
  WString text;
  for (char16_t c : platform::Utf8ToWide(body)) {
    text.push_back(c);
    if (c == u'\\') text.push_back(c);
  }
  return ParseJson(platform::WideToAnsi(text));
}

// A missing member, or a null, array or object one, gives empty text instead of failing the song.
WString Text(const Json::Value& object, const char* key) {
  return platform::AnsiToWide(MemberText(object, key).value_or(std::string()));
}

// Leading blanks, an optional sign and the decimal digits after it; anything else gives 0.
// Values beyond the 64-bit range saturate.
std::int64_t ParseInt64(const std::string& text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return platform::ParseDecimal<std::int64_t>(
             text,
             {.leadingBlanks = platform::DecimalSyntax::Blanks::kSpaceAndTab,
              .plus = true,
              .minus = true,
              .prefix = true,
              .saturate = true},
             -kMax, kMax)
      .value_or(0);
}

}  // namespace

std::optional<SearchReply> ParseSearchReply(std::string_view body) {
  const auto root = ParseReplyText(body);
  if (!root) return std::nullopt;
  SearchReply reply;
  if (const Json::Value* songs = MemberArray(*root, web::kJsonResult)) {
    for (const Json::Value& item : *songs) {
      if (!item.isObject()) continue;
      auto song = std::make_unique<SongRecord>();
      song->name = Text(item, web::kJsonName);
      song->singer = Text(item, web::kJsonSinger);
      song->langType = Text(item, web::kJsonLangType);
      song->fileSize = ParseInt64(MemberText(item, web::kJsonFileSize).value_or(""));
      song->fileType = Text(item, web::kJsonFileType);
      // Only the exact not-free text marks a song paid: a missing member or any other value leaves
      // it free, since nullopt never equals a string.
      const bool paid = MemberText(item, web::kJsonFree) == std::string(web::kJsonNotFree);
      song->isFree = !paid;
      song->feeText = paid ? web::kPaidText : web::kFreeText;
      song->songType = Text(item, web::kJsonSongType);
      song->updateDate = CutAtFirstBlank(Text(item, web::kJsonUpdateDate));
      song->filePath = Text(item, web::kJsonFilePath);
      song->fileUrl = Text(item, web::kJsonFileUrl);
      reply.songs.push_back(std::move(song));
    }
  }
  // Without the count object the total stays 0, which the service treats as no results, so paging
  // returns -1.
  if (const Json::Value* count = MemberObject(*root, web::kJsonResultNum)) {
    const auto numAll = MemberText(*count, web::kJsonNumAll);
    // A negative count would make no sense of the pages: it reads as no matches.
    if (numAll) reply.total = std::max(0, platform::WideAtol(platform::AnsiToWide(*numAll)));
  }
  return reply;
}

std::optional<WString> ParseUpdateNotice(std::string_view body) {
  const auto root = ParseReplyText(body);
  if (!root) return std::nullopt;
  const Json::Value* result = MemberObject(*root, web::kJsonResult);
  if (result == nullptr) return std::nullopt;
  const auto addTime = MemberText(*result, web::kJsonAddTime);
  const auto num = MemberText(*result, web::kJsonNum);
  // Both members are required; either one missing gives no notice rather than a half-filled label.
  if (!addTime || !num) return std::nullopt;
  return WString(web::kUpdateInfoPrefix) + CutAtFirstBlank(platform::AnsiToWide(*addTime)) +
         web::kUpdateInfoMiddle + platform::AnsiToWide(*num) + web::kUpdateInfoSuffix;
}

std::optional<WString> FetchUpdateNotice(WStringView site) {
  const WString url = EscapeQueryUrl(WString(site) + web::kUpdateNoticePath, false);
  RequestOptions options;
  options.timeoutMs = web::kSearchTimeoutMs;
  CHttpClient client;
  // A status other than 200 or an empty body counts as no notice, the same as a failed request.
  if (!client.Fetch(url, &options) || client.Status() != 200 || client.Body().empty()) {
    return std::nullopt;
  }
  return ParseUpdateNotice(client.Body());
}

std::optional<WString> UpdateNoticeOnce::Run(WStringView site) {
  // exchange marks it done before fetching, so later or concurrent callers get nullopt even when
  // this first fetch fails.
  if (done_.exchange(true)) return std::nullopt;
  return FetchUpdateNotice(site);
}

SearchService::SearchService(std::chrono::milliseconds passInterval)
    : passInterval_(passInterval) {}

SearchService::~SearchService() {
  cancel_.Cancel();
  worker_.Stop();
}

void SearchService::SetNotifier(ISearchNotifier* notifier) {
  // Waits for a call of the old notifier under way: once this returns, it is not called again.
  std::lock_guard calling(notifierLock_);
  notifier_ = notifier;
}

void SearchService::SetSite(WStringView site) {
  std::lock_guard lock(lock_);
  site_ = WString(site);
}

void SearchService::SetFilters(WStringView category, WStringView language) {
  std::lock_guard lock(lock_);
  category_ = WString(category);
  language_ = WString(language);
}

void SearchService::StartSearch(WStringView keyword, int page) {
  std::lock_guard lock(lock_);
  if (!worker_.Running()) {
    worker_.Start([this](const platform::ManualResetEvent& stop) { WorkerLoop(stop); });
  }
  keyword_ = WString(keyword);
  pending_ = true;
  // A negative page becomes 0; total_ resets to 0, so paging returns -1 until this search's reply
  // sets a total.
  page_ = std::max(page, 0);
  total_ = 0;
  ++generation_;
}

int SearchService::LastPageLocked() const {
  // Ceiling division in 64 bits, so a total_ near the int limit cannot overflow: 81 matches give
  // (81 + 39) / 40 = 3 pages, last index 2; 80 matches give 2 pages, last index 1. Callers ensure
  // total_ is above 0.
  const std::int64_t pages = (static_cast<std::int64_t>(total_) + kPageSize - 1) / kPageSize;
  return static_cast<int>(pages - 1);
}

int SearchService::SetPageLocked(int page) {
  // Bumping generation_ makes a reply still in flight stale, and pending_ makes the next pass
  // fetch this page even when page_ did not change.
  page_ = page;
  pending_ = true;
  ++generation_;
  return page_;
}

int SearchService::NextPage() {
  std::lock_guard lock(lock_);
  if (total_ == 0) return -1;
  return SetPageLocked(page_ < LastPageLocked() ? page_ + 1 : page_);
}

int SearchService::PrevPage() {
  std::lock_guard lock(lock_);
  if (total_ == 0) return -1;
  return SetPageLocked(page_ > 0 ? page_ - 1 : page_);
}

int SearchService::LastPage() {
  std::lock_guard lock(lock_);
  if (total_ == 0) return -1;
  return SetPageLocked(LastPageLocked());
}

int SearchService::GotoPage(int index) {
  std::lock_guard lock(lock_);
  if (total_ == 0) return -1;
  // With 81 matches the last index is 2, so 3 or -1 give -2 and leave the page as it was.
  if (index > LastPageLocked() || index < 0) return -2;
  return SetPageLocked(index);
}

bool SearchService::HasResults() const {
  std::lock_guard lock(lock_);
  return total_ > 0;
}

std::string SearchService::LastFailure() const {
  std::lock_guard lock(lock_);
  return lastFailure_;
}

PageInfo SearchService::GetPageInfo() const {
  std::lock_guard lock(lock_);
  return PageInfo{total_, page_, kPageSize};
}

WString SearchService::BuildSearchUrl(WStringView site, WStringView keyword, int page,
                                      WStringView language, WStringView category) {
  // page counts from 0 but p carries page + 1, so the first page is sent as p=1; keyword and
  // filters go in unescaped and are escaped at fetch time.
  return WString(site) + web::kSearchPath + u"q=" + WString(keyword) + u"&f=1&n=" +
         platform::ToWideDecimal(kPageSize) + u"&p=" + platform::ToWideDecimal(page + 1) + u"&l=" +
         WString(language) + u"&s=" + WString(category);
}

void SearchService::WorkerLoop(const platform::ManualResetEvent& stop) {
  while (!stop.IsSet()) {
    bool pending = false;
    WString url;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(lock_);
      pending = pending_;
      generation = generation_;
      if (pending) url = BuildSearchUrl(site_, keyword_, page_, language_, category_);
    }
    if (pending) {
      RequestOptions options;
      options.timeoutMs = web::kSearchTimeoutMs;
      CHttpClient client;
      // cancel_ lets the destructor break off this fetch instead of waiting for the timeout.
      client.SetCancel(&cancel_);
      std::optional<SearchReply> reply;
      std::string failure;
      if (!client.Fetch(EscapeQueryUrl(url, false), &options)) {
        failure = client.FailureText();
      } else if (client.Status() != 200) {
        failure = "the search site answered HTTP " + std::to_string(client.Status());
      } else if (client.Body().empty()) {
        failure = "the search site sent an empty reply";
      } else {
        reply = ParseSearchReply(client.Body());
        if (!reply) failure = "the search site's reply is not a song list (not JSON)";
      }
      bool current = false;
      {
        std::lock_guard lock(lock_);
        // A new search or page asked for meanwhile makes this reply stale: drop it and let the
        // next pass ask for the new one.
        if (generation == generation_) {
          pending_ = false;
          // A failed request leaves total_ as it was, so the earlier results stay pageable; a read
          // reply clears lastFailure_ because failure stays empty.
          if (reply) total_ = reply->total;
          lastFailure_ = failure;
          current = true;
        }
      }
      // notifierLock_ is taken only for a current reply and only after lock_ is released, keeping
      // the lock order the header requires; a stale reply reaches no one and its songs are freed
      // with it.
      std::unique_lock calling(notifierLock_, std::defer_lock);
      if (current) calling.lock();
      ISearchNotifier* notifier = current ? notifier_ : nullptr;
      if (notifier != nullptr) {
        if (reply) {
          // Ownership of each song moves to the receiver; OnSearchTotal comes after the songs, so
          // the receiver knows the page is complete.
          for (auto& song : reply->songs) notifier->OnSearchItem(std::move(song));
          notifier->OnSearchTotal(reply->total);
        } else {
          notifier->OnSearchFailed();
        }
      }
    }
    // Counted for every pass, idle or not, so a waiter learns that the worker has read its state
    // again.
    ++passes_;
    // A request set meanwhile is picked up on the pass after this wait on stop.
    stop.Wait(passInterval_);
  }
}

}  // namespace tunehaul
