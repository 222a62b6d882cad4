// The desktop pieces and window placement without a display: message boxes, menus, folder
// chooser, tray and opening files and folders through the recording desktop; modal runs, placement,
// the pre-translation hook and the browser host through the headless backend.
#include <gtest/gtest.h>

#include <thread>

#include "client/framework/dialogs.h"
#include "client/framework/skin_browser.h"
#include "tests/client/framework/skin_test_support.h"

namespace SkinUI {
namespace {

using skinui_test::RecordingWindow;
using skinui_test::SkinFolder;

// The desktop records every request and answers from its hook when one is set. An answer the box
// offers is returned as is. Otherwise, and when there is no hook, the default button index picks
// among the offered buttons, and an index past them picks the first one, so OkCancel with 5 gives
// Ok.
TEST(DialogTest, MessageBoxRecordsTheRequestAndGivesOnlyOfferedAnswers) {
  struct Case {
    MessageBoxButtons buttons;
    int defaultButton;
    std::optional<MessageBoxResult> scripted;
    MessageBoxResult expected;
  };
  const Case cases[] = {
      {MessageBoxButtons::Ok, 0, std::nullopt, MessageBoxResult::Ok},
      {MessageBoxButtons::YesNo, 1, std::nullopt, MessageBoxResult::No},  // Enter on No
      {MessageBoxButtons::YesNo, 0, std::nullopt, MessageBoxResult::Yes},
      {MessageBoxButtons::YesNo, 1, MessageBoxResult::Yes, MessageBoxResult::Yes},
      {MessageBoxButtons::OkCancel, 0, MessageBoxResult::Cancel, MessageBoxResult::Cancel},
      {MessageBoxButtons::OkCancel, 5, std::nullopt, MessageBoxResult::Ok},  // out of range
      // An answer the box does not offer falls back to its default button.
      {MessageBoxButtons::YesNo, 1, MessageBoxResult::Ok, MessageBoxResult::No},
      {MessageBoxButtons::Ok, 0, MessageBoxResult::Yes, MessageBoxResult::Ok},
  };
  for (const Case& c : cases) {
    // A new desktop for each case keeps the hooks and recorded requests of the cases apart, so the
    // list always holds exactly one box.
    HeadlessDesktop desktop;
    if (c.scripted) desktop.onMessageBox = [&](const MessageBoxRequest&) { return *c.scripted; };
    MessageBoxRequest request{nullptr, u"是否删除所选任务？", u"提示", c.buttons, c.defaultButton};
    EXPECT_EQ(desktop.MessageBox(request), c.expected)
        << static_cast<int>(c.buttons) << "/" << c.defaultButton;
    ASSERT_EQ(desktop.messageBoxes.size(), 1u);
    EXPECT_EQ(desktop.messageBoxes[0].text, u"是否删除所选任务？");
    EXPECT_EQ(desktop.messageBoxes[0].caption, u"提示");
    EXPECT_EQ(desktop.messageBoxes[0].buttons, c.buttons);
  }
  // The enum values of Yes and No are fixed at 6 and 7, so renumbering the enum breaks these
  // checks.
  EXPECT_EQ(static_cast<int>(MessageBoxResult::Yes), 6);
  EXPECT_EQ(static_cast<int>(MessageBoxResult::No), 7);
}

TEST(DialogTest, PopupMenuReturnsAnEnabledItemsCommandOrZero) {
  // The second item is built with its fourth field set, and the third is a separator with command
  // 0; only the first and last items' commands can be returned.
  const std::vector<MenuItem> items{
      {u"设置", 32776}, {u"登录", 32773, false, true}, {u"", 0, true}, {u"退出(&X)", 32774}};
  struct Case {
    std::optional<std::uint32_t> scripted;
    std::uint32_t expected;
  };
  // With no hook the menu gives 0. A scripted 32774 passes through, while 32773 from the second
  // item, the unknown 12345 and 0 itself all give 0. The request is still recorded every time,
  // with its point and all four items.
  for (const Case& c :
       {Case{std::nullopt, 0}, Case{32774, 32774}, Case{32773, 0}, Case{12345, 0}, Case{0, 0}}) {
    HeadlessDesktop desktop;
    if (c.scripted) desktop.onPopupMenu = [&](const PopupMenuRequest&) { return *c.scripted; };
    EXPECT_EQ(desktop.TrackPopupMenu(PopupMenuRequest{nullptr, items, {10, 20}, 0}), c.expected);
    ASSERT_EQ(desktop.popupMenus.size(), 1u);
    EXPECT_EQ(desktop.popupMenus[0].screenPoint, (SkinPoint{10, 20}));
    EXPECT_EQ(desktop.popupMenus[0].items.size(), 4u);
  }
}

TEST(DialogTest, MenuAccessKeysBecomeGtkMnemonics) {
  // A single & before a character becomes GTK's underscore mnemonic and && becomes a literal &. A
  // literal _ is doubled so GTK does not read it as a mnemonic, and a trailing & with nothing
  // after it is dropped.
  const std::pair<std::u16string, std::string> cases[] = {{u"退出(&X)", "退出(_X)"},
                                                          {u"a&&b", "a&b"},
                                                          {u"x_y", "x__y"},
                                                          {u"end&", "end"},
                                                          {u"设置", "设置"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(MenuTextToMnemonic(text), expected);
}

TEST(DialogTest, FolderChooserCancelsUnlessAnswered) {
  HeadlessDesktop desktop;
  // With no hook the chooser counts as cancelled and returns no folder, yet the request is still
  // recorded, which is why two requests are counted later.
  EXPECT_FALSE(desktop.BrowseForFolder(nullptr, u"选择路径").has_value());
  desktop.onBrowseForFolder = [](const HeadlessDesktop::FolderRequest& request) {
    // The hook answers only for the expected title, so a wrong title would give an empty string
    // instead of the folder.
    return std::optional<WString>(request.title == u"选择路径" ? u"/home/k/歌曲" : u"");
  };
  EXPECT_EQ(desktop.BrowseForFolder(nullptr, u"选择路径"), std::optional<WString>(u"/home/k/歌曲"));
  ASSERT_EQ(desktop.folderRequests.size(), 2u);
  EXPECT_EQ(desktop.folderRequests[1].title, u"选择路径");
}

TEST(DialogTest, OpeningFilesAndFoldersIsRecordedAndAnsweredByHooksOrAsDone) {
  const std::filesystem::path song = "/home/k/歌曲/月亮 代表.mp3";
  const std::filesystem::path folder = song.parent_path();
  HeadlessDesktop desktop;
  // With no hooks set, opening a file, the open-with chooser and opening a folder all report
  // success.
  EXPECT_EQ(desktop.OpenFile(song).status, OpenFileStatus::Opened);
  EXPECT_TRUE(desktop.ShowOpenWith(nullptr, song).ok());
  EXPECT_TRUE(desktop.OpenFolder(folder).ok());

  desktop.onOpenFile = [](const std::filesystem::path& file) {
    return OpenFileResult{OpenFileStatus::NoApplication, "no application for " + file.string()};
  };
  desktop.onShowOpenWith = [](const std::filesystem::path&) {
    return platform::Status(platform::Error{"cannot start the player", 0});
  };
  desktop.onOpenFolder = [](const std::filesystem::path&) {
    return platform::Status(platform::Error{"no application shows folders", 0});
  };
  // Once hooks are set, their results come back unchanged, including the problem text.
  const OpenFileResult refused = desktop.OpenFile(song);
  EXPECT_EQ(refused.status, OpenFileStatus::NoApplication);
  EXPECT_EQ(refused.problem, "no application for " + song.string());
  EXPECT_EQ(desktop.ShowOpenWith(nullptr, song).error().message, "cannot start the player");
  EXPECT_EQ(desktop.OpenFolder(folder).error().message, "no application shows folders");

  using Paths = std::vector<std::filesystem::path>;
  // Each call is recorded whether the default or a hook answered it, so every path appears twice.
  EXPECT_EQ(desktop.openedFiles, (Paths{song, song}));
  EXPECT_EQ(desktop.openWithFiles, (Paths{song, song}));
  EXPECT_EQ(desktop.openedFolders, (Paths{folder, folder}));
}

TEST(TrayTest, ClicksReachTheCallbackUntilTheIconIsRemoved) {
  HeadlessDesktop desktop;
  std::vector<TrayEvent> events;
  // The result holds a handle to the icon; SetTip and SetMenu through it update the entry the
  // desktop keeps in trayIcons.
  auto icon = desktop.AddTrayIcon(TrayIconSpec{"tunehaul", "tray.png", u""},
                                  [&](const TrayEvent& e) { events.push_back(e); });
  ASSERT_TRUE(icon.ok());
  (*icon)->SetTip(u"Songwarden");
  (*icon)->SetMenu({{u"设置", 32776}});
  EXPECT_EQ(desktop.trayIcons.at(0)->spec.tip, u"Songwarden");
  EXPECT_EQ(desktop.trayIcons.at(0)->menu.size(), 1u);

  // ClickTray returns true when a present icon's callback received the event; a command event also
  // carries the menu id.
  EXPECT_TRUE(desktop.ClickTray(TrayEventKind::LeftButtonDown));
  EXPECT_TRUE(desktop.ClickTray(TrayEventKind::Command, 32776));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, TrayEventKind::LeftButtonDown);
  EXPECT_EQ(events[1].kind, TrayEventKind::Command);
  EXPECT_EQ(events[1].command, 32776u);

  // Resetting the handle marks the desktop's entry as no longer present but keeps it in the list,
  // so later clicks return false and reach no callback.
  icon->reset();
  EXPECT_FALSE(desktop.trayIcons.at(0)->present);
  EXPECT_FALSE(desktop.ClickTray(TrayEventKind::LeftButtonDown));
  EXPECT_EQ(events.size(), 2u);
}

// The dialog is 300 by 200, the size the centring arithmetic below depends on.
constexpr char kDialogSkin[] = R"(<Window size="300,200">
  <VerticalLayout>
    <Edit name="nameedit" height="30"/>
    <Button name="okbtn" text="OK" height="30"/>
    <Button name="closebtn" text="X" height="30"/>
  </VerticalLayout>
</Window>)";

// The main window is 800 by 600, and its buttons are named minbtn, maxbtn, restorebtn and
// closebtn, which the default system-command handling reacts to.
constexpr char kMainSkin[] = R"(<Window size="800,600">
  <VerticalLayout><Button name="openbtn" text="open" height="40"/>
    <HorizontalLayout height="30"><Button name="minbtn"/><Button name="maxbtn"/>
      <Button name="restorebtn"/><Button name="closebtn"/></HorizontalLayout>
  </VerticalLayout>
</Window>)";

class PlacementTest : public ::testing::Test {
 protected:
  // The skin files must exist before Create loads the main window's layout from the folder; the
  // main window has no owner.
  void SetUp() override {
    folder_.Write("main.xml", kMainSkin);
    folder_.Write("dialog.xml", kDialogSkin);
    ASSERT_TRUE(main_.Create(backend_, nullptr, u"Tunehaul").ok());
  }
  SkinFolder folder_;
  HeadlessBackend backend_;
  // Declared after the folder and backend, so C++ constructs it after them and destroys it before
  // them.
  RecordingWindow main_{"main.xml"};
};

TEST_F(PlacementTest, ModalRunEndsWithTheCloseResultAndBlocksTheOwner) {
  RecordingWindow dialog("dialog.xml");
  dialog.onClick = [&](SkinNotify& n) {
    if (n.sender->GetName() == u"okbtn") dialog.Close(7);
  };
  ASSERT_TRUE(dialog.Create(backend_, &main_, u"Login").ok());
  EXPECT_FALSE(dialog.IsVisible());  // created hidden

  // A message posted from another thread is handled inside the modal loop, on this thread.
  std::thread poster([&] { dialog.PostMessage(kMsgUser + 5); });
  // The join makes the message wait in the dialog's queue before the run starts, so the modal loop
  // handles it on the test's thread.
  poster.join();
  int steps = 0;
  bool ownerClickable = true;
  // The driver is called for each step of the modal loop with the running window, and returning
  // false ends the run without a result, as the next test shows. Here the owner's click is refused
  // during the run, and the click on okbtn closes the dialog with 7, which ends the loop after one
  // step.
  backend_.SetModalDriver([&](CSkinWindow& window) {
    EXPECT_EQ(&window, &dialog);
    EXPECT_TRUE(dialog.IsVisible());
    ownerClickable = backend_.Click(main_, u"openbtn");
    ++steps;
    return backend_.Click(dialog, u"okbtn");
  });
  EXPECT_EQ(dialog.ShowModal(), 7);
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(ownerClickable);
  EXPECT_TRUE(main_.clicks.empty());
  EXPECT_EQ(dialog.messages, (std::vector<std::uint32_t>{kMsgUser + 5}));
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_TRUE(backend_.Click(main_, u"openbtn"));  // the owner takes input again
  EXPECT_EQ(dialog.ShowModal(), -1);               // closed windows do not run
}

TEST_F(PlacementTest, ModalRunGivesUpWhenNobodyClosesTheWindow) {
  RecordingWindow dialog("dialog.xml");
  ASSERT_TRUE(dialog.Create(backend_, &main_, u"Setting").ok());
  int steps = 0;
  // The driver returns true, true and then false, so the run ends on its third step with -1, the
  // dialog still open and the owner taking input again.
  backend_.SetModalDriver([&](CSkinWindow&) { return ++steps < 3; });
  EXPECT_EQ(dialog.ShowModal(), -1);
  EXPECT_EQ(steps, 3);
  EXPECT_TRUE(dialog.IsOpen());
  EXPECT_TRUE(backend_.Click(main_, u"openbtn"));
  // A close message posted before the run ends it at once, without the driver.
  backend_.SetModalDriver(nullptr);
  ASSERT_TRUE(dialog.PostMessage(kMsgClose));
  // The posted close gives a result of 0 and calls the close handler exactly once.
  EXPECT_EQ(dialog.ShowModal(), 0);
  EXPECT_EQ(dialog.closeCalls, 1);
}

TEST_F(PlacementTest, CentringOnTheOwnerOrTheWorkArea) {
  backend_.SetWorkArea(SkinRect{0, 0, 1280, 1000});
  RecordingWindow dialog("dialog.xml");
  ASSERT_TRUE(dialog.Create(backend_, &main_, u"Login").ok());
  // The owner is hidden: centred on the work area.
  dialog.CenterWindow();
  // Work area 1280 by 1000 and dialog 300 by 200: left is (1280-300)/2 = 490 and top is
  // (1000-200)/2 = 400.
  EXPECT_EQ(dialog.GetPlacement().rect, (SkinRect{490, 400, 790, 600}));
  main_.MoveWindow(100, 50);
  main_.ShowWindow(ShowCommand::Show);
  dialog.CenterWindow();
  // Owner at 100,50 and 800 by 600: left is 100+(800-300)/2 = 350 and top is 50+(600-200)/2 = 250.
  EXPECT_EQ(dialog.GetPlacement().rect, (SkinRect{350, 250, 650, 450}));
  // An owner near the edge: the dialog stays on the work area.
  main_.MoveWindow(-700, 900);
  dialog.CenterWindow();
  // Centring on the owner at -700,900 gives left -450 and top 1100. The left edge is pushed to 0
  // and the bottom pulled back to 1000, so top becomes 800.
  EXPECT_EQ(dialog.GetPlacement().rect, (SkinRect{0, 800, 300, 1000}));
  // A window larger than the work area keeps its top-left corner on it.
  backend_.SetWorkArea(SkinRect{0, 0, 200, 100});
  // Hiding the owner makes the 200 by 100 work area the reference again; the 300 by 200 dialog
  // cannot fit, so its top-left stays at 0,0.
  main_.ShowWindow(ShowCommand::Hide);
  dialog.CenterWindow();
  EXPECT_EQ(dialog.GetPlacement().rect.left, 0);
  EXPECT_EQ(dialog.GetPlacement().rect.top, 0);
  // With the window at the origin, client point 5,6 maps to the same screen point, so there is no
  // frame offset between client and window corners.
  EXPECT_EQ(dialog.ClientToScreen(5, 6), (SkinPoint{5, 6}));
}

TEST_F(PlacementTest, ShowCommandsKeepTheZoomStateAcrossMinimise) {
  backend_.SetWorkArea(SkinRect{0, 0, 1280, 1000});
  main_.ShowWindow(ShowCommand::Maximize);
  WindowPlacement place = main_.GetPlacement();
  EXPECT_TRUE(place.visible && place.zoomed && !place.iconic);
  // Maximising fills the work area exactly.
  EXPECT_EQ(place.rect, (SkinRect{0, 0, 1280, 1000}));
  main_.ShowWindow(ShowCommand::Minimize);
  EXPECT_TRUE(main_.GetPlacement().iconic);
  // Restoring a minimised window brings back the zoomed state it had, and only a second restore
  // returns it to the skin's 800 by 600.
  main_.ShowWindow(ShowCommand::Restore);  // back to maximised
  place = main_.GetPlacement();
  EXPECT_TRUE(place.zoomed && !place.iconic);
  main_.ShowWindow(ShowCommand::Restore);  // back to its own size
  place = main_.GetPlacement();
  EXPECT_FALSE(place.zoomed);
  EXPECT_EQ(place.rect.Width(), 800);
  EXPECT_EQ(place.rect.Height(), 600);
  main_.ShowWindow(ShowCommand::Hide);
  EXPECT_FALSE(main_.IsVisible());
  main_.SetTopmost(true);
  main_.Activate();
  EXPECT_TRUE(main_.GetPlacement().topmost);
  EXPECT_EQ(backend_.GetActiveWindow(), &main_);
  // Closing clears the backend's active window and leaves the window invisible.
  main_.Close();
  EXPECT_EQ(backend_.GetActiveWindow(), nullptr);
  EXPECT_FALSE(main_.GetPlacement().visible);
}

TEST_F(PlacementTest, WindowButtonsSendSystemCommandsByDefault) {
  backend_.SetWorkArea(SkinRect{0, 0, 1280, 1000});
  main_.ShowWindow(ShowCommand::Show);
  // A button named maxbtn, minbtn or restorebtn with no handler of its own sends a system command
  // that changes the placement. The ShowWindow call between the clicks adds no message, so exactly
  // three are recorded.
  ASSERT_TRUE(backend_.Click(main_, u"maxbtn"));
  EXPECT_TRUE(main_.GetPlacement().zoomed);
  EXPECT_EQ(main_.GetPlacement().rect.Width(), 1280);
  ASSERT_TRUE(backend_.Click(main_, u"minbtn"));
  EXPECT_TRUE(main_.GetPlacement().iconic);
  main_.ShowWindow(ShowCommand::Restore);
  ASSERT_TRUE(backend_.Click(main_, u"restorebtn"));
  EXPECT_FALSE(main_.GetPlacement().zoomed);
  EXPECT_EQ(main_.GetPlacement().rect.Width(), 800);
  EXPECT_EQ(main_.messages,
            (std::vector<std::uint32_t>{kMsgSysCommand, kMsgSysCommand, kMsgSysCommand}));
  // A close system command closes the window and calls its close handler once.
  main_.SendMessage(kMsgSysCommand, kScClose);
  EXPECT_FALSE(main_.IsOpen());
  EXPECT_EQ(main_.closeCalls, 1);
}

TEST_F(PlacementTest, PreTranslationHookSeesInputAndPostedMessagesFirst) {
  RecordingWindow dialog("dialog.xml");
  ASSERT_TRUE(dialog.Create(backend_, nullptr, u"Login").ok());
  std::vector<std::uint32_t> seen;
  // The hook is global and sees each input event and posted message before the window handles it;
  // returning true consumes the message. It captures seen by reference, so it is cleared again
  // before the test ends.
  SetPreTranslateHook([&](CSkinWindow&, std::uint32_t msg, std::intptr_t wParam, std::intptr_t) {
    seen.push_back(msg);
    // Consumes the letter 'b' and the user message 9; the rest goes on.
    return (msg == kMsgChar && wParam == 'b') || msg == kMsgUser + 9;
  });
  // After the click the edit receives the typed text, one kMsgChar per character, as the seen list
  // shows.
  ASSERT_TRUE(backend_.Click(dialog, u"nameedit"));
  backend_.TypeText(dialog, u"abc");
  dialog.PostMessage(kMsgUser + 9);
  dialog.PostMessage(kMsgUser + 10);
  // Posted messages are handled only when pumped, after the typed input, which is why they come
  // last in seen.
  dialog.PumpMessages();
  SetPreTranslateHook(nullptr);
  // The hook consumed 'b' out of "abc", and only kMsgUser + 10 of the two user messages reached
  // the window.
  EXPECT_EQ(dialog.FindControl(u"nameedit")->GetText(), u"ac");
  EXPECT_EQ(dialog.messages, (std::vector<std::uint32_t>{kMsgUser + 10}));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{kMsgLButtonDown, kMsgLButtonUp, kMsgChar, kMsgChar,
                                              kMsgChar, kMsgUser + 9, kMsgUser + 10}));
}

// Acts as the window and also as its browser's event handler, turning each navigation result into
// a string of kind and URL, plus the code for errors.
class NoticeLikeWindow : public RecordingWindow, public CBrowserEventHandler {
 public:
  NoticeLikeWindow() : RecordingWindow("msg.xml") {}
  std::vector<std::string> browserEvents;
  void NavigateError(const WString& url, int code) override {
    browserEvents.push_back("error:" + platform::WideToUtf8(url) + ":" + std::to_string(code));
  }
  void NavigateComplete(const WString& url) override {
    browserEvents.push_back("complete:" + platform::WideToUtf8(url));
  }
};

TEST(BrowserHostTest, NavigationOutcomesReachTheHandlerAndTheWindow) {
  SkinFolder folder;
  folder.Write("msg.xml", R"(<Window size="320,220">
    <VerticalLayout><WebBrowser name="webbrowser"/></VerticalLayout></Window>)");
  HeadlessBackend backend;
  NoticeLikeWindow window;
  ASSERT_TRUE(window.Create(backend, nullptr, u"Msg").ok());
  auto* browser = window.FindControl<CSkinBrowser>(u"webbrowser");
  ASSERT_NE(browser, nullptr);
  // Without a backend's engine there is no browser to create.
  Status none = browser->CreateBrowser();
  ASSERT_FALSE(none.ok());
  EXPECT_FALSE(browser->HasBrowser());

  // Creating the host supplies the engine, so the same CreateBrowser call now succeeds.
  HeadlessBrowserHost host;
  ASSERT_TRUE(browser->CreateBrowser().ok());
  browser->SetEventHandler(&window);
  // Complete returns false when there is no navigation to finish.
  EXPECT_FALSE(host.Complete(*browser));  // nothing navigated yet
  ASSERT_TRUE(browser->Navigate(u"http://127.0.0.1/notice/1.html").ok());
  ASSERT_TRUE(browser->Navigate(u"http://127.0.0.1/notice/2.html").ok());
  EXPECT_EQ(host.Navigations(), (std::vector<WString>{u"http://127.0.0.1/notice/1.html",
                                                      u"http://127.0.0.1/notice/2.html"}));
  // Fail and Complete act on the latest navigation, 2.html. Each one reaches both the handler and
  // the window's notification list, where it is named after the control; the window's own init
  // notification comes first.
  ASSERT_TRUE(host.Fail(*browser, 404));
  ASSERT_TRUE(host.Complete(*browser));
  EXPECT_EQ(window.browserEvents,
            (std::vector<std::string>{"error:http://127.0.0.1/notice/2.html:404",
                                      "complete:http://127.0.0.1/notice/2.html"}));
  EXPECT_EQ(window.notifications,
            (std::vector<std::string>{"windowinit:", "navigateerror:webbrowser",
                                      "navigatecomplete:webbrowser"}));
}

}  // namespace
}  // namespace SkinUI
