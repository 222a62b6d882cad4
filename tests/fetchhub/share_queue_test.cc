// Shared files: sharing a path at once (the directory walk), the share queue and its thread,
// and the whole path through the manager to the sharing engine's registry on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "fetchhub/share_fingerprint.h"
#include "fetchhub/share_queue.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

namespace fs = std::filesystem;

// A sharing engine that records what it is asked.
class RecordingShare final : public ShareDriver {
 public:
  struct Added {
    std::u16string path;
    std::int64_t size = 0;
    std::string hash;
  };
  bool Open(const fs::path&) override { return true; }
  void SetAllowAddShare(int) override {}
  int AddShare(const char16_t* path, std::int64_t size, const char* hash) override {
    std::lock_guard guard(lock);
    added.push_back({path, size, std::string(hash, 32)});
    return 1;
  }
  int DeleteShare(const char16_t* path) override {
    std::lock_guard guard(lock);
    deleted.emplace_back(path);
    return 1;
  }
  int PauseShare(const char16_t*, int) override { return 0; }
  int FindShare(const char16_t*, std::int64_t&, char*) override { return 0; }
  int MoveShare(const char16_t*, const char16_t*) override { return 0; }
  void PauseUpload(bool) override {}
  bool UploadPaused() override { return false; }

  std::vector<std::u16string> AddedPaths() {
    std::lock_guard guard(lock);
    std::vector<std::u16string> paths;
    for (const Added& a : added) paths.push_back(a.path);
    return paths;
  }

  std::mutex lock;
  std::vector<Added> added;
  std::vector<std::u16string> deleted;
};

std::u16string W(const fs::path& p) {
  return platform::FromPath(p);
}

TEST(ShareQueueTest, SharingAtOnceWalksDirectoriesAndSkipsWhatCannotBeShared) {
  testsupport::Sandbox box;
  const fs::path lib = box.root() / "lib";
  testsupport::WriteBytes(lib / "a.mp3", "abc");
  testsupport::WriteBytes(lib / "sub" / "b.mp3", "defg");
  testsupport::WriteBytes(lib / "empty.txt", "");
  fs::create_directories(lib / "nothing");
  fs::create_directory_symlink(lib, lib / "loop");  // never followed: the walk cannot loop

  RecordingShare engine;
  ShareQueue queue(engine);
  EXPECT_EQ(queue.ShareNow(W(lib / "nothing")), 1);  // an empty directory: 1, no engine call
  EXPECT_TRUE(engine.added.empty());
  EXPECT_EQ(queue.ShareNow(W(box.root() / "missing")), 0);
  EXPECT_EQ(queue.ShareNow(W(lib / "empty.txt")), 0);
  EXPECT_TRUE(engine.added.empty());

  EXPECT_EQ(queue.ShareNow(W(lib)), 1);
  ASSERT_EQ(engine.AddedPaths(),
            (std::vector<std::u16string>{W(lib / "a.mp3"), W(lib / "sub" / "b.mp3")}));
  EXPECT_EQ(engine.added[0].size, 3);
  EXPECT_EQ(engine.added[1].size, 4);
  auto expected = FingerprintFile(lib / "a.mp3", nullptr);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(engine.added[0].hash,
            std::string(reinterpret_cast<const char*>(expected->fingerprint.data()), 32));
}

TEST(ShareQueueTest, ADeleteKeepsAQueuedOrHashingFileFromBeingShared) {
  testsupport::Sandbox box;
  // Large enough that fingerprinting it outlasts the calls that follow.
  const fs::path big = box.root() / "big.bin";
  testsupport::WriteBytes(big, std::string(64 << 20, 'x'));
  testsupport::WriteBytes(box.root() / "b.mp3", "b");
  testsupport::WriteBytes(box.root() / "c.mp3", "c");

  RecordingShare engine;
  ShareQueue queue(engine, std::chrono::milliseconds(5));
  queue.Add(W(big));
  // The thread has taken it and is fingerprinting it.
  ASSERT_TRUE(testsupport::WaitFor([&] { return queue.QueuedCount() == 0; },
                                   std::chrono::seconds(10), std::chrono::milliseconds(1)));
  queue.Add(W(box.root() / "b.mp3"));
  EXPECT_EQ(queue.Delete(W(box.root() / "b.mp3")), 1);  // still queued: dropped
  EXPECT_EQ(queue.QueuedCount(), 0u);
  EXPECT_EQ(queue.Delete(W(big)), 1);     // being fingerprinted: not registered afterwards
  queue.Add(W(box.root() / "gone.mp3"));  // vanishes before its turn: skipped
  queue.Add(W(box.root() / "c.mp3"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return !engine.AddedPaths().empty(); }));
  EXPECT_EQ(engine.AddedPaths(), std::vector<std::u16string>{W(box.root() / "c.mp3")});
  EXPECT_EQ(engine.deleted.size(), 2u);
}

class ShareManagerTest : public testing::CoreTest {
 protected:
  std::unique_ptr<Manager> MakeSharingManager() {
    ManagerOptions options;
    options.engines.p2s = std::make_unique<testing::FakeP2SDriver>(world);
    options.engines.share = MakeP2PShareDriver();
    options.clock = [this] { return now; };
    options.runWorker = false;
    options.sharePollInterval = std::chrono::milliseconds(5);
    return std::make_unique<Manager>(std::move(options));
  }
  bool Shared(Manager& m, const fs::path& file, std::int64_t* size = nullptr) {
    std::int64_t s = -1;
    char hash[32];
    const int found = m.FindShareFile(W(file).c_str(), s, hash);
    if (size) *size = s;
    return found != 0;
  }
  fs::path lib = box.root() / "lib";
};

// Only .mp3 files are queued by the directory share in these tests.
bool OnlyMp3(const char16_t* path) {
  return std::u16string_view(path).ends_with(u".mp3");
}

TEST_F(ShareManagerTest, SharesGoThroughTheQueueIntoTheRegistryAndSurviveARestart) {
  testsupport::WriteBytes(lib / "a.mp3", "aaaa");
  testsupport::WriteBytes(lib / "sub" / "b.mp3", "bb");
  testsupport::WriteBytes(lib / "c.txt", "c");
  {
    auto m = MakeSharingManager();  // sharing needs no Init
    EXPECT_EQ(m->AddShareDir(W(lib).c_str(), OnlyMp3), 1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return Shared(*m, lib / "sub" / "b.mp3"); }));
    std::int64_t size = 0;
    EXPECT_TRUE(Shared(*m, lib / "a.mp3", &size));
    EXPECT_EQ(size, 4);
    EXPECT_FALSE(Shared(*m, lib / "c.txt"));  // the filter said no
    EXPECT_EQ(m->AddShareFileNow(W(lib / "c.txt").c_str()), 1);
    EXPECT_TRUE(Shared(*m, lib / "c.txt"));

    EXPECT_EQ(m->PauseShareFile(W(lib / "a.mp3").c_str(), 1), 1);
    EXPECT_EQ(m->MoveShareFile(W(lib / "a.mp3").c_str(), W(lib / "a2.mp3").c_str()), 1);
    EXPECT_EQ(m->MoveShareFile(W(lib / "a.mp3").c_str(), W(lib / "x.mp3").c_str()), 0);
    EXPECT_EQ(m->DeleteShare(W(lib / "c.txt").c_str()), 1);
    EXPECT_EQ(m->DeleteShare(W(lib / "c.txt").c_str()), 0);
    m->PauseUpload(true);
  }
  // The registry sits beside the task database.
  const std::string registry = testsupport::ReadBytes(stateDir / "p2pshares.txt");
  EXPECT_NE(registry.find("uploads=paused"), std::string::npos);
  EXPECT_NE(registry.find("1\t4\t"), std::string::npos);  // a2.mp3: paused, 4 bytes

  auto m = MakeSharingManager();
  std::int64_t size = 0;
  EXPECT_TRUE(Shared(*m, lib / "a2.mp3", &size));
  EXPECT_EQ(size, 4);
  EXPECT_TRUE(Shared(*m, lib / "sub" / "b.mp3"));
  EXPECT_FALSE(Shared(*m, lib / "a.mp3"));
  EXPECT_FALSE(Shared(*m, lib / "c.txt"));
  EXPECT_EQ(m->DeleteShareDir(W(lib).c_str()), 1);
  EXPECT_FALSE(Shared(*m, lib / "sub" / "b.mp3"));
  m->PauseUpload(false);
}

TEST_F(ShareManagerTest, RefusalsAreReportedNotFaked) {
  auto m = MakeSharingManager();
  EXPECT_EQ(m->AddShareDir(W(box.root() / "missing").c_str(), nullptr), 0);
  EXPECT_NE(std::u16string(m->LastError()).find(u"AddShareDir"), std::u16string::npos);
  EXPECT_EQ(m->DeleteShareDir(W(box.root() / "missing").c_str()), 0);
  EXPECT_EQ(m->AddShareFileNow(W(box.root() / "missing").c_str()), 0);

  // The database switch turns adding off in the engine: nothing is registered, and the caller
  // is told.
  WriteDatabase("[Database]\r\nenable_addshare=0\r\n");
  ASSERT_EQ(m->Init(nullptr), 1);
  testsupport::WriteBytes(lib / "a.mp3", "a");
  EXPECT_EQ(m->AddShareFileNow(W(lib / "a.mp3").c_str()), 0);
  EXPECT_FALSE(Shared(*m, lib / "a.mp3"));
  MakeP2PShareDriver()->SetAllowAddShare(1);  // the switch is process-wide
  EXPECT_EQ(m->AddShareFileNow(W(lib / "a.mp3").c_str()), 1);

  ASSERT_EQ(m->Release(), 1);
}

TEST_F(ShareManagerTest, ADamagedRegistryLosesNothing) {
  // Lines that are not entries are kept and written back; a good entry is read.
  const std::string good = "0\t1\t" + std::string(64, 'A') + "\t" + (lib / "old.mp3").string();
  testsupport::WriteBytes(stateDir / "p2pshares.txt",
                          "p2pdrv-shares 1\nnot an entry\n" + good + "\n1\tx\tbad\t/p\n");
  {
    auto m = MakeSharingManager();
    EXPECT_TRUE(Shared(*m, lib / "old.mp3"));
    testsupport::WriteBytes(lib / "a.mp3", "a");
    EXPECT_EQ(m->AddShareFileNow(W(lib / "a.mp3").c_str()), 1);
  }
  const std::string registry = testsupport::ReadBytes(stateDir / "p2pshares.txt");
  EXPECT_NE(registry.find("not an entry\n"), std::string::npos);
  EXPECT_NE(registry.find("1\tx\tbad\t/p\n"), std::string::npos);
  EXPECT_NE(registry.find(good), std::string::npos);

  // A registry that cannot be read is never overwritten: sharing is refused with the reason.
  const fs::path otherState = box.root() / "other";
  fs::create_directories(otherState / "p2pshares.txt");
  testsupport::ScopedEnv env2("ZFPS_STATE_DIR", otherState.string());
  auto m = MakeSharingManager();
  EXPECT_EQ(m->AddShareFile(W(lib / "a.mp3").c_str()), 0);
  EXPECT_NE(std::u16string(m->LastError()).find(u"registry"), std::u16string::npos);
}

}  // namespace
}  // namespace fetchhub
