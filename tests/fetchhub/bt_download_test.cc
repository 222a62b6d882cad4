// BitTorrent downloads through the core with the real engine against a libtorrent seeder on
// 127.0.0.1: from a torrent file, from a magnet link and from a finished ".TORRENT" download;
// the files byte-identical, the non-media files left out, restarts that keep the task and do not
// download again, and a session that reaches nothing outside the loopback range.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "btdrv/btdrv.h"
#include "fetchhub/fetchhub.h"
#include "platform/text.h"
#include "tests/fetchhub/bt_seeder.h"
#include "tests/support/sandbox.h"
#include "tests/support/servers.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BTDownloadTest : public ::testing::Test {
 protected:
  std::u16string Folder() const { return platform::FromPath(downloads); }
  std::u16string Torrent() const { return platform::FromPath(box.root() / "album.torrent"); }

  // Waits until the task's state is `state`; false on time-out, with what the task showed.
  ::testing::AssertionResult WaitForState(int id, int state, std::chrono::seconds timeout = 60s) {
    std::string seen;
    const bool reached = testsupport::WaitFor(
        [&] {
          TaskLock lock;
          CTaskBase* task = CDownloadMng().FindTaskById(id);
          if (task == nullptr) return false;
          seen = "state " + std::to_string(task->GetState()) + ", " +
                 std::to_string(task->GetPercent()) + "%, peers " +
                 platform::WideToUtf8(task->GetSourceSummary());
          return task->GetState() == state;
        },
        timeout, 50ms);
    if (reached) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen << "; " << platform::WideToUtf8(zf_GetLastError())
                                         << "; reached: " << BITS_ContactedAddresses();
  }
  std::vector<std::u16string> FileNames(int id) {
    TaskLock lock;
    std::vector<std::u16string> names;
    CTaskBase* task = CDownloadMng().FindTaskById(id);
    if (task == nullptr || task->GetFileList() == nullptr) return names;
    for (const TaskFileEntry& entry : *task->GetFileList()) names.push_back(entry.FileName);
    return names;
  }
  // The album's files that arrived, against their sources: every media file byte-identical.
  void ExpectMediaFilesArrived() {
    for (const auto& [name, bytes] : bttest::AlbumFiles()) {
      if (name.ends_with(".mp3") || name.ends_with(".mkv")) {
        EXPECT_TRUE(testsupport::ReadBytes(downloads / "album" / name) == bytes) << name;
      }
    }
  }
  // Every address the engine reached is on loopback, and it listens on loopback only.
  static void ExpectLoopbackOnly() {
    std::istringstream lines(BITS_ContactedAddresses());
    std::string line;
    int entries = 0;
    while (std::getline(lines, line)) {
      ++entries;
      std::string address = line;
      if (line.starts_with("listen ")) {  // "listen 127.0.0.1:6881", "listen [::1]:6881"
        address = line.substr(7, line.rfind(':') - 7);
        if (address.starts_with('[')) address = address.substr(1, address.size() - 2);
      }
      EXPECT_TRUE(address.starts_with("127.") || address == "::1") << line;
    }
    EXPECT_GT(entries, 0);
  }

  testsupport::Sandbox box;
  fs::path stateDir = box.root() / "state";
  fs::path downloads = box.root() / "downloads";
  fs::path seedRoot = box.root() / "seed";
  testsupport::ScopedEnv stateEnv{"ZFPS_STATE_DIR", stateDir.string()};
  testsupport::ScopedEnv netEnv{"ZFPS_BT_INTERFACE", "127.0.0.1"};
};

TEST_F(BTDownloadTest, TorrentFileDownloadSkipsNonMediaFilesAndSurvivesARestart) {
  testsupport::NginxOptions options;
  options.docRoot = box.root() / "www";
  fs::create_directories(options.docRoot);
  testsupport::NginxServer tracker(options);
  ASSERT_TRUE(tracker.Start()) << tracker.log();
  const std::string torrent = bttest::MakeAlbumTorrent(seedRoot, tracker.Url("/announce"));
  testsupport::WriteBytes(box.root() / "album.torrent", torrent);
  bttest::Seeder seeder(torrent, seedRoot);
  testsupport::WriteBytes(options.docRoot / "announce", bttest::CompactTrackerReply(seeder.port()));

  CDownloadMng manager;
  ASSERT_EQ(manager.Init(nullptr), 1) << platform::WideToUtf8(zf_GetLastError());
  EXPECT_EQ(CDownloadMng::CreateBT(u"/no/such.torrent", Folder().c_str()), nullptr);
  int id = 0;
  {
    TaskLock lock;
    CTaskBase* task = CDownloadMng::CreateBT(Torrent().c_str(), Folder().c_str());
    ASSERT_NE(task, nullptr) << platform::WideToUtf8(zf_GetLastError());
    EXPECT_EQ(task->GetKind(), kKindBitTorrent);
    EXPECT_EQ(std::u16string(task->GetFileName()), u"album");
    EXPECT_EQ(std::u16string(task->GetHash()), platform::Utf8ToWide(seeder.InfoHashHex()));
    EXPECT_EQ(task->GetBlockSize(), 16 * 1024);
    ASSERT_EQ(manager.AddHandle(task), 1);
    id = task->GetId();
  }
  // The torrent's files, padding files among them, in torrent order.
  const std::vector<std::u16string> names = FileNames(id);
  ASSERT_GE(names.size(), 6u);
  EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                          [](const std::u16string& n) { return n.find(u".pad") != n.npos; }));

  ASSERT_TRUE(WaitForState(id, kStateComplete));
  ExpectMediaFilesArrived();
  // Non-media files and padding files were left out.
  for (const char* skipped : {"readme.txt", "cover.JPG", "a.t"}) {
    EXPECT_FALSE(fs::exists(downloads / "album" / skipped)) << skipped;
  }
  EXPECT_FALSE(fs::exists(downloads / "album" / ".pad"));
  {
    TaskLock lock;
    CTaskBase* task = manager.FindTaskById(id);
    ASSERT_NE(task, nullptr);
    EXPECT_DOUBLE_EQ(task->GetPercent(), 100.0);
    EXPECT_EQ(std::u16string(task->GetStateName()), u"Completed");
    // A preview index equal to the file count is refused and leaves the choice as it was.
    const int count = static_cast<int>(task->GetFileList()->size());
    EXPECT_EQ(task->SelectPreviewFile(count), 0);
    EXPECT_EQ(task->SelectPreviewFile(-1), 0);
    int blocks = 0;
    EXPECT_EQ(task->GetBlockInfo(nullptr, 0, blocks), 0);  // no preview file chosen
  }
  ExpectLoopbackOnly();

  // A restart: the task is back under its id, and its files are trusted from the saved resume
  // data rather than checked and fetched again. A byte changed behind the engine's back (the
  // file's time kept) therefore stays as it is.
  auto downloadedSoFar = [&] {
    TaskLock lock;
    CTaskBase* task = manager.FindTaskById(id);
    task->Update(1);
    return task->GetStatistic47();  // payload bytes the job ever downloaded
  };
  const std::int64_t fetched = downloadedSoFar();
  ASSERT_EQ(manager.Release(), 1);
  const fs::path song = downloads / "album" / "song1.mp3";
  struct stat before {};
  ASSERT_EQ(::stat(song.c_str(), &before), 0);
  {
    std::fstream file(song, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.put('\x55' ^ bttest::AlbumFiles()["song1.mp3"][100]);
  }
  struct utimbuf times {
    before.st_atime, before.st_mtime
  };
  ASSERT_EQ(::utime(song.c_str(), &times), 0);
  ASSERT_EQ(manager.Init(nullptr), 1) << platform::WideToUtf8(zf_GetLastError());
  {
    TaskLock lock;
    CTaskBase* task = manager.FindTaskById(id);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->GetKind(), kKindBitTorrent);
    EXPECT_EQ(task->GetState(), kStateComplete);
    ASSERT_EQ(task->Start(), 1);
  }
  // Complete again only once the engine has decided on the files, and seeding at once: a check
  // would have found the changed piece and fetched it before the job could seed.
  ASSERT_TRUE(WaitForState(id, kStateComplete));
  EXPECT_EQ(downloadedSoFar(), fetched);
  EXPECT_FALSE(testsupport::ReadBytes(song) == bttest::AlbumFiles()["song1.mp3"]);
  {
    TaskLock lock;
    CTaskBase* task = manager.FindTaskById(id);
    ASSERT_NE(task, nullptr);
    // Deleting with files removes the download and forgets the torrent.
    EXPECT_EQ(manager.DeleteHandle(task, 1), 1);
  }
  EXPECT_TRUE(testsupport::WaitFor([&] { return !fs::exists(song); }, 10s));
  ASSERT_EQ(manager.Release(), 1);
}

TEST_F(BTDownloadTest, MagnetTaskDownloadsFromTheNamedPeerAndComesBackAsBitTorrent) {
  const std::string torrent = bttest::MakeAlbumTorrent(seedRoot, "");
  bttest::Seeder seeder(torrent, seedRoot);
  const std::u16string magnet = platform::Utf8ToWide(seeder.MagnetLink());

  CDownloadMng manager;
  ASSERT_EQ(manager.Init(nullptr), 1) << platform::WideToUtf8(zf_GetLastError());
  EXPECT_EQ(CDownloadMng::CreateBT(u""), nullptr);
  EXPECT_EQ(CDownloadMng::CreateBT(u"http://h/not-a-magnet"), nullptr);
  int id = 0;
  {
    TaskLock lock;
    CTaskBase* task = CDownloadMng::CreateBT(magnet.c_str());
    ASSERT_NE(task, nullptr) << platform::WideToUtf8(zf_GetLastError());
    ASSERT_EQ(manager.AddHandle(task), 1);
    id = task->GetId();
    // The files go into the default download folder (the sandbox's).
    EXPECT_EQ(platform::ToPath(task->GetPath()), box.home() / "Downloads");
  }
  ASSERT_TRUE(WaitForState(id, kStateComplete));
  // No selection for a magnet link: every file arrives.
  for (const auto& [name, bytes] : bttest::AlbumFiles()) {
    EXPECT_TRUE(testsupport::ReadBytes(box.home() / "Downloads" / "album" / name) == bytes) << name;
  }
  EXPECT_GE(FileNames(id).size(), bttest::AlbumFiles().size());
  ExpectLoopbackOnly();

  ASSERT_EQ(manager.Release(), 1);
  ASSERT_EQ(manager.Init(nullptr), 1) << platform::WideToUtf8(zf_GetLastError());
  {
    TaskLock lock;
    CTaskBase* task = manager.FindTaskById(id);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->GetKind(), kKindBitTorrent);
    EXPECT_EQ(task->GetState(), kStateComplete);
    EXPECT_EQ(std::u16string(task->GetFileName()), u"album");
    EXPECT_EQ(manager.FindByHash(platform::Utf8ToWide(seeder.InfoHashHex()).c_str()), task);
  }
  ASSERT_EQ(manager.Release(), 1);
}

TEST_F(BTDownloadTest, AFinishedTorrentDownloadWithAnUpperCaseNameStartsABitTorrentTask) {
  testsupport::NginxOptions options;
  options.docRoot = box.root() / "www";
  fs::create_directories(options.docRoot);
  testsupport::NginxServer nginx(options);
  ASSERT_TRUE(nginx.Start()) << nginx.log();
  const std::string torrent = bttest::MakeAlbumTorrent(seedRoot, nginx.Url("/announce"));
  bttest::Seeder seeder(torrent, seedRoot);
  testsupport::WriteBytes(options.docRoot / "ALBUM.TORRENT", torrent);
  testsupport::WriteBytes(options.docRoot / "announce", bttest::CompactTrackerReply(seeder.port()));

  CDownloadMng manager;
  ASSERT_EQ(manager.Init(nullptr), 1) << platform::WideToUtf8(zf_GetLastError());
  const std::u16string url = platform::Utf8ToWide(nginx.Url("/ALBUM.TORRENT"));
  {
    TaskLock lock;
    CTaskBase* task = CDownloadMng::CreateP2S(url.c_str(), Folder().c_str(), false);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(manager.AddHandle(task), 1);
  }
  const std::u16string hash = platform::Utf8ToWide(seeder.InfoHashHex());
  fs::path folder;
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        TaskLock lock;
        return manager.FindByHash(hash.c_str()) != nullptr;
      },
      30s, 50ms))
      << platform::WideToUtf8(zf_GetLastError());
  int id = 0;
  {
    TaskLock lock;
    CTaskBase* task = manager.FindByHash(hash.c_str());
    EXPECT_EQ(task->GetKind(), kKindBitTorrent);
    EXPECT_EQ(std::u16string(task->GetLink()), platform::FromPath(downloads / "ALBUM.TORRENT"));
    id = task->GetId();
    folder = platform::ToPath(task->GetPath());
  }
  // It saves into the default download folder (not the HTTP task's), and downloads.
  EXPECT_NE(folder, downloads);
  ASSERT_TRUE(WaitForState(id, kStateComplete));
  EXPECT_TRUE(testsupport::ReadBytes(folder / "album" / "song1.mp3") ==
              bttest::AlbumFiles()["song1.mp3"]);
  ExpectLoopbackOnly();
  ASSERT_EQ(manager.Release(), 1);
}

TEST_F(BTDownloadTest, StoredItemsReopenFromTheirTorrentOrTheirLinkOrAreDropped) {
  const std::string torrent = bttest::MakeAlbumTorrent(seedRoot, "");
  bttest::Seeder seeder(torrent, seedRoot);
  // A task of a magnet link saved before its metadata arrived: the engine's torrent file for it
  // does not exist yet, the link does.
  const std::string engineTorrent =
      (stateDir / "btdrv" / "torrents" / (seeder.InfoHashHex() + ".torrent")).string();
  testsupport::WriteBytes(stateDir / "database.ini",
                          "[Database]\r\nItemCount=2\r\nTaskIndex=5\r\n"
                          "[Item_0]\r\nLink=/no/such/x.torrent\r\nPath=" +
                              downloads.string() +
                              "\r\nTaskIndex=4\r\n"
                              "[Item_1]\r\nLink=" +
                              engineTorrent + "\r\nPath=" + downloads.string() +
                              "\r\nTaskIndex=5\r\nHandleID=9\r\nMagnetLink=" + seeder.MagnetLink() +
                              "\r\n");

  CDownloadMng manager;
  ASSERT_EQ(manager.Init(nullptr), 1) << platform::WideToUtf8(zf_GetLastError());
  {
    TaskLock lock;
    EXPECT_EQ(manager.FindTaskById(4), nullptr);  // its torrent is gone
    CTaskBase* task = manager.FindTaskById(5);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->GetKind(), kKindBitTorrent);
    EXPECT_EQ(task->GetHandleId(), 9);
    ASSERT_EQ(task->Start(), 1);
  }
  ASSERT_TRUE(WaitForState(5, kStateComplete));
  EXPECT_TRUE(testsupport::ReadBytes(downloads / "album" / "song1.mp3") ==
              bttest::AlbumFiles()["song1.mp3"]);
  EXPECT_TRUE(fs::exists(engineTorrent));  // the metadata is kept for the next start
  ASSERT_EQ(manager.Release(), 1);

  const std::string saved = testsupport::ReadBytes(stateDir / "database.ini");
  EXPECT_NE(saved.find("ItemCount=1\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Link=" + engineTorrent + "\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("MagnetLink=" + seeder.MagnetLink() + "\r\n"), std::string::npos);
  EXPECT_EQ(saved.find("/no/such/x.torrent"), std::string::npos);
}

}  // namespace
