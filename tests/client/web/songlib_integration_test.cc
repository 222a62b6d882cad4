// The client's web code against the reference song-library server, started on free loopback
// ports for each test.
#include <gtest/gtest.h>

#include "tests/client/web/recorders.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "client/web/account_service.h"
#include "client/web/http_client.h"
#include "client/web/search_service.h"
#include "client/web/usage_stats.h"
#include "tests/support/sandbox.h"
#include "tests/tools/songlib-server/server_process.h"

namespace tunehaul {
namespace {

using testsupport::WaitFor;

std::u16string W(const std::string& s) {
  return platform::Utf8ToWide(s);
}

// A GET on the server's control endpoints.
std::string Control(const songlibtest::ServerProcess& server, const std::string& pathAndQuery) {
  CHttpClient client;
  if (!client.Fetch(W(server.webBase() + pathAndQuery))) return {};
  return client.Body();
}

// The local ports of this machine's TCP connections to 127.0.0.1:`port` whose client end is
// open both ways (ESTABLISHED). One the server has closed shows CLOSE_WAIT on the client end
// until the client notices.
std::set<int> OpenConnectionsTo(int port) {
  std::set<int> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const std::size_t localColon = local.find(':');
    const std::size_t remoteColon = remote.find(':');
    if (localColon == std::string::npos || remoteColon == std::string::npos) continue;
    if (std::stoi(remote.substr(remoteColon + 1), nullptr, 16) == port && state == "01") {
      ports.insert(std::stoi(local.substr(localColon + 1), nullptr, 16));
    }
  }
  return ports;
}

TEST(SonglibIntegrationTest, LoginSearchAndDownloadCheck) {
  songlibtest::ServerProcess server({"--keepalive", "1"});
  ASSERT_TRUE(server.ok());
  AccountServiceConfig config;
  config.webServer = W(server.webBase());
  config.downloadServer = W(server.downloadBase());
  config.passInterval = std::chrono::milliseconds(2);
  AccountService account(config);

  account.Login("歌迷", "wrong");
  ASSERT_TRUE(WaitFor([&] { return account.State() == LoginFailed; }));
  account.Login("歌迷", "gemi2026");
  ASSERT_TRUE(WaitFor([&] { return account.State() == LoggedIn; }));
  const UserInfo info = account.GetUserInfo();
  EXPECT_EQ(info.userName, u"歌迷");
  EXPECT_EQ(info.levelName, u"钻石会员");
  EXPECT_EQ(info.expiryDate, u"2028-01-01");

  // All English songs: 60, in pages of 40.
  webtest::RecordingSearchNotifier songs;
  SearchService search(std::chrono::milliseconds(2));
  search.SetNotifier(&songs);
  search.SetSite(W(server.webBase()));
  search.SetFilters(u"", u"英语");
  search.StartSearch(u"");
  ASSERT_TRUE(WaitFor([&] { return songs.Totals() == 1; }));
  EXPECT_EQ(search.GetPageInfo().total, 60);
  EXPECT_EQ(search.NextPage(), 1);
  ASSERT_TRUE(WaitFor([&] { return songs.Totals() == 2; }));
  std::lock_guard lock(songs.mutex_);
  ASSERT_EQ(songs.songs.size(), 60u);
  EXPECT_EQ(songs.failures, 0);
  const SongRecord* withAmpersand = nullptr;
  for (const auto& song : songs.songs) {
    EXPECT_EQ(song->langType, u"英语");
    EXPECT_NE(song->filePath.find(u'\\'), std::u16string::npos);  // single backslashes kept
    EXPECT_EQ(song->filePath.find(u"\\\\"), std::u16string::npos);
    if (withAmpersand == nullptr && song->filePath.find(u'&') != std::u16string::npos) {
      withAmpersand = song.get();
    }
  }
  ASSERT_NE(withAmpersand, nullptr);

  // The server closes idle connections after a second: the check client's kept connection is
  // gone by the second check, which still goes through.
  const std::u16string size = platform::ToWideDecimal(withAmpersand->fileSize);
  const std::set<int> before = OpenConnectionsTo(server.webPort());
  EXPECT_TRUE(account.CheckDownload(withAmpersand->filePath, size));
  std::set<int> kept;
  for (int port : OpenConnectionsTo(server.webPort())) {
    if (!before.count(port)) kept.insert(port);
  }
  ASSERT_FALSE(kept.empty()) << "the check's connection was not kept";
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::set<int> open = OpenConnectionsTo(server.webPort());
        return std::any_of(kept.begin(), kept.end(), [&](int port) { return !open.count(port); });
      },
      std::chrono::seconds(30), std::chrono::milliseconds(20)));
  EXPECT_TRUE(account.CheckDownload(withAmpersand->filePath, size));
  EXPECT_FALSE(account.CheckDownload(withAmpersand->filePath, size + u"1"));

  // Speed poll and download report.
  ASSERT_FALSE(Control(server, "/_control/speed?value=65536").empty());
  account.SetActiveDownloads(u"{\"file\":\"" + withAmpersand->filePath + u"\",\"speed\":\"7\"}");
  ASSERT_TRUE(WaitFor([&] { return account.MaxDownloadSpeed() == 65536; }));
  ASSERT_TRUE(WaitFor([&] {
    return Control(server, "/_control/deliveries").find("\"speed\":\"7\"") != std::string::npos;
  }));
}

// The account service's notice poll against the server finds the server's first notice.
void ExpectNoticePolled(const songlibtest::ServerProcess& server) {
  webtest::RecordingNoticeSink box;
  AccountServiceConfig config;
  config.webServer = W(server.webBase());
  config.downloadServer = W(server.downloadBase());
  config.noticePassInterval = std::chrono::milliseconds(1);
  config.noticeSink = &box;
  config.storedNoticeTime = [] { return 0; };
  {
    AccountService account(config);
    EXPECT_TRUE(WaitFor([&] { return box.Count() >= 1; }));
  }
  std::lock_guard lock(box.mutex_);
  ASSERT_GE(box.notices.size(), 1u);
  EXPECT_EQ(box.notices[0].time, 1);
  EXPECT_NE(box.notices[0].urlAddr.find(u"/notice/"), std::u16string::npos);
}

TEST(SonglibIntegrationTest, UpdateNoticeNoticePollAndUsageEvents) {
  songlibtest::ServerProcess server;
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(FetchUpdateNotice(W(server.webBase())), u"最近更新：2026-12-01 | 本次更新：24 条");

  ExpectNoticePolled(server);

  UsageStats stats(W(server.webBase()) + u"/clientaction", {u"2.0.0.0", u"ABCDEF", 3, 4});
  stats.Report(u"install");
  stats.Report(u"clickrun");
  stats.Flush();
  const std::string deliveries = Control(server, "/_control/deliveries");
  const std::size_t install = deliveries.find("install");
  const std::size_t clickrun = deliveries.find("clickrun");
  ASSERT_NE(install, std::string::npos) << deliveries;
  ASSERT_NE(clickrun, std::string::npos) << deliveries;
  EXPECT_LT(install, clickrun);
  EXPECT_NE(deliveries.find("/clientaction/clickrun/rodezizi/2_0_0_0/ABCDEF/3/4/ABCDEF"),
            std::string::npos)
      << deliveries;
}

// Some servers and the caches in front of them add text after the JSON document: an HTML
// comment, or a second document. The search, the update notice and the notice poll read the
// first document and ignore the rest.
TEST(SonglibIntegrationTest, RepliesWithTextAfterTheJsonDocumentAreRead) {
  songlibtest::ServerProcess server;
  ASSERT_TRUE(server.ok());
  for (const char* mode : {"trailing", "second"}) {
    SCOPED_TRACE(std::string("json=") + mode);
    // "/index" covers the search, the update notice and the notice poll.
    ASSERT_NE(Control(server, std::string("/_control/fault?path=/index&json=") + mode), "");

    webtest::RecordingSearchNotifier songs;
    {
      SearchService search(std::chrono::milliseconds(2));
      search.SetNotifier(&songs);
      search.SetSite(W(server.webBase()));
      search.SetFilters(u"", u"英语");
      search.StartSearch(u"");
      ASSERT_TRUE(WaitFor([&] { return songs.Totals() == 1 || songs.Failures() > 0; }));
    }
    EXPECT_EQ(songs.Failures(), 0);
    EXPECT_EQ(songs.Totals(), 1u);
    {
      std::lock_guard lock(songs.mutex_);
      EXPECT_EQ(songs.songs.size(), 40u);
    }

    EXPECT_EQ(FetchUpdateNotice(W(server.webBase())), u"最近更新：2026-12-01 | 本次更新：24 条");

    ExpectNoticePolled(server);
    ASSERT_NE(Control(server, "/_control/clear"), "");
  }
}

}  // namespace
}  // namespace tunehaul
