// The manager: Init and Release with the engines, the worker's tick (refresh, open when done,
// bandwidth, saving), and the calls into engines this build does not have.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "fake_bt.h"
#include "fetchhub/texts.h"

namespace fetchhub {
namespace {

using testing::CoreTest;
using testing::SetField;

// Tests the download manager against the fake HTTP/FTP driver held in the fixture's world and, in
// some tests, a FakeBTEngine handed to MakeManager. Most tests call Tick by hand, so each refresh,
// bandwidth share and save happens exactly when the test asks; one test runs the real worker
// thread and must then take the manager's lock around every look at tasks or the fake. Tasks are
// filed with AddHandle, and the fake transfer each one gets is reached through world->transfers in
// creation order. Results are read back from the recorded driver calls, LastError, the opened list
// and the saved database.
class DownloadManagerTest : public CoreTest {
 protected:
  // A started task whose engine reports `status` and wants `rate` bytes/s.
  CTaskBase* RunningTask(Manager& m, std::u16string_view url, int rate) {
    CTaskBase* task = NewTask(m, url);
    EXPECT_EQ(m.AddHandle(task), 1);
    // Set after AddHandle, because the fake engine's Start overwrites the status with running;
    // rate2 is what the task reports as the rate it wants in the bandwidth sharing.
    world->transfers.back()->info.status = 3;
    world->transfers.back()->info.rate2 = rate;
    return task;
  }
};

TEST_F(DownloadManagerTest, InitFailsWhenTheHttpEngineDoesNotStart) {
  // The manager's Init reports the driver's Init result; with zero it must record the HTTP engine
  // error and stay uninitialised.
  world->initResult = 0;
  auto m = MakeManager();
  EXPECT_EQ(m->Init(nullptr), 0);
  EXPECT_EQ(std::u16string(m->LastError()), kErrP2SPInit);
  EXPECT_FALSE(m->initialised());
}

TEST_F(DownloadManagerTest, ReleaseStopsEveryTaskAndTheEngine) {
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  // A repeat Init returns 1 without calling the driver again, as the single recorded init shows.
  EXPECT_EQ(m->Init(nullptr), 1);  // a second Init changes nothing
  EXPECT_EQ(world->inits, 1);
  RunningTask(*m, u"http://h/a", 0);
  RunningTask(*m, u"http://h/b", 0);
  ASSERT_EQ(m->Release(), 1);
  // Every transfer is stopped at least once, the driver is shut down exactly once, and the first
  // task's id no longer resolves.
  for (const auto& t : world->transfers) EXPECT_GE(t->stops, 1);
  EXPECT_EQ(world->quits, 1);
  EXPECT_EQ(m->FindTaskById(1), nullptr);
}

TEST_F(DownloadManagerTest, TickSharesBandwidthBetweenRunningTasks) {
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  RunningTask(*m, u"http://h/a", 102400);
  RunningTask(*m, u"http://h/b", 307200);
  CTaskBase* paused = RunningTask(*m, u"http://h/c", 409600);
  // The engine reports stopped before the pause, so the refresh the pause makes leaves the task
  // stopped and out of the sharing.
  world->transfers[2]->info.status = kP2SStatusStopped;
  ASSERT_EQ(paused->Pause(), 1);
  // The cap goes to the driver unchanged, and the upload cap sent beside it is zero.
  m->SetMaxDownloadSpeed(1048576);
  m->Tick();
  ASSERT_FALSE(world->maxDownSpeeds.empty());
  EXPECT_EQ(world->maxDownSpeeds.back(), 1048576);
  EXPECT_EQ(world->uploadCaps.back(), 0);
  // (1048576 - 3072) / 400 = 2613 per KiB/s wanted; the paused task takes no part.
  EXPECT_EQ(world->transfers[0]->limit, 261300);
  // The 300 KiB/s task gets three times the 100 KiB/s one, 300 × 2613 = 783900, and the paused
  // task's limit keeps the FakeTransfer default of -1.
  EXPECT_EQ(world->transfers[1]->limit, 783900);
  EXPECT_EQ(world->transfers[2]->limit, -1);

  m->SetMaxDownloadSpeed(0);  // unlimited: the budget is 1048576000
  m->Tick();
  EXPECT_EQ(world->maxDownSpeeds.back(), 0);
  // With no cap the budget is 1048576000, so each wanted KiB/s gets (1048576000 - 3072) / 400 =
  // 2621432, times the 100 KiB/s the first task wants.
  EXPECT_EQ(world->transfers[0]->limit, 100 * ((1048576000 - 3072) / 400));
}

TEST_F(DownloadManagerTest, AFinishedTaskIsOpenedOnceWhenAsked) {
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  // The last argument asks for the file to be opened when done; the second task is filed without
  // it.
  CTaskBase* task = m->CreateP2S(u"http://h/a.mp3", DownloadDir().c_str(), true);
  ASSERT_EQ(m->AddHandle(task), 1);
  RunningTask(*m, u"http://h/b.mp3", 0);  // not asked to open
  m->Tick();
  EXPECT_TRUE(opened.empty());
  // Both transfers finish under the same file name, yet only the task that asked is opened, and
  // two ticks still open it just once.
  for (const auto& t : world->transfers) {
    t->info.status = kP2SStatusFinished;
    SetField(t->info.fileName, u"a.mp3");
  }
  m->Tick();
  m->Tick();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], box.root() / "dl" / "a.mp3");
  ASSERT_EQ(m->Release(), 1);

  // A new manager reads the saved database; the restarted task finishing again is not opened, so
  // having been opened survives the restart.
  auto again = MakeManager();
  ASSERT_EQ(again->Init(nullptr), 1);
  ASSERT_EQ(again->FindTaskById(1)->Start(), 1);
  world->transfers.back()->info.status = kP2SStatusFinished;
  again->Tick();
  EXPECT_EQ(opened.size(), 1u);  // not again after a restart
}

TEST_F(DownloadManagerTest, TheWorkerSavesWhenDirtyOrEveryFiveSeconds) {
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  RunningTask(*m, u"http://h/a", 0);  // filing saved the database
  m->Tick();                          // Start marked it dirty: saved again
  // With the file removed, a tick 4000 after the last save with nothing dirty writes nothing; 1001
  // more, 5001 in all, passes the five-second mark and the file is written.
  std::filesystem::remove(Database());
  now += 4000;
  m->Tick();
  EXPECT_FALSE(std::filesystem::exists(Database()));
  now += 1001;
  m->Tick();
  EXPECT_TRUE(std::filesystem::exists(Database()));
  std::filesystem::remove(Database());
  // A dirty mark saves on the very next tick, whatever the time.
  m->MarkDirty();
  m->Tick();
  EXPECT_TRUE(std::filesystem::exists(Database()));
}

TEST_F(DownloadManagerTest, TheWorkerThreadRefreshesTasksAndStopsAtRelease) {
  // With a real worker thread the test holds the manager's lock while it touches the task and the
  // fake, and waits for the state change instead of calling Tick.
  auto m = MakeManager(/*runWorker=*/true);
  ASSERT_EQ(m->Init(nullptr), 1);
  CTaskBase* task = nullptr;
  {
    std::lock_guard guard(m->lock());
    task = RunningTask(*m, u"http://h/a", 0);
    world->transfers.back()->info.status = kP2SStatusFinished;
  }
  EXPECT_TRUE(testsupport::WaitFor([&] {
    std::lock_guard guard(m->lock());
    return task->GetState() == kStateComplete;
  }));
  ASSERT_EQ(m->Release(), 1);
  // Release saves last, and the stored record of the first task shows it completed.
  EXPECT_EQ(Read(u"Item_0", u"Completed"), u"1");
}

TEST_F(DownloadManagerTest, DeleteHandleDeletesFromTheEngineAndForgetsTheTask) {
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  CTaskBase* task = RunningTask(*m, u"http://h/a", 0);
  // Deleting with 1 as the second argument deletes in the engine and drops the task from the hash
  // lookup.
  ASSERT_EQ(m->DeleteHandle(task, 1), 1);
  EXPECT_TRUE(world->transfers[0]->deleted);
  EXPECT_EQ(m->FindByHash(u"http://h/a"), nullptr);
  // A null task is refused with 0.
  EXPECT_EQ(m->DeleteHandle(nullptr, 0), 0);
  EXPECT_EQ(m->DeleteHandle(task, 0), 0);  // already gone: refused, the pointer not followed
  m->Tick();
  // A tick after the delete saves a database that holds no items.
  EXPECT_EQ(Read(u"Database", u"ItemCount"), u"0");
}

TEST_F(DownloadManagerTest, EnginesThisBuildLacksAreReportedNotFaked) {
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);  // runs without BitTorrent
  // Without a BitTorrent engine a magnet link and a torrent file both give no task with the
  // unavailable error; an eD2k link does the same with its own error.
  EXPECT_EQ(m->CreateBT(u"magnet:?xt=urn:btih:abc"), nullptr);
  EXPECT_EQ(std::u16string(m->LastError()), kErrBTUnavailable);
  EXPECT_EQ(m->CreateBT(u"/tmp/a.torrent", u"/tmp"), nullptr);
  EXPECT_EQ(m->CreateEM(u"ed2k://|file|a|1|00|/", u"/tmp"), nullptr);
  EXPECT_EQ(std::u16string(m->LastError()), kErrEd2kUnavailable);
  const std::u16string here = platform::FromPath(box.root());
  // The sharing calls fail with 0 and the sharing-unavailable error, for an existing folder as for
  // a missing file.
  EXPECT_EQ(m->AddShareFile(here.c_str()), 0);
  EXPECT_EQ(std::u16string(m->LastError()), kErrShareUnavailable);
  EXPECT_EQ(m->AddShareFileNow(u"/no/such/file"), 0);
  std::int64_t size = 0;
  EXPECT_EQ(m->FindShareFile(here.c_str(), size, nullptr), 0);
  ASSERT_EQ(m->Release(), 1);

  // With a window the eD2k engine is asked for; its failure is recorded, the core still runs.
  int window = 0;
  auto withWindow = MakeManager();
  EXPECT_EQ(withWindow->Init(&window), 1);
  EXPECT_EQ(std::u16string(withWindow->LastError()), kErrEd2kInit);
}

TEST_F(DownloadManagerTest, TheBitTorrentEngineStartsWithItsFoldersAndNetworkOrFailsTheInit) {
  // Each case is the interface address given through the fixture's btInterface, the listen string
  // built from it with port 0 and IPv6 in brackets, and whether only loopback is allowed: 127.x
  // and ::1 are loopback, a private or link-local address is not, and no address gives empty
  // strings.
  struct Case {
    std::string address;
    std::string listen;
    int loopbackOnly;
  };
  const Case cases[] = {
      {"", "", 0},
      {"127.0.0.1", "127.0.0.1:0", 1},
      {"127.8.9.10", "127.8.9.10:0", 1},
      {"::1", "[::1]:0", 1},
      {"192.168.1.20", "192.168.1.20:0", 0},
      {"fe80::1", "[fe80::1]:0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    btInterface = c.address;
    // The manager takes ownership of the engine, so the test keeps a reference to read what Init
    // recorded while the manager lives.
    auto engine = std::make_unique<testing::FakeBTEngine>();
    testing::FakeBTEngine& bt = *engine;
    auto m = MakeManager(false, std::move(engine));
    ASSERT_EQ(m->Init(nullptr), 1);
    ASSERT_EQ(bt.inits.size(), 1u);
    EXPECT_EQ(bt.inits[0].stateFolder, (stateDir / "btdrv").string());  // beside the database
    // Magnet downloads are saved to a magnets folder under the sandbox root.
    EXPECT_EQ(bt.inits[0].saveFolder, (box.root() / "magnets").string());
    EXPECT_EQ(bt.inits[0].listen, c.listen);
    EXPECT_EQ(bt.inits[0].outgoing, c.address);
    EXPECT_EQ(bt.inits[0].loopbackOnly, c.loopbackOnly);
  }

  // An engine that is there but does not start fails the Init with its reason, and the HTTP
  // engine started before it is stopped again.
  auto engine = std::make_unique<testing::FakeBTEngine>();
  engine->initResult = 0;
  auto m = MakeManager(false, std::move(engine));
  const int quits = world->quits;
  EXPECT_EQ(m->Init(nullptr), 0);
  // The reason is the HTTP engine's init error followed by the fake's LastError text.
  EXPECT_EQ(std::u16string(m->LastError()), std::u16string(kErrP2SPInit) + u": refused");
  EXPECT_EQ(world->quits, quits + 1);
  EXPECT_FALSE(m->initialised());
}

TEST_F(DownloadManagerTest, AFinishedTorrentDownloadBecomesABitTorrentTaskOnce) {
  auto engine = std::make_unique<testing::FakeBTEngine>();
  testing::FakeBTEngine& bt = *engine;
  auto m = MakeManager(false, std::move(engine));
  ASSERT_EQ(m->Init(nullptr), 1);
  // The torrent file must exist where the finished downloads say it is; the capitalised extension
  // still counts as a torrent.
  testsupport::WriteBytes(box.root() / "dl" / "x.Torrent", "d4:infod4:name5:albumee");
  for (const char16_t* url : {u"http://h/x.torrent", u"http://mirror/x.torrent"}) {
    RunningTask(*m, url, 0);
    world->transfers.back()->info.status = kP2SStatusFinished;
    SetField(world->transfers.back()->info.fileName, u"x.Torrent");
  }
  // One tick refreshes both finished transfers, and each hands its file to the BitTorrent engine.
  m->Tick();
  // Both downloads asked for the follow-up; the second torrent has the same info-hash as the
  // first and is dropped as a duplicate.
  ASSERT_EQ(bt.opened.size(), 2u);
  // The job opens the torrent from the download folder but saves into the fixture's downloads
  // folder.
  EXPECT_EQ(bt.opened[0].first, platform::FromPath(box.root() / "dl" / "x.Torrent"));
  EXPECT_EQ(bt.opened[0].second, platform::FromPath(box.root() / "downloads"));
  CTaskBase* torrentTask = m->FindByHash(u"abcdef0123");
  ASSERT_NE(torrentTask, nullptr);
  EXPECT_EQ(torrentTask->GetKind(), kKindBitTorrent);
  // Ids 1 and 2 went to the two HTTP tasks, so the torrent task is 3 and the duplicate never gets
  // id 4.
  EXPECT_EQ(torrentTask->GetId(), 3);
  EXPECT_EQ(bt.starts, 1);            // added with a start
  EXPECT_EQ(bt.openJobs.size(), 1u);  // the duplicate's job is closed again
  EXPECT_EQ(m->FindTaskById(4), nullptr);
}

TEST_F(DownloadManagerTest, AddingAFiledTaskAgainIsRefused) {
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  CTaskBase* task = NewTask(*m, u"http://h/a");
  ASSERT_EQ(m->AddHandleWithoutStart(task), 1);
  // Once filed, the same task is refused by both add calls, keeps its id, and the id counter stays
  // put.
  EXPECT_EQ(m->AddHandleWithoutStart(task), 0);
  EXPECT_EQ(m->AddHandle(task), 0);
  EXPECT_EQ(task->GetId(), 1);
  EXPECT_EQ(m->taskIndex(), 1);
}

TEST_F(DownloadManagerTest, CreateP2SRefusesBadInput) {
  auto m = MakeManager();
  EXPECT_EQ(m->CreateP2S(nullptr, u"/tmp", false), nullptr);
  // A link holding CR LF is refused, as is a 300-character folder, whose error mentions the
  // folder.
  EXPECT_EQ(m->CreateP2S(u"http://h/a\r\nLink=x", u"/tmp", false), nullptr);
  const std::u16string longPath(300, u'p');
  EXPECT_EQ(m->CreateP2S(u"http://h/a", longPath.c_str(), false), nullptr);
  EXPECT_NE(std::u16string(m->LastError()).find(u"folder"), std::u16string::npos);
}

}  // namespace
}  // namespace fetchhub
