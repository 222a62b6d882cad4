// The main window's skin as the build writes it: it loads with the framework, holds every
// control the main window's code looks up, once and of the kind the code casts it to, offers the
// filter combos' items in order, and renders both pages with every glyph and image found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_builder.h"
#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_layouts.h"
#include "client/framework/skin_list.h"
#include "client/framework/skin_manager.h"
#include "client/framework/skin_window.h"
#include "platform/text.h"
#include "tests/skin/skin_kinds.h"

namespace {

using platform::WString;
using skin_test::Kind;
using skin_test::Named;
using skin_test::Utf8;
using SkinUI::CSkinControl;

const std::filesystem::path kResources = TUNEHAUL_SKIN_RES_DIR;
constexpr SkinUI::SkinSize kWindowSize{1058, 720};

// The two list tags are the client's own controls, which need the client's stores; plain lists
// stand in for them.
std::unique_ptr<CSkinControl> PlainLists(std::string_view tag) {
  if (tag == "SearchList" || tag == "DownloadList") return std::make_unique<SkinUI::CSkinList>();
  return nullptr;
}

// Every control the main window's code finds by name.
const std::vector<Named> kControls = {
    {u"switch", Kind::kTabLayout},     {u"musicopt", Kind::kOption},
    {u"downloadopt", Kind::kOption},   {u"searchedit", Kind::kEdit},
    {u"searchbtn", Kind::kButton},     {u"langcob", Kind::kCombo},
    {u"catagorycob", Kind::kCombo},    {u"searchlist", Kind::kList},
    {u"checkall", Kind::kCheckBox},    {u"searchcount", Kind::kLabel},
    {u"totalpagelbl", Kind::kLabel},   {u"pageedit", Kind::kEdit},
    {u"firstpagebtn", Kind::kButton},  {u"prepagebtn", Kind::kButton},
    {u"nextpagebtn", Kind::kButton},   {u"lastpagebtn", Kind::kButton},
    {u"batchdown", Kind::kButton},     {u"downloadlist", Kind::kList},
    {u"checkall_2", Kind::kCheckBox},  {u"alldown", Kind::kOption},
    {u"downloading", Kind::kOption},   {u"downloaded", Kind::kOption},
    {u"batchdelete", Kind::kButton},   {u"batchpausebtn", Kind::kButton},
    {u"batchstartbtn", Kind::kButton}, {u"priorbtn", Kind::kButton},
    {u"loginbtn", Kind::kButton},      {u"registerbtn", Kind::kButton},
    {u"loginlabel", Kind::kLabel},     {u"userinfotext", Kind::kText},
    {u"accounttext", Kind::kText},     {u"logoutbtn", Kind::kButton},
    {u"menubtn", Kind::kButton},       {u"setbtn", Kind::kButton},
    {u"helpbtn", Kind::kButton},       {u"updateinfolbl", Kind::kLabel},
    {u"logolbl", Kind::kLabel},        {u"minbtn", Kind::kButton},
    {u"maxbtn", Kind::kButton},        {u"restorebtn", Kind::kButton},
    {u"closebtn", Kind::kButton},
};

TEST(MainWindowSkinTest, HoldsEveryControlOnceInTheKindTheWindowUses) {
  SkinUI::CSkinManager manager(kResources / "skin");
  auto info = SkinUI::LoadSkin(manager, "skin.xml", PlainLists);
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(info->size, kWindowSize);

  std::map<WString, int> counts;
  manager.ForEachControl([&](CSkinControl& control) {
    if (!control.GetName().empty()) ++counts[control.GetName()];
  });
  for (const Named& named : kControls) {
    SCOPED_TRACE(Utf8(named.name));
    const CSkinControl* control = manager.FindControl(named.name);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(IsKind(*control, named.kind)) << "is a " << control->GetClass();
    EXPECT_EQ(counts[named.name], 1);
  }

  // The state the window starts in: the search page, the whole download list, nobody logged
  // in, not maximised.
  EXPECT_EQ(manager.FindControl(u"switch")->GetClass(), "TabLayout");
  EXPECT_EQ(dynamic_cast<SkinUI::CSkinTabLayout&>(*manager.FindControl(u"switch")).GetCurSel(), 0);
  for (const char16_t* option : {u"musicopt", u"alldown"}) {
    EXPECT_TRUE(dynamic_cast<SkinUI::CSkinOption&>(*manager.FindControl(option)).IsSelected())
        << Utf8(option);
  }
  for (const char16_t* option : {u"downloadopt", u"downloading", u"downloaded"}) {
    EXPECT_FALSE(dynamic_cast<SkinUI::CSkinOption&>(*manager.FindControl(option)).IsSelected())
        << Utf8(option);
  }
  const std::map<std::u16string_view, bool> visible = {
      {u"loginbtn", true},      {u"registerbtn", true},  {u"loginlabel", true},
      {u"userinfotext", false}, {u"accounttext", false}, {u"maxbtn", true},
      {u"restorebtn", false}};
  for (const auto& [name, shown] : visible)
    EXPECT_EQ(manager.FindControl(name)->IsVisible(), shown) << Utf8(WString(name));
}

TEST(MainWindowSkinTest, FilterCombosOfferTheirItemsInOrderWithNoFilterChosen) {
  SkinUI::CSkinManager manager(kResources / "skin");
  auto info = SkinUI::LoadSkin(manager, "skin.xml", PlainLists);
  ASSERT_TRUE(info.ok()) << info.error().message;
  const std::map<std::u16string_view, std::vector<WString>> combos = {
      {u"langcob", {u"语言", u"国语", u"粤语", u"闽南语", u"英语", u"日语", u"韩语"}},
      {u"catagorycob",
       {u"类别", u"流行", u"摇滚", u"民谣", u"情歌", u"舞曲", u"经典老歌", u"儿歌", u"影视金曲"}},
  };
  for (const auto& [name, items] : combos) {
    SCOPED_TRACE(Utf8(WString(name)));
    auto* combo = dynamic_cast<SkinUI::CSkinCombo*>(manager.FindControl(name));
    ASSERT_NE(combo, nullptr);
    std::vector<WString> held;
    for (size_t i = 0; i < combo->GetCount(); ++i) held.push_back(combo->GetItemText(i));
    EXPECT_EQ(held, items);
    // The first item means "no filter", which is where a search starts.
    EXPECT_EQ(combo->GetCurSel(), 0);
    EXPECT_EQ(combo->GetText(), items.front());
  }
}

class MainWindow : public SkinUI::CSkinWindow {
 public:
  WString GetWindowClassName() const override { return u"TunehaulMainWndClass"; }
  std::string GetSkinFile() const override { return "skin.xml"; }

 protected:
  std::unique_ptr<CSkinControl> CreateControl(std::string_view tag) override {
    return PlainLists(tag);
  }
};

class MainWindowRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SkinUI::SetResourcePath(kResources);
    SkinUI::Status created = window_.Create(backend_, nullptr, u"Songwarden");
    ASSERT_TRUE(created.ok()) << created.error().message;
  }
  void TearDown() override {
    window_.Close();
    SkinUI::SetResourcePath({});
  }

  CSkinControl& Find(std::u16string_view name) {
    CSkinControl* control = window_.FindControl(name);
    EXPECT_NE(control, nullptr) << Utf8(WString(name));
    return *control;
  }

  // What the window shows of the user, as its user display does.
  void ShowUser(bool loggedIn) {
    for (const char16_t* name : {u"loginbtn", u"registerbtn", u"loginlabel"})
      Find(name).SetVisible(!loggedIn);
    if (loggedIn) {
      Find(u"userinfotext").SetText(u"karaoke_night, 欢迎使用Lumadi歌库客户端(Songwarden)");
      Find(u"accounttext").SetText(u"钻石会员 (到期日期: 2027-06-30)");
    }
    for (const char16_t* name : {u"userinfotext", u"accounttext"}) Find(name).SetVisible(loggedIn);
  }

  SkinUI::HeadlessBackend backend_;
  MainWindow window_;
};

// Each look the window shows, set up as the window's code does it, renders with every glyph in
// the font and every image found; the pictures are kept in the temporary folder to look at.
TEST_F(MainWindowRenderTest, EveryPageRendersWithEveryGlyphAndImage) {
  EXPECT_EQ(window_.GetManager().GetSize(), kWindowSize);
  struct Look {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Look> looks = {
      {"search",
       [&] {
         Find(u"searchedit").SetText(u"月亮代表我的心");
         Find(u"searchcount").SetText(u"共 95 条结果");
         Find(u"totalpagelbl").SetText(u"共 3 页");
         Find(u"updateinfolbl").SetText(u"最近更新：2026-12-01 | 本次更新：37 条");
       }},
      {"downloads",
       [&] { ASSERT_TRUE(window_.FindControl<SkinUI::CSkinTabLayout>(u"switch")->SelectItem(1)); }},
      {"logged-in", [&] { ShowUser(true); }},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    look.apply();
    SkinUI::Rendering rendering = SkinUI::HeadlessBackend::Render(window_);
    EXPECT_EQ(rendering.result.unknownGlyphs, 0);
    EXPECT_EQ(rendering.result.imageFailures, 0);
    const auto png = std::filesystem::temp_directory_path() /
                     (std::string("tunehaul-main-window-") + look.name + ".png");
    EXPECT_TRUE(SkinUI::HeadlessBackend::RenderToPng(window_, png).ok());
  }
}

// The window keeps the product name centred as it resizes; the skin starts it there. Logged in
// or not, on either page, every control the code uses that is shown lies inside the window, and
// what the title bar shows of the user stays clear of the name.
TEST_F(MainWindowRenderTest, ControlsFitTheWindowAndKeepClearOfTheCentredName) {
  const SkinUI::SkinRect logo = Find(u"logolbl").GetPos();
  EXPECT_LE(std::abs((logo.left + logo.right) - kWindowSize.cx), 1);
  auto* pages = window_.FindControl<SkinUI::CSkinTabLayout>(u"switch");
  ASSERT_NE(pages, nullptr);
  for (int page : {0, 1}) {
    for (bool loggedIn : {false, true}) {
      SCOPED_TRACE(std::string("page ") + std::to_string(page) +
                   (loggedIn ? ", logged in" : ", logged out"));
      pages->SelectItem(page);
      ShowUser(loggedIn);
      window_.GetManager().LayoutIfNeeded();
      for (const Named& named : kControls) {
        const CSkinControl& control = Find(named.name);
        if (!control.IsShown()) continue;
        const SkinUI::SkinRect pos = control.GetPos();
        EXPECT_TRUE(pos.left >= 0 && pos.top >= 0 && pos.left < pos.right && pos.top < pos.bottom &&
                    pos.right <= kWindowSize.cx && pos.bottom <= kWindowSize.cy)
            << Utf8(named.name) << " at " << pos.left << "," << pos.top << "," << pos.right << ","
            << pos.bottom;
      }
      for (const char16_t* name : {u"userinfotext", u"accounttext", u"loginlabel", u"loginbtn",
                                   u"registerbtn", u"logoutbtn", u"minbtn"}) {
        if (Find(name).IsShown()) {
          EXPECT_GE(Find(name).GetPos().left, logo.right) << Utf8(name);
        }
      }
    }
  }
}

}  // namespace
