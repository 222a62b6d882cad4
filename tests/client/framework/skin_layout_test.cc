/*
 * Checks how the skin layouts place their children. Each test loads a window from inline XML, sets
 * a size, runs LayoutIfNeeded and compares control rectangles in window coordinates. Later steps
 * change visibility, size, selection or the child list, then lay out again, because positions only
 * change in that call. Pos returns an empty rectangle for an unknown name, so a typo fails one
 * expectation instead of crashing.
 */
#include <gtest/gtest.h>

#include "client/framework/skin_builder.h"
#include "client/framework/skin_layouts.h"
#include "skin_test_support.h"

namespace SkinUI {
namespace {

class SkinLayoutTest : public ::testing::Test {
 protected:
  // folder_ is declared before manager_, so the folder is built before the manager is given its
  // path; swapping the two members would break that order.
  SkinLayoutTest() : manager_(folder_.skin()) {}

  // ASSERT_TRUE in this void helper returns only from Load, so a failed load still lets the test
  // body run and report its own failures.
  void Load(const std::string& xml, SkinSize size) {
    auto info = LoadSkinFromText(manager_, xml, "layout.xml");
    ASSERT_TRUE(info.ok()) << info.error().message;
    manager_.SetSize(size);
    manager_.LayoutIfNeeded();
  }
  SkinRect Pos(const char16_t* name) {
    CSkinControl* control = manager_.FindControl(name);
    EXPECT_NE(control, nullptr) << platform::WideToUtf8(name);
    return control ? control->GetPos() : SkinRect{};
  }

  skinui_test::SkinFolder folder_;
  CSkinManager manager_;
};

TEST_F(SkinLayoutTest, VerticalFixedAndStretchingWithPaddingAndInset) {
  Load(R"(<Window><VerticalLayout name="root" inset="10,5,10,5" childpadding="4">
      <Control name="title" height="64"/>
      <Control name="body" padding="2,3,4,5"/>
      <Control name="hidden" height="100" visible="false"/>
      <Control name="narrow" height="20" width="50"/>
      <Control name="rest"/>
    </VerticalLayout></Window>)",
       SkinSize{300, 200});
  EXPECT_EQ(Pos(u"root"), (SkinRect{0, 0, 300, 200}));
  // Inner 10..290 x 5..195 (190 high). Fixed 64 + 20, paddings 3 + 5, gaps 3 x 4: 86 left
  // over, shared by "body" and "rest" (43 each).
  EXPECT_EQ(Pos(u"title"), (SkinRect{10, 5, 290, 69}));
  EXPECT_EQ(Pos(u"body"), (SkinRect{12, 76, 286, 119}));
  // A fixed width of 50 keeps "narrow" at the left edge of the inner area instead of stretching it
  // to 290.
  EXPECT_EQ(Pos(u"narrow"), (SkinRect{10, 128, 60, 148}));
  EXPECT_EQ(Pos(u"rest"), (SkinRect{10, 152, 290, 195}));

  // Showing the hidden control takes its space from the stretching ones.
  manager_.FindControl(u"hidden")->SetVisible(true);
  // SetVisible alone moves nothing; the new rectangles appear only after this layout pass.
  manager_.LayoutIfNeeded();
  EXPECT_EQ(Pos(u"hidden").Height(), 100);
  EXPECT_EQ(Pos(u"body").Height() + Pos(u"rest").Height(),
            0);  // nothing left: 64+8+100+20+16 > 190
}

TEST_F(SkinLayoutTest, HorizontalRemainderGoesToLastStretcherAndFloatsKeepTheirPlace) {
  Load(R"(<Window><HorizontalLayout name="root">
      <Control name="a"/>
      <Control name="fixed" width="41" height="10"/>
      <Control name="b"/>
      <Container name="box" width="100">
        <Control name="fill" padding="1,1,1,1"/>
        <Control name="float" float="true" pos="5,8,27,30"/>
        <Control name="float2" float="true" pos="50,5,0,0" width="22" height="22"/>
      </Container>
    </HorizontalLayout></Window>)",
       SkinSize{300, 40});
  // 300 - 41 - 100 = 159 between a and b: 79 and 80.
  EXPECT_EQ(Pos(u"a"), (SkinRect{0, 0, 79, 40}));
  // Width 41 and height 10 are kept exactly, and the control sits at the top of the 40 px row.
  EXPECT_EQ(Pos(u"fixed"), (SkinRect{79, 0, 120, 10}));
  EXPECT_EQ(Pos(u"b"), (SkinRect{120, 0, 200, 40}));
  EXPECT_EQ(Pos(u"box"), (SkinRect{200, 0, 300, 40}));
  EXPECT_EQ(Pos(u"fill"), (SkinRect{201, 1, 299, 39}));
  // A float's pos is relative to the box's corner (200, 0), so 5,8,27,30 becomes 205,8,227,30.
  EXPECT_EQ(Pos(u"float"), (SkinRect{205, 8, 227, 30}));
  // With right and bottom of pos at zero, width and height 22 set the size: 250..272 by 5..27.
  EXPECT_EQ(Pos(u"float2"), (SkinRect{250, 5, 272, 27}));

  manager_.SetSize(SkinSize{400, 40});
  manager_.LayoutIfNeeded();
  // At 400 wide, 259 is shared as 129 and 130, so the box moves to 300 and its floats move with
  // it.
  EXPECT_EQ(Pos(u"box"), (SkinRect{300, 0, 400, 40}));
  EXPECT_EQ(Pos(u"float"), (SkinRect{305, 8, 327, 30}));
}

TEST_F(SkinLayoutTest, TabLayoutShowsOnePage) {
  Load(R"(<Window><TabLayout name="switch" selectedid="1">
      <Control name="page0"/><Control name="page1"/><Control name="page2"/>
    </TabLayout></Window>)",
       SkinSize{100, 50});
  auto* tabs = dynamic_cast<CSkinTabLayout*>(manager_.FindControl(u"switch"));
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_FALSE(manager_.FindControl(u"page0")->IsVisible());
  EXPECT_TRUE(manager_.FindControl(u"page1")->IsVisible());
  EXPECT_EQ(Pos(u"page1"), (SkinRect{0, 0, 100, 50}));
  // Index 3 is past the three pages and -1 is below them; both are refused and the selection stays
  // at 1.
  EXPECT_FALSE(tabs->SelectItem(3));
  EXPECT_FALSE(tabs->SelectItem(-1));
  EXPECT_EQ(tabs->GetCurSel(), 1);
  ASSERT_TRUE(tabs->SelectItem(2));
  // Visibility switches at once on SelectItem, but the page's rectangle waits for the layout pass
  // below.
  EXPECT_FALSE(manager_.FindControl(u"page1")->IsVisible());
  EXPECT_TRUE(manager_.FindControl(u"page2")->IsVisible());
  manager_.LayoutIfNeeded();
  EXPECT_EQ(Pos(u"page2"), (SkinRect{0, 0, 100, 50}));
}

TEST_F(SkinLayoutTest, RowsBuiltInCodeJoinTheTree) {
  Load(R"(<Window><VerticalLayout name="list"/></Window>)", SkinSize{200, 100});
  auto* list = dynamic_cast<CSkinContainer*>(manager_.FindControl(u"list"));
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < 3; ++i) {
    auto row = std::make_unique<CSkinHorizontalLayout>();
    row->SetFixedHeight(30);
    row->SetName(u"row" + platform::ToWideDecimal(i));
    // Each row has a fixed height of 30 and they stack from the top, so row2 starts at 2 x 30 =
    // 60.
    list->Add(std::move(row));
  }
  manager_.LayoutIfNeeded();
  EXPECT_EQ(Pos(u"row2"), (SkinRect{0, 60, 200, 90}));
  // A row added from code reports the manager of the list it joined.
  EXPECT_EQ(manager_.FindControl(u"row1")->GetManager(), &manager_);
  EXPECT_TRUE(list->RemoveAt(0));
  manager_.LayoutIfNeeded();
  EXPECT_EQ(Pos(u"row2"), (SkinRect{0, 30, 200, 60}));
  // An out-of-range index fails and leaves the list unchanged.
  EXPECT_FALSE(list->RemoveAt(5));
  list->RemoveAll();
  EXPECT_EQ(manager_.FindControl(u"row2"), nullptr);
}

}  // namespace
}  // namespace SkinUI
