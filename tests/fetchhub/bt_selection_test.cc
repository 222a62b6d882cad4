// The BitTorrent task's file selection (which files a new torrent leaves out, the text sent to
// the engine), the engine's reading of that text, and its loopback-only address filter.
#include <gtest/gtest.h>

#include "fetchhub/bt_handle.h"
#include "records.h"

namespace fetchhub {
namespace {

TEST(BTSelectionTest, NonMediaAndPaddingFilesAreLeftOut) {
  struct Case {
    std::u16string name;
    bool padding;
    bool skipped;
  };
  const Case cases[] = {
      {u"album/readme.txt", false, true},
      {u"album/cover.JPG", false, true},
      {u"album/x_____padding_file_0_abc", false, true},
      {u".pad/16000", true, true},  // a padding file the engine marks
      {u"album/a.t", false, true},  // ".t" occurs inside the extension list
      {u"album/song.mp3", false, false},
      {u"album/video.mkv", false, false},
      {u"album/README", false, false},        // no extension: not a non-media file
      {u"album/track.", false, false},        // a bare dot is no extension either
      {u"my.jpg.folder/song", false, false},  // a folder's dot is not the file's extension
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SkippedByDefault(c.name, c.padding), c.skipped)
        << std::string(c.name.begin(), c.name.end());
  }
}

TEST(BTSelectionTest, SelectionTextMarksEachFileInOrderAndTheEngineReadsItBack) {
  const TaskFileList files = {{u"a/1.mp3", 1}, {u"a/readme.txt", 2}, {u"a/2.mp3", 3}};
  const std::vector<BTFileState> states = {{}, {kBTPrioritySkip, false}, {}};
  EXPECT_EQ(SelectionText(files, states, -1), u"+a/1.mp3\r\n---a/readme.txt\r\n+a/2.mp3\r\n");
  const std::u16string preview = SelectionText(files, states, 2);
  EXPECT_EQ(preview, u"+a/1.mp3\r\n---a/readme.txt\r\n+++a/2.mp3\r\n");

  auto lines = btdrv::ParseSelection(preview);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[1].name, u"a/readme.txt");
  auto priorities = btdrv::PrioritiesOf(*lines, 3);
  ASSERT_TRUE(priorities);
  EXPECT_EQ((*priorities)[0], lt::default_priority);
  EXPECT_EQ((*priorities)[1], lt::dont_download);
  EXPECT_EQ((*priorities)[2], lt::top_priority);
  // A text for another number of files, or a line without a mark, is refused.
  EXPECT_FALSE(btdrv::PrioritiesOf(*lines, 4));
  EXPECT_FALSE(btdrv::ParseSelection(u"+a\r\n*b\r\n"));
}

TEST(BTEngineRecordsTest, TaskStateFollowsTheSession) {
  using S = lt::torrent_status;
  struct Case {
    btdrv::JobCondition c;
    int state;
  };
  const Case cases[] = {
      {{true, false, false, S::downloading, 3}, 0},   // paused by the task
      {{true, true, false, S::downloading, 0}, 2},    // queued
      {{false, false, true, S::downloading, 3}, 10},  // failed
      {{false, false, false, S::checking_files, 0}, 4},
      {{false, false, false, S::downloading_metadata, 1}, 5},
      {{false, false, false, S::downloading, 0}, 7},
      {{false, false, false, S::downloading, 2}, 8},
      {{false, false, false, S::finished, 0}, 9},
      {{false, false, false, S::seeding, 1}, 9},
  };
  for (const Case& c : cases) EXPECT_EQ(btdrv::TaskStateOf(c.c), c.state);
}

TEST(BTEngineRecordsTest, TheLoopbackFilterAdmitsLoopbackOnly) {
  const lt::ip_filter filter = btdrv::LoopbackOnlyFilter();
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {{"127.0.0.1", true},    {"127.255.255.254", true},
                        {"::1", true},          {"126.255.255.255", false},
                        {"128.0.0.0", false},   {"10.0.0.1", false},
                        {"192.168.1.1", false}, {"0.0.0.0", false},
                        {"2001:db8::1", false}, {"::2", false}};
  for (const Case& c : cases) {
    const bool blocked = (filter.access(lt::make_address(c.address)) & lt::ip_filter::blocked) != 0;
    EXPECT_EQ(!blocked, c.allowed) << c.address;
  }
}

}  // namespace
}  // namespace fetchhub
