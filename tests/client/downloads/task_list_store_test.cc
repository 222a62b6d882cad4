/*
 * Tests the download task list file: SaveTaskList writes a UTF-16LE file with a byte-order mark,
 * holding a section header, an itemcount line and one indexed record key per task, and
 * LoadTaskList reads it back. Each record value joins six fields with '|'. ParseTaskRecord turns
 * one value into a StoredTask or nothing, and LoadTaskList keeps only the values it accepts. The
 * fixture's tests all write and read the same path, so each one saves or overwrites the file
 * before it loads.
 */
#include "client/downloads/task_list_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

namespace fs = std::filesystem;
using platform::WString;

class TaskListStoreTest : public ::testing::Test {
 protected:
  // Dereferences what TaskListFilePath gives without a check, so every fixture test relies on a
  // path being available under the sandbox.
  fs::path File() const { return *TaskListFilePath(); }
  // Writes a UTF-16LE file with the byte-order mark from UTF-16 text.
  void WriteProfile(const WString& text) {
    testsupport::WriteBytes(File(), "\xFF\xFE" + platform::EncodeUtf16Le(text));
  }

  // Lives for the whole test; its configuration home is the root the task list path sits under, as
  // the first test checks.
  testsupport::Sandbox box_;
};

TEST_F(TaskListStoreTest, FileLivesInTheDatFolderOfTheDataFolder) {
  EXPECT_EQ(File(), box_.configHome() / "Tunehaul/v1/dat/dwcorelist.db");
}

TEST_F(TaskListStoreTest, SaveWritesTheExactLayout) {
  const std::vector<StoredTask> tasks{
      {7, 0, 1, u"http://host/a.mkv", u"/songs/a.mkv", 1048576},
      {12, 4, 6, u"zipfetch://ABCD:lumadi", u"", -1},
  };
  ASSERT_TRUE(SaveTaskList(File(), tasks));
  const WString expected =
      u"[tunehaul Downlaod List]\r\n"
      u"itemcount=2\r\n"
      u"记录0=7|0|1|http://host/a.mkv|/songs/a.mkv|1048576\r\n"
      u"记录1=12|4|6|zipfetch://ABCD:lumadi||-1\r\n";
  EXPECT_EQ(testsupport::ReadBytes(File()), "\xFF\xFE" + platform::EncodeUtf16Le(expected));
}

TEST_F(TaskListStoreTest, RoundTripKeepsEveryStoredFieldAndOrder) {
  // Covers a character outside the BMP, a size beyond 32 bits, a repeated task id and a negative
  // second field; loading must give back all four in their saved order.
  const std::vector<StoredTask> tasks{
      {3, 0, 5, u"http://h/노래 🎤.mp4", u"/k/노래 🎤.mp4", 9000000000LL},
      {3, 2, 1, u"http://h/same-id.mkv", u"/p", 0},  // duplicate ids both stay
      {9, -4, 3, u"http://h/done.mkv", u"/d", 12},
      {10, 0, 6, u"http://h/failed.mkv", u"/f", 1},
  };
  ASSERT_TRUE(SaveTaskList(File(), tasks));
  EXPECT_EQ(LoadTaskList(File()), tasks);
}

TEST_F(TaskListStoreTest, DownloadingComesBackWaitingOtherStatesUnchanged) {
  // A stored client state of 0 loads as 5, while 1 and 5 load unchanged, so a loaded list can
  // differ from the one saved.
  ASSERT_TRUE(SaveTaskList(File(), {{1, 0, 0, u"http://a", u"/a", 1},
                                    {2, 0, 1, u"http://b", u"/b", 2},
                                    {3, 0, 5, u"http://c", u"/c", 3}}));
  const auto tasks = LoadTaskList(File());
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].clientState, 5);
  EXPECT_EQ(tasks[1].clientState, 1);
  EXPECT_EQ(tasks[2].clientState, 5);
}

TEST_F(TaskListStoreTest, SaveReplacesTheOldList) {
  ASSERT_TRUE(
      SaveTaskList(File(), {{1, 0, 1, u"http://a", u"/a", 1}, {2, 0, 1, u"http://b", u"/b", 2}}));
  // Saving the shorter list leaves no trace of the first record of the longer one, and saving an
  // empty list later loads as empty.
  ASSERT_TRUE(SaveTaskList(File(), {{2, 0, 1, u"http://b", u"/b", 2}}));
  const auto tasks = LoadTaskList(File());
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].taskId, 2);
  ASSERT_TRUE(SaveTaskList(File(), {}));
  EXPECT_TRUE(LoadTaskList(File()).empty());
}

TEST_F(TaskListStoreTest, MissingFileLoadsEmpty) {
  // A file that does not exist is not an error; it loads as an empty list.
  EXPECT_TRUE(LoadTaskList(File()).empty());
}

TEST(TaskRecordTest, ParsesShortAndDamagedValues) {
  struct Case {
    const char16_t* value;
    std::optional<StoredTask> expected;
  };
  const Case cases[] = {
      {u"4|1|1|http://x", StoredTask{4, 1, 1, u"http://x", u"", 0}},
      {u"4|1|1|http://x|/path", StoredTask{4, 1, 1, u"http://x", u"", 0}},
      {u"4|1|1|http://x|/p|77|extra", StoredTask{4, 1, 1, u"http://x", u"/p", 77}},
      {u"abc|1x|-2|l|p|12kb", StoredTask{0, 1, -2, u"l", u"p", 12}},
      {u"1|2|99999999999|l|p|99999999999999999999",
       StoredTask{1, 2, 2147483647, u"l", u"p", 9223372036854775807LL}},
      {u"1|2|3", std::nullopt},
      {u"", std::nullopt},
      {u"garbage", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseTaskRecord(c.value), c.expected) << platform::WideToUtf8(c.value);
  }
}

TEST_F(TaskListStoreTest, DamagedFilesLoadWhatTheyCan) {
  // Too few parts and empty values are skipped; a count beyond the keys does not matter.
  WriteProfile(
      u"[tunehaul Downlaod List]\r\nitemcount=2000000000\r\n"
      u"记录0=1|0|1|http://a|/a|5\r\n记录1=2|0|1\r\n记录2=\r\n记录3=3|0|0|http://c\r\n");
  // Record 3 has only four parts, so its path is empty and its size 0, and its stored state of 0
  // comes back as 5.
  auto tasks = LoadTaskList(File());
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0], (StoredTask{1, 0, 1, u"http://a", u"/a", 5}));
  EXPECT_EQ(tasks[1], (StoredTask{3, 0, 5, u"http://c", u"", 0}));

  // Keys past the count are not read; without a count that reads as one, every record key is.
  WriteProfile(u"[tunehaul Downlaod List]\r\nitemcount=1\r\n记录0=1|0|1|a\r\n记录1=2|0|1|b\r\n");
  EXPECT_EQ(LoadTaskList(File()).size(), 1u);
  // A negative itemcount sets no limit, so the single record still loads.
  WriteProfile(u"[tunehaul Downlaod List]\r\nitemcount=-3\r\n记录0=1|0|1|a\r\n");
  EXPECT_EQ(LoadTaskList(File()).size(), 1u);
  // Records are read only under the header that SaveTaskList writes; another section yields
  // nothing.
  WriteProfile(u"[other]\r\nitemcount=1\r\n记录0=1|0|1|a\r\n");
  EXPECT_TRUE(LoadTaskList(File()).empty());

  // Raw garbage, a truncated file, and a folder in the file's place never crash.
  testsupport::WriteBytes(File(), std::string("\xFF\xFE\x00\xD8[\x00\x01\x02\x03", 10));
  EXPECT_TRUE(LoadTaskList(File()).empty());
  const std::string whole =
      "\xFF\xFE" + platform::EncodeUtf16Le(
                       u"[tunehaul Downlaod List]\r\nitemcount=2\r\n"
                       u"记录0=1|0|1|http://a|/a|5\r\n记录1=2|0|1|http://b|/b|6\r\n");
  // Cutting the last 13 bytes damages only the second record, so at least the first one must
  // survive intact.
  testsupport::WriteBytes(File(), whole.substr(0, whole.size() - 13));
  tasks = LoadTaskList(File());
  ASSERT_GE(tasks.size(), 1u);
  EXPECT_EQ(tasks[0], (StoredTask{1, 0, 1, u"http://a", u"/a", 5}));
  fs::remove(File());
  // A folder at the file's path must load as an empty list rather than fail.
  fs::create_directories(File());
  EXPECT_TRUE(LoadTaskList(File()).empty());
}

TEST_F(TaskListStoreTest, RecordsUnderMissingKeysAreFoundInIndexOrder) {
  struct Case {
    const char16_t* body;
    std::vector<std::int32_t> ids;
  };
  // Keys are read in ascending index while the index is below itemcount, whatever their order in
  // the file. With a count of 2000000000, index 12 comes before 1999999999, and index 2000000000
  // is past the count.
  const Case cases[] = {
      // Keys 0 and 1 missing: the third record is still the list.
      {u"itemcount=3\r\n记录2=5|0|1|http://c|/c|3\r\n", {5}},
      // Index order, not file order; a key at or past the count, one with a leading zero or a
      // sign, and one without a number are not record keys.
      {u"itemcount=9\r\n记录7=7|0|1|http://g\r\n记录3=3|0|1|http://d\r\n记录9=9|0|1|http://j\r\n"
       u"记录05=50|0|1|http://x\r\n记录+4=40|0|1|http://x\r\n记录=1|0|1|http://x\r\n"
       u"记录0=1|0|1|http://a\r\n",
       {1, 3, 7}},
      // A huge count costs no more than the keys the file holds.
      {u"itemcount=2000000000\r\n记录1999999999=9|0|1|http://z\r\n记录12=4|0|1|http://m\r\n"
       u"记录2000000000=8|0|1|http://x\r\n",
       {4, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.body));
    WriteProfile(WString(u"[tunehaul Downlaod List]\r\n") + c.body);
    std::vector<std::int32_t> ids;
    for (const StoredTask& task : LoadTaskList(File())) ids.push_back(task.taskId);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(TaskListStoreTest, UnstorableListIsRefusedAndTheOldFileKept) {
  ASSERT_TRUE(SaveTaskList(File(), {{1, 0, 1, u"http://a", u"/a", 1}}));
  const std::string before = testsupport::ReadBytes(File());
  // The third task's URL holds a CRLF that would add a line to the file, so the whole save is
  // refused and returns false.
  EXPECT_FALSE(SaveTaskList(
      File(), {{2, 0, 1, u"http://b", u"/b", 2}, {3, 0, 1, u"http://c\r\nitemcount=9", u"/c", 3}}));
  // The refused save must leave the file untouched: the same bytes and still one record.
  EXPECT_EQ(testsupport::ReadBytes(File()), before);
  EXPECT_EQ(LoadTaskList(File()).size(), 1u);
}

}  // namespace
}  // namespace tunehaul
