/*
 * Checks the text forms of byte counts, transfer speeds and durations that the client shows.
 */
#include "client/web/format.h"

#include <gtest/gtest.h>

namespace tunehaul {
namespace {

// A size moves to the next unit once it reaches 1000 of the current one, with 1024 as the divisor.
// For example, 1500000 / 1048576 is about 1.43, giving 1.4MB, and 129400000 / 1048576 is about
// 123.4, giving 123MB with no decimal.
TEST(Format, SizesKeepFourSignificantCharacters) {
  struct Case {
    std::uint64_t bytes;
    platform::WString text;
  };
  const Case cases[] = {
      {0, u"0 B"},
      {999, u"999 B"},
      {1000, u"1.0KB"},
      {1023999, u"1000KB"},
      {1024000, u"1.0MB"},
      {1500000, u"1.4MB"},
      {12900000, u"12.3MB"},
      {129400000, u"123MB"},
      {1048575999, u"1000MB"},
      {1048576000, u"1.0GB"},
      {5368709120000ULL, u"5000GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

// A speed changes unit only when it goes above 1024. So 1024 stays 1024B/s, 1025 becomes 1.00KB/s,
// and 2621440 / 1048576 gives 2.50MB/s.
TEST(Format, SpeedsSwitchUnitsAboveEachBoundary) {
  struct Case {
    int speed;
    platform::WString text;
  };
  const Case cases[] = {{0, u"0B/s"},           {1024, u"1024B/s"},
                        {1025, u"1.00KB/s"},    {1048576, u"1024.00KB/s"},
                        {1048577, u"1.00MB/s"}, {2621440, u"2.50MB/s"}};
  for (const auto& c : cases) EXPECT_EQ(FormatSpeed(c.speed), c.text) << c.speed;
}

// The largest 32-bit value is 4294967295 = 1193046*3600 + 1695, and 1695 s is 28 min 15 s, so the
// hours field has no width limit.
TEST(Format, DurationsLetHoursGrow) {
  EXPECT_EQ(FormatDuration(0), u"00:00:00");
  EXPECT_EQ(FormatDuration(3661), u"01:01:01");
  EXPECT_EQ(FormatDuration(360000), u"100:00:00");
  EXPECT_EQ(FormatDuration(4294967295U), u"1193046:28:15");
}

}  // namespace
}  // namespace tunehaul
