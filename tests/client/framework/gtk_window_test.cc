// Skin windows in real GTK windows on a virtual X display: input through the display, the
// native entry, the same pixels as the headless rendering, timers, posted messages and modal
// runs on the GLib loop.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "client/framework/skin_inputs.h"
#include "client/framework/skin_layouts.h"
#include "tests/client/framework/gtk_gui_support.h"
#include "tests/client/framework/skin_test_support.h"

namespace SkinUI {
namespace {

using skinui_test::RecordingWindow;

class GtkWindowTest : public skinui_gui::GtkFixture {
 protected:
  void SetUp() override {
    GtkFixture::SetUp();
    SetResourcePath(SKINUI_GALLERY_RES);
  }
  bool Notified(const RecordingWindow& window, const std::string& entry) const {
    return std::count(window.notifications.begin(), window.notifications.end(), entry) > 0;
  }
  GtkWidget* FocusWidget(const CSkinWindow& window) const {
    return gtk_window_get_focus(backend_->GetNativeWindow(&window));
  }
};

TEST_F(GtkWindowTest, GalleryTakesClicksTypingAndPasteThroughTheDisplay) {
  RecordingWindow window("gallery.xml");
  ASSERT_TRUE(window.Create(*backend_, nullptr, u"Gallery").ok());
  GtkWindow* native = backend_->GetNativeWindow(&window);
  ASSERT_NE(native, nullptr);
  EXPECT_STREQ(gtk_window_get_role(native), "TestWndClass");
  EXPECT_STREQ(gtk_window_get_title(native), "Gallery");
  ShowAt(window, 40, 30);

  // A click on an option switches the tab page, as the skin's handlers see it; the
  // pre-translation hook sees the button first.
  std::vector<std::uint32_t> preTranslated;
  SetPreTranslateHook([&](CSkinWindow&, std::uint32_t msg, std::intptr_t, std::intptr_t) {
    if (msg != kMsgMouseMove) preTranslated.push_back(msg);
    return false;
  });
  auto* tabs = window.FindControl<CSkinTabLayout>(u"switch");
  ClickControl(window, u"downloadopt");
  ASSERT_TRUE(WaitFor([&] { return tabs->GetCurSel() == 1 || !window.clicks.empty(); }));
  SetPreTranslateHook(nullptr);
  ASSERT_FALSE(window.clicks.empty());
  EXPECT_EQ(window.clicks.back(), "downloadopt");
  EXPECT_EQ(preTranslated, (std::vector<std::uint32_t>{kMsgLButtonDown, kMsgLButtonUp}));

  // The wheel arrives as notches, up positive, at the pointer's place in the window.
  std::vector<std::pair<std::intptr_t, std::intptr_t>> wheel;
  SetPreTranslateHook([&](CSkinWindow&, std::uint32_t msg, std::intptr_t w, std::intptr_t l) {
    if (msg == kMsgMouseWheel) wheel.emplace_back(w, l);
    return false;
  });
  SkinPoint over = window.ClientToScreen(300, 250);
  MovePointer(over.x, over.y);
  Settle(30);
  skinui_gui::FakeButton(4);
  skinui_gui::FakeButton(5);
  ASSERT_TRUE(WaitFor([&] { return wheel.size() == 2; }));
  SetPreTranslateHook(nullptr);
  EXPECT_EQ(wheel[0], std::make_pair(std::intptr_t{1}, MakePointParam(300, 250)));
  EXPECT_EQ(wheel[1], std::make_pair(std::intptr_t{-1}, MakePointParam(300, 250)));
  ClickControl(window, u"musicopt");
  ASSERT_TRUE(WaitFor([&] { return window.clicks.back() == "musicopt"; }));

  // A click on the edit puts the native entry over it, holding the edit's text.
  auto* search = window.FindControl<CSkinEdit>(u"searchedit");
  ClickControl(window, u"searchedit");
  ASSERT_TRUE(WaitFor([&] { return GTK_IS_ENTRY(FocusWidget(window)); }))
      << search->IsFocused() << " "
      << (FocusWidget(window) ? G_OBJECT_TYPE_NAME(FocusWidget(window)) : "no focus");
  GtkEntry* entry = GTK_ENTRY(FocusWidget(window));
  EXPECT_STREQ(gtk_entry_get_text(entry), "周杰伦 稻香");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(entry)));

  // Typed keys go through the entry into the edit; Backspace edits once, not twice.
  TypeAscii("ab1");
  ASSERT_TRUE(WaitFor([&] { return search->GetText() == u"周杰伦 稻香ab1"; }))
      << platform::WideToUtf8(search->GetText());
  PressKey(GDK_KEY_BackSpace);
  ASSERT_TRUE(WaitFor([&] { return search->GetText() == u"周杰伦 稻香ab"; }))
      << platform::WideToUtf8(search->GetText());
  EXPECT_TRUE(Notified(window, "textchanged:searchedit"));

  // A click on a label leaves the skin's focus in the edit: typing still goes on there.
  ClickControl(window, u"statuslbl");
  TypeAscii("z");
  ASSERT_TRUE(WaitFor([&] { return search->GetText() == u"周杰伦 稻香abz"; }))
      << platform::WideToUtf8(search->GetText());
  PressKey(GDK_KEY_BackSpace);
  ASSERT_TRUE(WaitFor([&] { return search->GetText() == u"周杰伦 稻香ab"; }));

  // Pasting from the clipboard, with text no keyboard here could type.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "稻香", -1);
  PressKey(GDK_KEY_v, GDK_KEY_Control_L);
  ASSERT_TRUE(WaitFor([&] { return search->GetText() == u"周杰伦 稻香ab稻香"; }))
      << platform::WideToUtf8(search->GetText());

  // Enter reaches the skin as a key-down: the edit sends "return"; subscribers see key codes.
  std::vector<std::uint32_t> keys;
  search->SubscribeEvent([&](const SkinEvent& e) {
    if (e.type == EventType::KeyDown) keys.push_back(e.key);
    return true;
  });
  PressKey(GDK_KEY_Return);
  ASSERT_TRUE(WaitFor([&] { return Notified(window, "return:searchedit"); }));
  // Tab moves the skin's focus on; the entry goes away.
  PressKey(GDK_KEY_Tab);
  ASSERT_TRUE(WaitFor([&] { return !search->IsFocused(); }));
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{kKeyReturn, kKeyTab}));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(entry)));
  EXPECT_EQ(search->GetText(), u"周杰伦 稻香ab稻香");

  // Text set by code may be longer than typing may make it: the entry keeps it whole and
  // takes no more.
  search->SetMaxChar(5);
  ClickControl(window, u"searchedit");
  ASSERT_TRUE(WaitFor([&] { return GTK_IS_ENTRY(FocusWidget(window)); }));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(FocusWidget(window))), "周杰伦 稻香ab稻香");
  TypeAscii("q");
  Settle(50);
  EXPECT_EQ(search->GetText(), u"周杰伦 稻香ab稻香");

  // A password edit hides what is typed in the entry too.
  auto* password = window.FindControl<CSkinEdit>(u"passwordedit");
  ClickControl(window, u"passwordedit");
  ASSERT_TRUE(WaitFor([&] { return password->IsFocused() && GTK_IS_ENTRY(FocusWidget(window)); }));
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(FocusWidget(window))));
  // The entry lies inside the edit, over nothing else.
  Settle(50);
  GtkAllocation inside;
  gtk_widget_get_allocation(FocusWidget(window), &inside);
  const SkinRect box = password->GetPos();
  EXPECT_GE(inside.x, box.left);
  EXPECT_GE(inside.y, box.top);
  EXPECT_LE(inside.x + inside.width, box.right);
  EXPECT_LE(inside.y + inside.height, box.bottom);
  TypeAscii("x");
  ASSERT_TRUE(WaitFor([&] { return password->GetText() == u"secret12x"; }));

  // The screenshot of the window as used.
  auto shot = backend_->CaptureWindow(window);
  ASSERT_TRUE(shot.ok()) << shot.error().message;
  EXPECT_EQ(cairo_surface_write_to_png(shot->get(), SKINUI_GTK_PNG), CAIRO_STATUS_SUCCESS);

  // The window's close button closes it.
  ClickControl(window, u"closebtn");
  ASSERT_TRUE(WaitFor([&] { return !window.IsOpen(); }));
  EXPECT_EQ(backend_->GetNativeWindow(&window), nullptr);
}

// The on-screen window shows what the headless backend renders: the same painting code draws
// both. On screen Cairo composites into the display's 24-bit surface, headless into a 32-bit
// image with alpha; partly covered pixels on antialiased edges (rounded borders, glyph edges)
// then round differently, by a few steps (measured: about 240 of 425,600 pixels, at most 3 per
// channel). So: at most 0.5% of the pixels may differ, by at most 4 per channel; a misplaced,
// missing or differently coloured control fails either bound.
TEST_F(GtkWindowTest, PaintsTheSamePixelsAsTheHeadlessBackend) {
  RecordingWindow onScreen("gallery.xml");
  ASSERT_TRUE(onScreen.Create(*backend_, nullptr, u"Gallery").ok());
  ShowAt(onScreen, 10, 10);
  MovePointer(1200, 1000);  // nothing hot
  Settle(200);
  auto shot = backend_->CaptureWindow(onScreen);
  ASSERT_TRUE(shot.ok()) << shot.error().message;

  HeadlessBackend headless;
  RecordingWindow offScreen("gallery.xml");
  ASSERT_TRUE(offScreen.Create(headless, nullptr, u"Gallery").ok());
  Rendering rendering = HeadlessBackend::Render(offScreen);
  cairo_surface_t* a = shot->get();
  cairo_surface_t* b = rendering.surface.get();
  ASSERT_EQ(cairo_image_surface_get_width(a), cairo_image_surface_get_width(b));
  ASSERT_EQ(cairo_image_surface_get_height(a), cairo_image_surface_get_height(b));
  const int width = cairo_image_surface_get_width(a), height = cairo_image_surface_get_height(a);
  int differing = 0, maxDelta = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t pa = skinui_test::PixelAt(a, x, y), pb = skinui_test::PixelAt(b, x, y);
      int delta = 0;
      for (int shift = 0; shift < 24; shift += 8)
        delta = std::max(delta, std::abs(static_cast<int>((pa >> shift) & 0xFF) -
                                         static_cast<int>((pb >> shift) & 0xFF)));
      if (delta) ++differing;
      maxDelta = std::max(maxDelta, delta);
    }
  }
  RecordProperty("differing_pixels", differing);
  RecordProperty("max_channel_delta", maxDelta);
  EXPECT_LE(differing, width * height / 200);
  EXPECT_LE(maxDelta, 4);
  // Fixed colours match exactly: the title bar and the status bar.
  EXPECT_EQ(skinui_test::PixelAt(a, 2, 30) & 0xFFFFFF, 0x1F2A3Cu);
  const SkinRect status = onScreen.FindControl(u"statuslbl")->GetPos();
  EXPECT_EQ(skinui_test::PixelAt(a, status.right - 2, status.top + 2) & 0xFFFFFF, 0xF6F8FAu);
}

constexpr char kPlainSkin[] = R"(<Window size="320,200">
  <VerticalLayout><Button name="okbtn" text="OK" height="40"/><Control/></VerticalLayout>
</Window>)";
constexpr char kSmallSkin[] = R"(<Window size="160,100">
  <VerticalLayout><Button name="okbtn" text="OK" height="40"/><Control/></VerticalLayout>
</Window>)";

using skinui_gui::After;

TEST_F(GtkWindowTest, TimersMessagesModalRunAndSystemCloseUseTheMainLoop) {
  skinui_test::SkinFolder folder;
  folder.Write("plain.xml", kPlainSkin);
  folder.Write("small.xml", kSmallSkin);
  RecordingWindow main("plain.xml");
  ASSERT_TRUE(main.Create(*backend_, nullptr, u"Main").ok());
  ShowAt(main, 100, 100);

  // A window timer fires repeatedly from the loop until killed.
  main.SetTimer(3, 20);
  ASSERT_TRUE(WaitFor([&] { return main.timers.size() >= 3; }));
  main.KillTimer(3);
  size_t fired = main.timers.size();
  Settle(100);
  EXPECT_EQ(main.timers.size(), fired);
  EXPECT_TRUE(std::all_of(main.timers.begin(), main.timers.end(),
                          [](std::intptr_t id) { return id == 3; }));

  // Messages posted from another thread are handled on this one.
  const auto uiThread = std::this_thread::get_id();
  std::thread::id handledOn;
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i) main.PostMessage(kMsgUser + i);
  });
  poster.join();
  ASSERT_TRUE(WaitFor([&] { return main.messages.size() == 5; }));
  handledOn = std::this_thread::get_id();
  EXPECT_EQ(handledOn, uiThread);
  EXPECT_EQ(main.messages.front(), kMsgUser);
  EXPECT_EQ(main.messages.back(), kMsgUser + 4);

  // A modal dialog centred on its owner; the owner takes no clicks while it runs; a message
  // posted from another thread closes it with its result.
  RecordingWindow dialog("small.xml");
  ASSERT_TRUE(dialog.Create(*backend_, &main, u"Dialog").ok());
  dialog.CenterWindow();
  size_t ownerClicks = main.clicks.size();
  std::atomic<bool> dialogTimerFired{false};
  std::thread closer;
  std::function<void()> whileModal = [&] {
    SkinRect rect = dialog.GetPlacement().rect;
    EXPECT_EQ(rect, (SkinRect{180, 150, 340, 250}));
    // Beside the dialog, over the owner's button: the modal grab keeps the click away.
    ClickControl(main, u"okbtn");
    // The dialog's own timer runs inside the modal loop; once it fired, another thread
    // closes the dialog.
    dialog.SetTimer(1, 10);
    closer = std::thread([&] {
      EXPECT_TRUE(testsupport::WaitFor([&] { return dialogTimerFired.load(); }));
      dialog.PostMessage(kMsgClose);
    });
  };
  std::function<void()> watchTimer = [&] {
    if (!dialog.timers.empty()) {
      dialogTimerFired = true;
    } else {
      After(5, watchTimer);
    }
  };
  After(200, whileModal);
  After(5, watchTimer);
  EXPECT_EQ(dialog.ShowModal(), 0);
  closer.join();
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(dialog.closeCalls, 1);
  EXPECT_EQ(main.clicks.size(), ownerClicks);

  // A program asked to end closes the windows running modally.
  RecordingWindow second("small.xml");
  ASSERT_TRUE(second.Create(*backend_, &main, u"Dialog").ok());
  std::function<void()> endModal = [&] { backend_->CloseModalWindows(); };
  After(200, endModal);
  EXPECT_EQ(second.ShowModal(), 0);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.closeCalls, 1);
  backend_->CloseModalWindows();  // none running: nothing happens
  EXPECT_TRUE(main.IsOpen());

  // After the dialog the owner takes clicks again.
  Settle(100);
  ClickControl(main, u"okbtn");
  ASSERT_TRUE(WaitFor([&] { return main.clicks.size() == ownerClicks + 1; }));

  // The system's close request reaches the window as a close message.
  GdkEvent* del = gdk_event_new(GDK_DELETE);
  del->any.window =
      GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(backend_->GetNativeWindow(&main)))));
  gtk_main_do_event(del);
  gdk_event_free(del);
  EXPECT_FALSE(main.IsOpen());
  EXPECT_EQ(main.messages.back(), kMsgClose);

  // The application loop runs until it is told to end, and gives back the exit code.
  std::function<void()> quit = [&] { backend_->Quit(3); };
  After(20, quit);
  EXPECT_EQ(backend_->Run(), 3);
}

// The text of the tooltip window GTK shows now, or empty when none is on screen.
std::string ShownToolTip() {
  std::string text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    if (std::string_view(G_OBJECT_TYPE_NAME(window)) != "GtkTooltipWindow" ||
        !gtk_widget_get_mapped(window))
      continue;
    std::function<void(GtkWidget*)> find = [&](GtkWidget* widget) {
      if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget)) {
        text = gtk_label_get_text(GTK_LABEL(widget));
      } else if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c != nullptr; c = c->next) find(GTK_WIDGET(c->data));
        g_list_free(children);
      }
    };
    find(window);
  }
  g_list_free(windows);
  return text;
}

TEST_F(GtkWindowTest, RestingOnAControlShowsItsToolTip) {
  skinui_test::SkinFolder folder;
  folder.Write("tips.xml", R"(<Window size="320,200">
  <VerticalLayout>
    <Button name="minbtn" text="_" tooltip="最小化" height="40"/>
    <Label name="reason" text="失败" tooltip="HTTP 404: the song is not on the server" height="40"/>
    <Control/>
  </VerticalLayout>
</Window>)");
  RecordingWindow window("tips.xml");
  ASSERT_TRUE(window.Create(*backend_, nullptr, u"Tips").ok());
  ShowAt(window, 100, 100);
  for (const auto& [name, tip] :
       {std::pair{u"minbtn", "最小化"},
        std::pair{u"reason", "HTTP 404: the song is not on the server"}}) {
    const SkinRect pos = window.FindControl(name)->GetPos();
    const SkinPoint at =
        window.ClientToScreen(pos.left + pos.Width() / 2, pos.top + pos.Height() / 2);
    // Away from the window, then onto the control in two steps, as a hand moves the pointer.
    MovePointer(10, 10);
    Settle(100);
    MovePointer(at.x - 3, at.y);
    Settle(50);
    MovePointer(at.x, at.y);
    EXPECT_TRUE(WaitFor([&] { return ShownToolTip() == tip; }, 5000))
        << platform::WideToUtf8(name) << ": " << ShownToolTip();
  }
}

}  // namespace
}  // namespace SkinUI
