// The skins of the login, settings and notice windows as the build writes them: each loads with
// the framework at about its window's size, holds every control its window's code looks up,
// once and of the kind the code casts it to, and renders every look the code gives it with every
// glyph and image found, its controls inside the window and their texts unclipped.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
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

struct DialogSkin {
  const char* file;
  SkinUI::SkinSize size;  // the size the window is meant to have, give or take 15%
  std::vector<Named> controls;
};

// Every control each window's code finds by name.
const std::vector<DialogSkin> kSkins = {
    {"login.xml",
     {380, 320},
     {{u"usernameedit", Kind::kEdit},
      {u"passwordedit", Kind::kEdit},
      {u"verifyedit", Kind::kEdit},
      {u"refreshverifycodebtn", Kind::kButton},
      {u"remembercheck", Kind::kCheckBox},
      {u"autologincheck", Kind::kCheckBox},
      {u"loginbtn", Kind::kButton},
      {u"title", Kind::kLabel},
      {u"registerlink", Kind::kButton},
      {u"closebtn", Kind::kButton}}},
    {"setting.xml",
     {520, 400},
     {{u"baseset", Kind::kOption},
      {u"downset", Kind::kOption},
      {u"upgrageset", Kind::kOption},
      {u"setoption", Kind::kTabLayout},
      {u"exittotrayrad", Kind::kOption},
      {u"exitrad", Kind::kOption},
      {u"autorunbtn", Kind::kCheckBox},
      {u"showfloatwndbtn", Kind::kCheckBox},
      {u"downpathedit", Kind::kEdit},
      {u"browserbtn", Kind::kButton},
      {u"synctaskcob", Kind::kCombo},
      {u"versionlbl", Kind::kLabel},
      {u"autoupgradecheck", Kind::kCheckBox},
      {u"upgradebtn", Kind::kButton},
      {u"closebtn", Kind::kButton}}},
    {"msg.xml",
     {320, 220},
     {{u"bkground", Kind::kControl},
      {u"webbrowser", Kind::kBrowser},
      {u"closebtn", Kind::kButton}}},
};

bool WithinFifteenPercent(int actual, int meant) {
  return std::abs(actual - meant) * 100 <= meant * 15;
}

TEST(DialogSkinsTest, EachHoldsItsControlsOnceInTheirKindsAtAboutItsSize) {
  for (const DialogSkin& skin : kSkins) {
    SCOPED_TRACE(skin.file);
    SkinUI::CSkinManager manager(kResources / "skin");
    auto info = SkinUI::LoadSkin(manager, skin.file);
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_TRUE(WithinFifteenPercent(info->size.cx, skin.size.cx) &&
                WithinFifteenPercent(info->size.cy, skin.size.cy))
        << info->size.cx << " x " << info->size.cy;

    std::map<WString, int> counts;
    manager.ForEachControl([&](CSkinControl& control) {
      if (!control.GetName().empty()) ++counts[control.GetName()];
    });
    for (const Named& named : skin.controls) {
      SCOPED_TRACE(Utf8(named.name));
      const CSkinControl* control = manager.FindControl(named.name);
      ASSERT_NE(control, nullptr);
      EXPECT_TRUE(skin_test::IsKind(*control, named.kind)) << "is a " << control->GetClass();
      EXPECT_EQ(counts[named.name], 1);
    }
  }
}

// The settings window reads the task count from the combo's index, switches pages by index and
// keeps one way of closing chosen.
TEST(DialogSkinsTest, SettingsOfferTaskCountsThreePagesAndExclusiveChoices) {
  SkinUI::CSkinManager manager(kResources / "skin");
  auto info = SkinUI::LoadSkin(manager, "setting.xml");
  ASSERT_TRUE(info.ok()) << info.error().message;

  auto* tasks = dynamic_cast<SkinUI::CSkinCombo*>(manager.FindControl(u"synctaskcob"));
  ASSERT_NE(tasks, nullptr);
  std::vector<WString> items;
  for (size_t i = 0; i < tasks->GetCount(); ++i) items.push_back(tasks->GetItemText(i));
  EXPECT_EQ(items, (std::vector<WString>{u"3", u"2", u"1"}));

  auto* pages = dynamic_cast<SkinUI::CSkinTabLayout*>(manager.FindControl(u"setoption"));
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->GetCount(), 3u);
  EXPECT_EQ(pages->GetCurSel(), 0);

  auto option = [&](const char16_t* name) -> SkinUI::CSkinOption& {
    auto* found = dynamic_cast<SkinUI::CSkinOption*>(manager.FindControl(name));
    EXPECT_NE(found, nullptr) << Utf8(name);
    return *found;
  };
  // The two ways of closing share a group of their own, apart from the tabs', so choosing one
  // clears the other and leaves the tab alone.
  SkinUI::CSkinOption& tray = option(u"exittotrayrad");
  SkinUI::CSkinOption& exit = option(u"exitrad");
  EXPECT_FALSE(tray.GetGroup().empty());
  EXPECT_EQ(tray.GetGroup(), exit.GetGroup());
  EXPECT_NE(tray.IsSelected(), exit.IsSelected());
  exit.Activate();
  EXPECT_TRUE(exit.IsSelected());
  EXPECT_FALSE(tray.IsSelected());

  // The tabs: one group, the basic page's tab chosen to match the page shown.
  SkinUI::CSkinOption& base = option(u"baseset");
  EXPECT_NE(base.GetGroup(), tray.GetGroup());
  for (const char16_t* tab : {u"downset", u"upgrageset"}) {
    EXPECT_EQ(option(tab).GetGroup(), base.GetGroup()) << Utf8(tab);
    EXPECT_FALSE(option(tab).IsSelected()) << Utf8(tab);
  }
  EXPECT_TRUE(base.IsSelected());
  option(u"downset").Activate();
  EXPECT_FALSE(base.IsSelected());
  EXPECT_TRUE(exit.IsSelected());
}

class DialogWindow : public SkinUI::CSkinWindow {
 public:
  explicit DialogWindow(std::string file) : file_(std::move(file)) {}
  WString GetWindowClassName() const override { return u"TunehaulDialogSkinClass"; }
  std::string GetSkinFile() const override { return file_; }

 private:
  std::string file_;
};

// The size a text takes in a control's font, laid out as the painter lays it out.
SkinUI::SkinSize TextSize(SkinUI::CSkinManager& manager, const CSkinControl& control,
                          const WString& text) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, manager.GetFontDescription(control.GetFont()));
  const std::string utf8 = platform::WideToUtf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  SkinUI::SkinSize size;
  pango_layout_get_pixel_size(layout, &size.cx, &size.cy);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return size;
}

std::uint32_t Pixel(cairo_surface_t* image, int x, int y) {
  cairo_surface_flush(image);
  const unsigned char* row =
      cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFFu;
}

// The smallest rectangle inside `area` holding every pixel that is not white: the ink of
// whatever is drawn on a white field. Empty when there is none.
SkinUI::SkinRect InkBounds(cairo_surface_t* image, const SkinUI::SkinRect& area) {
  SkinUI::SkinRect ink{area.right, area.bottom, area.left, area.top};
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (Pixel(image, x, y) == 0xFFFFFFu) continue;
      ink.left = std::min(ink.left, x);
      ink.top = std::min(ink.top, y);
      ink.right = std::max(ink.right, x + 1);
      ink.bottom = std::max(ink.bottom, y + 1);
    }
  }
  return ink;
}

std::string Describe(const SkinUI::SkinRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

class DialogRenderTest : public ::testing::Test {
 protected:
  void SetUp() override { SkinUI::SetResourcePath(kResources); }
  void TearDown() override {
    for (auto& window : windows_) window->Close();
    SkinUI::SetResourcePath({});
  }

  DialogWindow& Open(const char* file) {
    windows_.push_back(std::make_unique<DialogWindow>(file));
    SkinUI::Status created = windows_.back()->Create(backend_, nullptr, u"Songwarden");
    EXPECT_TRUE(created.ok()) << created.error().message;
    return *windows_.back();
  }

  static CSkinControl& Find(DialogWindow& window, std::u16string_view name) {
    CSkinControl* control = window.FindControl(name);
    EXPECT_NE(control, nullptr) << Utf8(WString(name));
    return *control;
  }

  // Every control the code uses that is shown lies inside the window, and every text shown by
  // a label, a button, an option or a combo (each of its items) fits the control's text area
  // whole, so none is cut or ellipsised.
  static void ExpectEverythingFits(DialogWindow& window, const DialogSkin& skin) {
    SkinUI::CSkinManager& manager = window.GetManager();
    manager.LayoutIfNeeded();
    const SkinUI::SkinSize size = manager.GetSize();
    for (const Named& named : skin.controls) {
      const CSkinControl& control = Find(window, named.name);
      if (!control.IsShown()) continue;
      const SkinUI::SkinRect pos = control.GetPos();
      EXPECT_TRUE(pos.left >= 0 && pos.top >= 0 && pos.left < pos.right && pos.top < pos.bottom &&
                  pos.right <= size.cx && pos.bottom <= size.cy)
          << Utf8(named.name) << " at " << Describe(pos);
    }
    manager.ForEachControl([&](CSkinControl& control) {
      auto* label = dynamic_cast<SkinUI::CSkinLabel*>(&control);
      if (!label || !control.IsShown() || dynamic_cast<SkinUI::CSkinEdit*>(label) ||
          dynamic_cast<SkinUI::CSkinText*>(label)) {
        return;
      }
      std::vector<WString> texts = {control.GetText()};
      if (auto* combo = dynamic_cast<SkinUI::CSkinCombo*>(label)) {
        for (size_t i = 0; i < combo->GetCount(); ++i) texts.push_back(combo->GetItemText(i));
      }
      const SkinUI::SkinRect& pos = control.GetPos();
      const SkinUI::SkinRect& padding = control.GetTextPadding();
      const int width = pos.Width() - padding.left - padding.right;
      const int height = pos.Height() - padding.top - padding.bottom;
      for (const WString& text : texts) {
        if (text.empty()) continue;
        const SkinUI::SkinSize needed = TextSize(manager, control, text);
        EXPECT_TRUE(needed.cx <= width && needed.cy <= height)
            << "\"" << Utf8(text) << "\" needs " << needed.cx << " x " << needed.cy << ", has "
            << width << " x " << height;
      }
    });
  }

  SkinUI::HeadlessBackend backend_;
  std::vector<std::unique_ptr<DialogWindow>> windows_;
};

const DialogSkin& SkinOf(std::string_view file) {
  return *std::find_if(kSkins.begin(), kSkins.end(),
                       [&](const DialogSkin& skin) { return skin.file == file; });
}

// Each look a window shows, set up as its code does it, renders with every glyph in the font
// and every image found, and fits. The pictures are kept in the build folder to look at.
TEST_F(DialogRenderTest, EveryLookRendersWithEveryGlyphAndImageAndFits) {
  DialogWindow& login = Open("login.xml");
  DialogWindow& setting = Open("setting.xml");
  DialogWindow& notice = Open("msg.xml");
  ASSERT_TRUE(login.IsLoaded() && setting.IsLoaded() && notice.IsLoaded());
  auto page = [&](int index, const char16_t* tab) {
    ASSERT_TRUE(setting.FindControl<SkinUI::CSkinTabLayout>(u"setoption")->SelectItem(index));
    setting.FindControl<SkinUI::CSkinOption>(tab)->Selected(true);
  };
  struct Look {
    const char* name;
    DialogWindow* window;
    std::function<void()> apply;
  };
  const std::vector<Look> looks = {
      {"login", &login, [] {}},
      // Typing clears an edit's hint; the title tells how the login goes.
      {"login-typed", &login,
       [&] {
         for (const char16_t* edit : {u"usernameedit", u"passwordedit"})
           ASSERT_TRUE(Find(login, edit).SetBkImage("").ok());
         Find(login, u"usernameedit").SetText(u"karaoke_night");
         Find(login, u"passwordedit").SetText(u"night-2026");
         Find(login, u"verifyedit").SetText(u"8K3D");
         login.FindControl<SkinUI::CSkinCheckBox>(u"remembercheck")->SetCheck(true);
         Find(login, u"title").SetText(u"正在登录...");
       }},
      {"login-done", &login, [&] { Find(login, u"title").SetText(u"登录成功"); }},
      {"setting-basic", &setting, [] {}},
      {"setting-download", &setting,
       [&] {
         page(1, u"downset");
         Find(setting, u"downpathedit").SetText(u"/home/karaoke/Songwarden/歌曲");
       }},
      // The task counts open over the page, each item on its own row.
      {"setting-download-open", &setting,
       [&] {
         ASSERT_TRUE(setting.FindControl<SkinUI::CSkinCombo>(u"synctaskcob")->ShowDropDown());
       }},
      {"setting-upgrade", &setting,
       [&] {
         setting.FindControl<SkinUI::CSkinCombo>(u"synctaskcob")->CloseDropDown();
         page(2, u"upgrageset");
         Find(setting, u"versionlbl").SetText(u"当前版本：1.0.0.1");
         setting.FindControl<SkinUI::CSkinCheckBox>(u"autoupgradecheck")->SetCheck(true);
       }},
      {"msg-calm", &notice,
       [&] { ASSERT_TRUE(Find(notice, u"bkground").SetBkImage("image\\msg_bg1.png").ok()); }},
      {"msg-warning", &notice,
       [&] { ASSERT_TRUE(Find(notice, u"bkground").SetBkImage("image\\msg_bg2.png").ok()); }},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    look.apply();
    SkinUI::Rendering rendering = SkinUI::HeadlessBackend::Render(*look.window);
    EXPECT_EQ(rendering.result.unknownGlyphs, 0);
    EXPECT_EQ(rendering.result.imageFailures, 0);
    ExpectEverythingFits(*look.window, SkinOf(look.window->GetSkinFile()));
    const auto png =
        std::filesystem::path(DIALOG_RENDER_DIR) / (std::string("dialog-") + look.name + ".png");
    EXPECT_TRUE(SkinUI::HeadlessBackend::RenderToPng(*look.window, png).ok());
  }
}

// The notice's background shows its kind in the band along the top of the content, above the
// page, whichever of the two the window sets.
TEST_F(DialogRenderTest, NoticeBackgroundShowsItsKindAroundThePage) {
  DialogWindow& notice = Open("msg.xml");
  ASSERT_TRUE(notice.IsLoaded());
  notice.GetManager().LayoutIfNeeded();
  const SkinUI::SkinRect frame = Find(notice, u"bkground").GetPos();
  const SkinUI::SkinRect page = Find(notice, u"webbrowser").GetPos();
  EXPECT_TRUE(page.left > frame.left && page.top > frame.top + 4 && page.right < frame.right &&
              page.bottom < frame.bottom)
      << "page " << Describe(page) << " in " << Describe(frame);
  const std::map<std::string, std::uint32_t> bands = {{"image\\msg_bg1.png", 0x12A37F},
                                                      {"image\\msg_bg2.png", 0xD08A1E}};
  for (const auto& [image, band] : bands) {
    SCOPED_TRACE(image);
    ASSERT_TRUE(Find(notice, u"bkground").SetBkImage(image).ok());
    SkinUI::Rendering rendering = SkinUI::HeadlessBackend::Render(notice);
    const int middle = (frame.left + frame.right) / 2;
    EXPECT_EQ(Pixel(rendering.surface.get(), middle, frame.top + 1), band);
    // Beside the page the light panel shows.
    EXPECT_EQ(Pixel(rendering.surface.get(), frame.left + 2, (page.top + page.bottom) / 2),
              0xF6F8FAu);
  }
}

// A hint is a picture of grey text that stands for the edit's own text: it lies where the edit
// draws text typed into it, in the same font, so the hint and the first typed characters line
// up. Clearing the picture leaves the empty edit; setting it back shows the hint again.
TEST_F(DialogRenderTest, EditHintsSitWhereTheEditDrawsItsOwnText) {
  DialogWindow& login = Open("login.xml");
  ASSERT_TRUE(login.IsLoaded());
  const std::map<std::u16string_view, WString> hints = {{u"usernameedit", u"请输入用户名"},
                                                        {u"passwordedit", u"请输入密码"}};
  for (const auto& [name, hint] : hints) {
    SCOPED_TRACE(Utf8(WString(name)));
    auto& edit = dynamic_cast<SkinUI::CSkinEdit&>(Find(login, name));
    login.GetManager().LayoutIfNeeded();
    // Inside the edit's border and its rounded corners.
    const SkinUI::SkinRect pos = edit.GetPos();
    const SkinUI::SkinRect inner{pos.left + 3, pos.top + 3, pos.right - 3, pos.bottom - 3};
    const std::string picture = edit.GetBkImage();
    ASSERT_FALSE(picture.empty());

    const SkinUI::SkinRect shown =
        InkBounds(SkinUI::HeadlessBackend::Render(login).surface.get(), inner);
    ASSERT_LT(shown.left, shown.right) << "no hint drawn";

    ASSERT_TRUE(edit.SetBkImage("").ok());
    EXPECT_GE(InkBounds(SkinUI::HeadlessBackend::Render(login).surface.get(), inner).left,
              inner.right)
        << "ink left without the hint";

    // The same words typed in the hint's grey.
    const bool password = edit.IsPasswordMode();
    edit.SetPasswordMode(false);
    edit.SetTextColor(0xFF999999u);
    edit.SetText(hint);
    const SkinUI::SkinRect typed =
        InkBounds(SkinUI::HeadlessBackend::Render(login).surface.get(), inner);
    EXPECT_LE(std::abs(shown.left - typed.left), 1) << Describe(shown) << " vs " << Describe(typed);
    EXPECT_LE(std::abs(shown.top - typed.top), 1) << Describe(shown) << " vs " << Describe(typed);
    EXPECT_LE(std::abs(shown.right - typed.right), 1)
        << Describe(shown) << " vs " << Describe(typed);
    EXPECT_LE(std::abs(shown.bottom - typed.bottom), 1)
        << Describe(shown) << " vs " << Describe(typed);

    edit.SetText(u"");
    edit.SetPasswordMode(password);
    ASSERT_TRUE(edit.SetBkImage(picture).ok());
    EXPECT_EQ(InkBounds(SkinUI::HeadlessBackend::Render(login).surface.get(), inner).left,
              shown.left);
  }
}

// Each window draws its own title bar: a press on a free part of it drags the window, a press
// on its close button or below the bar does not.
TEST_F(DialogRenderTest, TheTitleBarDragsTheWindowButNotItsButtons) {
  for (const DialogSkin& skin : kSkins) {
    SCOPED_TRACE(skin.file);
    DialogWindow& window = Open(skin.file);
    ASSERT_TRUE(window.IsLoaded());
    window.GetManager().LayoutIfNeeded();
    const SkinUI::SkinRect bar = Find(window, u"titlebar").GetPos();
    const SkinUI::SkinRect close = Find(window, u"closebtn").GetPos();
    const int barMiddle = (bar.top + bar.bottom) / 2;
    EXPECT_TRUE(window.IsInCaption(bar.left + 2, bar.top + 2));
    EXPECT_TRUE(window.IsInCaption((bar.left + bar.right) / 2, barMiddle));
    EXPECT_TRUE(window.IsInCaption(close.left - 2, bar.bottom - 1));
    EXPECT_FALSE(window.IsInCaption((close.left + close.right) / 2, barMiddle));
    EXPECT_FALSE(window.IsInCaption((bar.left + bar.right) / 2, bar.bottom + 1));
  }
}

}  // namespace
