// The eD2k task: its links, the engine statuses it maps, what it does without a running engine,
// its ids across restarts, and a whole round with the real engine and its part-file index.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "core_fixture.h"
#include "fetchhub/em_handle.h"
#include "fetchhub/texts.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

namespace fs = std::filesystem;

// Thirty-two hex digits in mixed case, so parsing and hash lookups are checked to ignore case.
constexpr char16_t kHash[] = u"0123456789ABCDEF0123456789abcdef";
// The name carries a %20 escape, the size is 1234, and a trailing "/" field follows the hash.
const std::u16string kLink = u"ed2k://|file|a%20b.mp3|1234|" + std::u16string(kHash) + u"|/";

// Converts a filesystem path into the UTF-16 form the manager's API takes.
std::u16string W(const fs::path& p) {
  return platform::FromPath(p);
}

TEST(Ed2kLinkTest, FileLinksAreTakenApart) {
  struct Case {
    std::u16string link;
    bool parses;
    std::u16string name;
    std::int64_t size;
  };
  const std::u16string h(kHash);
  // Cases in order: the scheme is case-insensitive and "h=" extras are allowed; a size beyond 32
  // bits parses; a "%" not followed by hex stays literal. Rejected: "FILE"; a 31-character hash; a
  // non-hex digit; a non-numeric, negative or empty field; a name that decodes into a path;
  // invalid UTF-8; a server link; a non-eD2k link.
  const Case cases[] = {
      {kLink, true, u"a b.mp3", 1234},
      {u"ED2K://|file|x.mp3|1|" + h + u"|h=ABC|/", true, u"x.mp3", 1},
      {u"ed2k://|file|%E6%AD%8C.mp3|5000000000|" + h, true, u"歌.mp3", 5000000000},
      {u"ed2k://|file|100%.mp3|7|" + h + u"|/", true, u"100%.mp3", 7},
      {u"ed2k://|FILE|a.mp3|1234|" + h + u"|/", false, u"", 0},  // "file" is exact
      {u"ed2k://|file|a.mp3|1234|" + h.substr(1) + u"|/", false, u"", 0},
      {u"ed2k://|file|a.mp3|1234|" + h.substr(1) + u"G|/", false, u"", 0},
      {u"ed2k://|file|a.mp3|12x4|" + h + u"|/", false, u"", 0},
      {u"ed2k://|file|a.mp3|-5|" + h + u"|/", false, u"", 0},
      {u"ed2k://|file||1|" + h + u"|/", false, u"", 0},
      {u"ed2k://|file|..%2Fetc%2Fx|1|" + h + u"|/", false, u"", 0},  // not a plain name
      {u"ed2k://|file|%FF.mp3|1|" + h + u"|/", false, u"", 0},       // not UTF-8
      {u"ed2k://|server|1.2.3.4|4661|/", false, u"", 0},
      {u"http://h/a.mp3", false, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.link));
    std::optional<Ed2kLink> link = ParseEd2kLink(c.link);
    // The assertion stops at the first case whose parse result differs, and SCOPED_TRACE names the
    // link.
    ASSERT_EQ(link.has_value(), c.parses);
    if (!link) continue;
    EXPECT_EQ(link->name, c.name);
    EXPECT_EQ(link->size, c.size);
    // The hash is compared in uppercase because its case may vary between cases.
    EXPECT_EQ(platform::ToUpper(link->hash), platform::ToUpper(h));
  }
  std::optional<Ed2kLink> first = ParseEd2kLink(kLink);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->hash, kHash);  // kept as written
  // Fields after the hash go into `extras`; for kLink that is the single "/".
  EXPECT_EQ(first->extras, std::vector<std::u16string>{u"/"});
}

// An eD2k engine whose tasks the test sets up.
class FakeEd2k final : public EMDriver {
 public:
  // The test's view of one engine task. A newly added link starts out paused.
  struct Task {
    std::u16string link;
    std::u16string dir;
    int status = kEd2kStatusPaused;
    int users = 0;
    int gaps = 0;
  };
  // Starts only when given a non-null window, which matches Init(&window) succeeding while
  // Init(nullptr) leaves the engine off.
  bool Start(void* hwnd) override { return running = hwnd != nullptr; }
  void Stop() override { running = false; }
  // Handles run 1, 2, 3, … from `++last` and are never reused, even after a remove.
  int AddLink(const char16_t* link, const char16_t* dir, int* handle, int*) override {
    if (!running) return 0;
    tasks[++last] = Task{link, dir};
    if (handle) *handle = last;
    return 1;
  }
  // Looks up by link and folder together, writing and returning the handle, or 0 when there is no
  // match.
  int GetTaskByLink(const char16_t* link, const char16_t* dir, int* handle) override {
    for (auto& [h, t] : tasks) {
      if (t.link == link && t.dir == dir) return *handle = h;
    }
    return *handle = 0;
  }
  int LoadHookedLink(const char16_t*, const char16_t*) override { return 0; }
  int TaskStart(int handle) override { return Set(handle, kEd2kStatusOnQueue); }
  int TaskPause(int handle) override { return Set(handle, kEd2kStatusPaused); }
  // With `remove`, the result is how many entries were erased (0 or 1); otherwise the task is only
  // marked stopped.
  int TaskStop(int handle, bool remove) override {
    return remove ? static_cast<int>(tasks.erase(handle)) : Set(handle, kEd2kStatusStopped);
  }
  // Fixed figures that the status test reads back. The part-file path is the task's folder plus
  // "/001.part".
  int GetItemInfo(int handle, ED2K_ITEM_INFO& info) override {
    auto it = tasks.find(handle);
    if (it == tasks.end()) return 0;
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    info.status = it->second.status;
    info.fileSize = 4321;
    info.downloaded = 100;
    info.downloadRate = 55;
    info.percent = 2.5f;
    info.sources = 3;
    info.transferringSources = 1;
    testing::SetField(info.filePath, it->second.dir);
    testing::SetField(info.partFilePath, it->second.dir + u"/001.part");
    return 1;
  }
  // A `max` of 0 asks for the count only; otherwise at most `max` users are reported.
  int GetUserList(int handle, ED2K_USER_ITEM*, int max) override {
    const int n = tasks.count(handle) ? tasks[handle].users : 0;
    return max == 0 ? n : std::min(n, max);
  }
  // `count` goes in as the buffer size and comes back as the number of gaps. The call reports
  // failure when the buffer was too small, so the caller must grow the buffer and ask again.
  int GetGapList(int handle, ED2K_RANGE_ITEM*, int* count) override {
    const int n = tasks.count(handle) ? tasks[handle].gaps : 0;
    const bool fits = *count >= n;
    *count = n;
    return fits;
  }
  int GetRequestList(int, ED2K_RANGE_ITEM*, int* count) override {
    *count = 0;
    return 1;
  }
  // Sets a task's status directly. TaskStart, TaskPause and the tests all go through it, and it
  // returns 0 for an unknown handle.
  int Set(int handle, int status) {
    auto it = tasks.find(handle);
    if (it == tasks.end()) return 0;
    it->second.status = status;
    return 1;
  }

  bool running = false;
  int last = 0;
  std::map<int, Task> tasks;
};

// Builds a manager with a fake P2S driver, the given eD2k engine and the fixture's clock. No
// worker is run, so each test calls Tick itself.
class Ed2kTaskTest : public testing::CoreTest {
 protected:
  std::unique_ptr<Manager> MakeEd2kManager(std::unique_ptr<EMDriver> engine) {
    ManagerOptions options;
    options.engines.p2s = std::make_unique<testing::FakeP2SDriver>(world);
    options.engines.em = std::move(engine);
    options.clock = [this] { return now; };
    options.runWorker = false;
    return std::make_unique<Manager>(std::move(options));
  }
  // Only its address matters: Init receives a non-null window pointer.
  int window = 0;
};

TEST_F(Ed2kTaskTest, EngineStatusesGiveStatesAndNames) {
  struct Case {
    int status;
    int state;
    const char16_t* name;
  };
  const Case cases[] = {
      {0, kStateDownloading, u"Downloading"},
      {1, kStateParseTorrent, u"Hashing"},
      {2, kStateConnecting, u"On Queue"},
      {3, kStateParseTorrent, u"Hashing"},
      {4, kStateParseTorrent, u"Complete( Copying )"},
      {5, kStateParseTorrent, u"Complete( Extracting )"},
      {6, kStateComplete, u"Completed"},
      {7, kStateStopped, u"Paused"},
      {8, kStateStopped, u"Stopped"},
      {9, kStateStopped, u"Disk Insufficient"},
      {10, kStateError, u"Error"},
      {42, kStateConnecting, u"Stopped"},  // unknown: the state stays
  };
  // Keeps a reference to the fake before the manager takes ownership, so the test can still set
  // statuses.
  auto owned = std::make_unique<FakeEd2k>();
  FakeEd2k& engine = *owned;
  auto m = MakeEd2kManager(std::move(owned));
  ASSERT_EQ(m->Init(&window), 1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case gets its own folder ("…/1", "…/2", …), so the same link becomes twelve separate
    // tasks.
    const std::u16string dir = DownloadDir() + u"/" + platform::ToWideDecimal(++n);
    CTaskBase* task = m->CreateEM(kLink.c_str(), dir.c_str());
    ASSERT_NE(task, nullptr);
    // A new task is scheduled; adding it starts it, which moves it to connecting.
    EXPECT_EQ(task->GetState(), kStateScheduled);
    ASSERT_EQ(m->AddHandle(task), 1);
    EXPECT_EQ(task->GetState(), kStateConnecting);
    auto* em = static_cast<CEMHandle*>(task);
    // The engine's status is only read on a Tick.
    engine.Set(em->engineHandle(), c.status);
    m->Tick();
    EXPECT_EQ(task->GetState(), c.state);
    EXPECT_EQ(std::u16string(task->GetStateName()), c.name);
    EXPECT_EQ(task->IsCompleted(), c.status == 6 ? 1 : 0);
    EXPECT_EQ(task->IsError(), c.status == 10 ? 1 : 0);
  }
  // What the engine reports is taken into the task.
  CTaskBase* task = m->FindTaskById(1);
  EXPECT_EQ(task->GetKind(), kKindEd2k);
  EXPECT_EQ(task->GetFileSize(), 4321);
  EXPECT_EQ(task->GetDownloaded(), 100);
  EXPECT_EQ(task->GetDownloadSpeed(), 55);
  EXPECT_DOUBLE_EQ(task->GetPercent(), 2.5);
  EXPECT_EQ(std::u16string(task->GetFileName()), u"a b.mp3");
  // The part-file path from the engine is kept as the task's referer.
  EXPECT_EQ(std::u16string(task->GetReferer()), DownloadDir() + u"/1/001.part");
  // Total sources and transferring sources, joined with " | ".
  EXPECT_EQ(std::u16string(task->GetSourceSummary()), u"3 | 1");
  // The lookup finds the task from a lowercase form of the hash.
  EXPECT_EQ(m->FindByHash(platform::ToLower(kHash)), task);
  EXPECT_EQ(task->GetFileList(), nullptr);
}

TEST_F(Ed2kTaskTest, PeerAndRangeListsGrowToWhatTheEngineHas) {
  auto owned = std::make_unique<FakeEd2k>();
  FakeEd2k& engine = *owned;
  auto m = MakeEd2kManager(std::move(owned));
  ASSERT_EQ(m->Init(&window), 1);
  CTaskBase* task = m->CreateEM(kLink.c_str(), DownloadDir().c_str());
  ASSERT_EQ(m->AddHandle(task), 1);
  auto* em = static_cast<CEMHandle*>(task);
  engine.tasks[em->engineHandle()].users = 3;
  // Three hundred gaps exceed the first 256 records, so the gap list must be asked for again with
  // a larger buffer.
  engine.tasks[em->engineHandle()].gaps = 300;  // more than the first 256 records
  task->RefreshSources();
  task->RefreshEngineMaps();
  EXPECT_EQ(em->userCount(), 3);
  EXPECT_EQ(em->gapCount(), 300);
  EXPECT_EQ(em->requestCount(), 0);
  // A paused task does not ask for its peers.
  ASSERT_EQ(task->Pause(), 1);
  engine.tasks[em->engineHandle()].users = 9;
  task->RefreshSources();
  EXPECT_EQ(em->userCount(), 3);
}

TEST_F(Ed2kTaskTest, WithoutARunningEngineATaskIsMadeButCannotStart) {
  auto m = MakeEd2kManager(MakeEd2kDriver());
  // Without a window the real engine does not start, but tasks can still be created.
  ASSERT_EQ(m->Init(nullptr), 1);  // no window: the engine stays off, as in the service
  CTaskBase* task = m->CreateEM(kLink.c_str(), DownloadDir().c_str());
  ASSERT_NE(task, nullptr);
  EXPECT_NE(std::u16string(m->LastError()).find(u"not running"), std::u16string::npos);
  EXPECT_EQ(std::u16string(task->GetStateName()), u"Stopped");
  // Start fails, so AddHandle drops the task. The id counter has still advanced to 1.
  EXPECT_EQ(m->AddHandle(task), 0);  // Start fails: the task is gone, its id used up
  EXPECT_EQ(m->taskIndex(), 1);
  EXPECT_EQ(m->FindTaskById(1), nullptr);

  // Rejected inputs: "FILE" in capitals, a non-link, and a link carrying a line break followed by
  // a "Link=" line.
  for (const std::u16string& bad : {u"ed2k://|FILE|a.mp3|1234|" + std::u16string(kHash) + u"|/",
                                    std::u16string(u"x"), kLink + u"\r\nLink=http://h/a"}) {
    EXPECT_EQ(m->CreateEM(bad.c_str(), DownloadDir().c_str()), nullptr);
    EXPECT_NE(std::u16string(m->LastError()).find(u"CreateEM"), std::u16string::npos);
  }
}

TEST_F(Ed2kTaskTest, EveryStartGivesEd2kItemsFreshIdsAndKeepsTheirPartFile) {
  const std::u16string link2 = u"ed2k://|file|b.mp3|5000000000|" + std::u16string(32, u'F') + u"|/";
  // Counter 7. eD2k item 0 holds id 7, the HTTP item holds 3, and the completed eD2k item holds 5.
  WriteDatabase(
      "[Database]\r\nItemCount=3\r\nTaskIndex=7\r\n"
      "[Item_0]\r\nLink=" +
      platform::WideToUtf8(kLink) +
      "\r\nReferer=/parts/0123.part\r\nPath=/music\r\nTaskIndex=7\r\n"
      "Filename=a b.mp3\r\nFileSize=1234\r\nDownloaded=1000\r\nPercent=81\r\n"
      "[Item_1]\r\nLink=http://h/a\r\nPath=/tmp\r\nTaskIndex=3\r\n"
      "[Item_2]\r\nLink=" +
      platform::WideToUtf8(link2) +
      "\r\nPath=/music\r\nTaskIndex=5\r\nFileSize=5000000000\r\nCompleted=1\r\n");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto m = MakeEd2kManager(MakeEd2kDriver());
    ASSERT_EQ(m->Init(nullptr), 1);
    // Each Init gives the two eD2k items fresh ids from the counter. The first start yields 8 and
    // 9; the second, reading back 9, yields 10 and 11.
    const int first = 8 + 2 * start;  // the counter grew by one per eD2k item at each start
    CTaskBase* a = m->FindTaskById(first);
    CTaskBase* b = m->FindTaskById(first + 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::u16string(a->GetLink()), kLink);
    EXPECT_EQ(std::u16string(b->GetLink()), link2);
    EXPECT_EQ(m->FindTaskById(7), nullptr);
    ASSERT_NE(m->FindTaskById(3), nullptr);  // HTTP/FTP tasks keep theirs
    EXPECT_EQ(m->taskIndex(), first + 1);
    // The advanced counter is written back to the database, which is why the next start continues
    // from it.
    EXPECT_EQ(Read(u"Database", u"TaskIndex"), platform::ToWideDecimal(first + 1));
    // Restored fields; the part file is kept for a run whose engine can resume it.
    EXPECT_EQ(std::u16string(a->GetReferer()), u"/parts/0123.part");
    EXPECT_EQ(std::u16string(a->GetPath()), u"/music");
    EXPECT_EQ(a->GetDownloaded(), 1000);
    EXPECT_DOUBLE_EQ(a->GetPercent(), 81);
    // An unfinished item comes back scheduled, while one marked Completed=1 comes back complete.
    EXPECT_EQ(a->GetState(), kStateScheduled);
    EXPECT_EQ(b->GetFileSize(), 5000000000);
    EXPECT_EQ(b->GetState(), kStateComplete);
    EXPECT_EQ(std::u16string(b->GetStateName()), kStateCompleted);
    ASSERT_EQ(m->Release(), 1);
  }
}

TEST_F(Ed2kTaskTest, TheRealEngineResumesATaskFromItsPartFileIndex) {
  const fs::path dir = box.root() / "music";
  // The engine's index file is named after the hash in uppercase.
  const fs::path met = dir / (platform::ToUpper(kHash) + u".part.met");
  {
    auto m = MakeEd2kManager(MakeEd2kDriver());
    ASSERT_EQ(m->Init(&window), 1);
    CTaskBase* task = m->CreateEM(kLink.c_str(), W(dir).c_str());
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(m->AddHandle(task), 1);
    // One Tick is enough to read the engine's status for the new task.
    m->Tick();
    // No network: the task waits for sources.
    EXPECT_EQ(task->GetState(), kStateConnecting);
    EXPECT_EQ(std::u16string(task->GetStateName()), u"On Queue");
    EXPECT_EQ(task->GetFileSize(), 1234);
    EXPECT_TRUE(fs::is_regular_file(met));
    // The referer is the part file, and its ".met" sibling is the index file.
    EXPECT_EQ(fs::path(platform::ToPath(task->GetReferer())).string() + ".met", met.string());
    ASSERT_EQ(m->Release(), 1);
  }
  for (bool indexKept : {true, false}) {
    SCOPED_TRACE(indexKept);
    // In the second round the index is removed, and the engine re-registers the link and writes a
    // new index.
    if (!indexKept) fs::remove(met);  // gone: the link is registered again
    auto m = MakeEd2kManager(MakeEd2kDriver());
    ASSERT_EQ(m->Init(&window), 1);
    CTaskBase* task = m->FindByHash(kHash);
    ASSERT_NE(task, nullptr);
    // After a restart the task is bound to an engine handle again.
    EXPECT_NE(static_cast<CEMHandle*>(task)->engineHandle(), 0);
    EXPECT_TRUE(fs::is_regular_file(met));
    EXPECT_EQ(task->Start(), 1);
    ASSERT_EQ(m->Release(), 1);
  }
  auto m = MakeEd2kManager(MakeEd2kDriver());
  ASSERT_EQ(m->Init(&window), 1);
  // Deleting the task with its files also deletes the engine's task together with its index.
  ASSERT_EQ(m->DeleteHandle(m->FindByHash(kHash), 1), 1);
  EXPECT_FALSE(fs::exists(met));  // the engine's task went with its index
}

}  // namespace
}  // namespace fetchhub
