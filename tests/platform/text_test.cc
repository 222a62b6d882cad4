/*
 * Tests the text helpers: conversion between UTF-8, UTF-16 and the ANSI code page, replacement of
 * malformed input, UTF-16LE bytes, case-insensitive comparison, C-style integer reading, trimming,
 * percent decoding and hex digits. It also tests ParseDecimal, whose DecimalSyntax chooses which
 * signs, blanks, leading zeros, digit counts, trailing text and overflow behaviour a reader
 * accepts.
 */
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
  // In lenient mode each malformed sequence, however many bytes long, becomes a single U+FFFD and
  // the bytes around it are kept; strict conversion rejects the whole string.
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
  // 0xD800 is followed by 'b' rather than a low surrogate, and 0xDC00 has no high surrogate before
  // it. Each is therefore unpaired and turns into EF BF BD, the UTF-8 form of U+FFFD.
  const WString lone = {u'a', static_cast<char16_t>(0xD800), u'b', static_cast<char16_t>(0xDC00)};
  EXPECT_EQ(WideToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Text, Utf16LittleEndianBytes) {
  // Each UTF-16 unit is written low byte first: 'A' becomes 41 00, and the second character's unit
  // 0x6B4C becomes 4C 6B.
  EXPECT_EQ(EncodeUtf16Le(u"A歌"), std::string("A\0\x4C\x6B", 4));
  EXPECT_EQ(DecodeUtf16Le(std::string("A\0\x4C\x6B", 4)), u"A歌");
  EXPECT_EQ(DecodeUtf16Le(std::string("A\0B", 3)), u"A");  // odd trailing byte ignored
}

TEST(Text, CaseInsensitiveComparison) {
  EXPECT_TRUE(EqualsIgnoreCase(u"Tunehaul Setting Value", u"TUNEHAUL setting value"));
  // Folding reaches beyond ASCII into accented Latin, Greek and Cyrillic letters, while caseless
  // text such as the CJK pair only matches itself.
  EXPECT_TRUE(EqualsIgnoreCase(u"Ärger Ωmega Жук", u"ärger ωMEGA жУК"));
  EXPECT_FALSE(EqualsIgnoreCase(u"abc", u"abd"));
  EXPECT_FALSE(EqualsIgnoreCase(u"abc", u"ab"));
  EXPECT_TRUE(EqualsIgnoreCase(u"歌曲", u"歌曲"));
  // Ÿ (U+0178) and ÿ (U+00FF) lie in different Unicode blocks, so this pair checks a mapping that
  // crosses blocks.
  EXPECT_EQ(ToLower(u"ÀĀŸ"), u"àāÿ");
  EXPECT_EQ(ToUpper(u"àāÿ"), u"ÀĀŸ");
}

TEST(Text, WideAtolFollowsTheCLibrary) {
  struct Case {
    WString text;
    std::int32_t value;
  };
  // As with atol, leading C whitespace is skipped, one optional sign is read, digits stop at the
  // first non-digit, no digits give 0, and results outside the int32 range clamp to its ends. So
  // "+-3" gives 0 and "99999999999" gives 2147483647.
  const Case cases[] = {{u"42", 42},
                        {u"  -7x", -7},
                        {u"\n\v\f\r 5", 5},
                        {u"abc", 0},
                        {u"", 0},
                        {u"-", 0},
                        {u"+3", 3},
                        {u"+-3", 0},
                        {u"99999999999", 2147483647},
                        {u"-2147483648", -2147483647 - 1},
                        {u"-99999999999", -2147483647 - 1},
                        {u"999999999999999999999999", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(WideAtol(c.text), c.value) << WideToUtf8(c.text);
  EXPECT_EQ(ToWideDecimal(-12), u"-12");
  EXPECT_EQ(ToWideDecimal(std::uint64_t{18446744073709551615ULL}), u"18446744073709551615");
}

TEST(Text, TrimTakesItsSetsOffEachEnd) {
  struct Case {
    std::string_view text;
    std::string_view front;
    std::string_view back;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" \ta b\t ", kBlanks, kBlanks, "a b"},
      {"", kBlanks, kBlanks, ""},
      {" \t \t", kBlanks, kBlanks, ""},
      {"ab", kBlanks, kBlanks, "ab"},
      // A line read up to its "\n": the CR of a CR LF ending goes at the end only.
      {" key = v \r", kBlanks, " \t\r", "key = v"},
      {"\rkey\r", kBlanks, " \t\r", "\rkey"},
      {"  \r", kBlanks, " \t\r", ""},
      // One end only.
      {"  a  ", "", kBlanks, "  a"},
      {"  a  ", " ", "", "a  "},
      // Only the characters named: a tab stays when blanks alone are taken off.
      {" \ta\t ", " ", " ", "\ta\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + std::string(c.text) + "]");
    EXPECT_EQ(Trim(c.text, c.front, c.back), c.trimmed);
    // Every case also runs on the wide overload after UTF-8 conversion and must give the same
    // result.
    const WString wide = Utf8ToWide(c.text);
    EXPECT_EQ(WString(Trim(wide, Utf8ToWide(c.front), Utf8ToWide(c.back))), Utf8ToWide(c.trimmed));
  }
  // Wide text beyond ASCII is kept whole.
  EXPECT_EQ(Trim(WStringView(u"\t歌曲 \v"), kWideBlanks, u" \t\v\f"), u"歌曲");
}

TEST(Text, ParseDecimalKeepsEachReadersRules) {
  using Blanks = DecimalSyntax::Blanks;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The syntaxes the system reads numbers in.
  const DecimalSyntax digits{};  // ids, sizes, ports, counts, stored fields: digits only
  // leadingZeros false rejects "00" and "01" but still takes "0". maxDigits 10 rejects
  // "10000000000" although it fits in 64 bits.
  const DecimalSyntax canonical{.leadingZeros = false, .maxDigits = 10};  // "%u" written back
  const DecimalSyntax fromChars{.minus = true};  // command-line and switch values
  const DecimalSyntax& strtoll = kStrtolSyntax;  // a whole argument or form value
  const DecimalSyntax& atol = kAtolSyntax;       // WideAtol, a song's size in a reply, a status
  // With prefix, the number ends at the first non-digit, so trailing text such as "|" or " MB" is
  // ignored. With saturate, an out-of-range value is clamped to min or max instead of failing.
  const DecimalSyntax fieldAtol{.leadingBlanks = Blanks::kSpaceAndTab,
                                .plus = true,
                                .minus = true,
                                .prefix = true,
                                .saturate = true};  // a record's field (_atoi64)
  const DecimalSyntax unsignedField{
      .leadingBlanks = Blanks::kSpaceAndTab, .plus = true, .prefix = true};  // the core's sizes
  // Even with prefix, maxDigits counts the whole run of digits, so ten digits fail rather than
  // reading the first nine; for octet, "0001" fails on its four digits though its value is 1.
  const DecimalSyntax statusCode{.maxDigits = 9, .prefix = true};            // "200 OK"
  const DecimalSyntax octet{.maxDigits = 3};                                 // a part of 127.0.0.1
  struct Case {
    const char* rule;
    const DecimalSyntax& syntax;
    std::string_view text;
    std::optional<std::int64_t> value;
    // min and max bound the accepted value. Outside them a saturating syntax clamps and others
    // give nullopt: fieldAtol gives 2147483647 for "3000000000" in the int32 range, and -kMax for
    // "-9223372036854775808" in [-kMax, kMax].
    std::int64_t min = kMin;
    std::int64_t max = kMax;
  };
  const Case cases[] = {
      {"digits", digits, "0", 0},
      {"digits", digits, "007", 7},
      {"digits", digits, "9223372036854775807", kMax},
      {"digits", digits, "9223372036854775808", std::nullopt},
      {"digits", digits, "99999999999999999999999", std::nullopt},
      {"digits", digits, "", std::nullopt},
      {"digits", digits, " 1", std::nullopt},
      {"digits", digits, "1 ", std::nullopt},
      {"digits", digits, "+1", std::nullopt},
      {"digits", digits, "-1", std::nullopt},
      {"digits", digits, "1x", std::nullopt},
      {"digits in range", digits, "65535", 65535, 0, 65535},
      {"digits in range", digits, "65536", std::nullopt, 0, 65535},
      {"digits in range", digits, "0", std::nullopt, 1, 10},
      {"canonical", canonical, "0", 0},
      {"canonical", canonical, "00", std::nullopt},
      {"canonical", canonical, "01", std::nullopt},
      {"canonical", canonical, "4294967295", 4294967295},
      {"canonical", canonical, "04294967295", std::nullopt},
      {"canonical", canonical, "10000000000", std::nullopt},
      {"from_chars", fromChars, "-12", -12},
      {"from_chars", fromChars, "+12", std::nullopt},
      {"from_chars", fromChars, " 12", std::nullopt},
      {"from_chars", fromChars, "-", std::nullopt},
      {"from_chars", fromChars, "-0", 0},
      {"from_chars", fromChars, "-9223372036854775808", kMin},
      {"from_chars", fromChars, "-9223372036854775809", std::nullopt},
      {"from_chars in range", fromChars, "-1", std::nullopt, 0, 10},
      {"strtoll", strtoll, "\t\n +5", 5},
      {"strtoll", strtoll, "-5", -5},
      {"strtoll", strtoll, "5 ", std::nullopt},
      {"strtoll", strtoll, " ", std::nullopt},
      {"strtoll", strtoll, "9223372036854775808", std::nullopt},
      {"atol", atol, "\v+12 MB", 12},
      {"atol", atol, "- 1", std::nullopt},
      {"atol", atol, "99999999999999999999", kMax},
      {"field atol", fieldAtol, "\t-42|", -42},
      {"field atol", fieldAtol, "\n42", std::nullopt},  // only blanks and tabs are skipped
      {"field atol", fieldAtol, "x", std::nullopt},
      {"field atol", fieldAtol, "99999999999999999999", kMax},
      {"field atol", fieldAtol, "-9223372036854775808", kMin},
      {"field atol", fieldAtol, "-99999999999999999999", kMin},
      {"field atol, symmetric", fieldAtol, "-9223372036854775808", -kMax, -kMax, kMax},
      {"field atol, 32 bits", fieldAtol, "3000000000", 2147483647, -2147483648, 2147483647},
      {"unsigned field", unsignedField, " +17 MB", 17, 0},
      {"unsigned field", unsignedField, "-17", std::nullopt, 0},
      {"status code", statusCode, "200 OK", 200},
      {"status code", statusCode, "123456789", 123456789},
      {"status code", statusCode, "2000000000 big", std::nullopt},
      {"status code", statusCode, " 200", std::nullopt},
      {"octet", octet, "255", 255, 0, 255},
      {"octet", octet, "256", std::nullopt, 0, 255},
      {"octet", octet, "0001", std::nullopt, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + ": [" + std::string(c.text) + "]");
    EXPECT_EQ(ParseDecimal<std::int64_t>(c.text, c.syntax, c.min, c.max), c.value);
    // Every case is also parsed from UTF-16 text and must give the same result.
    EXPECT_EQ(ParseDecimal<std::int64_t>(Utf8ToWide(c.text), c.syntax, c.min, c.max), c.value);
  }
  // Unsigned results take the whole 64 bits; past them a number overflows.
  EXPECT_EQ(ParseDecimal<std::uint64_t>("18446744073709551615", unsignedField),
            18446744073709551615ULL);
  EXPECT_EQ(ParseDecimal<std::uint64_t>("18446744073709551616", unsignedField), std::nullopt);
  EXPECT_EQ(ParseDecimal<std::uint16_t>("65536"), std::nullopt);
  // With minus allowed, "-0" is zero, so it fits an unsigned type.
  EXPECT_EQ(ParseDecimal<std::uint16_t>("-0", fromChars), std::uint16_t{0});
  // Digits are ASCII digits only: a full-width digit is not one.
  EXPECT_EQ(ParseDecimal<int>(WStringView(u"\uFF11")), std::nullopt);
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
  // Only a % followed by two hex digits of either case is decoded; anything shorter or invalid
  // stays as written. So in "%%41" the first % is kept and %41 becomes A.
  for (const auto& [in, out] : cases) EXPECT_EQ(PercentDecode(in), out) << in;
}

TEST(Text, HexDigitValueReadsBothLetterCasesAndNothingElse) {
  // The cases include the characters just outside each digit range ('/', ':', '@' and '`') and
  // digits from other scripts.
  const std::pair<char32_t, int> cases[] = {
      {U'0', 0},
      {U'9', 9},
      {U'a', 10},
      {U'f', 15},
      {U'A', 10},
      {U'F', 15},
      {U'g', -1},
      {U'G', -1},
      {U'/', -1},
      {U':', -1},
      {U'@', -1},
      {U'`', -1},
      {U' ', -1},
      {U'\0', -1},
      {U'x', -1},
      {U'\uFF10', -1} /* full-width 0 */,
      {U'\uFF21', -1} /* full-width A */,
      {U'\U0001D7CE', -1} /* mathematical 0 */,
  };
  for (const auto& [c, value] : cases) {
    EXPECT_EQ(HexDigitValue(c), value) << static_cast<std::uint32_t>(c);
  }
  // A byte of text with its top bit set (a char below zero) is no digit either.
  EXPECT_EQ(HexDigitValue(static_cast<char>(0xB0)), -1);
  // The char16_t overload rejects the full-width zero just as the char32_t one does.
  EXPECT_EQ(HexDigitValue(static_cast<char16_t>(0xFF10)), -1);
}

}  // namespace
}  // namespace platform
