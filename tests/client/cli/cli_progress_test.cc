// The progress bars 'wait' draws on a terminal: their text, their width with names in wide
// characters, and the control sequences that redraw them in place.
#include "client/cli/cli_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tunehaul::cli {
namespace {

// Every row has task id 7 and the same name and singer, so the checks below vary only the percent,
// the speed and the time left.
DownloadRow Row(float percent, std::int32_t speed, std::int32_t remaining) {
  DownloadRow row;
  row.taskId = 7;
  row.percent = percent;
  row.speed = speed;
  row.remaining = remaining;
  row.name = u"Summer Rain";
  row.singer = u"Sofia Lane";
  return row;
}

TEST(ProgressBarTest, BarPercentSpeedAndTimeLeft) {
  struct Case {
    float percent;
    const char* bar;
    const char* percentText;
  };
  // The bar has 24 cells and fills the percent's share of them, rounded: 42% gives 10.08, so 10
  // cells, and 99.9% gives 23.98, so all 24.
  const Case cases[] = {
      {0.0f, "[------------------------]", "  0.0%"},
      {50.0f, "[############------------]", " 50.0%"},
      {42.0f, "[##########--------------]", " 42.0%"},
      {99.9f, "[########################]", " 99.9%"},
      {100.0f, "[########################]", "100.0%"},
      // Out of range, or not a number, is drawn clamped.
      {250.0f, "[########################]", "100.0%"},
      {-3.0f, "[------------------------]", "  0.0%"},
      {std::numeric_limits<float>::quiet_NaN(), "[------------------------]", "  0.0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    const std::string line = ProgressBarLine(Row(c.percent, 0, 0), 0);
    // Each line starts with the task id right-aligned in six columns followed by two blanks.
    EXPECT_EQ(line.rfind("     7  ", 0), 0u) << line;
    EXPECT_NE(line.find(std::string(c.bar) + " " + c.percentText), std::string::npos) << line;
    EXPECT_NE(line.find("Summer Rain - Sofia Lane"), std::string::npos) << line;
  }
  // 2 × 1024 × 1024 bytes a second shows as 2.00MB/s and 95 seconds as 00:01:35; a negative time
  // left shows as zero.
  const std::string running = ProgressBarLine(Row(25.0f, 2 * 1024 * 1024, 95), 0);
  EXPECT_NE(running.find("2.00MB/s"), std::string::npos) << running;
  EXPECT_NE(running.find("00:01:35 left"), std::string::npos) << running;
  EXPECT_NE(ProgressBarLine(Row(25.0f, 0, -5), 0).find("00:00:00 left"), std::string::npos);
}

TEST(ProgressBarTest, LinesFitTheTerminalCountingWideCharactersTwice) {
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("海阔岁月"), 8);
  EXPECT_EQ(DisplayWidth("노래 é"), 6);
  // Only whole characters are kept: five columns hold two wide characters, as a third would need
  // six.
  EXPECT_EQ(FitToColumns("海阔岁月", 5), "海阔");  // never half a character
  EXPECT_EQ(FitToColumns("ab海", 3), "ab");
  EXPECT_EQ(FitToColumns("ab海", 4), "ab海");
  EXPECT_EQ(FitToColumns("\xE6\xB5", 4), "\xE6\xB5") << "a cut character counts per byte";

  DownloadRow row = Row(10.0f, 0, 0);
  row.name = u"海阔天空海阔天空海阔天空海阔天空海阔天空";
  row.singer = u"陈慧娴";
  // At each width the line fills it to within one column, the one left over when a wide character
  // would not fit; a width of 0 gives the same line as a width of 1000.
  for (int columns : {40, 79, 80, 119}) {
    const std::string line = ProgressBarLine(row, columns);
    EXPECT_LE(DisplayWidth(line), columns) << line;
    EXPECT_GE(DisplayWidth(line), columns - 1) << line;
  }
  EXPECT_EQ(ProgressBarLine(row, 0), ProgressBarLine(row, 1000));
}

TEST(ProgressBarTest, RedrawMovesBackOverTheBarsAndClearsThem) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    LiveProgress bars(out);
    bars.Erase();  // nothing drawn: nothing written
    bars.Draw({"one", "two"});
    bars.Erase();
    std::fputs("event\n", out);
    bars.Draw({"three"});
    bars.Erase();
    bars.Erase();  // once erased, a second erase writes nothing
  }
  std::fclose(out);
  // After two drawn lines the erase goes back to the line start, moves up two lines and clears to
  // the end of the screen; after one line it moves up one.
  EXPECT_EQ(std::string(text, size), "one\ntwo\n\r\x1b[2A\x1b[Jevent\nthree\n\r\x1b[1A\x1b[J");
  std::free(text);
}

}  // namespace
}  // namespace tunehaul::cli
