// The core with the real HTTP/FTP engine against real servers on loopback: downloads through
// CDownloadMng end byte-identical to the source, and a host killed in the middle of a download
// comes back with its task and finishes it without starting over.
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fetchhub/fetchhub.h"
#include "platform/text.h"
#include "tests/support/resume_ranges.h"
#include "tests/support/sandbox.h"
#include "tests/support/servers.h"

// Declared so that posix_spawn below can hand the crash host this process's environment, including
// the ZFPS_STATE_DIR value the fixture sets.
extern char** environ;

namespace {

// Hex-encodes the SHA-256 of the bytes. Tests compare these digests instead of the raw
// multi-megabyte strings, so a mismatch prints two 64-character lines rather than the whole file.
std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The null engine argument selects the default implementation. `length` comes back as 32 for
  // SHA-256, which bounds the loop below.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two hex digits plus the terminator. For example, byte 0x0a is written as "0a", and the leading
  // zero keeps every byte at exactly two characters.
  char buffer[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
    hex += buffer;
  }
  return hex;
}

using testsupport::RandomBytes;

// Each test gets its own sandbox with separate www (served files), downloads (target folder) and
// state directories. The members initialise in declaration order, so `box` must come before the
// paths built from `box.root()`, and `env` must come after `stateDir`.
class CoreDownloadTest : public ::testing::Test {
 protected:
  // Builds nginx options serving `www`. A rate limit of 0 is the default; the tests that pass a
  // limit request their files under "/limited/".
  testsupport::NginxOptions Options(std::int64_t rateLimit = 0) const {
    testsupport::NginxOptions options;
    options.docRoot = www;
    options.rateLimit = rateLimit;
    return options;
  }
  // Only the served and download folders are created here. The state directory is just named
  // through the environment.
  void SetUp() override {
    std::filesystem::create_directories(www);
    std::filesystem::create_directories(downloads);
  }
  std::u16string Folder() const { return platform::FromPath(downloads); }
  // Waits for the task to leave the running states; its final state.
  int WaitForEnd(int id, std::chrono::seconds timeout) {
    // Starts at -1, so a task that is never found reads the same as one that has been deleted.
    int state = -1;
    // Polls every 50 ms under TaskLock. If the wait times out, the last state seen is returned, so
    // the caller's assertion shows where the task got stuck.
    testsupport::WaitFor(
        [&] {
          TaskLock lock;
          CTaskBase* task = CDownloadMng().FindTaskById(id);
          state = task ? task->GetState() : -1;
          // A negative state means the task is no longer found, which ends the wait instead of
          // spinning until the timeout.
          return state == kStateComplete || state == kStateError || state < 0;
        },
        timeout, std::chrono::milliseconds(50));
    return state;
  }

  testsupport::Sandbox box;
  std::filesystem::path stateDir = box.root() / "state";
  // Sets ZFPS_STATE_DIR to this test's own directory for the fixture's lifetime.
  testsupport::ScopedEnv env{"ZFPS_STATE_DIR", stateDir.string()};
  std::filesystem::path www = box.root() / "www";
  std::filesystem::path downloads = box.root() / "downloads";
};

TEST_F(CoreDownloadTest, HttpAndFtpDownloadsAreByteIdenticalAndSurviveARestart) {
  // The sizes are not whole multiples of a mebibyte or kibibyte, so each file ends in a partial
  // block. The second argument differs per file, so the two contents are not the same bytes.
  const std::string http = RandomBytes(5 * 1024 * 1024 + 123, 1);
  const std::string ftp = RandomBytes(700 * 1024 + 7, 2);
  testsupport::WriteBytes(www / "song.bin", http);
  testsupport::WriteBytes(www / "clip.bin", ftp);
  testsupport::NginxServer nginx(Options());
  ASSERT_TRUE(nginx.Start()) << nginx.log();
  testsupport::FtpServer ftpServer(www);
  ASSERT_TRUE(ftpServer.Start()) << ftpServer.log();

  CDownloadMng manager;
  // Init returns 1 on success. On failure, the engine's last error text is printed.
  ASSERT_EQ(manager.Init(nullptr), 1) << platform::WideToUtf8(zf_GetLastError());
  const std::u16string httpUrl = platform::Utf8ToWide(nginx.Url("/song.bin"));
  const std::u16string ftpUrl = platform::Utf8ToWide(ftpServer.Url("/clip.bin"));
  int httpId = 0, ftpId = 0;
  {
    TaskLock lock;
    // Both tasks are created and added inside one TaskLock scope. AddHandle returning 1 means the
    // manager accepted the task.
    CTaskBase* task = CDownloadMng::CreateP2S(httpUrl.c_str(), Folder().c_str(), false);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(manager.AddHandle(task), 1);
    httpId = task->GetId();
    task = CDownloadMng::CreateP2S(ftpUrl.c_str(), Folder().c_str(), false);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(manager.AddHandle(task), 1);
    ftpId = task->GetId();
  }
  // Ids are handed out one apart in the order the tasks are added.
  EXPECT_EQ(ftpId, httpId + 1);
  ASSERT_EQ(WaitForEnd(httpId, std::chrono::seconds(60)), kStateComplete);
  ASSERT_EQ(WaitForEnd(ftpId, std::chrono::seconds(60)), kStateComplete);
  {
    TaskLock lock;
    // The URL itself serves as the lookup key for an HTTP task. The file name is the URL's last
    // path segment.
    CTaskBase* task = manager.FindByHash(httpUrl.c_str());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(std::u16string(task->GetFileName()), u"song.bin");
    EXPECT_EQ(task->GetFileSize(), static_cast<std::int64_t>(http.size()));
    EXPECT_EQ(std::u16string(task->GetStateName()), u"Completed");
  }
  EXPECT_EQ(Sha256(testsupport::ReadBytes(downloads / "song.bin")), Sha256(http));
  EXPECT_EQ(Sha256(testsupport::ReadBytes(downloads / "clip.bin")), Sha256(ftp));
  // Release followed by a second Init on the same object acts as a restart, so anything found
  // afterwards came back from the state directory.
  ASSERT_EQ(manager.Release(), 1);

  // After a restart both tasks are there, complete, under their ids.
  ASSERT_EQ(manager.Init(nullptr), 1);
  {
    TaskLock lock;
    CTaskBase* task = manager.FindTaskById(httpId);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->GetState(), kStateComplete);
    EXPECT_EQ(task->GetFileSize(), static_cast<std::int64_t>(http.size()));
    ASSERT_NE(manager.FindTaskById(ftpId), nullptr);
    // Deleting the finished task with its files removes the download.
    EXPECT_EQ(manager.DeleteHandle(task, 1), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(downloads / "song.bin"));
  EXPECT_TRUE(std::filesystem::exists(downloads / "clip.bin"));
  ASSERT_EQ(manager.Release(), 1);
}

// Nginx has no such file, so the task must end in kStateError and must not be reported as
// complete.
TEST_F(CoreDownloadTest, AFailedDownloadEndsInStateErrorNotComplete) {
  testsupport::NginxServer nginx(Options());
  ASSERT_TRUE(nginx.Start()) << nginx.log();
  CDownloadMng manager;
  ASSERT_EQ(manager.Init(nullptr), 1);
  const std::u16string url = platform::Utf8ToWide(nginx.Url("/missing.bin"));
  int id = 0;
  {
    TaskLock lock;
    CTaskBase* task = CDownloadMng::CreateP2S(url.c_str(), Folder().c_str(), false);
    ASSERT_EQ(manager.AddHandle(task), 1);
    id = task->GetId();
  }
  EXPECT_EQ(WaitForEnd(id, std::chrono::seconds(60)), kStateError);
  // The engine's reason is the last error text.
  const std::string reason = platform::WideToUtf8(zf_GetLastError());
  // An rfind at position 0 is a starts-with test: the reason must begin with "task <id> failed: ".
  EXPECT_EQ(reason.rfind("task " + std::to_string(id) + " failed: ", 0), 0u) << reason;
  // Requires text after a prefix of that shape, so an empty reason fails the test.
  EXPECT_GT(reason.size(), std::string("task 1 failed: ").size()) << reason;
  ASSERT_EQ(manager.Release(), 1);
}

TEST_F(CoreDownloadTest, APausedTaskStopsTransferringAndFinishesWhenStartedAgain) {
  // Four mebibytes served at the 256 KiB limit takes long enough that the pause lands in the
  // middle of the transfer.
  const std::string bytes = RandomBytes(4 * 1024 * 1024, 4);
  testsupport::WriteBytes(www / "paused.bin", bytes);
  testsupport::NginxServer nginx(Options(256 * 1024));
  ASSERT_TRUE(nginx.Start()) << nginx.log();
  CDownloadMng manager;
  ASSERT_EQ(manager.Init(nullptr), 1);
  const std::u16string url = platform::Utf8ToWide(nginx.Url("/limited/paused.bin"));
  CTaskBase* task = nullptr;
  {
    TaskLock lock;
    task = CDownloadMng::CreateP2S(url.c_str(), Folder().c_str(), false);
    ASSERT_EQ(manager.AddHandle(task), 1);
  }
  // Waits for the first bytes, so the pause interrupts a transfer that has actually started.
  ASSERT_TRUE(testsupport::WaitFor([&] {
    TaskLock lock;
    return task->GetDownloaded() > 0;
  }));
  std::int64_t pausedAt = 0;
  {
    TaskLock lock;
    // Pausing takes effect while the lock is held: the state, its name and the wanted rate of 0
    // are all checked before the lock is released.
    ASSERT_EQ(task->Pause(), 1);
    EXPECT_EQ(task->GetState(), kStateStopped);
    EXPECT_EQ(std::u16string(task->GetStateName()), u"Stopped");
    pausedAt = task->GetDownloaded();
    EXPECT_EQ(task->GetWantedDownRate(), 0);
  }
  // A download started after the pause completes through a worker tick, which refreshes every
  // task: once it has, the paused task has been through one as well.
  testsupport::WriteBytes(www / "after.bin", RandomBytes(64 * 1024, 5));
  const std::u16string afterUrl = platform::Utf8ToWide(nginx.Url("/after.bin"));
  int afterId = 0;
  {
    TaskLock lock;
    CTaskBase* after = CDownloadMng::CreateP2S(afterUrl.c_str(), Folder().c_str(), false);
    ASSERT_EQ(manager.AddHandle(after), 1);
    afterId = after->GetId();
  }
  ASSERT_EQ(WaitForEnd(afterId, std::chrono::seconds(60)), kStateComplete);
  {
    TaskLock lock;
    EXPECT_EQ(task->GetState(), kStateStopped);
    // An unchanged byte count after another download has finished shows that nothing moved while
    // the task was paused.
    EXPECT_EQ(task->GetDownloaded(), pausedAt);
    // Start resumes the same task, and the final hash shows that the paused and resumed parts join
    // without error.
    ASSERT_EQ(task->Start(), 1);
  }
  ASSERT_EQ(WaitForEnd(task->GetId(), std::chrono::seconds(60)), kStateComplete);
  EXPECT_EQ(Sha256(testsupport::ReadBytes(downloads / "paused.bin")), Sha256(bytes));
  ASSERT_EQ(manager.Release(), 1);
}

// Runs the crash host with output to `out`; its pid.
pid_t StartHost(const std::string& url, const std::filesystem::path& folder,
                const std::filesystem::path& out) {
  // The child's stdout is opened on `out` (created and truncated), and stderr is duplicated onto
  // it, so both streams land in one file. FETCHHUB_CRASH_HOST is a path fixed at build time. The
  // child receives the URL and the folder as its two arguments. The function returns -1 if
  // spawning fails, and callers assert on a positive pid.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string program = FETCHHUB_CRASH_HOST;
  std::string folderText = folder.string();
  std::string urlText = url;
  // posix_spawn takes mutable char pointers, so the arguments are copied into local strings whose
  // `data()` is writable.
  char* argv[] = {program.data(), urlText.data(), folderText.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Adds up the response body bytes nginx logged across all requests. This is the network cost the
// resume checks compare.
std::int64_t BodyBytes(const testsupport::NginxServer& nginx) {
  std::int64_t total = 0;
  for (const auto& entry : nginx.AccessLog()) total += entry.bodyBytesSent;
  return total;
}

TEST_F(CoreDownloadTest, AHostKilledMidDownloadResumesItsTaskAfterARestart) {
  // Twelve mebibytes at the 256 KiB limit keeps the first run busy long enough to be killed
  // partway through.
  const std::string bytes = RandomBytes(12 * 1024 * 1024, 3);
  testsupport::WriteBytes(www / "big.bin", bytes);
  testsupport::NginxServer nginx(Options(256 * 1024));
  ASSERT_TRUE(nginx.Start()) << nginx.log();
  const std::string url = nginx.Url("/limited/big.bin");
  // The resume record the host writes next to the unfinished file. Its claimed ranges show how far
  // the download has got.
  const std::filesystem::path resume = downloads / "big.bin.ztcfg3";

  const pid_t first = StartHost(url, downloads, box.root() / "run1.txt");
  ASSERT_GT(first, 0);
  // Kill it once the download is well under way: its resume record claims a mebibyte.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return testsupport::ClaimedBytes(testsupport::ReadBytes(resume)) >= (1u << 20); },
      std::chrono::seconds(60), std::chrono::milliseconds(20)))
      << testsupport::ReadBytes(box.root() / "run1.txt");
  // SIGKILL lets no shutdown code run, so only what the host had already written to disk survives.
  kill(first, SIGKILL);
  int status = 0;
  waitpid(first, &status, 0);
  const std::string firstOut = testsupport::ReadBytes(box.root() / "run1.txt");
  ASSERT_TRUE(WIFSIGNALED(status)) << "the first run ended by itself: " << firstOut;
  // The host prints the task id first, and the second run must report the same id=1.
  ASSERT_EQ(firstOut.rfind("id=1\n", 0), 0u) << firstOut;
  EXPECT_FALSE(std::filesystem::exists(downloads / "big.bin"));  // not complete yet

  // nginx logs a request when it ends: once it has closed every connection of the killed run,
  // they are all in the log.
  ASSERT_TRUE(testsupport::WaitFor([&] { return nginx.OpenConnections() == 0; },
                                   std::chrono::seconds(30), std::chrono::milliseconds(20)));
  const std::int64_t beforeRestart = BodyBytes(nginx);
  const std::int64_t firstRunRequests = static_cast<std::int64_t>(nginx.AccessLog().size());

  const pid_t second = StartHost(url, downloads, box.root() / "run2.txt");
  ASSERT_GT(second, 0);
  // Polls with WNOHANG for up to 90 s. A host that hangs is killed and reaped before the
  // assertion, so no process outlives the test.
  bool ended = testsupport::WaitFor([&] { return waitpid(second, &status, WNOHANG) == second; },
                                    std::chrono::seconds(90), std::chrono::milliseconds(50));
  if (!ended) {
    kill(second, SIGKILL);
    waitpid(second, &status, 0);
  }
  ASSERT_TRUE(ended);
  const std::string secondOut = testsupport::ReadBytes(box.root() / "run2.txt");
  // The exact output, with no error line, and the same id as the first run.
  EXPECT_EQ(secondOut, "id=1\ncomplete\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Sha256(testsupport::ReadBytes(downloads / "big.bin")), Sha256(bytes));
  // No leftover .zt file may remain next to the finished download.
  EXPECT_FALSE(std::filesystem::exists(downloads / "big.bin.zt"));
  // The second run fetched only what the first had not kept.
  const std::int64_t secondRun = BodyBytes(nginx) - beforeRestart;
  // The byte counts are stored in the test's XML result for inspection.
  RecordProperty("first_run_bytes", std::to_string(beforeRestart));
  RecordProperty("second_run_bytes", std::to_string(secondRun));
  EXPECT_GT(beforeRestart, 0);
  EXPECT_LT(secondRun, static_cast<std::int64_t>(bytes.size()));
  EXPECT_GE(beforeRestart + secondRun, static_cast<std::int64_t>(bytes.size()));
  // What was fetched twice is at most one segment (4 MiB) per request of the killed run.
  EXPECT_LE(beforeRestart + secondRun - static_cast<std::int64_t>(bytes.size()),
            firstRunRequests * 4 * 1024 * 1024);
}

}  // namespace
