// The download manager and the song list end to end: the real ZFPlatformService (registered in a
// sandbox, started by activation), the reference song-library server for the catalogue, the
// download authorization and the song files, and a logged-in account service.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/downloads/download_manager.h"
#include "client/downloads/service_connection.h"
#include "client/downloads/song_list.h"
#include "client/web/account_service.h"
#include "client/web/http_client.h"
#include "client/web/search_service.h"
#include "service/interfaces.h"
#include "tests/client/downloads/download_fakes.h"
#include "tests/client/web/recorders.h"
#include "tests/service/service_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/tools/songlib-server/server_process.h"
#include "tests/tools/songlib-server/test_helpers.h"

namespace tunehaul {
namespace {

using namespace std::chrono_literals;
using downloadtest::RecordingListener;
using platform::WString;
using platform::WStringView;
using testsupport::WaitFor;
namespace ds = download_state;
namespace fs = std::filesystem;

WString W(const std::string& s) {
  return platform::Utf8ToWide(s);
}

// One request for a song file, from the server's log.
struct SongRequest {
  long long seq = 0;
  std::string method;
  std::string target;
  std::string range;  // the Range header, empty when there was none
};

// A ranged request that starts past the file's beginning ("bytes=N-" with N > 0).
bool ResumesMidway(const SongRequest& r) {
  const std::string prefix = "bytes=";
  if (r.range.rfind(prefix, 0) != 0) return false;
  return std::atoll(r.range.c_str() + prefix.size()) > 0;
}

class ClientE2ETest : public ::testing::Test {
 protected:
  explicit ClientE2ETest(bool registered = true) : s_(registered) {}

  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    AccountServiceConfig config;
    config.webServer = W(server_.webBase());
    config.downloadServer = W(server_.downloadBase());
    config.passInterval = 20ms;
    account_ = std::make_unique<AccountService>(config);
    account_->Login("gold", "gold123");
    ASSERT_TRUE(WaitFor([&] { return account_->State() == LoggedIn; }));
    LoadCatalogue();
  }

  void TearDown() override {
    StopClient();
    // One call through the fixture so that it knows the service process and ends it.
    platform::RpcArgs args{platform::RpcArg::In(platform::RpcValue::Long(1)),
                           platform::RpcArg::Out(platform::RpcValue::Long(0))};
    s_.CallMgr(zfps::DownCoreMgr::StartTask::kDispId, args);
  }

  // The English songs of the catalogue, as the search hands them to the download list.
  void LoadCatalogue() {
    webtest::RecordingSearchNotifier found;
    SearchService search(2ms);
    search.SetNotifier(&found);
    search.SetSite(W(server_.webBase()));
    search.SetFilters(u"", u"英语");
    search.StartSearch(u"");
    ASSERT_TRUE(WaitFor([&] { return found.Totals() == 1; }));
    std::lock_guard guard(found.mutex_);
    for (const auto& song : found.songs) catalogue_.push_back(*song);
    ASSERT_FALSE(catalogue_.empty());
  }

  // The first `count` songs with a plain (or protected) link and a size in [minSize, maxSize].
  std::vector<SongRecord> Pick(bool protectedLink, std::int64_t minSize, std::int64_t maxSize,
                               size_t count) {
    std::vector<SongRecord> out;
    for (const SongRecord& song : catalogue_) {
      if (IsProtectedLink(song.fileUrl) != protectedLink) continue;
      if (song.fileSize < minSize || song.fileSize > maxSize) continue;
      out.push_back(song);
      if (out.size() == count) break;
    }
    EXPECT_EQ(out.size(), count) << "the catalogue has too few songs of that kind";
    return out;
  }

  // The client as the front ends build it, from the files in the data folder.
  void StartClient() {
    manager_ = std::make_unique<DownloadManager>(DownloadManagerHost{
        service_,
        [this](WStringView path, WStringView size) {
          return account_->AuthorizeDownload(path, size);
        },
        [this] { return account_->MaxDownloadSpeed(); },
        [this](WString text) { account_->SetActiveDownloads(text); },
        [this] { return maxDown_.load(); }, [this] { return platform::FromPath(s_.downloads()); },
        box().root() / "dat" / "dwcorelist.db", 100ms, {}, {}, 1000ms});
    rows_ = std::make_unique<RecordingListener>();
    songs_ = std::make_unique<SongList>(
        SongListHost{*manager_, box().root() / "dat" / "dwitemlist.db",
                     [this](WStringView text, WStringView caption) {
                       std::lock_guard guard(mutex_);
                       messages_.push_back(WString(text) + u"/" + WString(caption));
                     }});
    songs_->AddListener(rows_.get());
    songs_->LoadSongs();
  }
  void StopClient() {
    songs_.reset();
    manager_.reset();
  }

  void AddSongs(std::vector<SongRecord>& songs) {
    for (SongRecord& song : songs) ASSERT_EQ(songs_->AddSong(song, true), kSongAdded);
  }

  std::string Control(const std::string& pathAndQuery) {
    CHttpClient client;
    if (!client.Fetch(W(server_.webBase() + pathAndQuery))) return {};
    return client.Body();
  }
  // Song files are sent in pieces of `piece` bytes with `ms` between them.
  void Throttle(int piece, int ms) {
    ASSERT_FALSE(Control("/_control/fault?path=/songs/&piece=" + std::to_string(piece) +
                         "&slow=" + std::to_string(ms))
                     .empty());
  }
  void Unthrottle() { ASSERT_FALSE(Control("/_control/clear").empty()); }

  // The URL the service fetches for a song.
  static std::string ServiceUrl(const SongRecord& song) {
    const auto link = PrepareServiceLink(song.fileUrl);
    if (!link) return {};
    std::string url = platform::WideToUtf8(*link);
    const std::string scheme = "zipfetch://";
    if (url.rfind(scheme, 0) == 0) url = url.substr(scheme.size());
    return url;
  }
  // The song file as the server serves it.
  std::string ServerBytes(const SongRecord& song) {
    CHttpClient client;
    if (!client.Fetch(W(ServiceUrl(song)))) return {};
    return client.Body();
  }
  // The server's requests for this song's file.
  std::vector<SongRequest> RequestsFor(const SongRecord& song) {
    const std::string target = songlibtest::PathOfUrl(ServiceUrl(song));
    std::vector<SongRequest> out;
    const std::string log = Control("/_control/log");
    size_t at = 0;
    while (at < log.size()) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const auto line = songlibtest::ParseJson(log.substr(at, end - at));
      at = end + 1;
      if (!line || (*line)["target"].asString() != target) continue;
      SongRequest request{(*line)["seq"].asInt64(), (*line)["method"].asString(), target, {}};
      const Json::Value& headers = (*line)["headers"];
      for (const std::string& name : headers.getMemberNames()) {
        if (platform::EqualsIgnoreCase(W(name), u"range")) request.range = headers[name].asString();
      }
      out.push_back(request);
    }
    return out;
  }
  long long LastSeq() {
    const std::string log = Control("/_control/log");
    const size_t start = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
    const auto line = songlibtest::ParseJson(log.substr(start == std::string::npos ? 0 : start));
    return line ? (*line)["seq"].asInt64() : 0;
  }

  std::int32_t StateOf(std::int32_t id) {
    const auto item = manager_->FindById(id);
    return item ? item->state : -1;
  }
  std::vector<std::int32_t> States(const std::vector<SongRecord>& songs) {
    std::vector<std::int32_t> out;
    for (const SongRecord& song : songs) out.push_back(StateOf(song.id));
    return out;
  }
  bool AllComplete(const std::vector<SongRecord>& songs, std::chrono::milliseconds timeout) {
    return WaitFor(
        [&] {
          const std::vector<std::int32_t> states = States(songs);
          return std::all_of(states.begin(), states.end(),
                             [](std::int32_t s) { return s == ds::kComplete; });
        },
        timeout, 50ms);
  }
  // Every song's file is the server's, byte for byte, and its row says so.
  void ExpectFilesAsServed(const std::vector<SongRecord>& songs) {
    for (const SongRecord& song : songs) {
      const auto item = manager_->FindById(song.id);
      ASSERT_TRUE(item);
      const std::string expected = ServerBytes(song);
      ASSERT_EQ(expected.size(), static_cast<size_t>(song.fileSize));
      EXPECT_TRUE(testsupport::ReadBytes(platform::ToPath(item->filePath)) == expected)
          << platform::WideToUtf8(item->filePath);
      ASSERT_TRUE(WaitFor([&] {
        const auto row = rows_->Row(song.id);
        return row && row->state == ds::kComplete && row->percent == 100;
      }));
    }
  }

  testsupport::Sandbox& box() { return s_.box(); }

  zfpstest::ServiceSandbox s_;
  songlibtest::ServerProcess server_;
  ServiceConnection service_;
  std::unique_ptr<AccountService> account_;
  std::vector<SongRecord> catalogue_;
  std::atomic<int> maxDown_{2};
  std::mutex mutex_;
  std::vector<WString> messages_;
  std::unique_ptr<RecordingListener> rows_;
  std::unique_ptr<DownloadManager> manager_;
  std::unique_ptr<SongList> songs_;
};

// Two run at a time: the third starts only after one of the first two finished.
TEST_F(ClientE2ETest, ThreeSongsTwoAtATime) {
  StartClient();
  Throttle(16384, 50);
  std::vector<SongRecord> songs = Pick(false, 200000, 600000, 3);
  AddSongs(songs);
  ASSERT_EQ(rows_->Rows().size(), 3u);

  bool sawTwoRunningOneWaiting = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<std::int32_t> s = States(songs);
        EXPECT_LE(std::count(s.begin(), s.end(), ds::kDownloading), 2);
        if (s[2] != ds::kWaiting) {
          EXPECT_TRUE(s[0] == ds::kComplete || s[1] == ds::kComplete) << s[0] << s[1] << s[2];
        } else if (s[0] == ds::kDownloading && s[1] == ds::kDownloading) {
          sawTwoRunningOneWaiting = true;
        }
        return std::all_of(s.begin(), s.end(), [](std::int32_t v) { return v == ds::kComplete; });
      },
      30s, 20ms));
  EXPECT_TRUE(sawTwoRunningOneWaiting);
  ExpectFilesAsServed(songs);
}

// Commands while two run: a pause of a waiting song changes nothing, a paused song started again
// waits for a slot, and moving a waiting song to the front pushes the running song now past the
// limit back to waiting.
TEST_F(ClientE2ETest, PauseStartAndPriorityWhileTwoRun) {
  StartClient();
  Throttle(8192, 100);
  std::vector<SongRecord> songs = Pick(false, 300000, 900000, 3);
  AddSongs(songs);
  const std::int32_t a = songs[0].id, b = songs[1].id, c = songs[2].id;
  ASSERT_TRUE(WaitFor([&] {
    return States(songs) ==
           std::vector<std::int32_t>{ds::kDownloading, ds::kDownloading, ds::kWaiting};
  }));

  // Both commands go through the same pass, the waiting song's first.
  manager_->QueuePause(c);
  manager_->QueuePause(a);
  ASSERT_TRUE(WaitFor([&] { return StateOf(a) == ds::kPaused; }));
  EXPECT_NE(StateOf(c), ds::kPaused);
  // The freed slot goes to the waiting song at the next poll.
  ASSERT_TRUE(WaitFor([&] { return StateOf(c) == ds::kDownloading; }));

  manager_->QueueStart(a);
  ASSERT_TRUE(WaitFor([&] { return StateOf(a) == ds::kWaiting; }));
  EXPECT_EQ(StateOf(b), ds::kDownloading);
  EXPECT_EQ(StateOf(c), ds::kDownloading);

  manager_->Reorder({a});
  ASSERT_TRUE(WaitFor([&] {
    return States(songs) ==
           std::vector<std::int32_t>{ds::kDownloading, ds::kDownloading, ds::kWaiting};
  }));
  const auto order = manager_->Items();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].id, a);
  EXPECT_EQ(order[1].id, b);
  EXPECT_EQ(order[2].id, c);

  Unthrottle();
  ASSERT_TRUE(AllComplete(songs, 60s));
  ExpectFilesAsServed(songs);
}

// A protected link is deciphered, a plain link with capitals is fetched in lower case.
TEST_F(ClientE2ETest, LinksReachTheServiceAsPrepared) {
  StartClient();
  std::vector<SongRecord> songs = Pick(true, 4000, 300000, 1);
  std::vector<SongRecord> plain = Pick(false, 4000, 300000, 1);
  ASSERT_EQ(songs.size() + plain.size(), 2u);
  ASSERT_NE(platform::ToLower(plain[0].fileUrl), plain[0].fileUrl);
  songs.push_back(plain[0]);
  AddSongs(songs);
  ASSERT_TRUE(AllComplete(songs, 20s));
  ExpectFilesAsServed(songs);

  const std::string lower =
      songlibtest::PathOfUrl(platform::WideToUtf8(platform::ToLower(plain[0].fileUrl)));
  const std::vector<SongRequest> requests = RequestsFor(plain[0]);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, lower);
  EXPECT_FALSE(RequestsFor(songs[0]).empty());  // the deciphered URL, as the catalogue wrote it
}

TEST_F(ClientE2ETest, LoggedOutDownloadsFailUntilStartedAgain) {
  StartClient();
  account_->Logout();
  std::vector<SongRecord> songs = Pick(false, 4000, 200000, 1);
  AddSongs(songs);
  ASSERT_TRUE(WaitFor([&] { return StateOf(songs[0].id) == ds::kFailed; }));
  ASSERT_TRUE(WaitFor([&] {
    const auto row = rows_->Row(songs[0].id);
    return row && row->state == ds::kFailed;
  }));
  EXPECT_TRUE(RequestsFor(songs[0]).empty());

  account_->Login("gold", "gold123");
  ASSERT_TRUE(WaitFor([&] { return account_->State() == LoggedIn; }));
  manager_->QueueStart(songs[0].id);
  ASSERT_TRUE(AllComplete(songs, 20s));
  ExpectFilesAsServed(songs);
}

// The client ends mid-download and starts again from its files: the songs come back, the
// downloading ones waiting, and they resume in list order.
TEST_F(ClientE2ETest, RestartResumesFromTheFiles) {
  StartClient();
  Throttle(4096, 100);
  std::vector<SongRecord> songs = Pick(false, 1000000, 4200000, 3);
  AddSongs(songs);
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto a = manager_->FindById(songs[0].id);
        const auto b = manager_->FindById(songs[1].id);
        return a->percent > 0 && b->percent > 0;
      },
      15s, 50ms));
  ASSERT_EQ(States(songs), (std::vector<std::int32_t>{0, 0, 5}));
  StopClient();
  const long long stoppedAt = LastSeq();
  Unthrottle();

  StartClient();
  const std::vector<DownloadRow> back = manager_->Rows().rows;
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].taskId, songs[i].id);
    EXPECT_EQ(back[i].name, songs[i].name);
    EXPECT_EQ(back[i].link, songs[i].fileUrl);
  }
  ASSERT_EQ(rows_->Rows().size(), 3u);
  EXPECT_EQ(States(songs), (std::vector<std::int32_t>{5, 5, 5}));
  bool thirdStartedLast = true;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<std::int32_t> s = States(songs);
        if (s[2] != ds::kWaiting && s[0] != ds::kComplete && s[1] != ds::kComplete) {
          thirdStartedLast = false;
        }
        return std::all_of(s.begin(), s.end(), [](std::int32_t v) { return v == ds::kComplete; });
      },
      20s, 20ms));
  EXPECT_TRUE(thirdStartedLast);
  // The two that had begun went on from where they were (read before the test's own fetches).
  for (size_t i = 0; i < 2; ++i) {
    for (const SongRequest& r : RequestsFor(songs[i])) {
      if (r.seq > stoppedAt) {
        EXPECT_TRUE(ResumesMidway(r)) << r.range;
      }
    }
  }
  ExpectFilesAsServed(songs);
}

// The service is killed mid-download: the scheduler goes on, the next calls start the service
// again, the poll turns the downloads paused, and a start resumes them.
TEST_F(ClientE2ETest, KilledServiceDownloadsResume) {
  StartClient();
  Throttle(4096, 100);
  std::vector<SongRecord> songs = Pick(false, 1000000, 4200000, 2);
  AddSongs(songs);
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto a = manager_->FindById(songs[0].id);
        const auto b = manager_->FindById(songs[1].id);
        return a->percent > 0 && b->percent > 0;
      },
      15s, 50ms));

  // Let the service write the resume records and bring them up to date once more.
  std::vector<fs::path> records;
  ASSERT_TRUE(WaitFor(
      [&] {
        records.clear();
        for (const auto& entry : fs::directory_iterator(s_.downloads())) {
          if (entry.path().string().ends_with("cfg3")) records.push_back(entry.path());
        }
        return records.size() == songs.size();
      },
      10s, 20ms));
  std::vector<fs::file_time_type> written;
  for (const fs::path& record : records) written.push_back(fs::last_write_time(record));
  ASSERT_TRUE(WaitFor(
      [&] {
        for (size_t i = 0; i < records.size(); ++i) {
          std::error_code error;
          if (fs::last_write_time(records[i], error) == written[i]) return false;
        }
        return true;
      },
      10s, 20ms));

  pid_t pid = -1;
  platform::RpcArgs args{platform::RpcArg::In(platform::RpcValue::Long(0)),
                         platform::RpcArg::Out(platform::RpcValue::Long(0))};
  s_.CallMgr(zfps::DownCoreMgr::StopTask::kDispId, args, &pid);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(s_.WaitGone(pid));
  const long long killedAt = LastSeq();
  Unthrottle();

  // The scheduler goes on; its next calls start the service again, which reports the tasks
  // stopped.
  ASSERT_TRUE(WaitFor([&] { return States(songs) == std::vector<std::int32_t>{1, 1}; }, 15s));
  for (const SongRecord& song : songs) manager_->QueueStart(song.id);
  ASSERT_TRUE(AllComplete(songs, 20s));
  // Only the missing ranges were fetched again (read before the test's own fetches).
  for (const SongRecord& song : songs) {
    for (const SongRequest& r : RequestsFor(song)) {
      if (r.seq > killedAt) {
        EXPECT_TRUE(ResumesMidway(r)) << r.range;
      }
    }
  }
  ExpectFilesAsServed(songs);
}

class ClientE2EUnregisteredTest : public ClientE2ETest {
 protected:
  ClientE2EUnregisteredTest() : ClientE2ETest(false) {}
  void TearDown() override { StopClient(); }
};

TEST_F(ClientE2EUnregisteredTest, AddingASongFailsWithTheMessage) {
  StartClient();
  std::vector<SongRecord> songs = Pick(false, 4000, 200000, 1);
  EXPECT_EQ(songs_->AddSong(songs[0], true), kSongTaskFailed);
  {
    std::lock_guard guard(mutex_);
    EXPECT_EQ(messages_, std::vector<WString>{u"任务添加失败/提示"});
  }
  EXPECT_TRUE(rows_->Rows().empty());
  EXPECT_TRUE(manager_->Rows().rows.empty());
  EXPECT_TRUE(manager_->Items().empty());
}

}  // namespace
}  // namespace tunehaul
