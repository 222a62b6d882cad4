#include "client/downloads/song_item_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

namespace fs = std::filesystem;
using platform::WString;

constexpr char16_t kHeader[] = u"[tunehaul item List]\r\n";

class SongItemStoreTest : public ::testing::Test {
 protected:
  fs::path File() const { return *SongListFilePath(); }
  // Writes a UTF-16LE file with the byte-order mark from UTF-16 text.
  void WriteProfile(const WString& text) {
    testsupport::WriteBytes(File(), "\xFF\xFE" + platform::EncodeUtf16Le(text));
  }

  testsupport::Sandbox box_;
};

TEST_F(SongItemStoreTest, FileLivesInTheDatFolderOfTheDataFolder) {
  EXPECT_EQ(File(), box_.configHome() / "Tunehaul/v1/dat/dwitemlist.db");
}

TEST_F(SongItemStoreTest, SaveWritesTheExactLayout) {
  const std::vector<StoredSong> songs{
      {7, u"月亮代表我的心", u"邓丽君", 1048576, u"mkv", u"经典", u"国语", u"/songs/a.mkv"},
      {0, u"", u"", -1, u"", u"", u"", u""},
  };
  ASSERT_TRUE(SaveSongList(File(), songs));
  const WString expected = WString(kHeader) +
                           u"itemcount=2\r\n"
                           u"记录0=7|月亮代表我的心|邓丽君|1048576|mkv|经典|国语|/songs/a.mkv\r\n"
                           u"记录1=0|||-1||||\r\n";
  EXPECT_EQ(testsupport::ReadBytes(File()), "\xFF\xFE" + platform::EncodeUtf16Le(expected));
}

TEST_F(SongItemStoreTest, RoundTripKeepsEveryStoredFieldAndOrder) {
  const std::vector<StoredSong> songs{
      {3, u"사랑했나봐", u"윤도현", 9000000000LL, u"mp4", u"발라드", u"韩语", u"/k/사랑 🎤.mp4"},
      {3, u"同 id", u"歌手 B", 0, u"avi", u"", u"", u"/p"},  // duplicate ids both stay
      {-5, u" padded name ", u"\t", 9223372036854775807LL, u"vob", u"流行", u"粤语", u""},
      {2147483647, u"\"quoted\"", u"'x'", -9223372036854775807LL - 1, u"mpg", u"a=b", u";c", u"d"},
  };
  ASSERT_TRUE(SaveSongList(File(), songs));
  EXPECT_EQ(LoadSongList(File()), songs);

  // A later save replaces the whole list; an empty list stays loadable.
  ASSERT_TRUE(SaveSongList(File(), {songs[1]}));
  EXPECT_EQ(LoadSongList(File()), std::vector<StoredSong>{songs[1]});
  ASSERT_TRUE(SaveSongList(File(), {}));
  EXPECT_TRUE(LoadSongList(File()).empty());
}

TEST_F(SongItemStoreTest, MissingFileLoadsEmpty) {
  EXPECT_TRUE(LoadSongList(File()).empty());
}

TEST(SongRecordTest, ParsesShortAndDamagedValues) {
  struct Case {
    const char16_t* value;
    std::optional<StoredSong> expected;
  };
  const Case cases[] = {
      {u"4|名|歌手|12|mkv", StoredSong{4, u"名", u"歌手", 12, u"mkv", u"", u"", u""}},
      {u"4|名|歌手|12|mkv|流行", StoredSong{4, u"名", u"歌手", 12, u"mkv", u"", u"", u""}},
      {u"4|名|歌手|12|mkv|流行|国语",
       StoredSong{4, u"名", u"歌手", 12, u"mkv", u"流行", u"国语", u""}},
      {u"4|n|s|12|t|st|l|/p|extra|more", StoredSong{4, u"n", u"s", 12, u"t", u"st", u"l", u"/p"}},
      {u"abc|n|s|12kb|t", StoredSong{0, u"n", u"s", 12, u"t", u"", u"", u""}},
      {u"99999999999|n|s|99999999999999999999|t",
       StoredSong{2147483647, u"n", u"s", 9223372036854775807LL, u"t", u"", u"", u""}},
      {u"-3|n|s|-99999999999999999999|t",
       StoredSong{-3, u"n", u"s", -9223372036854775807LL - 1, u"t", u"", u"", u""}},
      {u"||||", StoredSong{}},
      {u"4|名|歌手|12", std::nullopt},
      {u"", std::nullopt},
      {u"garbage", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSongRecord(c.value), c.expected) << platform::WideToUtf8(c.value);
  }
}

TEST_F(SongItemStoreTest, DamagedFilesLoadWhatTheyCan) {
  // Too few parts and empty values are skipped; a count beyond the keys does not matter.
  WriteProfile(WString(kHeader) +
               u"itemcount=2000000000\r\n"
               u"记录0=1|a|b|5|mkv|s|l|/a\r\n记录1=2|a|b|5\r\n记录2=\r\n记录3=3|c|d|6|mp4\r\n");
  auto songs = LoadSongList(File());
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0], (StoredSong{1, u"a", u"b", 5, u"mkv", u"s", u"l", u"/a"}));
  EXPECT_EQ(songs[1], (StoredSong{3, u"c", u"d", 6, u"mp4", u"", u"", u""}));

  // Keys past the count are not read; without a count that reads as one (negative, missing)
  // every record key is, and a foreign section is not the list.
  WriteProfile(WString(kHeader) + u"itemcount=1\r\n记录0=1|a|b|5|t\r\n记录1=2|a|b|5|t\r\n");
  EXPECT_EQ(LoadSongList(File()).size(), 1u);
  WriteProfile(WString(kHeader) + u"itemcount=-3\r\n记录0=1|a|b|5|t\r\n");
  EXPECT_EQ(LoadSongList(File()).size(), 1u);
  WriteProfile(WString(kHeader) + u"记录0=1|a|b|5|t\r\n");
  EXPECT_EQ(LoadSongList(File()).size(), 1u);
  WriteProfile(u"[tunehaul Downlaod List]\r\nitemcount=1\r\n记录0=1|a|b|5|t\r\n");
  EXPECT_TRUE(LoadSongList(File()).empty());

  // Raw garbage, a truncated file, and a folder in the file's place never crash.
  testsupport::WriteBytes(File(), std::string("\xFF\xFE\x00\xD8[\x00\x01\x02\x03", 10));
  EXPECT_TRUE(LoadSongList(File()).empty());
  const std::string whole =
      "\xFF\xFE" + platform::EncodeUtf16Le(WString(kHeader) +
                                           u"itemcount=2\r\n"
                                           u"记录0=1|a|b|5|t|s|l|/a\r\n记录1=2|c|d|6|t|s|l|/b\r\n");
  testsupport::WriteBytes(File(), whole.substr(0, whole.size() - 13));
  songs = LoadSongList(File());
  ASSERT_GE(songs.size(), 1u);
  EXPECT_EQ(songs[0], (StoredSong{1, u"a", u"b", 5, u"t", u"s", u"l", u"/a"}));
  fs::remove(File());
  fs::create_directories(File());
  EXPECT_TRUE(LoadSongList(File()).empty());
}

TEST_F(SongItemStoreTest, RecordsUnderMissingKeysAreFoundInIndexOrder) {
  struct Case {
    const char16_t* body;
    std::vector<std::int32_t> ids;
  };
  const Case cases[] = {
      {u"itemcount=3\r\n记录2=5|c|d|6|mkv|s|l|/c\r\n", {5}},
      {u"itemcount=9\r\n记录7=7|a|b|1|t\r\n记录3=3|a|b|1|t\r\n记录9=9|a|b|1|t\r\n"
       u"记录05=50|a|b|1|t\r\n记录0=1|a|b|1|t\r\n",
       {1, 3, 7}},
      {u"itemcount=2000000000\r\n记录1999999999=9|a|b|1|t\r\n记录12=4|a|b|1|t\r\n", {4, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.body));
    WriteProfile(WString(kHeader) + c.body);
    std::vector<std::int32_t> ids;
    for (const StoredSong& song : LoadSongList(File())) ids.push_back(song.taskId);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(SongItemStoreTest, UnstorableSongsAreRefusedAndTheOldFileKept) {
  const StoredSong good{1, u"a", u"b", 1, u"t", u"s", u"l", u"/a"};
  ASSERT_TRUE(SaveSongList(File(), {good}));
  const std::string before = testsupport::ReadBytes(File());

  // Each of these would read back as a different song (or break the lines around it).
  std::vector<StoredSong> bad(7, good);
  bad[0].name = u"x\r\nitemcount=9";
  bad[1].singer = u"a\nb";
  bad[2].name = u"A|B";  // would shift singer, size and every later field
  bad[3].langType = u"国|语";
  bad[4].filePath = u"/a/b ";  // reads drop trailing blanks
  bad[5].fileType = WString(u"m\0kv", 4);
  bad[6].filePath = WString(70000, u'p');  // longer than a read returns
  for (const StoredSong& song : bad) {
    EXPECT_FALSE(CanStoreSong(song)) << platform::WideToUtf8(FormatSongRecord(song));
    EXPECT_FALSE(SaveSongList(File(), {good, song}));
    EXPECT_EQ(testsupport::ReadBytes(File()), before);
  }
  EXPECT_EQ(LoadSongList(File()), std::vector<StoredSong>{good});

  // Blanks inside a text, and at the ends of texts other than the path, are kept.
  StoredSong spaced = good;
  spaced.name = u" a ";
  spaced.filePath = u" /a b";
  EXPECT_TRUE(CanStoreSong(spaced));
}

}  // namespace
}  // namespace tunehaul
