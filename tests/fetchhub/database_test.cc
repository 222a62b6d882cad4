// The task database: ids and the counter across restarts, the settings and their clamps, the
// items and what a damaged file does.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "core_fixture.h"
#include "fetchhub/ini.h"
#include "fetchhub/texts.h"

namespace fetchhub {
namespace {

using testing::CoreTest;

// Adds nothing to CoreTest: each test builds its managers through MakeManager, so every Manager
// reads and writes database.ini in the sandbox's state folder and drives the fake engines of the
// shared world.
class TaskDatabaseTest : public CoreTest {};

// Ids come from one counter, and the ids used and the count of filed tasks are what [Database]
// keeps across a Release and a new Init.
TEST_F(TaskDatabaseTest, IdsAreConsecutiveAndTheCounterSurvivesARestart) {
  {
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/1.mp3")), 1);
    ASSERT_EQ(m->AddHandle(NewTask(*m, u"http://h/2.mp3")), 1);
    EXPECT_NE(m->FindTaskById(1), nullptr);
    EXPECT_NE(m->FindTaskById(2), nullptr);
    // A task that cannot start is destroyed, but its id is used up.
    world->noTransfers = true;
    EXPECT_EQ(m->AddHandle(NewTask(*m, u"http://h/3.mp3")), 0);
    world->noTransfers = false;
    // A null task is refused without taking an id, so the counter stays at 3: two filed tasks and
    // the one that failed to start.
    EXPECT_EQ(m->AddHandle(nullptr), 0);
    EXPECT_EQ(m->taskIndex(), 3);
    ASSERT_EQ(m->Release(), 1);
  }
  // The counter counts the failed third task, while the item count counts only the two tasks that
  // were filed.
  EXPECT_EQ(Read(u"Database", u"TaskIndex"), u"3");
  EXPECT_EQ(Read(u"Database", u"ItemCount"), u"2");
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  ASSERT_NE(m->FindTaskById(1), nullptr);
  ASSERT_NE(m->FindTaskById(2), nullptr);
  EXPECT_EQ(std::u16string(m->FindTaskById(2)->GetLink()), u"http://h/2.mp3");
  EXPECT_EQ(m->FindTaskById(1)->GetState(), kStateStopped);  // loaded tasks are not started
  // The reloaded counter goes on from 3, so the failed task's id is never handed out again and the
  // new task gets 4.
  ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/4.mp3")), 1);
  EXPECT_NE(m->FindTaskById(4), nullptr);
}

// FindByHash compares links without regard to letter case; an unknown link or id gives nullptr.
TEST_F(TaskDatabaseTest, FindByHashIgnoresLetterCase) {
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  CTaskBase* first = NewTask(*m, u"http://Example.com/Song.MP3");
  ASSERT_EQ(m->AddHandleWithoutStart(first), 1);
  EXPECT_EQ(m->FindByHash(u"HTTP://EXAMPLE.COM/SONG.MP3"), first);
  EXPECT_EQ(m->FindByHash(u"http://example.com/song.mp3"), first);
  EXPECT_EQ(m->FindByHash(u"http://example.com/other.mp3"), nullptr);
  EXPECT_EQ(m->FindTaskById(99), nullptr);

  // The same URL added again in other letters: both are filed, the first keeps the key, and
  // the second is found by it once the first is gone.
  CTaskBase* second = NewTask(*m, u"http://EXAMPLE.com/song.mp3");
  ASSERT_EQ(m->AddHandleWithoutStart(second), 1);
  EXPECT_EQ(m->FindByHash(u"http://example.com/SONG.mp3"), first);
  // Deleting with 0 as the second argument removes the task from both lookups: its link now finds
  // the second task and its id 1 finds nothing.
  ASSERT_EQ(m->DeleteHandle(first, 0), 1);
  EXPECT_EQ(m->FindByHash(u"http://example.com/SONG.mp3"), second);
  EXPECT_EQ(m->FindTaskById(1), nullptr);
}

// TabPercent is kept within 0..100: 150 becomes 100, -5 becomes 0, text becomes 0 and a missing
// key takes the default 40; the other keys are read as written.
TEST_F(TaskDatabaseTest, SettingsAreReadClampedAndWrittenBack) {
  struct Case {
    const char* stored;
    int tabPercent;
  };
  const Case cases[] = {{"150", 100}, {"-5", 0}, {"77", 77}, {"abc", 0}, {nullptr, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    std::string text = "[Database]\r\nenable_repeat=1\r\nenable_p2s=0\r\ntitle=My list\r\n";
    if (c.stored) text += std::string("TabPercent=") + c.stored + "\r\n";
    text += "[Item_0]\r\nLink=http://h/a\r\nPath=/tmp\r\n";
    // The count sits under [Database2], a section of another name, so [Database] itself has no
    // ItemCount.
    WriteDatabase(text + "[Database2]\r\nItemCount=1\r\n");
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    EngineSettings s = m->Settings();
    EXPECT_EQ(s.tabPercent, c.tabPercent);
    EXPECT_TRUE(s.enableRepeat);
    EXPECT_FALSE(s.enableP2S);
    // enable_bt is absent from the text, so it takes its default, on.
    EXPECT_TRUE(s.enableBT);
    EXPECT_EQ(s.title, u"My list");
    ASSERT_EQ(m->Release(), 1);
    // The clamped value is what goes back: "150" is saved as "100", and a missing key is saved as
    // "40".
    EXPECT_EQ(Read(u"Database", u"TabPercent"), platform::ToWideDecimal(c.tabPercent));
    EXPECT_EQ(Read(u"Database", u"enable_p2s"), u"0");
    EXPECT_EQ(Read(u"Database", u"title"), u"My list");
    // ItemCount missing in [Database]: every item section present is read.
    EXPECT_EQ(Read(u"Database", u"ItemCount"), u"1");
  }
}

// An empty title counts as no title, so the default "DownloadMng" stays.
TEST_F(TaskDatabaseTest, AnEmptyTitleKeepsTheDefault) {
  WriteDatabase("[Database]\r\ntitle=\r\n");
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  EXPECT_EQ(m->Settings().title, u"DownloadMng");
}

TEST_F(TaskDatabaseTest, ItemsComeBackWithTheirFields) {
  const std::u16string longReferer = u"http://ref/" + std::u16string(289, u'r');  // 300
  {
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/a.mp3")), 1);
    ASSERT_EQ(m->Release(), 1);
  }
  // Another program fills in what a run would have: sizes, progress, outcome, a long referer.
  CIni ini(Database(), u"Item_0");
  ASSERT_TRUE(ini.WriteText(u"Filename", u"a.mp3"));
  // 5000000000 does not fit in 32 bits, so the size must be read as a 64-bit number to come back
  // whole.
  ASSERT_TRUE(ini.WriteText(u"FileSize", u"5000000000"));
  ASSERT_TRUE(ini.WriteText(u"Percent", u"42.5"));
  ASSERT_TRUE(ini.WriteText(u"Completed", u"65537"));  // low 16 bits: 1
  ASSERT_TRUE(ini.WriteText(u"Error", u"0"));
  ASSERT_TRUE(ini.WriteText(u"Referer", longReferer));
  ASSERT_TRUE(ini.Flush().ok());

  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  CTaskBase* task = m->FindTaskById(1);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(std::u16string(task->GetFileName()), u"a.mp3");
  EXPECT_EQ(task->GetFileSize(), 5000000000);
  EXPECT_DOUBLE_EQ(task->GetPercent(), 42.5);
  EXPECT_EQ(task->IsCompleted(), 1);
  // Completed (read by its low 16 bits) also decides the state: the task loads as complete, not as
  // stopped.
  EXPECT_EQ(task->GetState(), kStateComplete);
  // The referer is cut to its first 259 characters on load.
  EXPECT_EQ(std::u16string(task->GetReferer()), longReferer.substr(0, 259));
  // Path still holds the folder NewTask gave, untouched by the edits.
  EXPECT_EQ(std::u16string(task->GetPath()), DownloadDir());
}

// The error text of a failed transfer becomes the task's reason on the next Tick, is saved with
// it, and comes back with the error state.
TEST_F(TaskDatabaseTest, AReasonIsStoredWithTheTaskThatHasOneAndComesBack) {
  {
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    ASSERT_EQ(m->AddHandle(NewTask(*m, u"http://h/a.mp3")), 1);
    ASSERT_EQ(m->AddHandle(NewTask(*m, u"http://h/b.mp3")), 1);
    // transfers[0] belongs to the first task added; marking it failed with a two-line text lets
    // the Tick pick up both the failure and the text.
    world->transfers[0]->info.status = kP2SStatusFailed;
    world->transfers[0]->errorText = u"the server answered HTTP 404\r\nmore";
    m->Tick();
    ASSERT_EQ(m->Release(), 1);
  }
  // CR and LF are each replaced by a space, so the two lines become one value with two spaces
  // between them.
  EXPECT_EQ(Read(u"Item_0", u"Reason"), u"the server answered HTTP 404  more");  // one line
  // A task without a reason gets no Reason key at all, not an empty one.
  EXPECT_EQ(Read(u"Item_1", u"Reason"), u"<missing>");

  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  ASSERT_NE(m->FindTaskById(1), nullptr);
  EXPECT_EQ(m->FindTaskById(1)->GetState(), kStateError);
  EXPECT_EQ(std::u16string(m->FindTaskById(1)->GetReason()), u"the server answered HTTP 404  more");
  // Its section now holds the other task, which has no reason: the stale key goes.
  ASSERT_EQ(m->DeleteHandle(m->FindTaskById(1), 0), 1);
  // After the delete, the save moves task b up into Item_0, the section that held the failed task.
  ASSERT_TRUE(m->Save().ok());
  EXPECT_EQ(Read(u"Item_0", u"Link"), u"http://h/b.mp3");
  EXPECT_EQ(Read(u"Item_0", u"Reason"), u"<missing>");
}

// The user a task's files belong to is stored with it; a task without one has no keys (a
// section reused by another task loses stale ones), and a damaged owner is nobody, never the
// process.
TEST_F(TaskDatabaseTest, ATasksOwnerIsStoredAndADamagedOneIsNobody) {
  {
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    CTaskBase* owned = NewTask(*m, u"http://h/a.mp3");
    // Owner uid 1000 and gid 100 are stored as OwnerUid and OwnerGid in the task's section.
    owned->SetOwner(1000, 100);
    ASSERT_EQ(m->AddHandle(owned), 1);
    ASSERT_EQ(m->AddHandle(NewTask(*m, u"http://h/b.mp3")), 1);
    ASSERT_EQ(m->Release(), 1);
  }
  EXPECT_EQ(Read(u"Item_0", u"OwnerUid"), u"1000");
  EXPECT_EQ(Read(u"Item_0", u"OwnerGid"), u"100");
  EXPECT_EQ(Read(u"Item_1", u"OwnerUid"), u"<missing>");
  {
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    std::uint32_t uid = 0, gid = 0;
    ASSERT_TRUE(m->FindTaskById(1)->GetOwner(uid, gid));
    EXPECT_EQ(uid, 1000u);
    EXPECT_EQ(gid, 100u);
    // GetOwner returns false for a task that was given no owner.
    EXPECT_FALSE(m->FindTaskById(2)->GetOwner(uid, gid));
    ASSERT_EQ(m->DeleteHandle(m->FindTaskById(1), 0), 1);
    ASSERT_TRUE(m->Save().ok());
    EXPECT_EQ(Read(u"Item_0", u"OwnerUid"), u"<missing>");
    ASSERT_EQ(m->Release(), 1);
  }
  // Each case is an owner the loader does not accept: a uid in letters, a uid of 4294967295, a uid
  // without a gid, and -1 for both; every one loads as kNobodyId for both ids, and GetOwner still
  // returns true.
  const char* damaged[] = {"OwnerUid=abc\r\nOwnerGid=100", "OwnerUid=4294967295\r\nOwnerGid=1",
                           "OwnerUid=1000", "OwnerUid=-1\r\nOwnerGid=-1"};
  for (const char* owner : damaged) {
    SCOPED_TRACE(owner);
    // TaskIndex inside Item_0 gives the item the id 1 that FindTaskById looks up.
    WriteDatabase(std::string("[Database]\r\nItemCount=1\r\n[Item_0]\r\nLink=http://h/x\r\n"
                              "TaskIndex=1\r\n") +
                  owner + "\r\n");
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    std::uint32_t uid = 0, gid = 0;
    ASSERT_TRUE(m->FindTaskById(1)->GetOwner(uid, gid));
    EXPECT_EQ(uid, kNobodyId);
    EXPECT_EQ(gid, kNobodyId);
    ASSERT_EQ(m->Release(), 1);
  }
}

// Links that differ only in letter case are one task: the first section read, id 1, is loaded and
// the later one, id 2, is dropped.
TEST_F(TaskDatabaseTest, TheSameLinkInAnyLetterCaseLoadsAsOneTask) {
  WriteDatabase(
      "[Database]\r\nItemCount=3\r\nTaskIndex=3\r\n"
      "[Item_0]\r\nLink=http://h/Song.mp3\r\nPath=/tmp\r\nTaskIndex=1\r\n"
      "[Item_1]\r\nLink=HTTP://H/SONG.MP3\r\nPath=/tmp\r\nTaskIndex=2\r\n"
      "[Item_2]\r\nLink=http://h/other.mp3\r\nPath=/tmp\r\nTaskIndex=3\r\n");
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  EXPECT_NE(m->FindTaskById(1), nullptr);
  EXPECT_EQ(m->FindTaskById(2), nullptr);
  EXPECT_NE(m->FindTaskById(3), nullptr);
  // The count reads 2 right after Init, with no Release, so Init itself saved the file without the
  // dropped duplicate.
  EXPECT_EQ(Read(u"Database", u"ItemCount"), u"2");
}

TEST_F(TaskDatabaseTest, OnlyItemCountItemsAreRead) {
  {
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    for (const char16_t* url : {u"http://h/1", u"http://h/2", u"http://h/3"}) {
      ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, url)), 1);
    }
    // Deleting id 3 and saving lowers the count to 2, while the section Item_2 is left in the
    // file.
    ASSERT_EQ(m->DeleteHandle(m->FindTaskById(3), 0), 1);
    ASSERT_TRUE(m->Save().ok());
    ASSERT_EQ(m->Release(), 1);
  }
  // The old section stays in the file, but the count no longer reaches it.
  EXPECT_EQ(Read(u"Database", u"ItemCount"), u"2");
  EXPECT_EQ(Read(u"Item_2", u"Link"), u"http://h/3");
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  EXPECT_NE(m->FindTaskById(2), nullptr);
  EXPECT_EQ(m->FindTaskById(3), nullptr);
  // The item beyond the count is neither loaded nor found by its link.
  EXPECT_EQ(m->FindByHash(u"http://h/3"), nullptr);
  ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/4")), 1);
  EXPECT_NE(m->FindTaskById(4), nullptr);  // the counter was not taken back
}

TEST_F(TaskDatabaseTest, DamagedFilesAreReadSafely) {
  // An empty file, binary bytes, a huge count with a non-numeric counter, a negative count,
  // sections with no or empty links and bad numbers, broken brackets with NUL bytes, and 100000
  // open brackets: each must Init, Save and Release without failing.
  const std::string cases[] = {
      "",
      std::string("\xff\xfe\x00\xd8garbage\x00\x00\x01", 12),
      "[Database]\r\nItemCount=2147483647\r\nTaskIndex=abc\r\n",
      "[Database]\r\nItemCount=-5\r\n[Item_0]\r\nLink=http://h/x\r\n",
      "[Database]\r\nItemCount=4\r\n[Item_0]\r\n[Item_1]\r\nLink=\r\n"
      "[Item_007]\r\nLink=http://h/x\r\n[Item_3]\r\nLink=http://h/y\r\nFileSize=-1\r\n"
      "Percent=nan(\r\nTaskIndex=-9\r\n",
      std::string("[Database\r\nItemCount\r\n=\r\n\0\0\0[[]]]\r\n", 33),
      std::string(100000, '['),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    WriteDatabase(text);
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    ASSERT_TRUE(m->Save().ok());
    ASSERT_EQ(m->Release(), 1);
  }
  // The last good case above: the one readable item got a fresh id.
  WriteDatabase(cases[4]);
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  // Of the four counted sections, Item_0 has no link, Item_1 an empty one and Item_2 is absent, so
  // only Item_3's link is loaded.
  CTaskBase* task = m->FindByHash(u"http://h/y");
  ASSERT_NE(task, nullptr);
  // Its stored TaskIndex of -9 is not used as an id.
  EXPECT_EQ(task->GetId(), 1);
  EXPECT_EQ(m->FindByHash(u"http://h/x"), nullptr);  // "Item_007" is not item 7's section
}

// When ItemCount is missing, not a number, negative or empty, each Item_ section is read in turn,
// gaps included (Item_2 is absent), and keeps its stored id.
TEST_F(TaskDatabaseTest, WithoutAUsableItemCountEveryItemSectionIsReadAndKept) {
  const char* counts[] = {nullptr, "ItemCount=many\r\n", "ItemCount=-1\r\n", "ItemCount=\r\n"};
  for (const char* count : counts) {
    SCOPED_TRACE(count ? count : "(missing)");
    std::filesystem::remove(Database());
    std::string text = "[Database]\r\nTaskIndex=9\r\n";
    if (count) text += count;
    WriteDatabase(text +
                  "[Item_0]\r\nLink=http://h/a\r\nPath=/tmp\r\nTaskIndex=1\r\n"
                  "[Item_1]\r\nLink=http://h/b\r\nPath=/tmp\r\nTaskIndex=4\r\n"
                  "[Item_3]\r\nLink=http://h/c\r\nPath=/tmp\r\nTaskIndex=9\r\n");
    for (int run = 0; run < 2; ++run) {  // and again from what the save wrote
      auto m = MakeManager();
      ASSERT_EQ(m->Init(nullptr), 1);
      EXPECT_EQ(m->FindByHash(u"http://h/a"), m->FindTaskById(1));
      EXPECT_EQ(m->FindByHash(u"http://h/b"), m->FindTaskById(4));
      EXPECT_EQ(m->FindByHash(u"http://h/c"), m->FindTaskById(9));
      EXPECT_NE(m->FindTaskById(9), nullptr);
      ASSERT_EQ(m->Release(), 1);
      // The save writes a count of 3, so the second run reads a usable count and must load the
      // same three tasks with the same ids.
      EXPECT_EQ(Read(u"Database", u"ItemCount"), u"3");
    }
  }
}

TEST_F(TaskDatabaseTest, ItemsBeyondASmallItemCountKeepTheirIdsFilesAndSections) {
  // Item_1 is a partial download the count no longer reaches.
  WriteDatabase(
      "[Database]\r\nItemCount=1\r\nTaskIndex=1\r\n"
      "[Item_0]\r\nLink=http://h/a\r\nPath=/dl\r\nTaskIndex=1\r\nFilename=a.mp3\r\n"
      "[Item_1]\r\nLink=http://h/b\r\nPath=/dl\r\nTaskIndex=5\r\nFilename=b.mp3\r\n"
      "Percent=40\r\n");
  {
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    EXPECT_EQ(m->FindTaskById(5), nullptr);  // the count decides what is loaded
    // Its id and its file are never handed out; the loaded task's own file is not kept from it.
    EXPECT_EQ(world->reservedNames, std::vector<std::filesystem::path>{"/dl/b.mp3"});
    ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/new")), 1);
    // The next id is 6, past the unloaded item's 5, even though the stored counter is only 1.
    EXPECT_NE(m->FindTaskById(6), nullptr);
    ASSERT_EQ(m->Release(), 1);
  }
  // The unread section is still in the file, beyond the count, as it was.
  EXPECT_EQ(Read(u"Database", u"ItemCount"), u"2");
  // The new task took Item_1, so the unread section moved to Item_2 with all its keys.
  EXPECT_EQ(Read(u"Item_2", u"Link"), u"http://h/b");
  EXPECT_EQ(Read(u"Item_2", u"TaskIndex"), u"5");
  EXPECT_EQ(Read(u"Item_2", u"Filename"), u"b.mp3");
  EXPECT_EQ(Read(u"Item_2", u"Percent"), u"40");
  world->reservedNames.clear();
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  // A second load from what the save wrote still reserves b.mp3, and its next id is 7, past both 5
  // and 6.
  EXPECT_EQ(world->reservedNames, std::vector<std::filesystem::path>{"/dl/b.mp3"});
  ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/newer")), 1);
  EXPECT_NE(m->FindTaskById(7), nullptr);
}

// With the counter one short of 2147483647, exactly one more id can be handed out.
TEST_F(TaskDatabaseTest, AtTheLastIdNewTasksAreRefusedWithAReason) {
  WriteDatabase("[Database]\r\nItemCount=0\r\nTaskIndex=2147483646\r\n");
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/last")), 1);
  EXPECT_NE(m->FindTaskById(2147483647), nullptr);
  // Created before the counter ran out, added after: refused all the same.
  CTaskBase* late = NewTask(*m, u"http://h/late");
  EXPECT_EQ(NewTask(*m, u"http://h/more"), nullptr);
  EXPECT_EQ(std::u16string(m->LastError()), kErrNoTaskIdLeft);
  EXPECT_EQ(m->AddHandle(late), 0);
  EXPECT_EQ(std::u16string(m->LastError()), kErrNoTaskIdLeft);
  // The counter stays at the last id and does not wrap after the refusals.
  EXPECT_EQ(m->taskIndex(), 2147483647);
  ASSERT_EQ(m->Release(), 1);
  // Only the task that got the last id is filed.
  EXPECT_EQ(Read(u"Database", u"ItemCount"), u"1");
}

// A file longer than kMaxProfileFileBytes (a comment line of that many characters) cannot be read:
// Init returns 0 and renames the file to database.ini.damaged- followed by a suffix, with its
// bytes unchanged.
TEST_F(TaskDatabaseTest, ADatabaseThatCannotBeReadIsMovedAsideAndInitFails) {
  const std::string tooBig =
      "[Database]\r\nTaskIndex=40\r\n;" + std::string(platform::kMaxProfileFileBytes, 'x') + "\r\n";
  WriteDatabase(tooBig);
  auto m = MakeManager();
  EXPECT_EQ(m->Init(nullptr), 0);
  const std::string reason = platform::WideToUtf8(m->LastError());
  // The reason starts with kErrDatabaseInit and names both the cause and the new path of the file.
  EXPECT_EQ(reason.rfind(platform::WideToUtf8(kErrDatabaseInit), 0), 0u) << reason;
  EXPECT_NE(reason.find("file too large"), std::string::npos) << reason;
  EXPECT_FALSE(std::filesystem::exists(Database()));
  std::filesystem::path aside;
  // The suffix is not known in advance, so the moved file is found by its name's prefix.
  for (const auto& entry : std::filesystem::directory_iterator(stateDir)) {
    if (entry.path().filename().string().rfind("database.ini.damaged-", 0) == 0) {
      aside = entry.path();
    }
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_NE(reason.find("moved aside as " + aside.string()), std::string::npos) << reason;
  EXPECT_EQ(std::filesystem::file_size(aside), tooBig.size());

  // Starting again does not begin an empty database beside the damaged one, whose ids it would
  // hand out again...
  auto again = MakeManager();
  EXPECT_EQ(again->Init(nullptr), 0);
  EXPECT_NE(platform::WideToUtf8(again->LastError()).find(aside.string()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Database()));
  // ...until someone repairs or removes it.
  std::filesystem::remove(aside);
  auto fresh = MakeManager();
  // With the damaged file gone, Init begins a new database and succeeds.
  EXPECT_EQ(fresh->Init(nullptr), 1);
}

// Two items both claim id 7 while the stored counter is 1: the first keeps 7, and the second gets
// a fresh id from the counter, 1 + 1 = 2.
TEST_F(TaskDatabaseTest, DuplicateOrBehindIdsGetFreshOnes) {
  WriteDatabase(
      "[Database]\r\nItemCount=2\r\nTaskIndex=1\r\n"
      "[Item_0]\r\nLink=http://h/a\r\nPath=/tmp\r\nTaskIndex=7\r\n"
      "[Item_1]\r\nLink=http://h/b\r\nPath=/tmp\r\nTaskIndex=7\r\n");
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  EXPECT_EQ(m->FindTaskById(7), m->FindByHash(u"http://h/a"));
  CTaskBase* b = m->FindByHash(u"http://h/b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetId(), 2);  // fresh from the stored counter
  // After loading, the counter is raised past the largest loaded id, 7, so the new task gets 8.
  ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/c")), 1);
  EXPECT_EQ(m->FindByHash(u"http://h/c")->GetId(), 8);  // never meets a loaded id
}

// An ed2k link, a .torrent path and a Path too long for this build are kept as stored but not run;
// only Item_3 (id 2) is loaded, and LastError mentions the kept items.
TEST_F(TaskDatabaseTest, ItemsThisBuildCannotRunAreKeptAsStored) {
  // One slash and 300 letters: a path of 301 characters.
  const std::string tooLongPath = "/" + std::string(300, 'p');
  WriteDatabase(
      "[Database]\r\nItemCount=4\r\nTaskIndex=2\r\n"
      "[Item_0]\r\nLink=ed2k://|file|a.mp3|100|0123456789ABCDEF0123456789ABCDEF|/\r\n"
      "Path=/tmp\r\nTaskIndex=5\r\nReferer=/tmp/1.part\r\n"
      "[Item_1]\r\nLink=/data/x.torrent\r\nPath=/tmp\r\nTaskIndex=6\r\nHandleID=3\r\n"
      "[Item_2]\r\nLink=http://h/a\r\nPath=" +
      tooLongPath +
      "\r\nTaskIndex=1\r\n[Item_3]\r\nLink=http://h/b\r\nPath=/tmp\r\nTaskIndex=2\r\n");
  {
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    EXPECT_EQ(m->keptItemCount(), 3u);
    EXPECT_EQ(m->FindByHash(u"http://h/a"), nullptr);
    EXPECT_NE(std::u16string(m->LastError()).find(u"kept"), std::u16string::npos);
    EXPECT_NE(m->FindTaskById(2), nullptr);
    // New ids pass the kept items' ids too.
    ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/c")), 1);
    // The kept items hold ids 5 and 6, so the new id is 7 even though the stored counter is 2.
    EXPECT_EQ(m->FindByHash(u"http://h/c")->GetId(), 7);
    ASSERT_EQ(m->Release(), 1);
  }
  // Filed tasks first, then the kept items, whole.
  EXPECT_EQ(Read(u"Database", u"ItemCount"), u"5");
  EXPECT_EQ(Read(u"Item_0", u"Link"), u"http://h/b");
  EXPECT_EQ(Read(u"Item_1", u"Link"), u"http://h/c");
  // The kept items follow in their stored order with every key, such as Referer and HandleID,
  // exactly as they were written.
  EXPECT_EQ(Read(u"Item_2", u"Referer"), u"/tmp/1.part");
  EXPECT_EQ(Read(u"Item_3", u"HandleID"), u"3");
  EXPECT_EQ(Read(u"Item_4", u"Path"), platform::Utf8ToWide(tooLongPath));
}

// The exact bytes of a fresh save: CRLF line ends, no byte-order mark, the [Database] keys in a
// fixed order, and every item key written, empty ones included.
TEST_F(TaskDatabaseTest, SaveWritesTheDocumentedLayout) {
  auto m = MakeManager();
  ASSERT_EQ(m->Init(nullptr), 1);
  CTaskBase* task = m->CreateP2S(u"http://h/a.mp3", u"/music", false);
  ASSERT_EQ(m->AddHandleWithoutStart(task), 1);
  ASSERT_TRUE(m->Save().ok());
  EXPECT_EQ(testsupport::ReadBytes(Database()),
            "[Database]\r\nItemCount=1\r\nTaskIndex=1\r\nenable_p2s=1\r\nenable_p2p=1\r\n"
            "enable_bt=1\r\nenable_resume=1\r\nenable_repeat=0\r\nenable_addshare=1\r\n"
            "title=DownloadMng\r\nTabPercent=40\r\n"
            "[Item_0]\r\nLink=http://h/a.mp3\r\nReferer=\r\nRename=\r\nPath=/music\r\n"
            "TaskIndex=1\r\nHandleID=0\r\nIndexBeg=0\r\nIndexEnd=0\r\nFilename=\r\nFileSize=0\r\n"
            "Downloaded=0\r\nPercent=0\r\nCompleted=0\r\nError=0\r\n");
}

// Filing the tasks of a load does not write the database each time: at most one save follows the
// load, and none when the file already holds what it would write. Counted as the replacements of
// the file that its folder sees.
TEST_F(TaskDatabaseTest, ALoadOfManyTasksWritesTheDatabaseAtMostOnce) {
  // 300 items that lack some keys a save writes, such as Downloaded, each with id i + 1.
  std::string text = "[Database]\r\nItemCount=300\r\nTaskIndex=300\r\n";
  for (int i = 0; i < 300; ++i) {
    text += "[Item_" + std::to_string(i) + "]\r\nLink=http://h/" + std::to_string(i) +
            "\r\nPath=/dl\r\nTaskIndex=" + std::to_string(i + 1) + "\r\nFilename=f" +
            std::to_string(i) + "\r\nPercent=12.5\r\n";
  }
  WriteDatabase(text);
  const auto replacementsDuringInit = [&](Manager& m) {
    // A save appears in the state folder as a file moved in under the name database.ini, so
    // counting IN_MOVED_TO events counts saves.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(::inotify_add_watch(watch, stateDir.c_str(), IN_MOVED_TO), 0);
    EXPECT_EQ(m.Init(nullptr), 1);
    int replaced = 0;
    alignas(inotify_event) char events[64 * 1024];
    // The descriptor does not block, so the loop reads every queued event and ends once none are
    // left.
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
      for (char* at = events; at < events + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string(event->name) == "database.ini") ++replaced;
        // Events vary in length: a fixed header followed by len bytes of name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    ::close(watch);
    return replaced;
  };
  {
    auto m = MakeManager();
    EXPECT_EQ(replacementsDuringInit(*m), 1);  // the file lacked keys a save writes
    EXPECT_EQ(m->FindTaskById(300), m->FindByHash(u"http://h/299"));
    EXPECT_EQ(Read(u"Item_299", u"Percent"), u"12.5");
    // Downloaded was not in the written file; the save that followed the load added it.
    EXPECT_EQ(Read(u"Item_299", u"Downloaded"), u"0");
  }
  auto m = MakeManager();
  // The file now holds exactly what a save would write, so this load replaces it zero times.
  EXPECT_EQ(replacementsDuringInit(*m), 0);
  EXPECT_EQ(m->FindTaskById(300), m->FindByHash(u"http://h/299"));
}

// A save rewrites the file whole, yet keeps what it does not own: lines before the first
// section, other keys of "Database", sections of other names, and the item sections beyond a
// count that shrank over several saves; in the file's own encoding.
TEST_F(TaskDatabaseTest, ASaveKeepsOtherLinesAndTheSectionsBeyondTheCountInEitherEncoding) {
  // A comment before any section, an extra key in [Database], another section with its own
  // comment, and three items.
  const std::string text =
      "; kept by hand\r\n[Database]\r\nItemCount=3\r\nnote=keep me\r\nTaskIndex=3\r\n"
      "[Other]\r\nkey=value\r\n; and a comment\r\n"
      "[Item_0]\r\nLink=http://h/1\r\nPath=/dl\r\nTaskIndex=1\r\n"
      "[Item_1]\r\nLink=http://h/2\r\nPath=/dl\r\nTaskIndex=2\r\n"
      "[Item_2]\r\nLink=http://h/3\r\nPath=/dl\r\nTaskIndex=3\r\n";
  // The same text stored once as UTF-8 and once as UTF-16LE with a byte-order mark.
  for (bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "UTF-16LE" : "UTF-8");
    WriteDatabase(utf16 ? "\xFF\xFE" + platform::EncodeUtf16Le(platform::Utf8ToWide(text)) : text);
    {
      auto m = MakeManager();
      ASSERT_EQ(m->Init(nullptr), 1);
      // Deleting id 3 and then id 2, with a save after each, lowers the count from 3 to 1 over two
      // saves.
      for (int id : {3, 2}) {
        ASSERT_EQ(m->DeleteHandle(m->FindTaskById(id), 0), 1);
        ASSERT_TRUE(m->Save().ok());
      }
      ASSERT_EQ(m->Release(), 1);
    }
    const std::string bytes = testsupport::ReadBytes(Database());
    // The mark is present exactly when the written file had one, so the save keeps the file's
    // encoding.
    EXPECT_EQ(bytes.rfind("\xFF\xFE", 0) == 0, utf16);
    const std::string content =
        utf16 ? platform::WideToUtf8(platform::DecodeUtf16Le(bytes.substr(2))) : bytes;
    EXPECT_EQ(content.rfind("; kept by hand\r\n[Database]\r\n", 0), 0u) << content;
    EXPECT_NE(content.find("[Other]\r\nkey=value\r\n; and a comment\r\n"), std::string::npos);
    EXPECT_EQ(Read(u"Database", u"ItemCount"), u"1");
    EXPECT_EQ(Read(u"Database", u"note"), u"keep me");
    EXPECT_EQ(Read(u"Item_0", u"Link"), u"http://h/1");
    EXPECT_EQ(Read(u"Item_1", u"Link"), u"http://h/2");
    EXPECT_EQ(Read(u"Item_2", u"Link"), u"http://h/3");
    auto m = MakeManager();
    ASSERT_EQ(m->Init(nullptr), 1);
    EXPECT_NE(m->FindTaskById(1), nullptr);
    // The reload loads only the one counted item.
    EXPECT_EQ(m->FindTaskById(2), nullptr);
  }
}

// With ZFPS_STATE_DIR unset, the database lies under the sandbox's state home in
// ZFPlatformService.
TEST_F(TaskDatabaseTest, DefaultLocationIsTheServiceStateFolder) {
  testsupport::ScopedEnv noOverride("ZFPS_STATE_DIR", std::nullopt);
  auto m = MakeManager();
  EXPECT_EQ(m->DatabaseFile(), box.stateHome() / "ZFPlatformService" / "database.ini");
  ASSERT_EQ(m->Init(nullptr), 1);
  ASSERT_EQ(m->AddHandleWithoutStart(NewTask(*m, u"http://h/1")), 1);
  // Adding a task, without any explicit Save, creates the file.
  EXPECT_TRUE(std::filesystem::is_regular_file(m->DatabaseFile()));
}

// A folder in place of the file: Init returns 0 with a reason starting with kErrDatabaseInit, the
// manager is left uninitialised, and the fake world counts one quit.
TEST_F(TaskDatabaseTest, AnUnusableDatabaseFailsInit) {
  std::filesystem::create_directories(Database());  // a folder where the file belongs
  auto m = MakeManager();
  EXPECT_EQ(m->Init(nullptr), 0);
  EXPECT_EQ(std::u16string(m->LastError()).rfind(kErrDatabaseInit, 0), 0u);
  EXPECT_FALSE(m->initialised());
  EXPECT_EQ(world->quits, 1);
}

}  // namespace
}  // namespace fetchhub
