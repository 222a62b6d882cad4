#include "platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Text, Utf8RoundTripKeepsChineseAndAstralCharacters) {
  const std::string utf8 = "歌曲 Karaoke 노래 カラオケ 😀";
  const WString wide = Utf8ToWide(utf8);
  EXPECT_EQ(wide, u"歌曲 Karaoke 노래 カラオケ 😀");
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_EQ(AnsiToWide(WideToAnsi(wide)), wide);
}

TEST(Text, MalformedUtf8IsReplacedLenientlyAndRejectedStrictly) {
  struct Case {
    std::string bytes;
    WString lenient;
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},                // byte that cannot start a sequence
      {"\xC0\xAF", u"\uFFFD"},      // overlong form of '/'
      {"\xED\xA0\x80", u"\uFFFD"},  // encoded surrogate
      {"x\xE6\xAD", u"x\uFFFD"},    // truncated at the end
      {"\xE6\xAD"
       "z",
       u"\uFFFDz"},                     // truncated before an ASCII byte
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.bytes), c.lenient) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(Utf8ToWideStrict(c.bytes).has_value()) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(Utf8ToWideStrict("ok 好"), WString(u"ok 好"));
}

TEST(Text, UnpairedSurrogatesBecomeReplacementCharacters) {
  const WString lone = {u'a', static_cast<char16_t>(0xD800), u'b', static_cast<char16_t>(0xDC00)};
  EXPECT_EQ(WideToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Text, Utf16LittleEndianBytes) {
  EXPECT_EQ(EncodeUtf16Le(u"A歌"), std::string("A\0\x4C\x6B", 4));
  EXPECT_EQ(DecodeUtf16Le(std::string("A\0\x4C\x6B", 4)), u"A歌");
  EXPECT_EQ(DecodeUtf16Le(std::string("A\0B", 3)), u"A");  // odd trailing byte ignored
}

TEST(Text, CaseInsensitiveComparison) {
  EXPECT_TRUE(EqualsIgnoreCase(u"Tunehaul Setting Value", u"TUNEHAUL setting value"));
  EXPECT_TRUE(EqualsIgnoreCase(u"Ärger Ωmega Жук", u"ärger ωMEGA жУК"));
  EXPECT_FALSE(EqualsIgnoreCase(u"abc", u"abd"));
  EXPECT_FALSE(EqualsIgnoreCase(u"abc", u"ab"));
  EXPECT_TRUE(EqualsIgnoreCase(u"歌曲", u"歌曲"));
  EXPECT_EQ(ToLower(u"ÀĀŸ"), u"àāÿ");
  EXPECT_EQ(ToUpper(u"àāÿ"), u"ÀĀŸ");
}

TEST(Text, WideAtolFollowsTheCLibrary) {
  struct Case {
    WString text;
    std::int32_t value;
  };
  const Case cases[] = {{u"42", 42},
                        {u"  -7x", -7},
                        {u"abc", 0},
                        {u"", 0},
                        {u"+3", 3},
                        {u"99999999999", 2147483647},
                        {u"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(WideAtol(c.text), c.value);
  EXPECT_EQ(ToWideDecimal(-12), u"-12");
  EXPECT_EQ(ToWideDecimal(std::uint64_t{18446744073709551615ULL}), u"18446744073709551615");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(PercentDecodeTest, DecodesWholeEscapesAndKeepsTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b.mp3", "a b.mp3"},
      {"%E6%AD%8C", "\xE6\xAD\x8C"},
      {"%4a%4A", "JJ"},
      {"100%", "100%"},
      {"%2", "%2"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PercentDecode(in), out) << in;
  EXPECT_EQ(HexDigitValue(U'f'), 15);
  EXPECT_EQ(HexDigitValue(U'G'), -1);
  EXPECT_EQ(HexDigitValue(U'\uFF10'), -1);  // a full-width digit is not a hexadecimal digit
}

}  // namespace
}  // namespace platform
