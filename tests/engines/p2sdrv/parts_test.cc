// The engine's parts without a network: links, file names, byte ranges, resume records, the
// retry policy.
#include <gtest/gtest.h>

#include "engines/p2sdrv/src/constants.h"
#include "engines/p2sdrv/src/names.h"
#include "engines/p2sdrv/src/range_set.h"
#include "engines/p2sdrv/src/resume_record.h"
#include "engines/p2sdrv/src/retry_policy.h"

namespace p2sdrv {
namespace {

TEST(P2sdrvLinks, AcceptedAndRejected) {
  struct Case {
    const char* link;
    const char* url;  // nullptr: rejected
  } cases[] = {
      {"http://example.com/a.mp3", "http://example.com/a.mp3"},
      {"https://example.com/a.mp3", "https://example.com/a.mp3"},
      {"ftp://example.com/a.mp3", "ftp://example.com/a.mp3"},
      {"zipfetch://http://example.com/a.mp3", "http://example.com/a.mp3"},
      {"ZIPFETCH://ftp://example.com/x", "ftp://example.com/x"},
      {"zipfetch://", nullptr},
      {"zipfetch://zipfetch://http://example.com/", nullptr},
      {"zipfetch://file:///etc/passwd", nullptr},
      {"gopher://example.com/", nullptr},
      {"http://", nullptr},
      {"example.com/a.mp3", nullptr},
      {"http://exa mple.com/", nullptr},
      {"http://example.com/\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto url = ResolveLink(c.link);
    if (c.url) {
      ASSERT_TRUE(url) << url.error().message;
      EXPECT_EQ(*url, c.url);
    } else {
      ASSERT_FALSE(url);
      EXPECT_FALSE(url.error().message.empty());
    }
  }
}

// Directory parts are dropped, and control characters are removed. A name left empty, or made only
// of dots, becomes "download". An invalid byte such as 0xff is replaced, not dropped. Three
// hundred x's plus ".mp3" shrink to 239 x's with the extension kept. In the last case the cut at
// 239 bytes ends just after the three-byte blank, which is then trimmed like the spaces above.
TEST(P2sdrvNames, MadeSafe) {
  struct Case {
    std::string raw;
    std::string safe;
  } cases[] = {
      {"song.mp3", "song.mp3"},
      {"../../etc/passwd", "passwd"},
      {"a/b.mp3", "b.mp3"},
      {"C:\\music\\c.mp3", "c.mp3"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"name\x01\x1f\x7f.mp3", "name.mp3"},
      {"  spaced.mp3  ", "spaced.mp3"},
      {"dots...", "dots"},
      {"bad\xff.mp3", "bad\xEF\xBF\xBD.mp3"},
      {std::string(300, 'x') + ".mp3", std::string(239, 'x') + ".mp3"},
      // A long name cut where it has blanks keeps no blank (nor, without an extension, a dot)
      // at its new end.
      {std::string(240, 'x') + "   " + std::string(60, 'y'), std::string(240, 'x')},
      {std::string(241, 'x') + ". ." + std::string(60, 'y'), std::string(241, 'x')},
      {std::string(236, 'x') + "\xE3\x80\x80" + std::string(60, 'y') + ".mp3",
       std::string(236, 'x') + ".mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(SafeFileName(c.raw), c.safe);
  }
  // A zero number leaves the name alone. Otherwise the number goes in parentheses before the
  // extension, or at the end when there is none, and a leading dot as in .hidden is not taken for
  // an extension.
  EXPECT_EQ(NumberedName("a.mp3", 0), "a.mp3");
  EXPECT_EQ(NumberedName("a.mp3", 2), "a(2).mp3");
  EXPECT_EQ(NumberedName("noext", 1), "noext(1)");
  EXPECT_EQ(NumberedName(".hidden", 1), ".hidden(1)");
}

// The encoded filename* is preferred over a plain filename in the same header. A quoted name keeps
// its semicolon, and an unterminated quote takes the rest of the header. From a URL, the last path
// part is percent-decoded without its query or fragment, and a trailing slash or no path at all
// gives an empty name.
TEST(P2sdrvNames, FromHeadersAndUrls) {
  EXPECT_EQ(NameFromContentDisposition("attachment; filename=\"x; y.mp3\""), "x; y.mp3");
  EXPECT_EQ(NameFromContentDisposition("attachment; filename=plain.mp3"), "plain.mp3");
  EXPECT_EQ(NameFromContentDisposition(
                "attachment; filename=\"fallback.mp3\"; filename*=UTF-8''%E6%AD%8C.mp3"),
            "\xE6\xAD\x8C.mp3");
  EXPECT_EQ(NameFromContentDisposition("inline"), "");
  EXPECT_EQ(NameFromContentDisposition("attachment; filename=\"unterminated"), "unterminated");
  EXPECT_EQ(NameFromUrl("http://h/dir/a%20b.mp3?x=1#f"), "a b.mp3");
  EXPECT_EQ(NameFromUrl("http://h/dir/"), "");
  EXPECT_EQ(NameFromUrl("http://h"), "");
  EXPECT_EQ(NameFromUrl("ftp://h/%2e%2e"), "..");  // made safe later
}

// Ranges are half-open, so Add(20, 30) joins {10, 20} and {30, 40} into {10, 40}, and Total is
// then 1 + 30 = 31. Gaps(50) lists the holes up to 50. Remove(95, 200) only trims the part it
// overlaps, and CutAt(60) drops everything from 60 on.
TEST(P2sdrvRanges, MergeCoverAndGaps) {
  RangeSet set;
  set.Add(10, 20);
  set.Add(30, 40);
  set.Add(20, 30);  // touching: one range
  set.Add(5, 6);
  set.Add(0, 0);  // empty: nothing
  EXPECT_EQ(set.List(), (std::vector<ByteRange>{{5, 6}, {10, 40}}));
  EXPECT_EQ(set.Total(), 31);
  EXPECT_TRUE(set.Covers(10, 40));
  EXPECT_FALSE(set.Covers(9, 12));
  EXPECT_FALSE(set.Covers(39, 41));
  EXPECT_EQ(set.Gaps(50), (std::vector<ByteRange>{{0, 5}, {6, 10}, {40, 50}}));
  set.Add(0, 100);
  EXPECT_EQ(set.List(), (std::vector<ByteRange>{{0, 100}}));
  set.Remove(20, 30);
  set.Remove(95, 200);
  EXPECT_EQ(set.List(), (std::vector<ByteRange>{{0, 20}, {30, 95}}));
  set.Add(20, 30);
  set.CutAt(60);
  EXPECT_EQ(set.List(), (std::vector<ByteRange>{{0, 60}}));
  EXPECT_TRUE(set.Gaps(60).empty());
}

// The URL, referer and ranges must survive the text form, even with an encoded newline in the URL
// and a real one in the referer.
TEST(P2sdrvResumeRecords, RoundTripAndRejects) {
  ResumeRecord record;
  record.url = "http://h/a%0A.mp3";
  record.referer = "line\nbreak";
  record.targetDir = "/music";
  record.name = "a.mp3";
  record.size = 1000;
  record.etag = "\"x\"";
  record.lastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  record.ranges = {{0, 100}, {200, 1000}};
  auto back = ParseResumeRecord(FormatResumeRecord(record));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->url, record.url);
  EXPECT_EQ(back->referer, record.referer);
  EXPECT_EQ(back->ranges, record.ranges);
  EXPECT_EQ(back->size, 1000);

  // Each bad text differs from a valid record in one way. The last is the good record without its
  // final byte, so a record missing its closing newline is refused.
  const std::string good = FormatResumeRecord(record);
  const std::string bad[] = {
      "",
      "ztcfg3 2\nurl=x\nsize=1\nranges=\n",
      "ztcfg3 1\nurl=x\nsize=10\nranges=0-11\n",     // beyond the size
      "ztcfg3 1\nurl=x\nsize=10\nranges=5-8,0-2\n",  // out of order
      "ztcfg3 1\nurl=x\nsize=10\nranges=0-5,4-8\n",  // overlapping
      "ztcfg3 1\nurl=x\nsize=10\nranges=3-3\n",      // empty range
      "ztcfg3 1\nurl=x\nsize=abc\nranges=\n",
      "ztcfg3 1\nurl=x\nsize=-1\nranges=0-1\n",  // ranges of an unknown size
      "ztcfg3 1\nsize=10\nranges=\n",            // no URL
      good.substr(0, good.size() - 1),           // cut short
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseResumeRecord(text));
  }
}

// BackOffMs(first, round) doubles from first: 500 × 2³ = 4000 for round 4, while round 7's 32000
// passes the cap. JitteredWaitMs maps a 32-bit draw onto [wait/2, wait): for a 4000 wait, 0 gives
// 2000 and 0x80000000 gives 3000.
TEST(P2sdrvRetries, RoundsCoverTheBudgetWhateverTheJitter) {
  // The waits double up to 30 s and jitter takes each one down to half at most.
  EXPECT_EQ(BackOffMs(500, 1), 500);
  EXPECT_EQ(BackOffMs(500, 4), 4000);
  EXPECT_EQ(BackOffMs(500, 7), kMaxRetryWaitMs);
  EXPECT_EQ(BackOffMs(500, 5000), kMaxRetryWaitMs);
  EXPECT_EQ(JitteredWaitMs(4000, 0), 2000);
  EXPECT_EQ(JitteredWaitMs(4000, 0x80000000U), 3000);
  EXPECT_LT(JitteredWaitMs(4000, 0xFFFFFFFFU), 4000);
  EXPECT_GE(JitteredWaitMs(4000, 0xFFFFFFFFU), 3999);

  struct Case {
    std::int64_t budgetMs;
    int firstWaitMs;
  };
  // The default (2 minutes from 500 ms), a test's few seconds, and waits that reach the cap.
  const Case cases[] = {{kDefaultRetryBudgetMs, kDefaultRetryWaitMs},
                        {3000, 200},
                        {1, 500},
                        {600000, 20},
                        {120000, 60000}};
  // A zero draw makes every wait its shortest. For 3000 ms from 200, the halves 100, 200, 400, 800
  // and 1600 sum to 1500 after four rounds and 3100 after five, so five rounds is exactly enough.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.budgetMs) + " ms from " + std::to_string(c.firstWaitMs));
    const int rounds = RoundsForBudget(c.budgetMs, c.firstWaitMs);
    std::int64_t shortest = 0;
    std::int64_t shortestBeforeLast = 0;
    for (int round = 1; round <= rounds; ++round) {
      shortestBeforeLast = shortest;
      shortest += JitteredWaitMs(BackOffMs(c.firstWaitMs, round), 0);
    }
    EXPECT_GE(shortest, c.budgetMs);            // enough rounds even with the shortest waits
    EXPECT_LT(shortestBeforeLast, c.budgetMs);  // and not one more than needed
  }
  // From 500 ms the halved waits sum to 15750 over six rounds, and each capped round then adds
  // 15000. That gives 105750 after 12 rounds, short of two minutes, and 120750 after 13, which
  // reaches it.
  EXPECT_EQ(RoundsForBudget(kDefaultRetryBudgetMs, kDefaultRetryWaitMs), 13);
}

// Below a second the text is in milliseconds. Above it the parts are truncated, not rounded, so
// 4999 ms reads as 4 s, and a zero part in the middle is still shown.
TEST(P2sdrvRetries, DurationsReadAsAPersonWouldSayThem) {
  EXPECT_EQ(DurationText(850), "850 ms");
  EXPECT_EQ(DurationText(4999), "4 s");
  EXPECT_EQ(DurationText(123000), "2 min 3 s");
  EXPECT_EQ(DurationText(3605000), "1 h 0 min 5 s");
}

}  // namespace
}  // namespace p2sdrv
