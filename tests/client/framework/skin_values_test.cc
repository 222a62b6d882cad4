/*
 * Table tests of the skin value parsers: colours, rectangles, sizes, integers, booleans and image
 * references are each parsed from attribute text and checked against the value expected or against
 * refusal.
 */
#include "client/framework/skin_values.h"

#include <gtest/gtest.h>

namespace SkinUI {
namespace {

TEST(SkinValuesTest, Colours) {
  struct Case {
    const char* text;
    std::optional<SkinColor> expected;
  };
  // Decimal text is taken as the whole value, alpha included: 10066329 is 0x00999999, so unlike
  // six-digit hex it is not made opaque.
  const Case cases[] = {
      {"#001E781E", 0x001E781Eu},                              // alpha first
      {"#FFD90000", 0xFFD90000u},   {"#12A37F", 0xFF12A37Fu},  // six digits: opaque
      {"0xFF000000", 0xFF000000u},  {"10066329", 10066329u},   // decimal, as code sets text colours
      {" #E1E5EB ", 0xFFE1E5EBu},   {"#12A37", std::nullopt}, {"#GG0000", std::nullopt},
      {"#1FFFFFFFF", std::nullopt}, {"", std::nullopt},       {"red", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = ParseColor(c.text);
    // Success must match whether a value is expected, and values are compared only when both
    // exist, so a refusal case never dereferences an empty result.
    EXPECT_EQ(parsed.ok(), c.expected.has_value()) << c.text;
    if (parsed && c.expected) {
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    }
  }
}

TEST(SkinValuesTest, RectsSizesNumbersAndFlags) {
  EXPECT_EQ(*ParseRect("0,6,18,24"), (SkinRect{0, 6, 18, 24}));
  EXPECT_EQ(*ParseRect(" 1, -2 ,3,4"), (SkinRect{1, -2, 3, 4}));
  EXPECT_FALSE(ParseRect("1,2,3").ok());
  EXPECT_FALSE(ParseRect("1,2,3,4,5").ok());
  EXPECT_FALSE(ParseRect("1,2,,4").ok());
  EXPECT_FALSE(ParseRect("1,2,3,4x").ok());
  // A component too large for its number type is refused rather than wrapped.
  EXPECT_FALSE(ParseRect("1,2,3,99999999999").ok());
  EXPECT_EQ(*ParseSize("1058,720"), (SkinSize{1058, 720}));
  EXPECT_FALSE(ParseSize("1058").ok());
  EXPECT_EQ(*ParseInt("-7"), -7);
  EXPECT_FALSE(ParseInt("7px").ok());
  EXPECT_TRUE(*ParseBool("true"));
  EXPECT_FALSE(*ParseBool("0"));
  EXPECT_FALSE(ParseBool("yes").ok());
}

TEST(SkinValuesTest, ImageRefs) {
  auto full = ParseImageRef(
      "file='image\\checkbox1.png' dest='0,6,18,24' source='0,0,18,18' corner='2,3,4,5'");
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ(full->file, "image/checkbox1.png");  // backslashes become slashes
  EXPECT_TRUE(full->hasDest);
  EXPECT_EQ(full->dest, (SkinRect{0, 6, 18, 24}));
  EXPECT_TRUE(full->hasSource);
  EXPECT_EQ(full->source, (SkinRect{0, 0, 18, 18}));
  EXPECT_EQ(full->corner, (SkinRect{2, 3, 4, 5}));

  // Without attributes the whole text is the file name, non-ASCII characters kept, and neither
  // rectangle is set.
  auto bare = ParseImageRef("image\\op_打开文件2.png");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->file, "image/op_打开文件2.png");
  EXPECT_FALSE(bare->hasDest);
  EXPECT_FALSE(bare->hasSource);

  auto empty = ParseImageRef("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->file.empty());

  // Each is refused: an unclosed quote, a dest of two numbers, attributes without file, an unknown
  // attribute name, and a value missing its opening quote.
  for (const char* bad : {"file='a.png", "file='a.png' dest='1,2'", "dest='0,0,1,1'",
                          "file='a.png' fade='1'", "file=a.png'"}) {
    EXPECT_FALSE(ParseImageRef(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace SkinUI
