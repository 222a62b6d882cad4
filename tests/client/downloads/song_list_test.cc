// The song list on top of a download manager with a scripted service: adding songs, rows for
// the listeners, progress, removal, and the song list file.
#include "client/downloads/song_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/downloads/song_item_store.h"
#include "client/downloads/task_list_store.h"
#include "tests/client/downloads/download_fakes.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

using namespace std::chrono_literals;
using downloadtest::FakeService;
using downloadtest::RecordingListener;
using platform::WString;
using platform::WStringView;
using testsupport::WaitFor;
namespace ds = download_state;

// Runs a DownloadManager over FakeService with a host whose download check always grants, whose
// parallel limit is read from maxDown_ and whose cache folder is /cache; SongLists are built over
// it on demand.
class SongListTest : public ::testing::Test {
 protected:
  // Tests also call SetUp again after resetting manager_, to reopen the manager over list files
  // they wrote themselves. SetUp must therefore do nothing but build the manager.
  void SetUp() override {
    manager_ = std::make_unique<DownloadManager>(DownloadManagerHost{
        service_, [](WStringView, WStringView) { return DownloadCheck{DownloadVerdict::kGranted, {}}; },
        [] { return 0; }, [](WString) {},
        [this] { return maxDown_.load(); }, [] { return WString(u"/cache"); }, taskFile_, 5ms, {}, {},
        1000ms});
  }
  // Each call makes a fresh SongList that reads and writes songFile_. Every message is recorded as
  // text, a slash and the caption, under mutex_, so Messages() returns a consistent copy.
  std::unique_ptr<SongList> MakeSongList() {
    return std::make_unique<SongList>(
        SongListHost{*manager_, songFile_, [this](WStringView text, WStringView caption) {
                       std::lock_guard guard(mutex_);
                       messages_.push_back(WString(text) + u"/" + WString(caption));
                     }});
  }
  // Fixed catalogue fields apart from the link and the name. filePath is language\type\name.mkv,
  // and the stored song and the task's authPath keep it in that form.
  static SongRecord Song(const WString& link, const WString& name) {
    SongRecord record;
    record.fileUrl = link;
    record.name = name;
    record.singer = u"歌手";
    record.langType = u"国语";
    record.fileSize = 4096;
    record.fileType = u"MKV";
    record.feeText = u"免费";
    record.songType = u"流行";
    record.updateDate = u"2026-12-01";
    record.filePath = u"国语\\流行\\" + name + u".mkv";
    return record;
  }
  std::vector<WString> Messages() {
    std::lock_guard guard(mutex_);
    return messages_;
  }

  testsupport::Sandbox box_;
  const std::filesystem::path taskFile_ = box_.root() / "dat" / "dwcorelist.db";
  const std::filesystem::path songFile_ = box_.root() / "dat" / "dwitemlist.db";
  FakeService service_;
  std::mutex mutex_;
  std::vector<WString> messages_;
  // Listeners outlive the song list, which outlives the manager.
  RecordingListener first_, second_;
  // Read by the manager through the host lambda. Tests set it to 0 to keep new tasks waiting and
  // back to 2 to let them run.
  std::atomic<int> maxDown_{2};
  // Declared after the service and the listeners, so it is destroyed before them.
  std::unique_ptr<DownloadManager> manager_;
};

TEST_F(SongListTest, AddSongGivesEveryListenerARowAndFollowsProgress) {
  auto songs = MakeSongList();
  songs->AddListener(&first_);
  songs->AddListener(&second_);

  // Nothing starts until the new rows were looked at.
  maxDown_ = 0;
  SongRecord song = Song(u"http://h/A.mkv", u"甜蜜蜜");
  // AddSong writes the new task's id into song.id.
  ASSERT_EQ(songs->AddSong(song, true), kSongAdded);
  ASSERT_GT(song.id, 0);
  for (RecordingListener* listener : {&first_, &second_}) {
    const auto row = listener->Row(song.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->link, u"http://h/A.mkv");
    EXPECT_EQ(row->state, ds::kWaiting);
    EXPECT_EQ(row->name, u"甜蜜蜜");
    EXPECT_EQ(row->singer, u"歌手");
    EXPECT_EQ(row->language, u"国语");
    EXPECT_EQ(row->fileType, u"MKV");
    EXPECT_EQ(row->freeText, u"免费");
    EXPECT_EQ(row->songType, u"流行");
    EXPECT_EQ(row->updateDate, u"2026-12-01");
  }
  // The song file is written as soon as the song is added, in the stored field order: id, name,
  // singer, size, type, song type, language, path. feeText and updateDate are not stored.
  const std::vector<StoredSong> stored = LoadSongList(songFile_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], (StoredSong{song.id, u"甜蜜蜜", u"歌手", 4096, u"MKV", u"流行", u"国语",
                                   u"国语\\流行\\甜蜜蜜.mkv"}));

  // The same link again: the existing task, no second row, no second task.
  SongRecord again = Song(u"http://h/A.mkv", u"甜蜜蜜");
  EXPECT_EQ(songs->AddSong(again, true), kSongTaskExists);
  // The duplicate record receives the existing task's id.
  EXPECT_EQ(again.id, song.id);
  EXPECT_EQ(first_.Rows().size(), 1u);
  // Only the first AddSong reached the service's create.
  EXPECT_EQ(service_.Calls("create").size(), 1u);
  EXPECT_EQ(manager_->Rows().rows.size(), 1u);

  // Progress reaches every row: 50 percent of 1000 bytes at 10 bytes per second.
  maxDown_ = 2;
  ASSERT_TRUE(WaitFor([&] { return first_.Row(song.id)->state == ds::kDownloading; }));
  // The remaining time follows from the row's numbers: 50 percent of 1000 bytes leaves 500 bytes,
  // and 500 / 10 gives 50 seconds.
  service_.SetProgress(song.id, downloadtest::kSvcRunning, 50, 10);
  for (RecordingListener* listener : {&first_, &second_}) {
    ASSERT_TRUE(WaitFor([&] { return listener->Row(song.id)->speed == 10; }));
    const DownloadRow row = *listener->Row(song.id);
    EXPECT_EQ(row.percent, 50);
    EXPECT_EQ(row.fileSize, 1000);
    EXPECT_EQ(row.remaining, 50);
    // The path and file name come from the service's progress, under the /cache folder the host
    // gives.
    EXPECT_EQ(row.filePath, u"/cache/song1.mkv");
    EXPECT_EQ(row.fileName, u"song1.mkv");
  }
  // The manager's rows say the same, with the song's fields.
  const RowsSnapshot snapshot = manager_->Rows();
  ASSERT_EQ(snapshot.rows.size(), 1u);
  // The manager's snapshot row equals the row the listener received.
  EXPECT_EQ(snapshot.rows[0], *first_.Row(song.id));
  EXPECT_EQ(snapshot.rows[0].link, u"http://h/A.mkv");
  EXPECT_EQ(snapshot.rows[0].name, u"甜蜜蜜");
  EXPECT_EQ(snapshot.rows[0].state, ds::kDownloading);
  EXPECT_EQ(snapshot.rows[0].remaining, 50);
}

TEST_F(SongListTest, FailedTaskCreationShowsTheMessageAndAddsNothing) {
  auto songs = MakeSongList();
  songs->AddListener(&first_);
  // From here on, every create call to the fake fails.
  service_.RefuseCreate(true);
  SongRecord song = Song(u"http://h/B.mkv", u"B");
  EXPECT_EQ(songs->AddSong(song, true), kSongTaskFailed);
  // Exactly one message is shown, with text and caption joined by a slash; no row and no stored
  // song remain.
  EXPECT_EQ(Messages(), std::vector<WString>{u"任务添加失败/提示"});
  EXPECT_TRUE(first_.Rows().empty());
  EXPECT_TRUE(manager_->Rows().rows.empty());
  EXPECT_TRUE(LoadSongList(songFile_).empty());
  EXPECT_EQ(service_.Calls("create").size(), 1u);  // no retry
}

TEST_F(SongListTest, AddSongsCreatesInOrderWritesEachListOnceAndKeepsTheRestWhenOneIsRefused) {
  auto songs = MakeSongList();
  songs->AddListener(&first_);
  maxDown_ = 0;
  SongRecord old = Song(u"http://h/old.mkv", u"old");
  // Creates old before the batch, so later links can find its task.
  ASSERT_EQ(songs->AddSong(old, true), kSongAdded);

  // While the service creates the batch's tasks, both files still hold only the song before it:
  // they are written once, after the last creation.
  std::vector<std::pair<size_t, size_t>> filesAtCreate;
  // Records the entry counts of both list files at the moment of each creation.
  service_.onCreate = [&](WStringView) {
    filesAtCreate.emplace_back(LoadTaskList(taskFile_).size(), LoadSongList(songFile_).size());
  };
  // Links containing "refused" make the fake create no task.
  service_.RefuseLinksWith(u"refused");
  std::vector<SongRecord> batch = {
      Song(u"http://h/a.mkv", u"a"),           Song(u"http://h/refused.mkv", u"r"),
      Song(u"http://h/old.mkv", u"old again"), Song(u"http://h/b.mkv", u"b"),
      Song(u"http://h/a.mkv", u"a twice"),     Song(u"http://h/c.mkv", u"c")};
  // Returns one result per input record, in input order.
  const std::vector<SongList::AddResult> results = songs->AddSongs(batch);
  service_.onCreate = nullptr;

  ASSERT_EQ(results.size(), batch.size());
  const std::vector<int> expected = {kSongAdded, kSongTaskFailed, kSongTaskExists,
                                     kSongAdded, kSongTaskExists, kSongAdded};
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].result, expected[i]) << i;
  }
  // A refused creation records "created no task" as its problem.
  EXPECT_EQ(results[1].problem, "created no task");
  // A duplicate link joins the existing task, whether that task was made before the batch (old) or
  // earlier in the same batch (a).
  EXPECT_EQ(batch[2].id, old.id);
  EXPECT_EQ(batch[4].id, batch[0].id);
  // One creation per new link, in the given order; ids in that order.
  EXPECT_EQ(
      service_.Calls("create"),
      (std::vector<std::string>{"create http://h/old.mkv /cache", "create http://h/a.mkv /cache",
                                "create http://h/refused.mkv /cache",
                                "create http://h/b.mkv /cache", "create http://h/c.mkv /cache"}));
  // Ids rise in creation order: old, a, b, c.
  EXPECT_LT(old.id, batch[0].id);
  EXPECT_LT(batch[0].id, batch[3].id);
  EXPECT_LT(batch[3].id, batch[5].id);
  // The four creations inside the batch (a, refused, b, c) each saw one task and one song, old's,
  // so both files are written only after the last creation.
  EXPECT_EQ(filesAtCreate, (std::vector<std::pair<size_t, size_t>>(4, {1, 1})));
  EXPECT_EQ(Messages(), std::vector<WString>{u"任务添加失败/提示"});
  // The batch's failure reason stays available after the call.
  EXPECT_EQ(songs->LastAddProblem(), "created no task");

  // Both files and the rows hold the four songs in list order.
  const std::vector<std::int32_t> ids = {old.id, batch[0].id, batch[3].id, batch[5].id};
  const std::vector<StoredTask> tasks = LoadTaskList(taskFile_);
  const std::vector<StoredSong> stored = LoadSongList(songFile_);
  const std::vector<DownloadRow> rows = first_.Rows();
  ASSERT_EQ(tasks.size(), ids.size());
  ASSERT_EQ(stored.size(), ids.size());
  ASSERT_EQ(rows.size(), ids.size());
  const std::vector<WString> names = {u"old", u"a", u"b", u"c"};
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(tasks[i].taskId, ids[i]);
    EXPECT_EQ(tasks[i].link, u"http://h/" + names[i] + u".mkv");
    // The task keeps the song's filePath as its authPath and the catalogue's size as its fileSize.
    EXPECT_EQ(tasks[i].authPath, u"国语\\流行\\" + names[i] + u".mkv");
    EXPECT_EQ(tasks[i].fileSize, 4096);
    EXPECT_EQ(stored[i].taskId, ids[i]);
    EXPECT_EQ(stored[i].name, names[i]);
    EXPECT_EQ(rows[i].taskId, ids[i]);
    EXPECT_EQ(rows[i].name, names[i]);
  }
}

// The program ended after writing the task list and before writing the song list: the task is
// there, no song shows it. Adding the song again joins it to that task, creating none.
TEST_F(SongListTest, ASongWhoseTaskNoSongShowsJoinsThatTask) {
  // Reset, write the task list, register task 7 with the fake, then SetUp: the new manager loads
  // task 7 from the file.
  manager_.reset();
  ASSERT_TRUE(SaveTaskList(taskFile_, {{7, 0, ds::kWaiting, u"http://h/a.mkv", u"p", 10}}));
  service_.AddTask(7);
  SetUp();
  maxDown_ = 0;
  auto songs = MakeSongList();
  songs->AddListener(&first_);
  // No stored song names task 7, so loading shows no row.
  songs->LoadSongs();
  ASSERT_TRUE(first_.Rows().empty());

  std::vector<SongRecord> batch = {Song(u"http://h/a.mkv", u"a"), Song(u"http://h/a.mkv", u"a")};
  const std::vector<SongList::AddResult> results = songs->AddSongs(batch);
  // The first copy joins task 7 as newly added; the second finds that task already taken.
  EXPECT_EQ(results[0].result, kSongAdded);
  EXPECT_EQ(results[1].result, kSongTaskExists);
  EXPECT_EQ(batch[0].id, 7);
  EXPECT_TRUE(service_.Calls("create").empty());
  ASSERT_EQ(first_.Rows().size(), 1u);
  EXPECT_EQ(first_.Rows()[0].name, u"a");
  const std::vector<StoredSong> stored = LoadSongList(songFile_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].taskId, 7);
}

TEST_F(SongListTest, LoadingManySongsAttachesEachToItsTask) {
  manager_.reset();
  // The task list in one order, the song list in another, a song whose task is gone and two
  // songs of one task.
  constexpr int kSongs = 600;
  std::vector<StoredTask> tasks;
  for (int i = 0; i < kSongs; ++i) {
    // 7 and 600 share no factor, so (i * 7) % 600 visits every residue once and each id from 1 to
    // 600 appears once. For example, i = 1 gives 8 and i = 86 gives 602 % 600 + 1 = 3.
    const int id = (i * 7) % kSongs + 1;  // every id once, shuffled
    tasks.push_back({id, 0, ds::kComplete, u"http://h/" + platform::ToWideDecimal(id), u"p", id});
  }
  ASSERT_TRUE(SaveTaskList(taskFile_, tasks));
  std::vector<StoredSong> stored;
  // The song list runs in descending id order, the reverse of the task list.
  for (int id = kSongs; id >= 1; --id) {
    stored.push_back({id, u"song" + platform::ToWideDecimal(id), u"s", id, u"MKV", u"", u"", u"p"});
  }
  // At position 10 sits a song for id 605, which no task has.
  stored.insert(stored.begin() + 10, {kSongs + 5, u"gone", u"s", 1, u"MKV", u"", u"", u"p"});
  // A second song for task 3 goes at the very end.
  stored.push_back({3, u"song3 again", u"s", 3, u"MKV", u"", u"", u"p"});
  ASSERT_TRUE(SaveSongList(songFile_, stored));
  SetUp();
  maxDown_ = 0;
  auto songs = MakeSongList();
  songs->AddListener(&first_);
  songs->LoadSongs();

  const std::vector<DownloadRow> rows = first_.Rows();
  // 601 rows: the 600 songs in song-list order plus the second song of task 3 last. The song
  // without a task gets none.
  ASSERT_EQ(rows.size(), static_cast<size_t>(kSongs + 1));
  for (int k = 0; k < kSongs; ++k) {
    const int id = kSongs - k;
    EXPECT_EQ(rows[k].taskId, id);
    EXPECT_EQ(rows[k].name, u"song" + platform::ToWideDecimal(id));
    // The link comes from the task, since stored songs hold none.
    EXPECT_EQ(rows[k].link, u"http://h/" + platform::ToWideDecimal(id));  // from its task
    EXPECT_EQ(rows[k].state, ds::kComplete);
  }
  EXPECT_EQ(rows.back().taskId, 3);
  // The manager's rows, in task list order, each with its song (the later song of task 3).
  const RowsSnapshot snapshot = manager_->Rows();
  ASSERT_EQ(snapshot.rows.size(), static_cast<size_t>(kSongs));
  for (int i = 0; i < kSongs; ++i) {
    EXPECT_EQ(snapshot.rows[i].taskId, tasks[i].taskId);
    const WString name = snapshot.rows[i].taskId == 3
                             ? WString(u"song3 again")
                             : u"song" + platform::ToWideDecimal(snapshot.rows[i].taskId);
    EXPECT_EQ(snapshot.rows[i].name, name);
  }
  // The song without a task is gone at the next save.
  ASSERT_TRUE(songs->SaveSongs());
  // 601 songs remain after the save: the 600 plus song3 again. The song for id 605 is dropped.
  EXPECT_EQ(LoadSongList(songFile_).size(), static_cast<size_t>(kSongs + 1));
}

TEST_F(SongListTest, LoadDropsSongsWhoseTaskIsGone) {
  manager_.reset();
  ASSERT_TRUE(SaveTaskList(taskFile_, {{1, 0, ds::kPaused, u"http://h/1", u"p1", 10},
                                       {2, 0, ds::kComplete, u"http://h/2", u"p2", 20}}));
  service_.AddTask(1);
  service_.AddTask(2);
  ASSERT_TRUE(SaveSongList(songFile_, {{2, u"two", u"s", 20, u"MKV", u"", u"", u"p2"},
                                       {9, u"gone", u"s", 90, u"MKV", u"", u"", u"p9"},
                                       {1, u"one", u"s", 10, u"MKV", u"", u"", u"p1"}}));
  SetUp();
  auto songs = MakeSongList();
  songs->AddListener(&first_);
  songs->LoadSongs();

  // Rows follow song-list order, so task 2 comes before task 1.
  const std::vector<DownloadRow> rows = first_.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].taskId, 2);
  EXPECT_EQ(rows[0].name, u"two");
  EXPECT_EQ(rows[0].link, u"http://h/2");  // from the task list
  EXPECT_EQ(rows[0].state, ds::kComplete);
  EXPECT_EQ(rows[1].taskId, 1);
  EXPECT_EQ(rows[1].state, ds::kPaused);

  // After the save only the two songs with tasks remain, still in song-list order.
  ASSERT_TRUE(songs->SaveSongs());
  const std::vector<StoredSong> stored = LoadSongList(songFile_);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].taskId, 2);
  EXPECT_EQ(stored[1].taskId, 1);
}

// The five ways a list file cannot be read, built from a section and its record lines (each
// ending in CR LF). `readable` says whether the records can still be read from it.
struct ListDamageCase {
  const char* name;
  // Builds the damaged file's bytes from the section name, the record lines and the item count
  // those lines stand for.
  std::string (*bytes)(const WString& section, const WString& records, int count);
  // Whether the record lines can still be read from the damaged bytes.
  bool readable;
};

// The UTF-16LE byte-order mark followed by the text in UTF-16LE.
std::string Utf16(const WString& text) {
  return "\xFF\xFE" + platform::EncodeUtf16Le(text);
}

const ListDamageCase kListDamageCases[] = {
    {"empty file", [](const WString&, const WString&, int) { return std::string(); }, false},
    {"no byte-order mark",
     [](const WString& section, const WString& records, int count) {
       // The same layout in UTF-8 without the UTF-16 mark; the records stay readable.
       return platform::WideToUtf8(u"[" + section + u"]\r\nitemcount=" +
                                   platform::ToWideDecimal(count) + u"\r\n" + records);
     },
     true},
    {"no section",
     [](const WString&, const WString& records, int count) {
       // No section header, so none of the records belong to the list.
       return Utf16(u"itemcount=" + platform::ToWideDecimal(count) + u"\r\n" + records);
     },
     false},
    {"itemcount not a number",
     [](const WString& section, const WString& records, int) {
       // A count that is not a number; the records are still read.
       return Utf16(u"[" + section + u"]\r\nitemcount=zwei\r\n" + records);
     },
     true},
    {"fewer records than itemcount",
     [](const WString& section, const WString& records, int count) {
       // Claims one more record than the lines hold.
       return Utf16(u"[" + section + u"]\r\nitemcount=" + platform::ToWideDecimal(count + 1) +
                    u"\r\n" + records);
     },
     true},
};

// The one file in the folder whose name starts with `prefix`; empty when there is none or more.
std::filesystem::path OnlyFileStartingWith(const std::filesystem::path& folder,
                                           const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // rfind with position 0 only matches at the start, so this is a prefix test.
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  // Returns an empty path unless exactly one entry matches, so the test fails on both zero and
  // several moved-aside files.
  return found.size() == 1 ? found[0] : std::filesystem::path();
}

TEST_F(SongListTest, DamagedTaskListIsMovedAsideAndItsSongsStayFailed) {
  for (const ListDamageCase& c : kListDamageCases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no manager, no dat folder and no rows.
    manager_.reset();
    std::filesystem::remove_all(box_.root() / "dat");
    first_.Clear();
    ASSERT_TRUE(SaveSongList(songFile_, {{1, u"one", u"s", 10, u"MKV", u"", u"", u"p1"},
                                         {2, u"two", u"s", 20, u"MKV", u"", u"", u"p2"}}));
    // Task 2's record is lost; task 1's survives where the damage leaves records readable.
    const std::string damaged =
        c.bytes(u"tunehaul Downlaod List", u"记录0=1|0|1|http://h/1|p1|10\r\n", 1);
    // Only task 1 has a record in the damaged file; task 2 has none.
    testsupport::WriteBytes(taskFile_, damaged);
    // The fake knows both tasks, so a lost record, not the service, decides what each row shows.
    service_.AddTask(1);
    service_.AddTask(2);
    SetUp();
    auto songs = MakeSongList();
    songs->AddListener(&first_);
    songs->LoadSongs();

    // Moved aside whole, and said so.
    ASSERT_TRUE(manager_->TaskListDamage().has_value());
    EXPECT_TRUE(manager_->TaskListDamage()->movedAside());
    const auto aside = OnlyFileStartingWith(box_.root() / "dat", "dwcorelist.db.damaged-");
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(manager_->TaskListDamage()->movedTo, aside);
    // The moved-aside file holds the damaged bytes unchanged.
    EXPECT_EQ(testsupport::ReadBytes(aside), damaged);
    EXPECT_NE(manager_->TaskListDamage()->Describe().find(aside.string()), std::string::npos);

    // Both songs are listed; a lost task shows failed, with the reason.
    std::vector<DownloadRow> rows = first_.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].taskId, 1);
    // When the damage leaves records readable, task 1 comes back with its link; otherwise it fails
    // with the same reason as task 2.
    EXPECT_EQ(rows[0].state, c.readable ? ds::kPaused : ds::kFailed);
    EXPECT_EQ(rows[0].reason, c.readable ? u"" : u"task list damaged");
    EXPECT_EQ(rows[0].link, c.readable ? u"http://h/1" : u"");
    EXPECT_EQ(rows[1].taskId, 2);
    EXPECT_EQ(rows[1].state, ds::kFailed);
    EXPECT_EQ(rows[1].reason, u"task list damaged");

    // A new song afterwards keeps them in both lists, and a restart shows the same.
    SongRecord added = Song(u"http://h/new", u"new");
    // Adding a song writes both lists again, keeping the failed tasks in them.
    ASSERT_EQ(songs->AddSong(added, true), kSongAdded);
    songs.reset();
    manager_.reset();
    EXPECT_EQ(LoadSongList(songFile_).size(), 3u);
    first_.Clear();
    SetUp();
    // The task list written by the add reads whole, so no damage is reported, yet task 2 still
    // shows failed.
    EXPECT_FALSE(manager_->TaskListDamage().has_value());
    songs = MakeSongList();
    songs->AddListener(&first_);
    songs->LoadSongs();
    rows = first_.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].taskId, 2);
    EXPECT_EQ(rows[1].state, ds::kFailed);
    EXPECT_EQ(rows[1].reason, u"task list damaged");
    EXPECT_EQ(rows[2].name, u"new");
    songs.reset();
  }
}

TEST_F(SongListTest, DamagedSongListIsMovedAsideAndTheTaskListStaysWhole) {
  for (const ListDamageCase& c : kListDamageCases) {
    SCOPED_TRACE(c.name);
    manager_.reset();
    std::filesystem::remove_all(box_.root() / "dat");
    first_.Clear();
    const std::vector<StoredTask> tasks{{1, 0, ds::kPaused, u"http://h/1", u"p1", 10},
                                        {2, 0, ds::kComplete, u"http://h/2", u"p2", 20}};
    ASSERT_TRUE(SaveTaskList(taskFile_, tasks));
    // Only the song for task 1 is in the damaged file.
    const std::string damaged = c.bytes(u"tunehaul item List", u"记录0=1|one|s|10|MKV|||p1\r\n", 1);
    testsupport::WriteBytes(songFile_, damaged);
    service_.AddTask(1);
    service_.AddTask(2);
    SetUp();
    auto songs = MakeSongList();
    songs->AddListener(&first_);
    songs->LoadSongs();

    const auto damage = songs->SongListDamage();
    ASSERT_TRUE(damage.has_value());
    EXPECT_TRUE(damage->movedAside());
    const auto aside = OnlyFileStartingWith(box_.root() / "dat", "dwitemlist.db.damaged-");
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(testsupport::ReadBytes(aside), damaged);
    // Damage to the song list leaves the task list untouched and reports nothing for it.
    EXPECT_FALSE(manager_->TaskListDamage().has_value());
    // With readable damage, task 1's song gives one row; otherwise there is none. Task 2 never had
    // a song.
    EXPECT_EQ(first_.Rows().size(), c.readable ? 1u : 0u);

    SongRecord added = Song(u"http://h/new", u"new");
    ASSERT_EQ(songs->AddSong(added, true), kSongAdded);
    songs.reset();
    manager_.reset();
    // Every task stays, the song list holds what was readable and the new song.
    std::vector<StoredTask> stored = LoadTaskList(taskFile_);
    // Three tasks: the two saved before and the new song's, with the first two unchanged.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], tasks[0]);
    EXPECT_EQ(stored[1], tasks[1]);
    EXPECT_EQ(LoadSongList(songFile_).size(), c.readable ? 2u : 1u);
    // Reopens the manager, so the next case's first reset has one to end.
    SetUp();
  }
}

TEST_F(SongListTest, RemoveSongDeletesTaskRowAndRecord) {
  auto songs = MakeSongList();
  songs->AddListener(&first_);
  SongRecord a = Song(u"http://h/a", u"a");
  SongRecord b = Song(u"http://h/b", u"b");
  ASSERT_EQ(songs->AddSong(a, true), kSongAdded);
  ASSERT_EQ(songs->AddSong(b, true), kSongAdded);

  // The first argument reaches the service's delete call as 1.
  EXPECT_TRUE(songs->RemoveSong(true, a.id));
  // The delete call to the service is waited for, since it may arrive after RemoveSong returns.
  EXPECT_TRUE(testsupport::WaitFor([&] {
    return service_.Calls("delete") ==
           std::vector<std::string>{"delete " + std::to_string(a.id) + " 1"};
  }));
  ASSERT_EQ(first_.Rows().size(), 1u);
  EXPECT_EQ(first_.Rows()[0].taskId, b.id);
  ASSERT_EQ(LoadSongList(songFile_).size(), 1u);
  EXPECT_EQ(LoadSongList(songFile_)[0].taskId, b.id);
  EXPECT_FALSE(manager_->FindById(a.id));

  // An unknown id returns false and changes no row.
  EXPECT_FALSE(songs->RemoveSong(false, 77));
  EXPECT_EQ(first_.Rows().size(), 1u);
}

// Catalogue texts that the file cannot hold are stored mended instead of failing every later
// save; the song in memory keeps its texts.
TEST_F(SongListTest, UnstorableTextsAreMendedInTheFile) {
  auto songs = MakeSongList();
  songs->AddListener(&first_);
  // The name holds the field separator and a line break, the singer a tab, and the path trailing
  // blanks.
  SongRecord song = Song(u"http://h/x", u"A|B\r\nC");
  song.singer = u"x\ty";
  song.filePath = u"dir\\x.mkv  ";
  ASSERT_EQ(songs->AddSong(song, true), kSongAdded);
  SongRecord plain = Song(u"http://h/y", u"plain");
  ASSERT_EQ(songs->AddSong(plain, true), kSongAdded);

  const std::vector<StoredSong> stored = LoadSongList(songFile_);
  ASSERT_EQ(stored.size(), 2u);
  // In the file, the separator becomes U+FF5C, CR and LF each become a blank, and the tab becomes
  // a blank. Only the path loses its trailing blanks.
  EXPECT_EQ(stored[0].name, u"A\uFF5CB  C");
  EXPECT_EQ(stored[0].singer, u"x y");
  EXPECT_EQ(stored[0].filePath, u"dir\\x.mkv");
  EXPECT_EQ(stored[0].songType, u"流行");
  EXPECT_EQ(stored[1].name, u"plain");
  // The manager's rows and the listener keep the texts as given.
  EXPECT_EQ(manager_->Rows().rows[0].name, u"A|B\r\nC");
  EXPECT_EQ(first_.Rows()[0].name, u"A|B\r\nC");

  // A text too long for one stored value is cut, not refused.
  const StoredSong longSong = ToStoredSong(Song(u"l", WString(100000, u'n')));
  EXPECT_TRUE(CanStoreSong(longSong));
  EXPECT_LT(longSong.name.size(), 100000u);
}

TEST(SongListRowTest, RemainingSeconds) {
  struct Case {
    float percent;
    std::int64_t size;
    std::int32_t speed;
    std::int32_t seconds;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Traced cases: 50 percent of 1000 at 10 leaves 500 / 10 = 50 seconds. A speed of 0 or below
  // gives 0. 0 percent at 3 gives 1000 / 3 = 333 after truncation. 100 percent, 150 percent and
  // NaN give 0. The largest size at speed 1 is clamped to the int32 maximum.
  for (const Case& c :
       {Case{50, 1000, 10, 50}, Case{50, 1000, 0, 0}, Case{50, 1000, -3, 0}, Case{0, 1000, 3, 333},
        Case{100, 1000, 10, 0}, Case{150, 1000, 10, 0}, Case{nan, 1000, 10, 0},
        Case{0, std::numeric_limits<std::int64_t>::max(), 1,
             std::numeric_limits<std::int32_t>::max()}}) {
    EXPECT_EQ(RemainingSeconds(c.percent, c.size, c.speed), c.seconds)
        << c.percent << "% of " << c.size << " at " << c.speed;
  }
}

}  // namespace
}  // namespace tunehaul
