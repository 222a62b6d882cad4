/*
 * Tests the client's account code against a scripted HTTP server. The first tests cover the reply
 * parsers and request-body builders. The rest drive AccountService through login, logout,
 * background re-checks, reports, speed polls, download checks and notice polls, and finally the
 * paid-content rule. FakeServers answers every target from a map that the test fills with Set, so
 * one server stands for both the web and the download server. Because the account does its work on
 * its own thread, tests wait with WaitFor on its state or on request counts instead of sleeping.
 * The order of the recorded requests tells which background pass sent which request.
 */
#include "client/web/account_service.h"
#include "client/web/paid_content.h"

#include <gtest/gtest.h>

#include "tests/client/web/recorders.h"

#include <atomic>
#include <map>
#include <mutex>

#include "tests/client/web/scripted_server.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using testsupport::WaitFor;

// Each reply starts from the same UserInfo, so a field still holding its "old" value shows the
// reply left it alone. "203" and "202" set the level and an optional expiry given after '|' or a
// space, and "201|55" sets points instead. A bare "400" fails and changes nothing. "400 " with
// trailing text, an empty reply and an unknown code like "20" all succeed as a free member.
TEST(LoginReplyTest, ReplyTable) {
  struct Case {
    std::u16string reply;
    bool ok;
    std::u16string level, expiry, points;
  };
  const Case cases[] = {
      {u"203", true, u"钻石会员", u"", u"old points"},
      {u"203|2030-01-31", true, u"钻石会员", u"2030-01-31", u"old points"},
      {u"202 2029-12-01", true, u"黄金会员", u"2029-12-01", u"old points"},
      {u"201|55", true, u"扣点会员", u"old date", u"55"},
      {u"400", false, u"before", u"old date", u"old points"},
      {u"400 ", true, u"免费会员", u"old date", u"old points"},
      {u"400\r\n", true, u"免费会员", u"old date", u"old points"},
      {u"", true, u"免费会员", u"old date", u"old points"},
      {u"20", true, u"免费会员", u"old date", u"old points"},
  };
  for (const Case& c : cases) {
    // Brace order is name, points, expiry date, level name, matching the "old" values the table
    // expects back.
    UserInfo info{u"name", u"old points", u"old date", u"before"};
    EXPECT_EQ(ApplyLoginReply(c.reply, info), c.ok) << platform::WideToUtf8(c.reply);
    EXPECT_EQ(info.levelName, c.level) << platform::WideToUtf8(c.reply);
    EXPECT_EQ(info.expiryDate, c.expiry) << platform::WideToUtf8(c.reply);
    EXPECT_EQ(info.points, c.points) << platform::WideToUtf8(c.reply);
  }
}

TEST(DownloadCheckBodyTest, AmpersandAndChineseAreEscapedEqualsIsKept) {
  // Only '&' and the non-ASCII characters are escaped. The backslash, '=', '+' and a lone '%' pass
  // through unchanged, so a stray '%' is not doubled.
  EXPECT_EQ(BuildCheckBody("alice", "pw", u"1234", u"新歌\\a&b=c+d%.mkv"),
            "uid=alice&pwd=pw&size=1234&downfile=%E6%96%B0%E6%AD%8C\\a%26b=c+d%.mkv");
}

TEST(DownloadReportTest, BodyDoublesBackslashes) {
  // An empty list still yields the wrapper "{[]}". Otherwise the text is wrapped in "{[" and "]}",
  // turned into UTF-8, and each backslash is doubled.
  EXPECT_EQ(BuildDownloadReport(u""), "{[]}");
  EXPECT_EQ(BuildDownloadReport(u"{\"file\":\"a\\歌.mkv\",\"speed\":\"10\"}"),
            "{[{\"file\":\"a\\\\\xe6\xad\x8c.mkv\",\"speed\":\"10\"}]}");
}

TEST(NoticeReplyTest, RequiredAndOptionalMembers) {
  // urladdr and time are required. time may be a string or a number, an empty string reads as 0,
  // and urltype is 0 when absent.
  auto n = ParseNoticeReply(R"({"urladdr":"http://x/n.html","time":"17"})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->urlAddr, u"http://x/n.html");
  EXPECT_EQ(n->time, 17);
  EXPECT_EQ(n->urlType, 0);
  n = ParseNoticeReply(R"({"urladdr":"u","time":"","urltype":"3"})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->time, 0);
  EXPECT_EQ(n->urlType, 3);
  n = ParseNoticeReply(R"({"urladdr":"u","time":42})");  // a number reads as its value
  ASSERT_TRUE(n);
  EXPECT_EQ(n->time, 42);
  // A missing time, an empty or non-string urladdr, a top-level array and non-JSON text each give
  // no notice.
  EXPECT_FALSE(ParseNoticeReply(R"({"urladdr":"u"})"));
  EXPECT_FALSE(ParseNoticeReply(R"({"urladdr":"","time":"1"})"));
  EXPECT_FALSE(ParseNoticeReply(R"({"urladdr":{},"time":"1"})"));
  EXPECT_FALSE(ParseNoticeReply(R"(["urladdr","time"])"));
  EXPECT_FALSE(ParseNoticeReply("<html>not json</html>"));
}

// The web server and the download server in one scripted server; replies set by the test.
class FakeServers {
 public:
  // Answer becomes the server's reply callback. It reads replies_ under mutex_, the same lock Set
  // takes, so a test may change replies while requests are being served.
  FakeServers() : server_([this](const RecordedRequest& r) { return Answer(r); }) {}

  void Set(const std::string& target, std::string reply) {
    std::lock_guard lock(mutex_);
    replies_[target] = std::move(reply);
  }
  // rfind(prefix, 0) == 0 is a starts-with test, so Count("/") counts every recorded request.
  std::size_t Count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.Target().rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::vector<RecordedRequest> Requests(const std::string& prefix) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server_.Requests()) {
      if (r.Target().rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }
  std::u16string Base() const { return server_.WideBaseUrl(); }
  // While true, login checks wait inside Answer, so a test can act while a login is under way.
  std::atomic<bool> holdLogin{false};

 private:
  ScriptedReply Answer(const RecordedRequest& r) {
    std::string target = r.Target();
    // Report targets carry a query string, so all of them share the one reply stored under the
    // bare path.
    if (target.rfind("/userstat.php", 0) == 0) target = "/userstat.php";
    // Held at most 10 s, so a failing test still ends.
    for (int i = 0; i < 5000 && target == "/services/checkuser/" && holdLogin; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lock(mutex_);
    auto it = replies_.find(target);
    // A target with no scripted reply gets an empty 404.
    if (it == replies_.end()) return ScriptedReply{ScriptedServer::Reply(404, "")};
    // The stored string is sent as the whole raw reply, which lets a test script bytes that are
    // not HTTP at all.
    return ScriptedReply{it->second, false};
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  // Declared last, so it is built after, and destroyed before, the mutex and map that its callback
  // uses.
  ScriptedServer server_;
};

// A 1 ms pass makes cadences counted in passes run quickly: per the tests below, reports every 50,
// speed polls every 100, re-checks every 300. Notice passes are slowed to 500 ms so notice polls
// stay rare unless a test shortens them.
AccountServiceConfig FastConfig(const FakeServers& servers) {
  AccountServiceConfig config;
  config.webServer = servers.Base();
  config.downloadServer = servers.Base();
  config.passInterval = std::chrono::milliseconds(1);
  config.noticePassInterval = std::chrono::milliseconds(500);
  return config;
}

TEST(AccountServiceTest, LoginStatesAndTheRequestItSends) {
  FakeServers servers;
  servers.Set("/services/checkuser/",
              ScriptedServer::Reply(200, "203|2030-01-31", "Set-Cookie: sid=1; path=/\r\n"));
  AccountService account(FastConfig(servers));
  EXPECT_EQ(account.State(), LoggedOut);
  EXPECT_FALSE(account.IsPaidMember());

  account.Login("alice", "s3cret");
  ASSERT_TRUE(WaitFor([&] { return account.State() == LoggedIn; }));
  UserInfo info = account.GetUserInfo();
  EXPECT_EQ(info.userName, u"alice");
  EXPECT_EQ(info.levelName, u"钻石会员");
  EXPECT_EQ(info.expiryDate, u"2030-01-31");
  EXPECT_TRUE(account.IsPaidMember());

  const auto login = servers.Requests("/services/checkuser/").at(0);
  EXPECT_EQ(login.requestLine, "POST /services/checkuser/ HTTP/1.1");
  EXPECT_EQ(login.body, "uid=alice&pwd=s3cret");
  const std::string base = platform::WideToUtf8(servers.Base());
  // The headers are matched as one contiguous block, so their order and exact spelling matter, not
  // just their presence.
  EXPECT_NE(login.head.find("Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                            "Accept: application/json, text/javascript, */*; q=0.01\r\n"
                            "X-Requested-With: XMLHttpRequest\r\n"
                            "Referer: " +
                            base +
                            "/services/help/\r\n"
                            "Accept-Language: zh-CN\r\nDNT: 1\r\nConnection: Keep-Alive\r\n"
                            "cache-control: no-cache\r\nHost: 127.0.0.1\r\n"),
            std::string::npos)
      << login.head;

  // A wrong password fails the login and keeps what was known.
  servers.Set("/services/checkuser/", ScriptedServer::Reply(200, "400"));
  // Logout takes effect at once, with no wait: the state and the level are checked straight after
  // it.
  account.Logout();
  EXPECT_EQ(account.State(), LoggedOut);
  EXPECT_TRUE(account.GetUserInfo().levelName.empty());
  EXPECT_FALSE(account.IsPaidMember());
  account.Login("bob", "wrong");
  ASSERT_TRUE(WaitFor([&] { return account.State() == LoginFailed; }));
  // The old cookie still goes with the new login.
  const auto second = servers.Requests("/services/checkuser/").back();
  EXPECT_EQ(second.body, "uid=bob&pwd=wrong");
  // The whole Set-Cookie value, its path attribute included, comes back as the Cookie header.
  EXPECT_EQ(second.Header("Cookie"), "sid=1; path=/");

  // A server that cannot be reached fails the login as well.
  servers.Set("/services/checkuser/", ScriptedServer::Reply(500, "203"));
  account.Login("bob", "right");
  // A 500 fails the login even though its body is a valid "203".
  ASSERT_TRUE(WaitFor([&] { return account.State() == LoginFailed; }));
}

TEST(AccountServiceTest, LogoutDuringTheCheckIsNotUndoneByItsAnswer) {
  FakeServers servers;
  servers.Set("/services/checkuser/", ScriptedServer::Reply(200, "202|2030-01-01"));
  AccountService account(FastConfig(servers));
  // The check's answer is held back until after Logout, so it arrives for a login that was already
  // cancelled.
  servers.holdLogin = true;
  account.Login("alice", "pw");
  ASSERT_TRUE(WaitFor([&] { return servers.Count("/services/checkuser/") == 1; }));
  account.Logout();
  // The account thread's next speed poll comes after it has handled the check's answer.
  const std::size_t polls = servers.Count("/speed.php");
  servers.holdLogin = false;
  ASSERT_TRUE(WaitFor([&] { return servers.Count("/speed.php") > polls; }));
  EXPECT_EQ(account.State(), LoggedOut);
  EXPECT_TRUE(account.GetUserInfo().levelName.empty());
}

// The server holds the check for up to 10 s, so ending the account within 2 s shows that shutdown
// does not wait for the answer.
TEST(AccountServiceTest, ShutdownEndsALoginCheckUnderWay) {
  FakeServers servers;
  servers.Set("/services/checkuser/", ScriptedServer::Reply(200, "203"));
  auto account = std::make_unique<AccountService>(FastConfig(servers));
  servers.holdLogin = true;
  account->Login("alice", "pw");
  ASSERT_TRUE(WaitFor([&] { return servers.Count("/services/checkuser/") == 1; }));
  const auto start = std::chrono::steady_clock::now();
  account.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Lets the still-held request end at once instead of waiting out the full 10 s while servers is
  // destroyed.
  servers.holdLogin = false;
}

TEST(AccountServiceTest, RecheckReportAndSpeedPollCadence) {
  FakeServers servers;
  servers.Set("/services/checkuser/", ScriptedServer::Reply(200, "201|80"));
  servers.Set("/userstat.php", ScriptedServer::Reply(200, ""));
  servers.Set("/speed.php", ScriptedServer::Reply(200, "2048"));
  AccountService account(FastConfig(servers));
  // Set before Login, so the first report already carries this list.
  account.SetActiveDownloads(u"{\"file\":\"歌\\a.mkv\",\"speed\":\"5\"}");
  account.Login("张三", "pw");
  // A second check means the first re-check has been sent. The requests recorded before it are
  // counted below.
  ASSERT_TRUE(WaitFor([&] { return servers.Count("/services/checkuser/") >= 2; }));
  // The account thread makes its requests one after the other, so their order tells the passes:
  // before the re-check of pass 300 come the reports of passes 50 to 250 and the speed polls of
  // passes 100 and 200.
  std::size_t reports = 0, polls = 0, checks = 0;
  for (const auto& r : servers.Requests("/")) {
    const std::string target = r.Target();
    // The login itself makes checks 1, so the loop stops at the re-check.
    if (target == "/services/checkuser/" && ++checks == 2) break;
    reports += target.rfind("/userstat.php", 0) == 0 ? 1 : 0;
    polls += target == "/speed.php" ? 1 : 0;
  }
  EXPECT_EQ(reports, 5u);
  EXPECT_EQ(polls, 2u);
  EXPECT_EQ(account.State(), LoggedIn);
  EXPECT_EQ(account.MaxDownloadSpeed(), 2048);

  const auto report = servers.Requests("/userstat.php").at(0);
  // The non-ASCII user name goes into the query unescaped, unlike the percent-escaped form bodies.
  EXPECT_EQ(report.requestLine, "POST /userstat.php?user=\xe5\xbc\xa0\xe4\xb8\x89 HTTP/1.1");
  EXPECT_EQ(report.body, "{[{\"file\":\"\xe6\xad\x8c\\\\a.mkv\",\"speed\":\"5\"}]}");
  EXPECT_EQ(report.Header("Content-Type"), "text/xml; charset=UTF-8");
  EXPECT_EQ(report.Header("Cookie"), "");

  // Neither 0 nor a negative number resets a received speed; a failing re-check keeps the login.
  servers.Set("/speed.php", ScriptedServer::Reply(200, "0"));
  servers.Set("/services/checkuser/", ScriptedServer::Reply(503, ""));
  const std::size_t pollsSoFar = servers.Count("/speed.php");
  // Two polls for each reply value make sure each bad value was served at least once after the
  // switch.
  ASSERT_TRUE(WaitFor([&] { return servers.Count("/speed.php") >= pollsSoFar + 2; }));
  servers.Set("/speed.php", ScriptedServer::Reply(200, " -5"));
  ASSERT_TRUE(WaitFor([&] { return servers.Count("/speed.php") >= pollsSoFar + 4; }));
  ASSERT_TRUE(WaitFor([&] { return servers.Count("/services/checkuser/") >= 3; }));
  EXPECT_EQ(account.MaxDownloadSpeed(), 2048);
  EXPECT_EQ(account.State(), LoggedIn);
  // The points from "201|80" survive the failed re-check.
  EXPECT_EQ(account.GetUserInfo().points, u"80");
}

TEST(AccountServiceTest, DownloadCheck) {
  FakeServers servers;
  servers.Set("/services/checkuser/", ScriptedServer::Reply(200, "202|2030-01-01"));
  servers.Set("/services/checkfile/", ScriptedServer::Reply(200, "0"));
  AccountService account(FastConfig(servers));
  // Logged out, the check is refused before any request is sent.
  EXPECT_FALSE(account.CheckDownload(u"songs\\a.mkv", u"10"));
  EXPECT_EQ(servers.Count("/services/checkfile/"), 0u);

  account.Login("alice", "pw");
  ASSERT_TRUE(WaitFor([&] { return account.State() == LoggedIn; }));
  // An empty file name is also refused without a request.
  EXPECT_FALSE(account.CheckDownload(u"", u"10"));
  EXPECT_EQ(servers.Count("/services/checkfile/"), 0u);
  // The size string is sent as given, even past 32 bits.
  EXPECT_TRUE(account.CheckDownload(u"歌&1=2.mkv", u"123456789012"));
  const auto check = servers.Requests("/services/checkfile/").at(0);
  EXPECT_EQ(check.body, "uid=alice&pwd=pw&size=123456789012&downfile=%E6%AD%8C%261=2.mkv");
  EXPECT_EQ(check.requestLine, "POST /services/checkfile/ HTTP/1.1");

  // Only an exact "0" grants. A trailing CRLF, any other code, an empty body and "00" all refuse.
  for (const char* refusal : {"0\r\n", "1", "2", "", "00"}) {
    servers.Set("/services/checkfile/", ScriptedServer::Reply(200, refusal));
    EXPECT_FALSE(account.CheckDownload(u"a.mkv", u"1")) << refusal;
  }
  // A 500 with body "0" is also false. CheckDownload gives only yes or no, while AuthorizeDownload
  // below tells a refusal from a server that could not be reached.
  servers.Set("/services/checkfile/", ScriptedServer::Reply(500, "0"));
  EXPECT_FALSE(account.CheckDownload(u"a.mkv", u"1"));
}

// Only a reply refuses a download; a server that is down or fails itself (5xx) refused nothing,
// and the scheduler asks again. Every answer but a grant says why.
TEST(AccountServiceTest, DownloadCheckTellsARefusalFromAServerThatCouldNotBeReached) {
  FakeServers servers;
  servers.Set("/services/checkuser/", ScriptedServer::Reply(200, "202|2030-01-01"));
  AccountService account(FastConfig(servers));
  const DownloadCheck before = account.AuthorizeDownload(u"a.mkv", u"1");
  EXPECT_EQ(before.verdict, DownloadVerdict::kRefused);
  EXPECT_EQ(before.reason, "not logged in");
  account.Login("alice", "pw");
  ASSERT_TRUE(WaitFor([&] { return account.State() == LoggedIn; }));

  struct Case {
    std::string reply;
    DownloadVerdict verdict;
    std::string reasonHolds;
  };
  // reasonHolds only has to be a substring of the reason, and the empty string matches any reason,
  // so a grant's reason goes unchecked. The "0\r\n" reply is quoted in the reason with its line
  // end shown as two spaces. A 403 counts as a refusal, while 5xx and non-HTTP replies count as
  // unreachable.
  const Case cases[] = {
      {ScriptedServer::Reply(200, "0"), DownloadVerdict::kGranted, ""},
      {ScriptedServer::Reply(200, "1"), DownloadVerdict::kRefused, "file check failed"},
      {ScriptedServer::Reply(200, "2"), DownloadVerdict::kRefused, "user check failed"},
      {ScriptedServer::Reply(200, "0\r\n"), DownloadVerdict::kRefused, "(reply \"0  \")"},
      {ScriptedServer::Reply(403, "0"), DownloadVerdict::kRefused, "HTTP 403"},
      {ScriptedServer::Reply(503, "0"), DownloadVerdict::kUnreachable, "HTTP 503"},
      {ScriptedServer::Reply(500, ""), DownloadVerdict::kUnreachable, "HTTP 500"},
      {"not http at all\r\n\r\n", DownloadVerdict::kUnreachable, "not HTTP"},
  };
  for (const Case& c : cases) {
    servers.Set("/services/checkfile/", c.reply);
    const DownloadCheck check = account.AuthorizeDownload(u"a.mkv", u"1");
    EXPECT_EQ(check.verdict, c.verdict) << c.reply;
    EXPECT_NE(check.reason.find(c.reasonHolds), std::string::npos)
        << c.reply << ": " << check.reason;
  }
}

// A login that got no answer says so; only the server's "400" means a wrong name or password.
// Downloads refused for want of a login carry the login's problem.
TEST(AccountServiceTest, LoginProblemTellsAWrongPasswordFromNoAnswer) {
  FakeServers servers;
  AccountService account(FastConfig(servers));
  servers.Set("/services/checkuser/", ScriptedServer::Reply(200, "400"));
  account.Login("alice", "wrong");
  ASSERT_TRUE(WaitFor([&] { return account.State() == LoginFailed; }));
  // Only the server's "400" reply is read as kRefused.
  EXPECT_EQ(account.LastLoginProblem(), LoginProblem::kRefused);

  servers.Set("/services/checkuser/", ScriptedServer::Reply(503, ""));
  account.Login("alice", "pw");
  ASSERT_TRUE(WaitFor([&] { return account.State() == LoginFailed; }));
  EXPECT_EQ(account.LastLoginProblem(), LoginProblem::kUnreachable);
  EXPECT_NE(account.LastLoginProblemText().find("HTTP 503"), std::string::npos)
      << account.LastLoginProblemText();
  // With the login failed, the download is refused without asking the server, and the reason names
  // the failed login.
  const DownloadCheck check = account.AuthorizeDownload(u"a.mkv", u"1");
  EXPECT_EQ(check.verdict, DownloadVerdict::kRefused);
  EXPECT_NE(check.reason.find("the login failed"), std::string::npos) << check.reason;

  // Nothing listens on the web server's port: the connection's own failure is the reason.
  AccountServiceConfig closed = FastConfig(servers);
  {
    // The listener closes when the block ends, leaving a port with nothing listening, so the
    // login's connect is refused.
    platform::TcpListener listener;
    ASSERT_TRUE(listener.Listen());
    closed.webServer = u"http://127.0.0.1:" + platform::ToWideDecimal(listener.Port());
  }
  AccountService nowhere(closed);
  nowhere.Login("alice", "pw");
  ASSERT_TRUE(WaitFor([&] { return nowhere.State() == LoginFailed; }));
  EXPECT_EQ(nowhere.LastLoginProblem(), LoginProblem::kUnreachable);
  EXPECT_NE(nowhere.LastLoginProblemText().find("Connection refused"), std::string::npos)
      << nowhere.LastLoginProblemText();
}

TEST(AccountServiceTest, NoticePollPostsOnlyANewNotice) {
  FakeServers servers;
  servers.Set("/index9.php",
              ScriptedServer::Reply(200, R"({"urladdr":"http://n/1.html","time":"7"})"));
  webtest::RecordingNoticeSink sink;
  AccountServiceConfig config = FastConfig(servers);
  config.noticePassInterval = std::chrono::milliseconds(1);
  config.noticeSink = &sink;
  // Atomic because the account thread reads it through storedNoticeTime while the test changes it.
  std::atomic<int> stored{7};
  config.storedNoticeTime = [&stored] { return stored.load(); };
  AccountService account(config);
  // The first poll comes after 50 passes, the next ones every 300.
  ASSERT_TRUE(WaitFor([&] { return servers.Count("/index9.php") >= 2; }));
  EXPECT_EQ(sink.Count(), 0u);  // the stored time matches: nothing to show
  // An older stored time makes the same notice count as new, so it is posted to the sink.
  stored = 6;
  ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 1; }));
  // Held while reading notices, since the account thread may still post to the sink.
  std::lock_guard lock(sink.mutex_);
  EXPECT_EQ(sink.notices[0].urlAddr, u"http://n/1.html");
  EXPECT_EQ(sink.notices[0].time, 7);
  EXPECT_EQ(sink.notices[0].urlType, 0);
}

// A paid song needs a logged-in paying member; a free song is open whatever the account.
TEST(PaidContent, FollowsLoginAndMembership) {
  using V = PaidContentVerdict;
  // Any state other than LoggedIn gives kNeedsLogin for a paid song, even with paidMember set, as
  // the pending and failed rows show. Only under LoggedIn does membership decide between kAllowed
  // and kNeedsUpgrade.
  struct Case {
    bool isFree;
    LoginState state;
    bool paidMember;
    V expected;
  };
  const Case cases[] = {
      {true, LoggedOut, false, V::kAllowed},      {true, LoginFailed, false, V::kAllowed},
      {false, LoggedOut, false, V::kNeedsLogin},  {false, LoginPending, true, V::kNeedsLogin},
      {false, LoginFailed, true, V::kNeedsLogin}, {false, LoggedIn, false, V::kNeedsUpgrade},
      {false, LoggedIn, true, V::kAllowed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckPaidContent(c.isFree, c.state, c.paidMember), c.expected)
        << c.isFree << " " << c.state << " " << c.paidMember;
  }
  EXPECT_EQ(PaidContentMessage(V::kNeedsLogin), u"收费内容，请登录后下载。");
  EXPECT_EQ(PaidContentMessage(V::kNeedsUpgrade), u"收费内容，请升级为付费用户后下载。");
  // An allowed download has no message, which is how callers can tell that no box is to be shown.
  EXPECT_TRUE(PaidContentMessage(V::kAllowed).empty());
}

}  // namespace
}  // namespace tunehaul
