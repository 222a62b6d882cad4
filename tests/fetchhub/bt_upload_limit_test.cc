// The upload limit every running BitTorrent task gets (40960 B/s), measured by a libtorrent
// leecher on 127.0.0.1 that can reach no one but the task: a finished task seeds no faster than
// the limit, and a task that is still downloading sends no more payload than the limit allows
// while its own download goes on.
#include <gtest/gtest.h>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <sstream>
#include <thread>

#include "btdrv/btdrv.h"
#include "fetchhub/fetchhub.h"
#include "platform/text.h"
#include "tests/fetchhub/bt_seeder.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kTaskUploadLimit = 40960;

// A torrent of one file `size` bytes long, written under `parent`; returns its bytes.
std::string MakeSongTorrent(const fs::path& parent, size_t size) {
  testsupport::WriteBytes(parent / "song.bin", testsupport::RandomBytes(size, 7));
  lt::file_storage fs;
  lt::add_files(fs, (parent / "song.bin").string());
  lt::create_torrent ct(fs, 64 * 1024, lt::create_torrent::v1_only);
  lt::set_piece_hashes(ct, parent.string());
  std::vector<char> out;
  lt::bencode(std::back_inserter(out), ct.generate());
  return std::string(out.begin(), out.end());
}

// The port the engine listens on, from its "listen 127.0.0.1:<port>" line.
int EngineListenPort() {
  std::istringstream lines(BITS_ContactedAddresses());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("listen 127.0.0.1:")) return std::stoi(line.substr(17));
  }
  return 0;
}

// A libtorrent session without extensions (so that no peer exchange shows it the seeder) that
// downloads the torrent from the one peer it is told of.
class Leecher {
 public:
  Leecher(const std::string& torrentBytes, const fs::path& folder, int peerPort) {
    session_ = std::make_unique<lt::session>(lt::session_params(bttest::LoopbackSettings(), {}));
    lt::add_torrent_params atp;
    atp.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(torrentBytes), lt::from_span);
    atp.save_path = folder.string();
    atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    handle_ = session_->add_torrent(std::move(atp));
    handle_.connect_peer({lt::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(peerPort)});
  }
  std::int64_t Received() const { return handle_.status().total_payload_download; }

 private:
  std::unique_ptr<lt::session> session_;
  lt::torrent_handle handle_;
};

// Bytes per second the leecher receives over `window`, from its first payload byte on.
double LeecherRate(const Leecher& leecher, std::chrono::milliseconds window) {
  EXPECT_TRUE(testsupport::WaitFor([&] { return leecher.Received() > 0; }, 30s, 20ms));
  const std::int64_t first = leecher.Received();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(window);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(leecher.Received() - first) / seconds;
}

class BTUploadLimitTest : public ::testing::Test {
 protected:
  int StateOf(int id) {
    TaskLock lock;
    CTaskBase* task = CDownloadMng().FindTaskById(id);
    return task == nullptr ? -1 : task->GetState();
  }
  int AddMagnetTask(const std::string& link) {
    TaskLock lock;
    CTaskBase* task = CDownloadMng::CreateBT(platform::Utf8ToWide(link).c_str());
    EXPECT_NE(task, nullptr) << platform::WideToUtf8(zf_GetLastError());
    if (task == nullptr) return -1;
    EXPECT_EQ(CDownloadMng().AddHandle(task), 1);
    return task->GetId();
  }

  testsupport::Sandbox box;
  fs::path seedRoot = box.root() / "seed";
  testsupport::ScopedEnv stateEnv{"ZFPS_STATE_DIR", (box.root() / "state").string()};
  testsupport::ScopedEnv netEnv{"ZFPS_BT_INTERFACE", "127.0.0.1"};
};

TEST_F(BTUploadLimitTest, AFinishedTaskSeedsNoFasterThanItsUploadLimit) {
  const std::string torrent = MakeSongTorrent(seedRoot, 3 << 20);
  auto seeder = std::make_unique<bttest::Seeder>(torrent, seedRoot);
  CDownloadMng manager;
  ASSERT_EQ(manager.Init(nullptr), 1) << platform::WideToUtf8(zf_GetLastError());
  const int id = AddMagnetTask(seeder->MagnetLink());
  ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(id) == kStateComplete; }, 60s, 20ms));
  seeder.reset();  // the task is the only source now

  const int port = EngineListenPort();
  ASSERT_GT(port, 0) << BITS_ContactedAddresses();
  Leecher leecher(torrent, box.root() / "leecher", port);
  const double rate = LeecherRate(leecher, 3s);
  // libtorrent's limiter, holding the payload and the protocol together, shares out the limit
  // in rounds: a round's worth may fall inside the window beyond its share.
  EXPECT_LE(rate, kTaskUploadLimit * 1.15);
  EXPECT_GE(rate, kTaskUploadLimit * 0.25);  // it does upload, at about the limit
  ASSERT_EQ(manager.Release(), 1);
}

TEST_F(BTUploadLimitTest, ADownloadingTaskSendsNoMorePayloadThanItsLimitAllows) {
  // The seeder gives the task 256 KiB/s, so that it is still downloading while it uploads.
  const std::string torrent = MakeSongTorrent(seedRoot, 3 << 20);
  bttest::Seeder seeder(torrent, seedRoot, 256 * 1024);
  CDownloadMng manager;
  ASSERT_EQ(manager.Init(nullptr), 1) << platform::WideToUtf8(zf_GetLastError());
  const int id = AddMagnetTask(seeder.MagnetLink());
  ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(id) == kStateDownloading; }, 60s, 20ms));
  const int port = EngineListenPort();
  ASSERT_GT(port, 0) << BITS_ContactedAddresses();

  Leecher leecher(torrent, box.root() / "leecher", port);
  const double rate = LeecherRate(leecher, 4s);
  EXPECT_EQ(StateOf(id), kStateDownloading);
  // Each block is paid for when it is asked for; the budget saves up at most one second's worth,
  // which may all go at the start of the window.
  EXPECT_LE(rate, kTaskUploadLimit * (4 + 1) / 4 * 1.05);
  EXPECT_GT(rate, 0);
  // The download goes on at the seeder's pace, whatever the task uploads meanwhile.
  EXPECT_TRUE(testsupport::WaitFor([&] { return StateOf(id) == kStateComplete; }, 60s, 50ms));
  ASSERT_EQ(manager.Release(), 1);
}

}  // namespace
