// The reference server's exchanges, as the client makes them: login and download checks, the
// catalogue search, the update notice, the notice and speed polls, the download report, usage
// events and the help and register pages. Each test starts the real executable.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "tests/tools/songlib-server/server_process.h"
#include "tests/tools/songlib-server/test_helpers.h"
#include "tools/songlib-server/catalog.h"
#include "tools/songlib-server/constants.h"

namespace songlibtest {
namespace {

constexpr char kForm[] = "application/x-www-form-urlencoded; charset=UTF-8";

// Each test gets a fresh server with the default catalogue, so state such as used points or
// registered users never carries over from one test to the next.
class ExchangesTest : public ::testing::Test {
 protected:
  // An assertion failing in SetUp ends the test before its body runs, so no test talks to a server
  // that did not come up.
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << "the server did not start";
    // Targets go out exactly as written, raw UTF-8 included, as the client sends them.
    web_.set_url_encode(false);
    // With encoding off, httplib sends paths and queries byte for byte, so the tests must escape
    // what the client would escape themselves.
    download_.set_url_encode(false);
  }

  // A POST with the client's form content type; the body is sent as it stands.
  httplib::Result Post(const std::string& path, const std::string& body) {
    // Callers build the form themselves: the login and file checks send their values unescaped or
    // pre-escaped, exactly as the client does.
    return web_.Post(path.c_str(), body, kForm);
  }
  // Returns the body even when the status differs from `expectStatus`, so a test keeps checking
  // after a non-fatal failure; an empty string stands for no reply.
  std::string Get(const std::string& path, int expectStatus = 200) {
    auto result = web_.Get(path.c_str());
    if (!result) {
      ADD_FAILURE() << "no reply for " << path;
      return {};
    }
    EXPECT_EQ(result->status, expectStatus) << path;
    return result->body;
  }
  // Yields the reply body, or "(failed)" on no reply or a non-200 status; no expected reply is
  // ever "(failed)", so a transport failure shows up as a mismatch.
  std::string Login(const std::string& user, const std::string& password) {
    // User and password are joined in unescaped, which is how the raw UTF-8 user name in the login
    // cases reaches the server.
    auto result = Post("/services/checkuser/", "uid=" + user + "&pwd=" + password);
    return result && result->status == 200 ? result->body : "(failed)";
  }
  // `form` is used as given; callers escape the downfile part with EscapeDownfile, or by hand as
  // in the unknown-file case.
  std::string CheckFile(const std::string& form) {
    auto result = Post("/services/checkfile/", form);
    return result && result->status == 200 ? result->body : "(failed)";
  }
  // On a parse failure this returns a null value, so later indexing yields null members and the
  // size checks fail instead of crashing.
  Json::Value SearchJson(const std::string& query) {
    const std::string body = Get("/index.php?" + query);
    std::optional<Json::Value> json = ParseLikeClient(body);
    if (!json) {
      ADD_FAILURE() << "not JSON: " << body.substr(0, 200);
      return {};
    }
    return *json;
  }

  // Declared before the two clients because members are built in declaration order, and the
  // clients take their bases from the running server.
  ServerProcess server_;
  httplib::Client web_{server_.webBase()};
  httplib::Client download_{server_.downloadBase()};
  // The same catalogue the server generates with its default seed, to find songs by trait.
  songlib::Catalog catalog_{songlib::kDefaultSeed, songlib::kDefaultSongCount, 1};
};

// Replies: 203 and 202 carry an expiry date after '|', 201 carries the points left (5 for a fresh
// server), 200 is a free member, and 400 refuses.
TEST_F(ExchangesTest, LoginReplyNamesEachLevelAndRefusesWrongPasswords) {
  struct Case {
    const char* user;
    const char* password;
    const char* reply;
  };
  const Case cases[] = {
      {"diamond", "diamond123", "203|2030-12-31"},
      {"gold", "gold123", "202|2029-06-30"},
      {"points", "points123", "201|5"},
      {"free", "free123", "200"},
      {"歌迷", "gemi2026", "203|2028-01-01"},  // raw UTF-8 user name, as the client sends it
      {"gold", "wrong", "400"},
      {"gold", "", "400"},
      {"nobody", "gold123", "400"},
  };
  // Every case runs against the same server; logins alone change no state that a later case reads.
  for (const Case& c : cases) EXPECT_EQ(Login(c.user, c.password), c.reply) << c.user;
}

// The first successful login creates a session and returns it as SONGLIBSESSID=...; a refused
// login must not set any cookie.
TEST_F(ExchangesTest, SessionCookieIsSetOnceAndReadBackWithItsAttributes) {
  auto first = Post("/services/checkuser/", "uid=gold&pwd=gold123");
  ASSERT_TRUE(first);
  const std::string cookie = first->get_header_value("Set-Cookie");
  // rfind with a start position of 0 only matches at the very beginning, so this is a prefix test.
  ASSERT_EQ(cookie.rfind("SONGLIBSESSID=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("; path=/"), std::string::npos);
  EXPECT_FALSE(Post("/services/checkuser/", "uid=gold&pwd=bad")->has_header("Set-Cookie"));

  // The client sends the whole stored value back, attributes included, with no blank after the
  // colon and a Host without port.
  const std::string body = "uid=gold&pwd=gold123";
  // Built by hand because httplib would format the Cookie header and add a port to Host itself;
  // here the stored Set-Cookie value goes back whole, with no space after "Cookie:".
  const std::string request =
      "POST /services/checkuser/ HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nContent-Type: " + kForm + "\r\nCookie:" + cookie +
      "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" + body;
  // RawExchange returns the reply text with the status line and headers, which is why the body is
  // found after the blank line.
  const std::string reply = RawExchange(server_.webPort(), request);
  EXPECT_NE(reply.find("\r\n\r\n202|2029-06-30"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("Set-Cookie"), std::string::npos) << "a known session gets no new cookie";

  // The request log shows what was sent, cookie included.
  const std::string log = Get("/_control/log");
  // The request log holds the cookie twice: once among the headers as sent, and once under the
  // lowercase key.
  EXPECT_NE(log.find("\"Cookie\":\"" + cookie + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"cookie\":\"" + cookie + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"body\":\"uid=gold&pwd=gold123\""), std::string::npos);
}

// 360 songs at 40 per page fill pages 1 to 9 exactly (9 × 40 = 360), so page 10 must come back
// with an empty result.
TEST_F(ExchangesTest, SearchPagesOfFortyWithTotalsAndStringValues) {
  std::set<std::string> seen;
  for (int page = 1; page <= 10; ++page) {
    // q is the keyword, n the page size and p the page number; empty l and s mean no language or
    // category filter.
    const Json::Value json = SearchJson("q=&f=1&n=40&p=" + std::to_string(page) + "&l=&s=");
    // num_all is a JSON string, not a number, which is the shape the client reads.
    ASSERT_TRUE(json["result_num"]["num_all"].isString());
    EXPECT_EQ(json["result_num"]["num_all"].asString(), "360");
    const Json::Value& songs = json["result"];
    EXPECT_EQ(songs.size(), page <= 9 ? 40u : 0u) << "page " << page;
    for (const Json::Value& song : songs) {
      for (const char* key : {"name", "singer", "filesize", "filetype", "file_url", "song_type",
                              "lang_type", "update_date", "filepath", "free"}) {
        ASSERT_TRUE(song[key].isString()) << key;
      }
      seen.insert(song["filepath"].asString());
    }
  }
  // Nine full pages give 360 entries, so 360 distinct filepaths means each song appears once and
  // none twice.
  EXPECT_EQ(seen.size(), 360u) << "every song appears on exactly one page";

  // The raw text is UTF-8 with single backslashes and no \u escapes.
  const std::string raw = Get("/index.php?q=&f=1&n=40&p=1&l=&s=");
  EXPECT_EQ(raw.find("\\u"), std::string::npos);
  // The text holds no doubled backslashes even though paths contain them, so the reply is not
  // standard JSON; ParseLikeClient must still read the path with its backslash, as checked next.
  EXPECT_EQ(raw.find("\\\\"), std::string::npos);
  // With n=1 and p=1 the reply holds only the first catalogue song, which lets it be compared with
  // the locally built catalogue.
  const Json::Value first = SearchJson("q=&f=1&n=1&p=1&l=&s=")["result"][0];
  EXPECT_EQ(first["filepath"].asString(), catalog_.songs()[0].filePath);
  EXPECT_NE(first["filepath"].asString().find('\\'), std::string::npos);
  EXPECT_NE(raw.find(catalog_.songs()[0].filePath), std::string::npos) << "single backslashes";
}

TEST_F(ExchangesTest, SearchFiltersByLanguageCategoryAndKeyword) {
  struct Case {
    std::string query;
    std::function<bool(const songlib::Song&)> matches;
  };
  // The percent escapes are the UTF-8 bytes of the word, and the server has to decode them before
  // it compares.
  const std::string english = "%E8%8B%B1%E8%AF%AD";  // 英语, escaped as the client escapes it
  const std::string pop = "%E6%B5%81%E8%A1%8C";      // 流行
  const Case cases[] = {
      {"q=&l=" + english + "&s=", [](const songlib::Song& s) { return s.langType == "英语"; }},
      {"q=&l=" + english + "&s=" + pop,
       [](const songlib::Song& s) { return s.langType == "英语" && s.songType == "流行"; }},
      {"q=MIDNIGHT&l=&s=",  // letter case is ignored
       [](const songlib::Song& s) { return s.name.find("Midnight") != std::string::npos; }},
      {"q=%E6%98%9F%E7%A9%BA&l=&s=",  // 星空 in names
       [](const songlib::Song& s) { return s.name.find("星空") != std::string::npos; }},
      {"q=Amy%20Stone&l=&s=",  // singer, with a blank
       [](const songlib::Song& s) { return s.singer == "Amy Stone"; }},
      {"q=zzz-none&l=&s=", [](const songlib::Song&) { return false; }},
  };
  // The expected count comes from the local catalogue built with the same seed and size, so no
  // number is hard-coded per case.
  for (const Case& c : cases) {
    int expected = 0;
    for (const songlib::Song& song : catalog_.songs()) expected += c.matches(song) ? 1 : 0;
    // n=200 is meant to hold every match on one page, since the size of the result list is
    // compared with the total.
    const Json::Value json = SearchJson(c.query + "&f=1&n=200&p=1");
    EXPECT_EQ(json["result_num"]["num_all"].asString(), std::to_string(expected)) << c.query;
    EXPECT_EQ(json["result"].size(), static_cast<unsigned>(expected)) << c.query;
  }
  // Every language of the filter has songs, in Chinese, English, Japanese and Korean script.
  for (const std::string& language : songlib::Catalog::Languages()) {
    // Each language value from Catalog::Languages goes out unescaped, so this also covers raw
    // UTF-8 in the query.
    const Json::Value json = SearchJson("q=&f=1&n=1&p=1&s=&l=" + language);
    EXPECT_EQ(json["result_num"]["num_all"].asString(), "60") << language;
  }
}

TEST_F(ExchangesTest, UpdateNoticeNoticeAndSpeedFollowTheControls) {
  // time=latest asks for the newest addition; its add_time must match Catalog::Latest and its num
  // is "24".
  const std::optional<Json::Value> update = ParseLikeClient(Get("/index2.php?time=latest"));
  ASSERT_TRUE(update);
  EXPECT_EQ((*update)["result"]["add_time"].asString(), catalog_.Latest().addTime);
  EXPECT_EQ((*update)["result"]["num"].asString(), "24");

  // The notice poll goes to the download listener, while the page it links to lives on the web
  // listener.
  auto notice = download_.Get("/index9.php");
  ASSERT_TRUE(notice);
  std::optional<Json::Value> json = ParseLikeClient(notice->body);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["time"].asString(), "1");
  EXPECT_EQ((*json)["urltype"].asString(), "0");
  const std::string noticeUrl = (*json)["urladdr"].asString();
  EXPECT_EQ(noticeUrl, server_.webBase() + "/notice/1.html");
  // PathOfUrl keeps only the path, so the page is fetched through web_ whatever host the link
  // names.
  EXPECT_NE(Get(PathOfUrl(noticeUrl)).find("歌库公告"), std::string::npos);

  // The control endpoint sets all three notice fields, and the next poll returns them verbatim,
  // the address included.
  Get("/_control/notice?time=7&urltype=2&urladdr=http://example.invalid/n.html");
  json = ParseLikeClient(download_.Get("/index9.php")->body);
  EXPECT_EQ((*json)["time"].asString(), "7");
  EXPECT_EQ((*json)["urltype"].asString(), "2");
  EXPECT_EQ((*json)["urladdr"].asString(), "http://example.invalid/n.html");

  // The speed value starts at "0", and any integer set through the control endpoint is echoed
  // back, negative values included.
  EXPECT_EQ(download_.Get("/speed.php")->body, "0");
  Get("/_control/speed?value=524288");
  EXPECT_EQ(download_.Get("/speed.php")->body, "524288");
  Get("/_control/speed?value=-5");
  EXPECT_EQ(download_.Get("/speed.php")->body, "-5");
  // A value that is not a number is refused with 400.
  Get("/_control/speed?value=fast", 400);
}

TEST_F(ExchangesTest, DownloadCheckAppliesUserFileAndPaidRules) {
  // The first paid song, the first free song and the first song whose path contains '&' are picked
  // from the local catalogue.
  const songlib::Song* paid = nullptr;
  const songlib::Song* freeSong = nullptr;
  const songlib::Song* ampersand = nullptr;
  for (const songlib::Song& song : catalog_.songs()) {
    if (song.paid && paid == nullptr) paid = &song;
    if (!song.paid && freeSong == nullptr) freeSong = &song;
    if (song.filePath.find('&') != std::string::npos && ampersand == nullptr) ampersand = &song;
  }
  // A generated catalogue without any one of these kinds would make the cases below meaningless,
  // so the test stops here.
  ASSERT_TRUE(paid && freeSong && ampersand);
  // `size` defaults to the catalogue size, so only the size-mismatch case has to pass one in.
  const auto form = [](const std::string& user, const std::string& password,
                       const songlib::Song& song, std::string size = "") {
    if (size.empty()) size = std::to_string(song.fileSize);
    return "uid=" + user + "&pwd=" + password + "&size=" + size +
           "&downfile=" + EscapeDownfile(song.filePath);
  };
  struct Case {
    std::string form;
    const char* reply;
    const char* why;
  };
  // Replies: "0" allows the download, "1" means the file or its size does not match the catalogue,
  // "2" refuses the user.
  const Case cases[] = {
      {form("diamond", "diamond123", *paid), "0", "paid member, paid song"},
      {form("gold", "gold123", *paid), "0", "paid member, paid song"},
      {form("free", "free123", *freeSong), "0", "free song for a free member"},
      {form("free", "free123", *paid), "2", "paid song for a free member"},
      {form("gold", "nope", *freeSong), "2", "wrong password"},
      {form("nobody", "x", *freeSong), "2", "unknown user"},
      {form("gold", "gold123", *freeSong, "12"), "1", "size differs from the catalogue"},
      {"uid=gold&pwd=gold123&size=1&downfile=no%5Csuch%5Cfile.mkv", "1", "unknown file"},
      {form("diamond", "diamond123", *ampersand), "0", "& travels as %26"},
  };
  // None of these cases uses the points member, so its balance stays untouched for the count-down
  // below.
  for (const Case& c : cases) EXPECT_EQ(CheckFile(c.form), c.reply) << c.why;

  // The catalogue path matches without regard to letter case, as Windows paths do.
  std::string upper = paid->filePath;
  // The cast to unsigned char keeps toupper defined for UTF-8 bytes, which are negative as plain
  // char; only ASCII letters change.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(CheckFile("uid=gold&pwd=gold123&size=" + std::to_string(paid->fileSize) +
                      "&downfile=" + EscapeDownfile(upper)),
            "0");

  // A points member pays a point per paid song and is refused when none are left.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CheckFile(form("points", "points123", *paid)), "0");
  // The sixth paid check is refused because the five before it used up the 5 points shown at
  // login.
  EXPECT_EQ(CheckFile(form("points", "points123", *paid)), "2");
  // A free song needs no point, so it is still allowed at a balance of 0.
  EXPECT_EQ(CheckFile(form("points", "points123", *freeSong)), "0");
  // The login reply after '|' shows the balance, now 0.
  EXPECT_EQ(Login("points", "points123"), "201|0");
}

TEST_F(ExchangesTest, ReportAndUsageEventsAreTakenAndKept) {
  // The report's user travels as raw UTF-8 in the query, its body is not JSON.
  const std::string body = "{[{\"file\":\"国语\\\\流行\\\\a.mkv\",\"speed\":\"1024\"}]}";
  // With encoding off, the user name reaches the server as raw UTF-8 in the query string.
  auto report = download_.Post("/userstat.php?user=歌迷", body, "text/xml; charset=UTF-8");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 200);
  // Without a user parameter the report is refused.
  EXPECT_EQ(download_.Post("/userstat.php", "{[]}", "text/xml")->status, 400);

  // Two 32-character segments sit around the "/0/7/" part; this shape answers "ok" and is
  // recorded.
  const std::string usage = "/clientaction/clickrun/rodezizi/2_0_0_0/" + std::string(32, 'A') +
                            "/0/7/" + std::string(32, 'A');
  EXPECT_EQ(Get(usage), "ok");
  // Another product segment, or a path that is cut short, gets 404 and is not recorded, as the
  // deliveries check shows.
  Get("/clientaction/clickrun/zfplayer/2_0_0_0/X/0/0/X", 404);
  Get("/clientaction/clickrun", 404);

  // Each delivery is a tab-separated line of kind, key and payload, kept as received.
  const std::string deliveries = Get("/_control/deliveries");
  EXPECT_NE(deliveries.find("report\t歌迷\t" + body), std::string::npos) << deliveries;
  EXPECT_NE(deliveries.find("usage\tclickrun\t" + usage), std::string::npos) << deliveries;
  EXPECT_EQ(deliveries.find("zfplayer"), std::string::npos);

  // The log file holds the same requests, one JSON line each.
  std::ifstream log(server_.logPath());
  std::string line;
  bool found = false;
  while (std::getline(log, line)) {
    std::optional<Json::Value> record = ParseJson(line);
    ASSERT_TRUE(record) << line;
    if ((*record)["path"].asString() == "/userstat.php") {
      EXPECT_EQ((*record)["listener"].asString(), "download");
      found = found || (*record)["query"].asString() == "user=歌迷";
    }
  }
  EXPECT_TRUE(found);
}

// The help page must have a "pay" anchor, and the register page must contain a form.
TEST_F(ExchangesTest, HelpAndRegisterPages) {
  const std::string help = Get("/services/help/");
  EXPECT_NE(help.find("id=\"pay\""), std::string::npos);
  EXPECT_NE(help.find("扣点会员"), std::string::npos);
  EXPECT_NE(Get("/user/register/").find("<form"), std::string::npos);

  // The user name is percent-escaped UTF-8; once registered, the same name logs in as raw UTF-8
  // and gets the free level.
  auto created = Post("/user/register/", "uid=%E6%96%B0%E7%94%A8%E6%88%B7&pwd=pw1");  // 新用户
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200);
  EXPECT_EQ(Login("新用户", "pw1"), "200");
  // A browser writes blanks as "+" in the register form.
  EXPECT_EQ(Post("/user/register/", "uid=Karaoke+Bar&pwd=x+y")->status, 200);
  EXPECT_EQ(Login("Karaoke Bar", "x y"), "200");
  // Registering an existing user is refused with 409, and so is an empty user name.
  EXPECT_EQ(Post("/user/register/", "uid=gold&pwd=x")->status, 409);
  EXPECT_EQ(Post("/user/register/", "uid=&pwd=x")->status, 409);
  Get("/no/such/page", 404);
}

// The server runs to its end here; every bad argument must make it exit with code 2 and name the
// offending item in its error text.
TEST(SongLibServerCommandLine, BadArgumentsAreRefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  const Case cases[] = {
      {{"--port", "70000"}, "--port"},
      {{"--songs", "0"}, "--songs"},
      {{"--size-scale", "x"}, "--size-scale"},
      {{"--bogus", "1"}, "--bogus"},
      {{"--port"}, "needs a value"},
      {{"--fault", "delay=soon"}, "delay"},
      {{"--fault", "colour=red"}, "colour"},
      {{"--fault", "json=broken"}, "json"},
      {{"--port", "9000", "--download-port", "9000"}, "same port"},
  };
  for (const Case& c : cases) {
    // RunServerToEnd collects the exit code and the error text of a server that was expected to
    // stop by itself.
    const RunResult result = RunServerToEnd(c.args);
    EXPECT_EQ(result.exitCode, 2) << c.args[0];
    EXPECT_NE(result.errors.find(c.mentions), std::string::npos) << result.errors;
  }
}

TEST(SongLibServerCommandLine, OnePortServesBothRolesAndWritesTheDeploymentFile) {
  // mkdtemp replaces the XXXXXX in `pattern` in place, so the array must be writable.
  char pattern[] = "/tmp/songlib-deploy-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  const std::filesystem::path file = folder / "deployment.ini";
  {
    // With --download-port none, both roles share the web port, and --deployment-out writes the
    // addresses the client should use.
    ServerProcess server(
        {"--download-port", "none", "--deployment-out", file.string(), "--no-control"});
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(server.downloadBase(), server.webBase());
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string base = server.webBase();
    // The file is compared whole: the web, download and search entries are the same base, and the
    // stats entry adds /clientaction.
    EXPECT_EQ(text, "[Servers]\nWebServer=" + base + "\nDownloadServer=" + base +
                        "\nStatsServer=" + base + "/clientaction\nSearchSite=" + base + "\n");
    httplib::Client client(base);
    EXPECT_EQ(client.Get("/speed.php")->status, 200);
    // --no-control turns off the /_control endpoints, so they answer 404.
    EXPECT_EQ(client.Get("/_control/log")->status, 404) << "control turned off";
    // Stop returns the exit code, and 0 means the server ended cleanly on SIGTERM.
    EXPECT_EQ(server.Stop(), 0) << "a clean stop on SIGTERM";
  }
  // Runs after the block closes, so the server has already stopped before its folder is removed.
  std::filesystem::remove_all(folder);
}

TEST(SongLibServerCommandLine, IdleKeptAliveConnectionsCloseAfterTheKeepAliveTime) {
  // No "Connection: close", so the server keeps the connection open after its reply.
  const std::string request = "GET /speed.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  {
    // A short keep-alive time: the server closes the idle connection by itself.
    ServerProcess server({"--keepalive", "1"});
    ASSERT_TRUE(server.ok());
    const int fd = ConnectLoopback(server.webPort());
    ASSERT_GE(fd, 0);
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // With a 1-second keep-alive, the server has to close the idle connection well within this
    // 8-second read.
    const std::string reply = ReadFor(fd, 1 << 20, std::chrono::seconds(8));
    EXPECT_NE(reply.find("\r\n\r\n0"), std::string::npos) << reply;
    // Searching from offset 1 skips the first status line; any second one would mean a second
    // reply.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "one reply, then the close";
    close(fd);
  }
  {
    // The default keeps it open, and a stop does not wait for it.
    ServerProcess server;
    ASSERT_TRUE(server.ok());
    const int fd = ConnectLoopback(server.webPort());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // Under the default keep-alive the connection stays open, so the read only lasts its 2
    // seconds.
    const std::string reply = ReadFor(fd, 1 << 20, std::chrono::seconds(2));
    EXPECT_NE(reply.find("\r\n\r\n0"), std::string::npos) << reply;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Stop(), 0);
    // Stop must not wait for the idle connection that is still open.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    close(fd);
  }
}

}  // namespace
}  // namespace songlibtest
