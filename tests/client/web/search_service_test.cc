/*
 * Tests the search client against fixed text and scripted servers: ParseSearchReply and
 * ParseUpdateNotice on literal bodies, UpdateNoticeOnce against a ScriptedServer, and
 * SearchService's paging, failure reports and shutdown against CatalogueServer. CatalogueServer's
 * handler reads the page number from each request and answers by the mode the test sets. Results
 * arrive on the service's worker thread through RecordingSearchNotifier, so each check waits with
 * WaitFor for a count of totals or failures to change before asserting. WaitForPasses lets the
 * worker loop turn idle a few times, to show it sends nothing unasked.
 */
#include "client/web/search_service.h"

#include <gtest/gtest.h>

#include "tests/client/web/recorders.h"

#include <mutex>

#include "tests/client/web/scripted_server.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using testsupport::WaitFor;

// Four array elements give three songs: the string element is skipped, while the empty object
// still yields a song with empty fields. A filesize given as text reads past 32 bits, and
// update_date is cut at the blank after the date. Only the exact text "no" marks a song as paid.
// The path keeps each backslash with the character after it, "\n" included.
TEST(SearchReplyTest, SongsAndTotal) {
  // Values as the server writes them: strings, a Windows path with single backslashes.
  const std::string body =
      R"({"result":[{"name":"月亮代表我的心","singer":"邓丽君","filesize":"123456789012",)"
      R"("filetype":"mkv","file_url":"http://f/a.mkv","song_type":"经典","lang_type":"国语",)"
      R"("update_date":"2024-05-01 10:20:30","filepath":"songs\new\月亮.mkv","free":"no"},)"
      R"({"name":"B","free":"No","update_date":" 2024-05-02"},)"
      R"("not an object",{}],"result_num":{"num_all":"41"}})";
  auto reply = ParseSearchReply(body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->total, 41);
  ASSERT_EQ(reply->songs.size(), 3u);
  const SongRecord& a = *reply->songs[0];
  EXPECT_EQ(a.name, u"月亮代表我的心");
  EXPECT_EQ(a.singer, u"邓丽君");
  EXPECT_EQ(a.fileSize, 123456789012);
  EXPECT_EQ(a.fileType, u"mkv");
  EXPECT_EQ(a.fileUrl, u"http://f/a.mkv");
  EXPECT_EQ(a.songType, u"经典");
  EXPECT_EQ(a.langType, u"国语");
  EXPECT_EQ(a.updateDate, u"2024-05-01");
  EXPECT_EQ(a.filePath, u"songs\\new\\月亮.mkv");
  EXPECT_FALSE(a.isFree);
  EXPECT_EQ(a.feeText, u"收费");
  // id and downloadMark are not in the reply, so they stay 0.
  EXPECT_EQ(a.id, 0);
  EXPECT_EQ(a.downloadMark, 0);
  const SongRecord& b = *reply->songs[1];
  EXPECT_TRUE(b.isFree);  // "No" is not "no"
  EXPECT_EQ(b.feeText, u"免费");
  EXPECT_EQ(b.updateDate, u" 2024-05-02");  // a leading blank does not cut
  EXPECT_EQ(reply->songs[2]->name, u"");
}

TEST(SearchReplyTest, OddRepliesReadSafely) {
  struct Case {
    const char* body;
    bool parses;
    int total;
    std::size_t songs;
    std::int64_t firstSize;
  };
  // Each row gives whether the text parses, then the expected total, song count and first file
  // size. A number, or text with leading digits, gives the size ("12abc" gives 12). Null, wrong
  // types, a negative total, or result given as an object give zeros. A total past the int range
  // clamps to 2147483647, and a top-level array parses with nothing in it.
  const Case cases[] = {
      {"not json at all", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {R"({"result":[{"filesize":123}],"result_num":{"num_all":41}})", true, 41, 1, 123},
      {R"({"result":[{"filesize":"12abc"}]})", true, 0, 1, 12},
      {R"({"result":[{"filesize":null,"name":7}],"result_num":{}})", true, 0, 1, 0},
      {R"({"result":{"name":"x"},"result_num":"41"})", true, 0, 0, 0},
      {R"({"result_num":{"num_all":"-40"}})", true, 0, 0, 0},
      {R"({"result_num":{"num_all":"99999999999"}})", true, 2147483647, 0, 0},
      {R"([1,2,3])", true, 0, 0, 0},
      // Text after the document is not read: a comment, a second document, anything.
      {R"({"result":[{"filesize":"5"}],"result_num":{"num_all":"1"}})"
       "\n<!-- served in 0.01 s -->\n",
       true, 1, 1, 5},
      {R"({"result":[{"filesize":"5"}],"result_num":{"num_all":"1"}}{"result":[],"result_num":{"num_all":"9"}})",
       true, 1, 1, 5},
      {R"({"result":[]} trailing)", true, 0, 0, 0},
      // Other text before the document, or no whole first document, is refused.
      {R"(<!-- cached -->{"result":[]})", false, 0, 0, 0},
      {R"(x{"result":[]})", false, 0, 0, 0},
      {R"({"result":[{"filesize":"5"}] <!-- served -->)", false, 0, 0, 0},
      {R"({"result":[{"filesize":"5"}],"result_num":{"num_all":"1"})", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto reply = ParseSearchReply(c.body);
    ASSERT_EQ(reply.has_value(), c.parses) << c.body;
    if (!reply) continue;
    EXPECT_EQ(reply->total, c.total) << c.body;
    ASSERT_EQ(reply->songs.size(), c.songs) << c.body;
    if (c.songs > 0) {
      EXPECT_EQ(reply->songs[0]->fileSize, c.firstSize) << c.body;
    }
  }
  // Deep nesting is refused, not a crash.
  EXPECT_FALSE(ParseSearchReply(std::string(100000, '[')));
}

TEST(UpdateNoticeTest, LabelTextAndOncePerProcess) {
  // The label takes only the date part of add_time and the num text as given. Without add_time
  // there is no label.
  EXPECT_EQ(ParseUpdateNotice(R"({"result":{"add_time":"2024-05-01 10:00:00","num":"12"}})"),
            u"最近更新：2024-05-01 | 本次更新：12 条");
  EXPECT_EQ(ParseUpdateNotice(R"({"result":{"add_time":"2024-05-01","num":"3"}})"),
            u"最近更新：2024-05-01 | 本次更新：3 条");
  EXPECT_FALSE(ParseUpdateNotice(R"({"result":{"num":"3"}})"));
  EXPECT_FALSE(ParseUpdateNotice("oops"));

  ScriptedServer server([](const RecordedRequest&) {
    return ScriptedReply{
        ScriptedServer::Reply(200, R"({"result":{"add_time":"2024-06-01 1:00","num":"8"}})")};
  });
  // UpdateNoticeOnce gives the label on its first Run only. The second Run sends no request at
  // all, as the request count of 1 shows.
  UpdateNoticeOnce once;
  EXPECT_EQ(once.Run(server.WideBaseUrl()), u"最近更新：2024-06-01 | 本次更新：8 条");
  EXPECT_FALSE(once.Run(server.WideBaseUrl()));
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].Target(), "/index2.php?time=latest");
}

// Replies with one song named after the page asked for, 41 matches in all; the reply mode is set
// by the test.
class CatalogueServer {
 public:
  // The handler cuts the page number from the target between "&p=" and the next "&":
  // "...&p=2&l=..." gives "2". mode is read on each request, so a test can switch replies between
  // searches. server_ is declared after mode, so mode exists before the server's threads start and
  // outlives them.
  CatalogueServer()
      : server_([this](const RecordedRequest& r) {
          const std::string target = r.Target();
          const std::size_t p = target.find("&p=");
          const std::string page = target.substr(p + 3, target.find('&', p + 1) - p - 3);
          const int m = mode.load();
          if (m == 1) return ScriptedReply{ScriptedServer::Reply(500, "")};
          if (m == 2) return ScriptedReply{ScriptedServer::Reply(200, "<html>busy</html>")};
          return ScriptedReply{ScriptedServer::Reply(
              200,
              R"({"result":[{"name":"page )" + page + R"("}],"result_num":{"num_all":"41"}})")};
        }) {}
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
  std::size_t Count() const { return server_.RequestCount(); }
  std::u16string Base() const { return server_.WideBaseUrl(); }
  std::atomic<int> mode{0};  // 0 songs, 1 status 500, 2 not JSON

 private:
  ScriptedServer server_;
};

// Lets `n` more passes of the search worker run.
void WaitForPasses(const SearchService& search, std::uint64_t n) {
  // Passes counts the worker's loop turns. Waiting for n beyond the present count proves the
  // worker ran while the test checks that nothing more was sent.
  const std::uint64_t until = search.Passes() + n;
  ASSERT_TRUE(WaitFor([&] { return search.Passes() >= until; }));
}

TEST(SearchServiceTest, PagingBeforeAnyResultChangesNothing) {
  SearchService search(std::chrono::milliseconds(1));
  // With no search yet, each paging call returns -1.
  EXPECT_EQ(search.NextPage(), -1);
  EXPECT_EQ(search.PrevPage(), -1);
  EXPECT_EQ(search.LastPage(), -1);
  EXPECT_EQ(search.GotoPage(0), -1);
  EXPECT_FALSE(search.HasResults());
}

TEST(SearchServiceTest, SearchPagesAndTotals) {
  CatalogueServer catalogue;
  webtest::RecordingSearchNotifier notifier;
  SearchService search(std::chrono::milliseconds(1));
  search.SetNotifier(&notifier);
  search.SetSite(catalogue.Base());
  search.SetFilters(u"流行", u"国语");
  search.StartSearch(u"a b歌");
  ASSERT_TRUE(WaitFor([&] { return notifier.Totals() == 1; }));
  // The query is percent-encoded as UTF-8 (歌 is E6 AD 8C, the blank %20). The first filter goes to
  // s and the second to l. The page in the URL counts from 1, while PageInfo counts from 0.
  EXPECT_EQ(catalogue.Requests().at(0).Target(),
            "/index.php?q=a%20b%E6%AD%8C&f=1&n=40&p=1&l=%E5%9B%BD%E8%AF%AD&s=%E6%B5%81%E8%A1%8C");
  EXPECT_TRUE(search.HasResults());
  PageInfo info = search.GetPageInfo();
  EXPECT_EQ(info.total, 41);
  EXPECT_EQ(info.page, 0);
  EXPECT_EQ(info.pageSize, 40);

  EXPECT_EQ(search.NextPage(), 1);  // 41 matches: pages 0 and 1
  ASSERT_TRUE(WaitFor([&] { return notifier.Totals() == 2; }));
  EXPECT_EQ(search.NextPage(), 1);  // on the last page: asked again
  ASSERT_TRUE(WaitFor([&] { return notifier.Totals() == 3; }));
  // -2 marks a page out of range, unlike the -1 given before any result. Five requests are counted
  // below, one for each call that returned a page, so neither -2 call added one.
  EXPECT_EQ(search.GotoPage(2), -2);  // past the end: nothing sent
  EXPECT_EQ(search.GotoPage(-1), -2);
  EXPECT_EQ(search.PrevPage(), 0);
  ASSERT_TRUE(WaitFor([&] { return notifier.Totals() == 4; }));
  EXPECT_EQ(search.LastPage(), 1);
  ASSERT_TRUE(WaitFor([&] { return notifier.Totals() == 5; }));
  WaitForPasses(search, 3);  // a worker with nothing asked of it asks for nothing
  const auto requests = catalogue.Requests();
  ASSERT_EQ(requests.size(), 5u);
  // The expected p values follow the first search, NextPage twice, PrevPage and LastPage, each
  // page number plus one.
  const char* pages[] = {"p=1", "p=2", "p=2", "p=1", "p=2"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NE(requests[i].Target().find(std::string("&") + pages[i] + "&"), std::string::npos)
        << requests[i].Target();
  }
  EXPECT_EQ(notifier.Names(),
            (std::vector<std::u16string>{u"page 1", u"page 2", u"page 2", u"page 1", u"page 2"}));
}

TEST(SearchServiceTest, FailedSearchIsReportedAndTheNextSearchAsksAgain) {
  CatalogueServer catalogue;
  webtest::RecordingSearchNotifier notifier;
  SearchService search(std::chrono::milliseconds(1));
  search.SetNotifier(&notifier);
  search.SetSite(catalogue.Base());
  catalogue.mode = 1;
  // Status 500 counts as a failure: OnSearchFailed is called and no total is given.
  search.StartSearch(u"x");
  ASSERT_TRUE(WaitFor([&] { return notifier.Failures() == 1; }));
  EXPECT_NE(search.LastFailure().find("HTTP 500"), std::string::npos) << search.LastFailure();
  WaitForPasses(search, 3);
  EXPECT_EQ(catalogue.Count(), 1u);  // not hammered behind the user's back
  EXPECT_EQ(notifier.Totals(), 0u);

  catalogue.mode = 0;
  // A new StartSearch asks again after a failure and clears LastFailure.
  search.StartSearch(u"x");
  ASSERT_TRUE(WaitFor([&] { return notifier.Totals() == 1; }));
  EXPECT_EQ(search.GetPageInfo().total, 41);
  EXPECT_EQ(search.LastFailure(), "");

  // A reply that is not JSON: reported, and the total stays as it was.
  catalogue.mode = 2;
  // NextPage still returns 1 because the total of 41 from the last good reply is kept.
  EXPECT_EQ(search.NextPage(), 1);
  ASSERT_TRUE(WaitFor([&] { return notifier.Failures() == 2; }));
  EXPECT_EQ(search.GetPageInfo().total, 41);
  EXPECT_EQ(notifier.Totals(), 1u);
  EXPECT_NE(search.LastFailure().find("not JSON"), std::string::npos) << search.LastFailure();

  // No server at all: the connection's own reason.
  search.SetSite(u"http://127.0.0.1:9");
  // With nothing answering there, the failure text carries the connection's error, which names the
  // host tried.
  search.StartSearch(u"x");
  ASSERT_TRUE(WaitFor([&] { return notifier.Failures() == 3; }));
  EXPECT_NE(search.LastFailure().find("127.0.0.1"), std::string::npos) << search.LastFailure();
}

TEST(SearchServiceTest, ShutdownDoesNotWaitForASlowServer) {
  // The scripted reply waits 30 s, yet destroying the service must take under 2 s, so
  // SearchService's destructor does not wait for the reply. server is declared first and destroyed
  // last, and its Sleep ends within about 5 ms of stop_.
  ScriptedServer server([](const RecordedRequest&) {
    ScriptedReply reply{ScriptedServer::Reply(200, "{}")};
    reply.delayMs = 30000;
    return reply;
  });
  webtest::RecordingSearchNotifier notifier;
  auto search = std::make_unique<SearchService>(std::chrono::milliseconds(1));
  search->SetNotifier(&notifier);
  search->SetSite(server.WideBaseUrl());
  search->StartSearch(u"slow");
  // Waits until the request has reached the server, so the reset happens while the fetch is still
  // waiting for its reply.
  ASSERT_TRUE(WaitFor([&] { return server.RequestCount() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  search.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tunehaul
