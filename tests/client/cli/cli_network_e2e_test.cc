// tunehaul-cli when the song-library server is slow, goes away for a while or fails a song: the
// downloads wait and finish, and what fails says why, on screen, in the exit code and in the
// client log.
#include <unistd.h>

#include <string>
#include <vector>

#include "client/shell/app_settings.h"
#include "tests/client/cli/cli_fixture.h"

namespace tunehaul::cli {
namespace {

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Every login check, that of 'wait' too, is answered late: no download may start before the
// login has its answer, and none fails for want of it.
TEST_F(CliTest, WaitStartsDownloadsOnceALateLoginHasAnswered) {
  StartServer({"--fault", "path=/services/checkuser/,delay=1500"});
  ASSERT_EQ(Cli({"login", "gold", "gold123"}).exitCode, 0);
  ASSERT_EQ(Cli({"search", "--lang", "英语"}).exitCode, 0);
  const auto songs = LastSearch();
  ASSERT_EQ(Cli({"add", "1", "2", "3"}).exitCode, 0);

  const auto waited = Cli({"wait", "--timeout", "120"});
  ASSERT_EQ(waited.exitCode, 0) << waited.output;
  EXPECT_NE(waited.output.find("3 complete, 0 failed"), std::string::npos) << waited.output;
  const auto files = ListedFiles();
  ASSERT_EQ(files.size(), 3u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(ReadBytes(files[i]) == ServerBytes(songs[i])) << files[i];
  }
}

// The server goes away while two songs download and a third waits: the running ones ride it
// out in the engine, the third's download check finds no server and is asked again later, and
// 'wait' says so and ends with every song complete.
TEST_F(CliTest, WaitRidesOutAServerOutageAndSaysWhenItTriesAgain) {
  StartServer({"--fault", "path=/songs/,slow=40,piece=8192"});
  ASSERT_EQ(Cli({"login", "gold", "gold123"}).exitCode, 0);
  ASSERT_EQ(Cli({"search", "--lang", "国语"}).exitCode, 0);
  const auto songs = LastSearch();
  std::vector<std::string> add = {"add"};
  std::vector<SongRecord> picked;
  for (std::size_t i = 0; i < songs.size() && picked.size() < 3; ++i) {
    if (songs[i].fileSize < 150000 || songs[i].fileSize > 600000) continue;
    add.push_back(std::to_string(i + 1));
    picked.push_back(songs[i]);
  }
  ASSERT_EQ(picked.size(), 3u);
  ASSERT_EQ(Cli(add).exitCode, 0);

  const auto out = box().root() / "wait.out";
  int input = -1;
  const pid_t waiter = CliInBackground({"wait", "--timeout", "120"}, out, input);
  ASSERT_GT(waiter, 0);
  ASSERT_TRUE(Seen(out, "downloading", 2)) << ReadBytes(out);

  ASSERT_EQ(Control("/_control/outage?seconds=4"), 0);
  // A slot frees during the outage: the waiting song's check finds no server.
  Type(input, "pause 1\n");
  ASSERT_TRUE(Seen(out, "cannot be reached", 1)) << ReadBytes(out);
  EXPECT_TRUE(Seen(out, "trying again at", 1)) << ReadBytes(out);
  Type(input, "start 1\n");

  EXPECT_EQ(WaitExit(waiter), 0) << ReadBytes(out);
  ::close(input);
  const std::string shown = ReadBytes(out);
  EXPECT_NE(shown.find("answers again"), std::string::npos) << shown;
  EXPECT_NE(shown.find("3 complete, 0 failed"), std::string::npos) << shown;
  const auto files = ListedFiles();
  ASSERT_EQ(files.size(), 3u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(ReadBytes(files[i]) == ServerBytes(picked[i])) << files[i];
  }
}

// A song whose file the server no longer has fails with the engine's reason: at the end of
// 'wait' (which then exits 1), in 'list' and in the client log.
TEST_F(CliTest, AFailedSongSaysWhyAndWaitExitsWithOne) {
  StartServer();
  ASSERT_EQ(Cli({"login", "gold", "gold123"}).exitCode, 0);
  ASSERT_EQ(Cli({"search", "--lang", "日语"}).exitCode, 0);
  const auto songs = LastSearch();
  int gone = 0;
  int kept = 0;
  for (std::size_t i = 0; i < songs.size() && (gone == 0 || kept == 0); ++i) {
    if (IsProtectedLink(songs[i].fileUrl)) continue;
    (gone == 0 ? gone : kept) = static_cast<int>(i) + 1;
  }
  ASSERT_GT(kept, 0);
  const std::string url = platform::WideToUtf8(songs[gone - 1].fileUrl);
  const std::string path = url.substr(url.find('/', url.find("//") + 2));
  ASSERT_EQ(Control("/_control/fault?status=404&path=" + path), 0);
  ASSERT_EQ(Cli({"add", std::to_string(gone), std::to_string(kept)}).exitCode, 0);

  const auto waited = Cli({"wait", "--timeout", "120"});
  EXPECT_EQ(waited.exitCode, 1) << waited.output;
  EXPECT_NE(waited.output.find("1 complete, 1 failed"), std::string::npos) << waited.output;
  EXPECT_NE(waited.output.find("HTTP 404"), std::string::npos) << waited.output;

  const auto listed = Cli({"list"});
  EXPECT_NE(listed.output.find("HTTP 404"), std::string::npos) << listed.output;
  const std::string log = ReadBytes(box().stateHome() / "Tunehaul" / "client.log");
  EXPECT_NE(log.find("task 1 "), std::string::npos) << log;
  EXPECT_NE(log.find("failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("HTTP 404"), std::string::npos) << log;
}

// A download folder that cannot be made (the settings window takes any folder as typed): the
// song fails with the reason, in the listing and in the client log, and nothing is written.
TEST_F(CliTest, ADownloadFolderThatCannotBeMadeFailsTheSongWithTheReason) {
  StartServer();
  const std::filesystem::path blocker = box().root() / "not-a-folder";
  WriteBytes(blocker, "a file where the folder should be");
  {
    CAppSettings settings;
    settings.SetCacheDir(platform::Utf8ToWide((blocker / "songs").string()));
  }
  ASSERT_EQ(Cli({"login", "gold", "gold123"}).exitCode, 0);
  ASSERT_EQ(Cli({"search", "--lang", "日语"}).exitCode, 0);
  ASSERT_EQ(Cli({"add", "1"}).exitCode, 0);
  const auto waited = Cli({"wait", "--timeout", "120"});
  EXPECT_EQ(waited.exitCode, 1) << waited.output;
  EXPECT_NE(waited.output.find("1 failed"), std::string::npos) << waited.output;
  const auto listed = Cli({"list"});
  EXPECT_NE(listed.output.find("not-a-folder"), std::string::npos) << listed.output;
  const std::string log = ReadBytes(box().stateHome() / "Tunehaul" / "client.log");
  EXPECT_NE(log.find("not-a-folder"), std::string::npos) << log;
  EXPECT_EQ(ReadBytes(blocker), "a file where the folder should be");
}

}  // namespace
}  // namespace tunehaul::cli
