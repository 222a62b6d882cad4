/*
 * Checks that skins loaded from XML build the expected control tree, apply fonts, per-kind
 * defaults and images, and turn bad input into errors. Those errors name the file, line or value
 * at fault. The fixture writes each test's XML to test.xml in its skin folder and loads it into
 * one shared manager. Two checkbox images are written first, so the image references in the skins
 * can be found. The failure cases also check that the manager is left with no root.
 */
#include <gtest/gtest.h>

#include "client/framework/skin_builder.h"
#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_layouts.h"
#include "skin_test_support.h"

namespace SkinUI {
namespace {

using skinui_test::SkinFolder;
using skinui_test::WritePng;

class SkinLoadingTest : public ::testing::Test {
 protected:
  // The images are written in the constructor body, after folder_ and manager_ both exist; folder_
  // must stay declared first so its path is ready for the manager.
  SkinLoadingTest() : manager_(folder_.skin()) {
    WritePng(folder_.skin() / "image/checkbox1.png", 18, 18, 0xFFFFFFFF);
    WritePng(folder_.skin() / "image/checkbox2.png", 18, 18, 0xFF12A37F);
  }

  // Each call overwrites test.xml, so one test can load several skins in turn. With a null factory
  // only the built-in tags are known, as the custom-tag test shows.
  platform::Result<SkinWindowInfo> Load(const std::string& xml,
                                        const ControlFactory& factory = nullptr) {
    folder_.Write("test.xml", xml);
    return LoadSkin(manager_, "test.xml", factory);
  }

  SkinFolder folder_;
  CSkinManager manager_;
};

TEST_F(SkinLoadingTest, BuildsTreeWithFontsDefaultsAndItems) {
  auto info = Load(R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="380,320" mininfo="300,200" caption="0,0,0,40" bkcolor="#FFFFFFFF">
  <Font name="WenQuanYi Micro Hei" size="12"/>
  <Font name="WenQuanYi Micro Hei" size="14" bold="true" default="true"/>
  <Default control="Button" textcolor="#FF1D2433" height="32" bkcolor="#FF12A37F"/>
  <VerticalLayout name="root">
    <Button name="ok" text="登录" height="40"/>
    <Button name="plain"/>
    <CheckBox name="remembercheck" normalimage="file='image\checkbox1.png' dest='0,6,18,24' source='0,0,18,18'"
              selectedimage="file='image\checkbox2.png' dest='0,6,18,24' source='0,0,18,18'"/>
    <Combo name="langcob" selectedid="1"><Item text="语言"/><Item text="国语"/></Combo>
  </VerticalLayout>
</Window>)");
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(info->size, (SkinSize{380, 320}));
  EXPECT_EQ(info->minSize, (SkinSize{300, 200}));
  EXPECT_EQ(info->caption, (SkinRect{0, 0, 0, 40}));
  EXPECT_EQ(manager_.GetFontCount(), 2u);
  // Index -1 picks the font marked default, the bold one; index 0 is the first font declared.
  EXPECT_EQ(pango_font_description_get_weight(manager_.GetFontDescription(-1)), PANGO_WEIGHT_BOLD);
  EXPECT_EQ(pango_font_description_get_weight(manager_.GetFontDescription(0)), PANGO_WEIGHT_NORMAL);

  auto* ok = dynamic_cast<CSkinButton*>(manager_.FindControl(u"ok"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->GetText(), u"登录");
  EXPECT_EQ(ok->GetFixedHeight(), 40);  // own attribute beats the default
  // ok sets no text colour of its own, so this value too comes from the Default element.
  EXPECT_EQ(ok->GetTextColor(), 0xFF1D2433u);
  auto* plain = manager_.FindControl(u"plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->GetFixedHeight(), 32);  // from the default
  // The outermost layout is the root and has no parent; the Window element itself is no control.
  EXPECT_EQ(manager_.FindControl(u"root")->GetParent(), nullptr);
  EXPECT_EQ(plain->GetParent(), manager_.FindControl(u"root"));

  auto* check = dynamic_cast<CSkinCheckBox*>(manager_.FindControl(u"remembercheck"));
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->GetCheck());
  // The checkbox names two different files, so the image cache holds two entries.
  EXPECT_EQ(manager_.Images().size(), 2u);

  auto* combo = dynamic_cast<CSkinCombo*>(manager_.FindControl(u"langcob"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->GetCount(), 2u);
  EXPECT_EQ(combo->GetCurSel(), 1);  // selectedid given before the items exist
  // The combo's text follows its selection: item 1 is the second item.
  EXPECT_EQ(combo->GetText(), u"国语");
  EXPECT_EQ(manager_.FindControl(u"missing"), nullptr);
}

TEST_F(SkinLoadingTest, BadSkinsAreClearErrors) {
  struct Case {
    const char* xml;
    const char* expected;  // part of the error message
  };
  const Case cases[] = {
      {"<Window><VerticalLayout>", "test.xml:1: malformed XML"},
      {"<Window>\n\n<Blinker name='x'/></Window>", "test.xml:3: <Blinker>: unknown control tag"},
      {"<Window><Button bkimage='image/none.png'/></Window>", "image/none.png"},
      {"<Window><Button normalimage=\"file='../outside.png'\"/></Window>",
       "leaves the skin folder"},
      {"<Window><Button colour='#FFFFFF'/></Window>", "unknown attribute 'colour'"},
      {"<Window><Button bkcolor='#12'/></Window>", "malformed colour"},
      {"<Window><Button width='-3'/></Window>", "negative size"},
      {"<Window><Label><Button/></Label></Window>", "cannot hold controls"},
      {"<Window><Label/><Label/></Window>", "single root control"},
      {"<Window/>", "holds no control"},
      {"<Skin><Label/></Skin>", "root element must be <Window>"},
      {"<Window size='10'><Label/></Window>", "malformed value '10'"},
      {"<Window size='100000,10'><Label/></Window>", "malformed value '100000,10'"},
      {"<Window><Font size='0'/><Label/></Window>", "font size"},
      {"<Window><Default textcolor='#FFFFFFFF'/><Label/></Window>", "names its control kind"},
      {"<Window><Default control='Label' align='middle'/><Label/></Window>",
       "default attribute 'align'"},
      {"<Window><CheckBox group='g'/></Window>", "no group"},
  };
  // Every case must fail, and its message must contain the expected fragment. For errors tied to a
  // place, that fragment includes the file name and line number.
  for (const Case& c : cases) {
    auto info = Load(c.xml);
    ASSERT_FALSE(info.ok()) << c.xml;
    EXPECT_NE(info.error().message.find(c.expected), std::string::npos)
        << c.xml << " -> " << info.error().message;
    // A failed load must leave the manager without a root control.
    EXPECT_EQ(manager_.GetRoot(), nullptr) << c.xml;
  }
}

TEST_F(SkinLoadingTest, MissingOrEscapingSkinFile) {
  auto missing = LoadSkin(manager_, "nothere.xml");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("nothere.xml"), std::string::npos);
  // A path that climbs out of the skin folder, or an absolute path, is refused.
  EXPECT_FALSE(LoadSkin(manager_, "../test.xml").ok());
  EXPECT_FALSE(LoadSkin(manager_, "/etc/passwd").ok());
}

TEST_F(SkinLoadingTest, NotAnImageIsAnError) {
  // The file has a .png name but holds text, so decoding fails and the message names the file.
  folder_.Write("image/fake.png", "not a png at all");
  auto info = Load("<Window><Control bkimage='image/fake.png'/></Window>");
  ASSERT_FALSE(info.ok());
  EXPECT_NE(info.error().message.find("fake.png"), std::string::npos);
}

// A window's own tags become its control classes; they may override built-in tags too.
class SearchList : public CSkinVerticalLayout {
 public:
  // Overriding GetClass is the only change from the vertical layout it derives from.
  std::string_view GetClass() const override { return "SearchList"; }
};

TEST_F(SkinLoadingTest, CustomTagsComeFromTheFactory) {
  const std::string xml =
      "<Window><HorizontalLayout><SearchList name='searchlist'><Label name='inner'/></SearchList>"
      "</HorizontalLayout></Window>";
  // Without a factory, the SearchList tag is unknown and the load fails.
  EXPECT_FALSE(Load(xml).ok());
  // Returning nullptr for the other tags leaves HorizontalLayout and Label to the built-in kinds,
  // as the successful load below shows.
  auto info = Load(xml, [](std::string_view tag) -> std::unique_ptr<CSkinControl> {
    if (tag == "SearchList") return std::make_unique<SearchList>();
    return nullptr;
  });
  ASSERT_TRUE(info.ok()) << info.error().message;
  auto* list = dynamic_cast<SearchList*>(manager_.FindControl(u"searchlist"));
  ASSERT_NE(list, nullptr);
  // The Label nested in the XML has become the SearchList's only child.
  EXPECT_EQ(list->GetCount(), 1u);
  EXPECT_EQ(manager_.FindControl(u"inner")->GetParent(), list);
}

TEST_F(SkinLoadingTest, ImagesAreDecodedOnceAndCached) {
  WritePng(folder_.skin() / "image/dot.png", 3, 2, 0x80FF0000);
  auto first = manager_.Images().Get("image/dot.png");
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(cairo_image_surface_get_width(*first), 3);
  EXPECT_EQ(cairo_image_surface_get_height(*first), 2);
  // Premultiplied: half-transparent red is stored as 0x80800000 (give or take rounding).
  std::uint32_t pixel = skinui_test::PixelAt(*first, 0, 0);
  EXPECT_EQ(pixel >> 24, 0x80u);
  EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 0x80, 1);
  // The file is deleted before the second Get, so a success with the same surface pointer shows
  // the image came from the cache.
  std::filesystem::remove(folder_.skin() / "image/dot.png");
  auto second = manager_.Images().Get("image/dot.png");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace SkinUI
