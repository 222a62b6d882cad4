// tunehaul-cli against the real reference song library and the real download service: what a
// venue operator without a screen does, run as separate processes as a script would run them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "client/cli/cli_search.h"
#include "client/downloads/service_connection.h"
#include "client/downloads/song_item_store.h"
#include "client/downloads/task_list_store.h"
#include "client/web/song_record.h"
#include "platform/rpc_transport.h"
#include "platform/text.h"
#include "tests/client/cli/cli_fixture.h"

namespace tunehaul::cli {
namespace {

using testsupport::ReadBytes;

TEST_F(CliTest, LogInSearchAddAndDownloadThreeSongs) {
  StartServer();
  const auto wrong = Cli({"login", "diamond", "nope"});
  EXPECT_EQ(wrong.exitCode, 1) << wrong.output;
  EXPECT_NE(wrong.output.find("login failed"), std::string::npos) << wrong.output;
  const auto login = Cli({"login", "diamond", "diamond123"});
  ASSERT_EQ(login.exitCode, 0) << login.output;
  EXPECT_NE(login.output.find("钻石会员 (diamond member)"), std::string::npos) << login.output;
  // The client logs in by itself next time: the password is remembered and AutoLogin is on.
  const auto info = Cli({"info"}).output;
  EXPECT_NE(info.find("Password       (remembered)"), std::string::npos) << info;
  EXPECT_NE(info.find("AutoLogin      yes"), std::string::npos) << info;

  const auto search = Cli({"search", "--lang", "英语"});
  ASSERT_EQ(search.exitCode, 0) << search.output;
  EXPECT_NE(search.output.find("60 songs found; page 1 of 2"), std::string::npos) << search.output;
  EXPECT_NE(search.output.find(", 收费 (paid)]"), std::string::npos) << search.output;
  EXPECT_NE(search.output.find(", 免费 (free)]"), std::string::npos) << search.output;
  const auto songs = LastSearch();
  ASSERT_EQ(songs.size(), 40u);

  // Three songs of the page, among them a protected link and a paid one when the page has
  // them (the demo catalogue mixes both into every language).
  std::vector<int> picks = {1};
  for (int i = 1; i < 40 && picks.size() < 3; ++i) {
    const bool isProtected = IsProtectedLink(songs[i].fileUrl);
    const bool wanted = picks.size() == 1 ? isProtected : !songs[i].isFree;
    if (wanted) picks.push_back(i + 1);
  }
  ASSERT_EQ(picks.size(), 3u);
  std::vector<std::string> add = {"add"};
  for (int pick : picks) add.push_back(std::to_string(pick));
  const auto added = Cli(add);
  ASSERT_EQ(added.exitCode, 0) << added.output;
  EXPECT_NE(added.output.find("added: task 3"), std::string::npos) << added.output;
  const auto addedAgain = Cli({"add", std::to_string(picks[0])});
  EXPECT_EQ(addedAgain.exitCode, 0) << addedAgain.output;
  EXPECT_NE(addedAgain.output.find("already in the download list: task 1"), std::string::npos);

  const auto waiting = Cli({"list"});
  EXPECT_EQ(std::count(waiting.output.begin(), waiting.output.end(), '\n'), 4) << waiting.output;
  EXPECT_NE(waiting.output.find("waiting"), std::string::npos) << waiting.output;

  // Moved to the front, a task named twice counting once; the order is kept for the download.
  const auto top = Cli({"top", "3", "3", "1"});
  ASSERT_EQ(top.exitCode, 0) << top.output;
  const auto task3 = top.output.find("\n     3  "), task1 = top.output.find("\n     1  "),
             task2 = top.output.find("\n     2  ");
  ASSERT_NE(task2, std::string::npos) << top.output;
  EXPECT_LT(task3, task1) << top.output;
  EXPECT_LT(task1, task2) << top.output;

  const auto waited = Cli({"wait", "--timeout", "120"});
  ASSERT_EQ(waited.exitCode, 0) << waited.output;
  EXPECT_NE(waited.output.find("3 complete, 0 failed, 0 paused, 0 waiting"), std::string::npos)
      << waited.output;
  // Piped, the progress comes line by line, without terminal control sequences.
  EXPECT_EQ(waited.output.find('\x1b'), std::string::npos) << waited.output;
  EXPECT_EQ(waited.output.find('\r'), std::string::npos) << waited.output;

  // A later wait lists the completed songs as the service knows them from its first line on.
  const auto again = Cli({"wait"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(Count(again.output, "complete    100.0%"), 3u) << again.output;
  EXPECT_EQ(Count(again.output, "-> /"), 3u) << again.output;
  EXPECT_EQ(again.output.find(" 0.0%"), std::string::npos) << again.output;

  // Listed in the new order: tasks 3, 1, 2.
  const auto files = ListedFiles();
  ASSERT_EQ(files.size(), 3u);
  const std::vector<int> listed = {picks[2], picks[0], picks[1]};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string bytes = ReadBytes(files[i]);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(songs[listed[i] - 1].fileSize)) << files[i];
    EXPECT_TRUE(bytes == ServerBytes(songs[listed[i] - 1])) << files[i];
  }
  // The windowed client's data files hold the list.
  const auto dat = box().configHome() / "Tunehaul/v1/dat";
  EXPECT_TRUE(fs::exists(dat / "dwcorelist.db"));
  EXPECT_TRUE(fs::exists(dat / "dwitemlist.db"));
}

TEST_F(CliTest, OneInstanceAtATimeTypedCommandsAndCtrlCStopsInOrder) {
  // Slow song files, so that the downloads are still running when the second instance comes.
  StartServer({"--size-scale", "40", "--fault", "path=/songs/,slow=40,piece=16384"});
  ASSERT_EQ(Cli({"login", "gold", "gold123"}).exitCode, 0);
  ASSERT_EQ(Cli({"search", "--lang", "粤语"}).exitCode, 0);
  ASSERT_EQ(Cli({"add", "1", "2"}).exitCode, 0);

  const auto out = box().root() / "wait.out";
  int input = -1;
  const pid_t waiter = CliInBackground({"wait"}, out, input);
  ASSERT_GT(waiter, 0);
  ASSERT_TRUE(Seen(out, "downloading", 2)) << ReadBytes(out);

  // Commands typed into the running wait: a running download paused, then started again.
  Type(input, "pause 1\n");
  ASSERT_TRUE(Seen(out, "     1  paused", 1)) << ReadBytes(out);
  Type(input, "start 1\n");
  ASSERT_TRUE(Seen(out, "     1  downloading", 2)) << ReadBytes(out);
  Type(input, "pause 99\n");
  ASSERT_TRUE(Seen(out, "no download has task id 99", 1)) << ReadBytes(out);

  const auto second = Cli({"list"});
  EXPECT_EQ(second.exitCode, 1) << second.output;
  EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;

  ::kill(waiter, SIGINT);
  EXPECT_EQ(WaitExit(waiter), 1);
  ::close(input);
  EXPECT_NE(ReadBytes(out).find("stopping"), std::string::npos) << ReadBytes(out);
  // The two songs not finished are counted in the closing summary.
  EXPECT_NE(ReadBytes(out).find("0 complete, 0 failed, 0 paused, 2 waiting"), std::string::npos)
      << ReadBytes(out);

  // The lock is free again, and the downloads that ran come back waiting.
  const auto after = Cli({"list"});
  ASSERT_EQ(after.exitCode, 0) << after.output;
  EXPECT_EQ(std::count(after.output.begin(), after.output.end(), '\n'), 3) << after.output;
  EXPECT_EQ(after.output.find("downloading"), std::string::npos) << after.output;
  EXPECT_NE(after.output.find("waiting"), std::string::npos) << after.output;
}

TEST_F(CliTest, PaidSongsNeedAPayingMemberAndBadInputIsRefusedClearly) {
  StartServer();
  ASSERT_EQ(Cli({"search"}).exitCode, 0);
  const auto songs = LastSearch();
  int paid = 0;
  for (std::size_t i = 0; i < songs.size() && paid == 0; ++i) {
    if (!songs[i].isFree) paid = static_cast<int>(i) + 1;
  }
  ASSERT_GT(paid, 0);

  const auto loggedOut = Cli({"add", std::to_string(paid)});
  EXPECT_EQ(loggedOut.exitCode, 1);
  EXPECT_NE(loggedOut.output.find("收费内容，请登录后下载。 (a paid song: log in"),
            std::string::npos)
      << loggedOut.output;
  ASSERT_EQ(Cli({"login", "free", "free123"}).exitCode, 0);
  const auto freeMember = Cli({"add", std::to_string(paid)});
  EXPECT_EQ(freeMember.exitCode, 1);
  EXPECT_NE(freeMember.output.find("收费内容，请升级为付费用户后下载。 (a paid song: it needs a "
                                   "paying membership"),
            std::string::npos)
      << freeMember.output;
  ASSERT_EQ(Cli({"logout"}).exitCode, 0);
  const auto info = Cli({"info"}).output;
  EXPECT_NE(info.find("Password       (not kept)"), std::string::npos) << info;
  EXPECT_NE(info.find("AutoLogin      no"), std::string::npos) << info;

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"add", "41"}, 2, "a result number must be a whole number from 1 to 40"},
      {{"add", "0x1"}, 2, "a result number must be a whole number"},
      {{"add"}, 2, "usage: tunehaul-cli add"},
      {{"start", "77"}, 2, "no download has task id 77"},
      {{"delete", "--files=yes", "1"}, 2, "takes no value"},
      {{"wait", "--timeout", "-5"}, 2, "--timeout must be a whole number"},
      {{"dowload"}, 2, "unknown command 'dowload'"},
  };
  for (const auto& c : cases) {
    const auto run = Cli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << ": " << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }

  // A damaged file of kept results is reported, not trusted.
  testsupport::WriteBytes(*LastSearchFilePath(), "{\"songs\": 12");
  const auto damaged = Cli({"add", "1"});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.output.find("is damaged"), std::string::npos) << damaged.output;
  EXPECT_EQ(Cli({"list"}).output.find("task"), std::string::npos);
}

// A venue's song list in one call against the real service: the tasks come in file order, a
// song the service refuses is reported on its line and costs the others nothing, both list
// files hold every added song afterwards, and a file with a bad line adds nothing at all.
TEST_F(CliTest, AddLinksQueuesASongListInOrderAndReportsARefusedSongOnItsLine) {
  StartServer();
  const fs::path list = box().root() / "songs.txt";
  // The service keeps links of at most 2083 characters: it creates no task for a longer one.
  const std::string tooLong = "http://127.0.0.1:9/" + std::string(2100, 'x') + ".mkv";
  testsupport::WriteBytes(list,
                          "# Friday\n"
                          "http://127.0.0.1:9/one.mkv\t国语\\一.mkv\t1000\t第一首\n"
                          "http://127.0.0.1:9/two.mkv\t国语\\二.mkv\t2000\n" +
                              tooLong +
                              "\tlong.mkv\t3000\r\n"
                              "\n"
                              "http://127.0.0.1:9/four.mkv\t国语\\四.mkv\t4000\n");
  const auto added = Cli({"add", "--links", list.string()});
  EXPECT_EQ(added.exitCode, 1) << added.output;
  for (const std::string line : {"line 2: added: task 1  第一首", "line 3: added: task 2  two.mkv",
                                 "line 6: added: task 3  four.mkv"}) {
    EXPECT_NE(added.output.find(line), std::string::npos) << line << "\n" << added.output;
  }
  EXPECT_NE(added.output.find("line 4: " + std::string(2100, 'x') +
                              ".mkv was not added: the download service created no task"),
            std::string::npos)
      << added.output;

  const fs::path dat = box().configHome() / "Tunehaul/v1/dat";
  const auto check = [&](const std::vector<std::string>& names) {
    const std::vector<StoredTask> tasks = LoadTaskList(dat / "dwcorelist.db");
    const std::vector<StoredSong> songs = LoadSongList(dat / "dwitemlist.db");
    ASSERT_EQ(tasks.size(), names.size());
    ASSERT_EQ(songs.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(tasks[i].taskId, static_cast<std::int32_t>(i + 1));
      EXPECT_EQ(songs[i].taskId, static_cast<std::int32_t>(i + 1));
      EXPECT_EQ(platform::WideToUtf8(songs[i].name), names[i]);
    }
  };
  check({"第一首", "two.mkv", "four.mkv"});
  EXPECT_EQ(platform::WideToUtf8(LoadTaskList(dat / "dwcorelist.db")[0].authPath), "国语\\一.mkv");

  // A bad line refuses the file: nothing reaches the service or the lists.
  testsupport::WriteBytes(list,
                          "http://127.0.0.1:9/five.mkv\tp\t5\nhttp://127.0.0.1:9/six.mkv\tp\n");
  const auto refused = Cli({"add", "--links", list.string()});
  EXPECT_EQ(refused.exitCode, 2) << refused.output;
  EXPECT_NE(refused.output.find("line 2: it has 2 fields"), std::string::npos) << refused.output;
  check({"第一首", "two.mkv", "four.mkv"});

  // Repeated --link options join the same list, in their order.
  const auto links =
      Cli({"add", "--link", "http://127.0.0.1:9/five.mkv", "--path", "p5", "--size", "5", "--link",
           "http://127.0.0.1:9/six.mkv", "--size", "6", "--path", "p6", "--name", "六"});
  EXPECT_EQ(links.exitCode, 0) << links.output;
  check({"第一首", "two.mkv", "four.mkv", "five.mkv", "六"});

  // Added again with --again: the old task goes from the service before the link comes back, so
  // the song gets a task of its own that the service knows.
  testsupport::WriteBytes(list, "http://127.0.0.1:9/two.mkv\t国语\\二.mkv\t2000\n");
  const auto again = Cli({"add", "--again", "--links", list.string()});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("line 1: added: task 6  two.mkv"), std::string::npos) << again.output;
  const std::vector<StoredTask> tasks = LoadTaskList(dat / "dwcorelist.db");
  ASSERT_EQ(tasks.size(), 5u);
  EXPECT_EQ(tasks.back().taskId, 6);
  EXPECT_EQ(tasks.back().link, u"http://127.0.0.1:9/two.mkv");
  ServiceConnection service;
  EXPECT_TRUE(service.QueryTask(6).ok());
  EXPECT_FALSE(service.QueryTask(2).ok());
}

TEST_F(CliTest, UnregisteredServiceGivesTaskAddFailedAndNoRow) {
  StartServer();
  ASSERT_EQ(service_.RunService({"-UnregServer"}).exitCode, 0);
  ASSERT_EQ(Cli({"search", "--lang", "日语"}).exitCode, 0);
  const auto songs = LastSearch();
  const auto free = std::find_if(songs.begin(), songs.end(), [](auto& s) { return s.isFree; });
  ASSERT_NE(free, songs.end());
  const auto added = Cli({"add", std::to_string(free - songs.begin() + 1)});
  EXPECT_EQ(added.exitCode, 1) << added.output;
  EXPECT_NE(added.output.find("[提示] 任务添加失败 (the download could not be added"),
            std::string::npos)
      << added.output;
  EXPECT_NE(Cli({"list"}).output.find("the download list is empty"), std::string::npos);
}

TEST_F(CliTest, AGarbledTaskListIsMovedAsideAndItsSongsStayListedFailed) {
  StartServer();
  ASSERT_EQ(Cli({"login", "diamond", "diamond123"}).exitCode, 0);
  ASSERT_EQ(Cli({"search", "--lang", "国语"}).exitCode, 0);
  const auto added = Cli({"add", "1", "2"});
  ASSERT_EQ(added.exitCode, 0) << added.output;
  const fs::path dat = box().configHome() / "Tunehaul/v1/dat";
  const std::string garbled("\xFF\xFE[\0t\0u\0\x01\xD8garbage", 17);
  testsupport::WriteBytes(dat / "dwcorelist.db", garbled);

  const auto listed = Cli({"list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find("dwcorelist.db cannot be read"), std::string::npos) << listed.output;
  fs::path aside;
  for (const auto& entry : fs::directory_iterator(dat)) {
    if (entry.path().filename().string().rfind("dwcorelist.db.damaged-", 0) == 0) {
      aside = entry.path();
    }
  }
  ASSERT_FALSE(aside.empty()) << listed.output;
  EXPECT_EQ(ReadBytes(aside), garbled);
  EXPECT_NE(listed.output.find("moved aside as " + aside.string()), std::string::npos)
      << listed.output;
  EXPECT_EQ(Count(listed.output, "  failed  "), 2u) << listed.output;
  EXPECT_EQ(Count(listed.output, "why: task list damaged"), 2u) << listed.output;

  // A song added afterwards (another process) joins them; none is lost.
  ASSERT_EQ(Cli({"add", "3"}).exitCode, 0);
  const auto after = Cli({"list"});
  EXPECT_EQ(after.output.find("cannot be read"), std::string::npos) << after.output;
  EXPECT_EQ(Count(after.output, "why: task list damaged"), 2u) << after.output;
  EXPECT_EQ(Count(after.output, "waiting"), 1u) << after.output;
}

// A service that cannot start: 'list' ends at once with the service's own reason, rather than
// showing the rows with no progress.
TEST_F(CliTest, ListWithAServiceThatCannotStartSaysWhy) {
  StartServer();
  ASSERT_EQ(Cli({"search", "--lang", "日语"}).exitCode, 0);
  const auto songs = LastSearch();
  const auto free = std::find_if(songs.begin(), songs.end(), [](auto& s) { return s.isFree; });
  ASSERT_NE(free, songs.end());
  ASSERT_EQ(Cli({"add", std::to_string(free - songs.begin() + 1)}).exitCode, 0);
  // End the service the add started; the next one finds its state folder spoiled.
  auto socket = platform::ConnectUnix(service_.socketPath());
  ASSERT_TRUE(socket);
  auto peer = platform::PeerOf(socket->get());
  ASSERT_TRUE(peer);
  socket->Reset();
  ASSERT_EQ(::kill(peer->pid, SIGTERM), 0);
  ASSERT_TRUE(service_.WaitGone(peer->pid));
  testsupport::WriteBytes(box().root() / "state-file", "not a folder");
  testsupport::ScopedEnv spoiled("ZFPS_STATE_DIR", (box().root() / "state-file").string());

  const auto listed = Cli({"list"});
  EXPECT_EQ(listed.exitCode, 1) << listed.output;
  EXPECT_NE(listed.output.find("the download service is not reachable"), std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("Not a directory"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("complete"), std::string::npos) << listed.output;
}

TEST_F(CliTest, SearchPagesEmptyResultsLinksAndTheDeploymentSearchSite) {
  StartServer();
  // A fresh installation uses the deployment file's search site, and says so.
  const auto info = Cli({"info"});
  EXPECT_NE(info.output.find("SearchSite     " + server_->webBase()), std::string::npos)
      << info.output;

  // A later page is asked for directly.
  const auto page2 = Cli({"search", "--lang", "英语", "--page", "2"});
  ASSERT_EQ(page2.exitCode, 0) << page2.output;
  EXPECT_NE(page2.output.find("60 songs found; page 2 of 2"), std::string::npos) << page2.output;
  EXPECT_EQ(LastSearch().size(), 20u);
  httplib::Client web(server_->webBase());
  const std::string log = web.Get("/_control/log")->body;
  EXPECT_EQ(Count(log, "\"path\":\"/index.php\""), 1u) << log;
  EXPECT_NE(log.find("&p=2&"), std::string::npos) << log;
  const auto past = Cli({"search", "--lang", "英语", "--page", "3"});
  EXPECT_EQ(past.exitCode, 1) << past.output;
  EXPECT_NE(past.output.find("page 3 is past the last page (2)"), std::string::npos) << past.output;

  // Nothing found is said plainly, on any page.
  for (const char* page : {"1", "4"}) {
    const auto none = Cli({"search", "no-such-song-anywhere", "--page", page});
    EXPECT_EQ(none.exitCode, 0) << none.output;
    EXPECT_NE(none.output.find("no songs found for 'no-such-song-anywhere'"), std::string::npos)
        << none.output;
    EXPECT_EQ(none.output.find("of 0"), std::string::npos) << none.output;
  }
  const auto pick = Cli({"add", "1"});
  EXPECT_NE(pick.output.find("the last search found no songs"), std::string::npos) << pick.output;

  // A link needs what the download check sends: the song's catalogue path and size.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"add", "--link", "http://127.0.0.1:1/a.mkv"}, "--path CATALOGUE-PATH"},
      {{"add", "--link", "http://127.0.0.1:1/a.mkv", "--size", "5"}, "--path CATALOGUE-PATH"},
      {{"add", "--link", "http://127.0.0.1:1/a.mkv", "--path", "英语\\a.mkv"}, "--size BYTES"},
  };
  for (const auto& c : cases) {
    const auto run = Cli(c.args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("the download check"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  EXPECT_NE(Cli({"list"}).output.find("the download list is empty"), std::string::npos);
}

TEST_F(CliTest, OnATerminalWaitRedrawsAProgressBarPerRunningSong) {
  // A song file slow enough to be running still when the wait's time is up.
  StartServer({"--size-scale", "200", "--fault", "path=/songs/,slow=40,piece=4096"});
  ASSERT_EQ(Cli({"login", "free", "free123"}).exitCode, 0);
  ASSERT_EQ(Cli({"search", "--lang", "国语"}).exitCode, 0);
  const auto songs = LastSearch();
  const auto free = std::find_if(songs.begin(), songs.end(), [](auto& s) { return s.isFree; });
  ASSERT_NE(free, songs.end());
  ASSERT_EQ(Cli({"add", std::to_string(free - songs.begin() + 1)}).exitCode, 0);

  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(TUNEHAUL_CLI_PATH, TUNEHAUL_CLI_PATH, "wait", "--timeout", "3",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Everything the program writes to its terminal, until it ends.
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program has ended
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(terminal);
  EXPECT_EQ(WaitExit(pid), 3) << shown;
  EXPECT_NE(shown.find("  downloading "), std::string::npos) << shown;
  EXPECT_NE(shown.find("] "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" left  "), std::string::npos) << shown;
  EXPECT_GE(Count(shown, "\r\x1b[1A\x1b[J"), 2u) << "redrawn in place: " << shown;
  EXPECT_NE(shown.find("0 complete, 0 failed, 0 paused, 1 waiting"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tunehaul::cli
