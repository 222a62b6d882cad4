// What the engine may do to files it finds in the target folder: links are never followed, and
// files under a download's names that are not the download's own are never changed or deleted.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/engines/p2sdrv/test_util.h"
#include "tests/support/sandbox.h"
#include "tests/support/servers.h"

namespace {

using p2sdrvtest::LogText;
using p2sdrvtest::Params;
using p2sdrvtest::Sha256;
using p2sdrvtest::WaitDone;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Each test gets a sandbox holding the served 2 MiB song.mp3 under www, an empty out folder for
// downloads and an outside folder whose files the engine must never touch, all served by a local
// nginx.
class P2sdrvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    docs_ = box_.root() / "www";
    out_ = box_.root() / "out";
    outside_ = box_.root() / "outside";
    std::filesystem::create_directories(out_);
    std::filesystem::create_directories(outside_);
    song_ = p2sdrvtest::RandomBytes(2 << 20, 2);
    WriteBytes(docs_ / "song.mp3", song_);
    testsupport::NginxOptions options;
    options.docRoot = docs_;
    options.rateLimit = 64 << 10;  // under /limited/: several seconds
    // /named serves song.mp3 with a Content-Disposition that names it taken.mp3.
    options.attachments = {{"/named", "song.mp3", "attachment; filename=\"taken.mp3\""}};
    server_ = std::make_unique<testsupport::NginxServer>(options);
    // The server's log is printed when it fails to start.
    ASSERT_TRUE(server_->Start()) << server_->log();
  }

  // Starts `engine` and waits until it has written the resume record of song.mp3 (so part of the
  // file is on disk); true when it did.
  bool StartUntilRecorded(P2SP& engine, st_TASK_PARAMS& params) {
    // Polls every 20 ms for up to 20 s. At 64 KiB per second the 2 MiB file takes about 32 s, so a
    // /limited/ transfer is still running when the record appears.
    return engine.Start(params) == 1 &&
           testsupport::WaitFor([&] { return std::filesystem::exists(out_ / "song.mp3.ztcfg3"); },
                                std::chrono::seconds(20), std::chrono::milliseconds(20));
  }

  // Sorted so that listings compare equal whatever the directory order.
  std::vector<std::string> Listing(const std::filesystem::path& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::Sandbox box_;
  std::filesystem::path docs_;
  std::filesystem::path out_;
  std::filesystem::path outside_;
  std::string song_;
  std::unique_ptr<testsupport::NginxServer> server_;
};

TEST_F(P2sdrvFiles, LinksAndOthersFilesUnderTheNameAreLeftAlone) {
  const std::string keep = "somebody else's bytes";
  WriteBytes(outside_ / "target.bin", keep);
  // Each case puts something under the name the download would take. The engine must finish under
  // the next free name, song(1).mp3 or taken(1).mp3, and leave what was there as it was.
  struct Case {
    std::string what;
    std::string link;
    std::string storedName;  // the parameter record's file name
    std::string prepare;     // "link": <name>.zt links outside; "dangling": to nothing; "foreign"
    std::string busyName;
    std::string expected;
  } cases[] = {
      {"a .zt linking to a file outside, stored name", server_->Url("/song.mp3"), "song.mp3",
       "link", "song.mp3", "song(1).mp3"},
      {"a dangling .zt link, name from the URL", server_->Url("/song.mp3"), "", "dangling",
       "song.mp3", "song(1).mp3"},
      {"a .ztcfg3 linking outside", server_->Url("/song.mp3"), "", "record-link", "song.mp3",
       "song(1).mp3"},
      {"another's .zt under the server's name", server_->Url("/named"), "", "foreign",
       "taken.mp3", "taken(1).mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is rebuilt and created.bin removed for each case, so a dangling link's target can
    // only appear if this case created it.
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    std::filesystem::remove(outside_ / "created.bin");
    if (c.prepare == "link") {
      // A link to a real file outside: writing through it would change target.bin.
      std::filesystem::create_symlink(outside_ / "target.bin", out_ / (c.busyName + ".zt"));
    } else if (c.prepare == "dangling") {
      // A dangling link: opening it for writing would create created.bin outside.
      std::filesystem::create_symlink(outside_ / "created.bin", out_ / (c.busyName + ".zt"));
    } else if (c.prepare == "record-link") {
      std::filesystem::create_symlink(outside_ / "target.bin", out_ / (c.busyName + ".ztcfg3"));
    } else {
      WriteBytes(out_ / (c.busyName + ".zt"), keep);
    }
    auto params = Params(c.link, out_, c.storedName);
    P2SP engine;
    ASSERT_EQ(engine.Start(*params), 1);
    st_TASK_INFO info = WaitDone(engine);
    ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
    EXPECT_EQ(p2sdrvtest::InfoName(info), c.expected);
    EXPECT_EQ(Sha256(ReadBytes(out_ / c.expected)), Sha256(song_));
    EXPECT_TRUE(ReadBytes(outside_ / "target.bin") == keep) << "the file outside was changed";
    EXPECT_FALSE(std::filesystem::exists(outside_ / "created.bin"));
    // Nothing new appears outside, in any case.
    EXPECT_EQ(Listing(outside_), std::vector<std::string>{"target.bin"});
    if (c.prepare == "foreign") {
      EXPECT_TRUE(ReadBytes(out_ / (c.busyName + ".zt")) == keep) << "another's file was changed";
    }
    // What was there is still there, as it was.
    const std::filesystem::path busy =
        out_ / (c.busyName + (c.prepare == "record-link" ? ".ztcfg3" : ".zt"));
    // The prepared entry keeps its type: still a link, or in the foreign case still a regular
    // file.
    EXPECT_EQ(std::filesystem::symlink_status(busy).type(),
              c.prepare == "foreign" ? std::filesystem::file_type::regular
                                     : std::filesystem::file_type::symlink);
  }
}

TEST_F(P2sdrvFiles, ATargetFolderThatIsALinkIsTheUsersChoiceAndFollowed) {
  // Unlike a link under a download's own names, a target folder that is itself a link is followed,
  // and the file lands in out_.
  std::filesystem::create_directory_symlink(out_, box_.root() / "linked-out");
  auto params = Params(server_->Url("/song.mp3"), box_.root() / "linked-out");
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(Sha256(ReadBytes(out_ / "song.mp3")), Sha256(song_));
}

TEST_F(P2sdrvFiles, DeleteCallsTouchOnlyTheLinksOwnFiles) {
  const std::string link = server_->Url("/limited/song.mp3");
  // Another download's files under the name the URL gives: its record names another URL.
  WriteBytes(out_ / "song.mp3.zt", "other data");
  // The record names elsewhere.example, not this link, so these files are not the link's own.
  WriteBytes(out_ / "song.mp3.ztcfg3",
             "ztcfg3 1\nurl=http://elsewhere.example/song.mp3\nreferer=\ndir=" + out_.string() +
                 "\nname=song.mp3\nsize=10\netag=\nmodified=\nranges=0-10\n");
  auto unnamed = Params(link, out_);
  // Without a stored name, both deletes refuse and return false.
  EXPECT_FALSE(P2SP().DelTempFile(*unnamed));
  EXPECT_FALSE(P2SP().DelResumeInfo(*unnamed));
  EXPECT_TRUE(ReadBytes(out_ / "song.mp3.zt") == "other data") << "another's file was changed";
  EXPECT_TRUE(std::filesystem::exists(out_ / "song.mp3.ztcfg3"));
  // A link under the stored name is not the task's file: neither it nor its target goes.
  WriteBytes(outside_ / "target.bin", "keep");
  // A link sitting under the data-file name of the stored name linked.mp3.
  std::filesystem::create_symlink(outside_ / "target.bin", out_ / "linked.mp3.zt");
  auto linked = Params(link, out_, "linked.mp3");
  EXPECT_FALSE(P2SP().DelTempFile(*linked));
  EXPECT_EQ(std::filesystem::symlink_status(out_ / "linked.mp3.zt").type(),
            std::filesystem::file_type::symlink);
  EXPECT_TRUE(ReadBytes(outside_ / "target.bin") == "keep") << "the file outside was changed";

  // The link's own files, from a transfer stopped half-way: its record proves them its own even
  // without a stored name (the data file first, while the record still says so).
  std::filesystem::remove_all(out_);
  P2SP engine;
  ASSERT_TRUE(StartUntilRecorded(engine, *unnamed)) << LogText(engine);
  // After the stop, both deletes with the same unnamed parameters succeed and leave the folder
  // empty.
  engine.StopSync();
  ASSERT_TRUE(std::filesystem::exists(out_ / "song.mp3.zt"));
  EXPECT_TRUE(P2SP().DelTempFile(*unnamed));
  EXPECT_TRUE(P2SP().DelResumeInfo(*unnamed));
  EXPECT_TRUE(Listing(out_).empty());
}

TEST_F(P2sdrvFiles, StoppedDownloadResumesUnderItsStoredName) {
  const std::string link = server_->Url("/limited/song.mp3");
  auto params = Params(link, out_, "song.mp3");
  P2SP engine;
  ASSERT_TRUE(StartUntilRecorded(engine, *params)) << LogText(engine);
  engine.StopSync();
  P2SP again;
  ASSERT_EQ(again.Start(*params), 1);
  st_TASK_INFO info = WaitDone(again);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(again);
  // The log must show that the second engine resumed instead of starting over.
  EXPECT_NE(LogText(again).find("resuming with "), std::string::npos);
  EXPECT_EQ(Sha256(ReadBytes(out_ / "song.mp3")), Sha256(song_));
  // Delete after a finish leaves only the finished file, with no part file or record.
  again.Delete();
  EXPECT_EQ(Listing(out_), std::vector<std::string>{"song.mp3"});
}

TEST_F(P2sdrvFiles, KilledRightAfterTheFinishTheFileIsTakenAsFinished) {
  const std::string link = server_->Url("/song.mp3");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child runs the fetch tool, which kills itself with SIGKILL as soon as the finish is
  // reported, so nothing after the finish runs; exit code 127 marks a failed exec.
  if (child == 0) {
    ::setenv("P2SDRV_FETCH_KILL_ON_FINISH", "1", 1);
    ::execl(P2SDRV_FETCH, P2SDRV_FETCH, link.c_str(), out_.c_str(), "song.mp3",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must have died by SIGKILL rather than exiting, and the file must already be
  // complete.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(Sha256(ReadBytes(out_ / "song.mp3")), Sha256(song_));
  // Requests made so far; the restart must add none.
  const std::size_t requests = server_->AccessLog().size();

  // Started again under its stored name (the caller never stored the completion): finished at
  // once, from the file that is there, and nothing fetched.
  auto params = Params(link, out_, "song.mp3");
  P2SP engine;
  ASSERT_EQ(engine.Start(*params), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(p2sdrvtest::InfoName(info), "song.mp3");
  EXPECT_EQ(info.fileSize, static_cast<std::int64_t>(song_.size()));
  EXPECT_EQ(server_->AccessLog().size(), requests);
  // CheckFinish writes the finished file's path into this 260-byte buffer.
  char path[260];
  EXPECT_TRUE(engine.CheckFinish(0, 1000, path, false));
  EXPECT_EQ(std::string(path), (out_ / "song.mp3").string());
  // Stored now: the record that kept the finish recognisable goes.
  EXPECT_TRUE(P2SP::DelResumeInfo(*params));
  // Only the finished file remains, and its bytes are unchanged.
  EXPECT_EQ(Listing(out_), std::vector<std::string>{"song.mp3"});
  EXPECT_EQ(Sha256(ReadBytes(out_ / "song.mp3")), Sha256(song_));
}

TEST_F(P2sdrvFiles, AnUnreadableRecordOfTheStoredNameRestartsThatFileInPlace) {
  const std::string link = server_->Url("/limited/song.mp3");
  auto params = Params(link, out_, "song.mp3");
  {
    P2SP engine;
    ASSERT_EQ(engine.Start(*params), 1);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return std::filesystem::exists(out_ / "song.mp3.ztcfg3"); },
        std::chrono::seconds(20), std::chrono::milliseconds(20)))
        << LogText(engine);
    engine.StopSync();
  }
  // A truncated record that cannot be parsed.
  WriteBytes(out_ / "song.mp3.ztcfg3", "ztcfg3 1\nurl=garbled");
  P2SP engine;
  // Started again with a different URL but the same stored name, the engine must reuse song.mp3
  // rather than choose song(1).mp3.
  ASSERT_EQ(engine.Start(*Params(server_->Url("/song.mp3"), out_, "song.mp3")), 1);
  st_TASK_INFO info = WaitDone(engine);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(p2sdrvtest::InfoName(info), "song.mp3");
  EXPECT_EQ(Sha256(ReadBytes(out_ / "song.mp3")), Sha256(song_));
  engine.Delete();
  EXPECT_EQ(Listing(out_), std::vector<std::string>{"song.mp3"});  // no song(1).mp3, no .zt left
}

// Returns the permission bits of path, or 0 when stat fails.
unsigned ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(P2sdrvFiles, PartFilesAreTheOwnersOnlyAndTheFinishedFileTheUsers) {
  // The record holds the link, user name and password included.
  const std::string link = server_->Url("/limited/song.mp3").replace(7, 0, "user:secret@");
  // umask 027 holds for the whole run and is restored after the wait. The part files must be 0600
  // regardless, while the finished file follows the umask.
  const mode_t old = ::umask(027);
  auto params = Params(link, out_, "song.mp3");
  P2SP engine;
  ASSERT_TRUE(StartUntilRecorded(engine, *params)) << LogText(engine);
  EXPECT_EQ(ModeOf(out_ / "song.mp3.ztcfg3"), 0600u);
  EXPECT_EQ(ModeOf(out_ / "song.mp3.zt"), 0600u);
  st_TASK_INFO info = WaitDone(engine);
  ::umask(old);
  ASSERT_EQ(info.status, kP2SStatusFinished) << LogText(engine);
  EXPECT_EQ(ModeOf(out_ / "song.mp3"), 0640u);  // 0666 less the umask
  EXPECT_EQ(Sha256(ReadBytes(out_ / "song.mp3")), Sha256(song_));
}

}  // namespace
