/*
 * Checks skin windows on the headless backend, with no display. Each test writes a skin as XML
 * into a SkinFolder and creates a RecordingWindow from that file name. HeadlessBackend or the
 * window's CSkinManager then drives clicks, keys, typed text, virtual time and posted messages.
 * The window records notifications as "type:name" strings, plus clicks, timer ids, messages and
 * call counts, and the tests compare these with the expected sequences. Tests that need a custom
 * control add it to a page of the loaded skin at run time.
 */
#include <gtest/gtest.h>

#include <thread>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_layouts.h"
#include "skin_test_support.h"

namespace SkinUI {
namespace {

using skinui_test::RecordingWindow;

// The first 40 pixels of height are caption, and the window may not shrink below 200x150. The two
// options form the "nav" group, with musicopt selected. The TabLayout shows page0 at start, so
// every control on page1 is hidden until the tab switches.
constexpr const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300" caption="0,0,0,40" mininfo="200,150">
  <VerticalLayout name="root" bkcolor="#FFFFFFFF">
    <HorizontalLayout height="40">
      <Option name="musicopt" text="歌曲搜索" group="nav" selected="true" width="100"/>
      <Option name="downloadopt" text="下载管理" group="nav" width="100"/>
      <CheckBox name="checkall" text="全选" width="80"/>
      <Button name="closebtn" text="X" width="40"/>
      <Button name="offbtn" text="off" width="40" enabled="false"/>
    </HorizontalLayout>
    <TabLayout name="switch">
      <VerticalLayout name="page0">
        <Edit name="usernameedit" height="30"/>
        <Edit name="passwordedit" height="30"/>
        <Combo name="langcob" height="30"><Item text="语言"/><Item text="国语"/><Item text="粤语"/></Combo>
        <Slider name="volume" height="20" min="0" max="100" value="0" thumbsize="10,10"/>
        <Control/>
      </VerticalLayout>
      <VerticalLayout name="page1">
        <Button name="batchdelete" text="删除" height="30"/>
      </VerticalLayout>
    </TabLayout>
  </VerticalLayout>
</Window>)";

// The skin file is written in the constructor body, after every member is built, so it exists
// before any test calls Create.
class HeadlessWindowTest : public ::testing::Test {
 protected:
  // The window is only given a file name here; loading happens in Create.
  HeadlessWindowTest() : window_("main.xml") { folder_.Write("main.xml", kSkin); }

  // The ASSERT inside a void helper ends only this helper on failure, not the calling test. The
  // message carries the load error.
  void Create() {
    Status created = window_.Create(backend_, nullptr, u"Songwarden");
    ASSERT_TRUE(created.ok()) << created.error().message;
  }

  skinui_test::SkinFolder folder_;
  HeadlessBackend backend_;
  RecordingWindow window_;
};

// onInit runs during Create. Seeing no notifications at that moment shows that InitWindow comes
// before the single "windowinit" notification.
TEST_F(HeadlessWindowTest, CreateCallsInitWindowThenWindowInit) {
  window_.onInit = [this] { EXPECT_TRUE(window_.notifications.empty()); };
  Create();
  EXPECT_EQ(window_.initCalls, 1);
  ASSERT_EQ(window_.notifications.size(), 1u);
  EXPECT_EQ(window_.notifications[0], "windowinit:root");
  EXPECT_TRUE(backend_.IsOpen(window_));
  EXPECT_EQ(window_.FindControl(u"root")->GetPos(), (SkinRect{0, 0, 400, 300}));
  EXPECT_NE(window_.FindControl<CSkinTabLayout>(u"switch"), nullptr);
  // The typed FindControl gives null when the named control is of another kind, even though the
  // name exists.
  EXPECT_EQ(window_.FindControl<CSkinTabLayout>(u"musicopt"), nullptr);  // wrong kind
}

// The top bar's controls span 100+100+80+40+40 = 360 pixels. So x=380, y=20 lies in the free part
// of the 40-pixel caption band, x=50 lies over a control, and y=60 lies below the band.
TEST_F(HeadlessWindowTest, CaptionAndMinimumSize) {
  Create();
  EXPECT_TRUE(window_.IsInCaption(380, 20));   // the free end of the top bar
  EXPECT_FALSE(window_.IsInCaption(50, 20));   // over "musicopt"
  EXPECT_FALSE(window_.IsInCaption(380, 60));  // below the band
  // The width 100 is raised to the minimum width 200, and the height 500 is kept, since it is
  // above the minimum of 150.
  window_.Resize(SkinSize{100, 500});
  EXPECT_EQ(window_.GetManager().GetSize(), (SkinSize{200, 500}));
  EXPECT_EQ(window_.FindControl(u"root")->GetPos(), (SkinRect{0, 0, 200, 500}));
}

// A skin naming an image that does not exist fails to load. The error message names the missing
// file, InitWindow never runs, and the window stays closed, so posting to it fails.
TEST_F(HeadlessWindowTest, BadSkinLeavesTheWindowClosed) {
  RecordingWindow broken("broken.xml");
  folder_.Write("broken.xml", "<Window><Button bkimage='image/gone.png'/></Window>");
  Status created = broken.Create(backend_, nullptr, u"x");
  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.error().message.find("image/gone.png"), std::string::npos);
  EXPECT_FALSE(broken.IsOpen());
  EXPECT_EQ(broken.initCalls, 0);
  EXPECT_FALSE(broken.PostMessage(kMsgUser));

  // "none.xml" is never written. Every call below on a window that never opened must do nothing:
  // no control, no click, no timer work, and a render with no unknown glyphs.
  RecordingWindow missing("none.xml");
  EXPECT_FALSE(missing.Create(backend_, nullptr, u"x").ok());
  EXPECT_EQ(missing.FindControl(u"root"), nullptr);
  EXPECT_FALSE(backend_.Click(missing, u"root"));
  backend_.AdvanceTime(missing, 10);
  EXPECT_EQ(HeadlessBackend::Render(missing).result.unknownGlyphs, 0);
}

// With roundcorner=10, the corner pixels are fully transparent: the top byte of an ARGB pixel is
// its alpha. The centre and the left edge at mid-height are opaque and carry the background
// colour.
TEST_F(HeadlessWindowTest, RoundedWindowShowsNothingOutsideItsCorners) {
  folder_.Write("round.xml",
                "<Window size='60,40' roundcorner='10' bkcolor='#FF1F2A3C'><Control/></Window>");
  RecordingWindow round("round.xml");
  ASSERT_TRUE(round.Create(backend_, nullptr, u"round").ok());
  Rendering rendering = HeadlessBackend::Render(round);
  EXPECT_EQ(skinui_test::PixelAt(rendering.surface.get(), 0, 0) >> 24, 0u);
  EXPECT_EQ(skinui_test::PixelAt(rendering.surface.get(), 59, 39) >> 24, 0u);
  EXPECT_EQ(skinui_test::PixelAt(rendering.surface.get(), 30, 20), 0xFF1F2A3Cu);
  EXPECT_EQ(skinui_test::PixelAt(rendering.surface.get(), 0, 20), 0xFF1F2A3Cu);
}

// seen takes the check state at the moment the click notification arrives. Getting false and then
// true shows that each click is reported before the box toggles.
TEST_F(HeadlessWindowTest, CheckBoxClickArrivesBeforeItToggles) {
  Create();
  auto* check = window_.FindControl<CSkinCheckBox>(u"checkall");
  std::vector<bool> seen;
  window_.onClick = [&](SkinNotify& n) {
    if (n.sender == check) seen.push_back(check->GetCheck());
  };
  window_.notifications.clear();
  ASSERT_TRUE(backend_.Click(window_, u"checkall"));
  ASSERT_TRUE(backend_.Click(window_, u"checkall"));
  // Two clicks toggle the box back to unchecked. The box reports setfocus only on the first click,
  // because it keeps the focus afterwards.
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_FALSE(check->GetCheck());
  EXPECT_EQ(
      window_.notifications,
      (std::vector<std::string>{"setfocus:checkall", "click:checkall", "selectchanged:checkall",
                                "click:checkall", "selectchanged:checkall"}));
  // From the keyboard: Space on the focused box clicks it.
  window_.notifications.clear();
  // The box still holds the focus, so Space clicks it. It reports unchecked at the click and ends
  // up checked.
  backend_.PressKey(window_, kKeySpace);
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(check->GetCheck());
  EXPECT_EQ(window_.notifications,
            (std::vector<std::string>{"click:checkall", "selectchanged:checkall"}));
  // SetCheck with false as its second argument changes the state without notifying. Anything this
  // reset emitted is cleared on the next line, before the checked step.
  check->SetCheck(false, false);
  // Set from code without notifying, as a "tick all" does.
  window_.notifications.clear();
  check->SetCheck(true, false);
  EXPECT_TRUE(window_.notifications.empty());
}

// The click handler switches the tab page, so a click on downloadopt hides page0 and shows page1.
TEST_F(HeadlessWindowTest, OptionGroupsAndTabSwitching) {
  Create();
  auto* music = window_.FindControl<CSkinOption>(u"musicopt");
  auto* download = window_.FindControl<CSkinOption>(u"downloadopt");
  auto* tabs = window_.FindControl<CSkinTabLayout>(u"switch");
  window_.onClick = [&](SkinNotify& n) {
    if (n.sender == music) tabs->SelectItem(0);
    if (n.sender == download) tabs->SelectItem(1);
  };
  EXPECT_TRUE(music->IsSelected());
  // Click returns false for a control that cannot be reached because its page is hidden.
  EXPECT_FALSE(backend_.Click(window_, u"batchdelete"));  // on the hidden page
  EXPECT_FALSE(window_.FindControl(u"batchdelete")->IsShown());
  // A hidden control cannot take the focus.
  window_.FindControl(u"batchdelete")->SetFocus();
  EXPECT_EQ(window_.GetManager().GetFocus(), nullptr);
  // The focus leaves a page when it is hidden.
  window_.FindControl(u"usernameedit")->SetFocus();
  window_.notifications.clear();
  ASSERT_TRUE(backend_.Click(window_, u"downloadopt"));
  EXPECT_TRUE(download->IsSelected());
  EXPECT_FALSE(music->IsSelected());
  EXPECT_EQ(tabs->GetCurSel(), 1);
  // The order is: focus leaves the edit, the option takes the focus, the click arrives, and the
  // selection changes, first for the option that loses it and then for the one that gains it.
  EXPECT_EQ(window_.notifications,
            (std::vector<std::string>{"killfocus:usernameedit", "setfocus:downloadopt",
                                      "click:downloadopt", "selectchanged:musicopt",
                                      "selectchanged:downloadopt"}));
  EXPECT_EQ(window_.GetManager().GetFocus(), download);
  ASSERT_TRUE(backend_.Click(window_, u"batchdelete"));
  // usernameedit sits on page0, which is now hidden, so it cannot be clicked.
  EXPECT_FALSE(backend_.Click(window_, u"usernameedit"));
  // Clicking the selected option of a group keeps it selected.
  ASSERT_TRUE(backend_.Click(window_, u"downloadopt"));
  EXPECT_TRUE(download->IsSelected());
  EXPECT_EQ(window_.clicks,
            (std::vector<std::string>{"downloadopt", "batchdelete", "downloadopt"}));
  // Selecting one option from code deselects the other member of its group.
  music->Selected(true);
  EXPECT_FALSE(download->IsSelected());

  // Switching pages from code takes the focus away from the page that is hidden.
  ASSERT_TRUE(tabs->SelectItem(0));
  window_.FindControl(u"usernameedit")->SetFocus();
  window_.notifications.clear();
  // SelectItem(1) hides page0 and leaves the focus with no control. Only the edit's killfocus is
  // reported.
  ASSERT_TRUE(tabs->SelectItem(1));
  EXPECT_EQ(window_.GetManager().GetFocus(), nullptr);
  EXPECT_EQ(window_.notifications, (std::vector<std::string>{"killfocus:usernameedit"}));
}

// Click returns true when the pointer reaches the control, even if the control is disabled. A
// disabled button still produces no click notification.
TEST_F(HeadlessWindowTest, DisabledControlsGetNoClick) {
  Create();
  EXPECT_TRUE(backend_.Click(window_, u"offbtn"));  // the pointer reaches it...
  EXPECT_TRUE(window_.clicks.empty());              // ...but a disabled button does not click
  auto* batch = window_.FindControl<CSkinButton>(u"closebtn");
  // A hidden button cannot be reached, so Click returns false.
  batch->SetVisible(false);
  EXPECT_FALSE(backend_.Click(window_, u"closebtn"));
}

TEST_F(HeadlessWindowTest, PressedThenReleasedElsewhereIsNoClick) {
  Create();
  const SkinRect pos = window_.FindControl(u"checkall")->GetPos();
  // The button goes down inside the box and up 50 pixels below it. The box shows Pushed while
  // held, but with no release over it there is no click and no toggle.
  window_.GetManager().ButtonDown(pos.left + 2, pos.top + 2);
  EXPECT_EQ(window_.FindControl(u"checkall")->GetState(), ControlState::Pushed);
  window_.GetManager().ButtonUp(pos.left + 2, pos.bottom + 50);
  EXPECT_TRUE(window_.clicks.empty());
  EXPECT_FALSE(window_.FindControl<CSkinCheckBox>(u"checkall")->GetCheck());
}

// Pressing Backspace after the emoji removes both of its UTF-16 units. Left then puts the caret
// before "x", so "y" goes in there, giving "张三yx".
TEST_F(HeadlessWindowTest, TypingFocusAndPassword) {
  Create();
  auto* user = window_.FindControl<CSkinEdit>(u"usernameedit");
  auto* password = window_.FindControl<CSkinEdit>(u"passwordedit");
  password->SetPasswordMode(true);
  window_.notifications.clear();
  ASSERT_TRUE(backend_.Click(window_, u"usernameedit"));
  EXPECT_TRUE(user->IsFocused());
  backend_.TypeText(window_, u"张三x😀");
  backend_.PressKey(window_, kKeyBack);  // removes the whole emoji (two UTF-16 units)
  backend_.PressKey(window_, kKeyLeft);
  backend_.TypeText(window_, u"y");
  EXPECT_EQ(user->GetText(), u"张三yx");
  backend_.PressKey(window_, kKeyTab);
  EXPECT_TRUE(password->IsFocused());
  backend_.TypeText(window_, u"pw1");
  EXPECT_EQ(password->GetText(), u"pw1");
  backend_.PressKey(window_, kKeyReturn);
  EXPECT_EQ(window_.notifications.front(), "setfocus:usernameedit");
  EXPECT_NE(std::find(window_.notifications.begin(), window_.notifications.end(),
                      "killfocus:usernameedit"),
            window_.notifications.end());
  EXPECT_EQ(window_.notifications.back(), "return:passwordedit");

  // The text is already four units long, so a limit of 4 rejects the typed "zz". Read-only mode
  // then blocks Backspace as well.
  user->SetMaxChar(4);
  user->SetFocus();
  backend_.TypeText(window_, u"zz");
  EXPECT_EQ(user->GetText(), u"张三yx");  // full
  user->SetReadOnly(true);
  backend_.PressKey(window_, kKeyBack);
  EXPECT_EQ(user->GetText(), u"张三yx");
}

TEST_F(HeadlessWindowTest, SubscribersSeeEventsFirstAndMayStopThem) {
  Create();
  auto* user = window_.FindControl<CSkinEdit>(u"usernameedit");
  auto* combo = window_.FindControl<CSkinCombo>(u"langcob");
  // A window-defined Tab ring: the subscriber moves the focus itself and passes the key on;
  // the framework then leaves the focus where the subscriber put it.
  user->SubscribeEvent([&](const SkinEvent& e) {
    if (e.type == EventType::KeyDown && e.key == kKeyTab) combo->SetFocus();
    return true;
  });
  std::vector<std::string> seen;
  // The notify subscriber returns false for killfocus. The window therefore never sees
  // "killfocus:usernameedit", while it still sees the combo's setfocus.
  user->SubscribeNotify([&](SkinNotify& n) {
    seen.push_back(n.type);
    return n.type != kNotifyKillFocus;  // killfocus stays with the subscriber
  });
  user->SetFocus();
  backend_.PressKey(window_, kKeyTab);
  EXPECT_TRUE(combo->IsFocused());
  EXPECT_EQ(seen, (std::vector<std::string>{"setfocus", "killfocus"}));
  EXPECT_EQ(std::count(window_.notifications.begin(), window_.notifications.end(),
                       "killfocus:usernameedit"),
            0);
  EXPECT_EQ(window_.notifications.back(), "setfocus:langcob");

  // The combo holds three items at indices 0 to 2. After three Down presses it shows the third, so
  // SelectItem(3) is out of range and fails.
  backend_.PressKey(window_, kKeyDown);
  backend_.PressKey(window_, kKeyDown);
  backend_.PressKey(window_, kKeyDown);
  EXPECT_EQ(combo->GetText(), u"粤语");
  EXPECT_EQ(window_.notifications.back(), "itemselect:langcob");
  EXPECT_FALSE(combo->SelectItem(3));
  ASSERT_TRUE(combo->SelectItem(0));
  EXPECT_EQ(combo->GetText(), u"语言");
}

// A control that receives its children's notifications, as a list receives its rows'.
class Receiver : public CSkinVerticalLayout {
 public:
  // Types of the notifications passed up from children, in arrival order.
  std::vector<std::string> got;
  // Instead of passing a child's notifications on, the receiver collects them. On a selection
  // change it raises its own itemclick, which the window sees under the receiver's name.
  void HandleChildNotify(SkinNotify& notify) override {
    got.push_back(notify.type);
    if (notify.type == kNotifySelectChanged) SendNotify(kNotifyItemClick);
  }
};

TEST_F(HeadlessWindowTest, NotifyReceiverRedirectsAndRaisesItemClick) {
  Create();
  auto* page = window_.FindControl<CSkinContainer>(u"page0");
  // The receiver is inserted first on page0 and given a fixed 30-pixel height, so it lies at the
  // top of the page, where the click lands.
  auto* receiver = static_cast<Receiver*>(page->AddAt(std::make_unique<Receiver>(), 0));
  receiver->SetName(u"searchlist");
  receiver->SetFixedHeight(30);
  auto box = std::make_unique<CSkinCheckBox>();
  box->SetName(u"row0check");
  // With a notify receiver set, the box's setfocus, click and selectchanged all go to the
  // receiver. The window sees only the receiver's itemclick.
  box->SetNotifyReceiver(receiver);
  receiver->Add(std::move(box));
  window_.notifications.clear();
  ASSERT_TRUE(backend_.Click(window_, u"row0check"));
  EXPECT_EQ(receiver->got, (std::vector<std::string>{"setfocus", "click", "selectchanged"}));
  EXPECT_EQ(window_.notifications, (std::vector<std::string>{"itemclick:searchlist"}));
}

// A row's button whose click removes the row itself (as a delete button does): the button stays
// alive until the click is handled, and nothing refers to it afterwards.
TEST_F(HeadlessWindowTest, ControlRemovedByItsOwnClickIsSafe) {
  Create();
  auto* page = window_.FindControl<CSkinContainer>(u"page0");
  auto row = std::make_unique<CSkinHorizontalLayout>();
  row->SetFixedHeight(30);
  auto* button = static_cast<CSkinOption*>(row->Add(std::make_unique<CSkinOption>()));
  button->SetName(u"deletebtn");
  CSkinControl* rowPtr = page->AddAt(std::move(row), 0);
  // The button also gets a timer, so the check on NextTimerDue below shows that removing the row
  // drops its timers too.
  window_.GetManager().SetTimer(button, 1, 100);
  int removals = 0;
  button->SubscribeNotify([&](SkinNotify& n) {
    // Remove returns true when the row was removed, so removals counts the removals that took
    // place.
    if (n.type == kNotifyClick && page->Remove(rowPtr)) ++removals;
    return true;
  });
  ASSERT_TRUE(backend_.Click(window_, u"deletebtn"));
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(window_.FindControl(u"deletebtn"), nullptr);
  EXPECT_EQ(window_.GetManager().GetFocus(), nullptr);
  // The edit moved up into the row's place, under the pointer.
  EXPECT_EQ(window_.GetManager().GetHot(), window_.FindControl(u"usernameedit"));
  EXPECT_FALSE(window_.GetManager().NextTimerDue().has_value());
  // The removed option's own selection change reached nobody.
  EXPECT_EQ(std::count(window_.notifications.begin(), window_.notifications.end(),
                       "selectchanged:deletebtn"),
            0);
}

TEST_F(HeadlessWindowTest, SliderDragAndKeys) {
  Create();
  auto* slider = window_.FindControl<CSkinSlider>(u"volume");
  const SkinRect pos = slider->GetPos();
  window_.notifications.clear();
  CSkinManager& manager = window_.GetManager();
  // With a 10-pixel thumb, the track usable for values is Width-10. The press at left+5 puts the
  // thumb centre at value 0. Moving half that usable width to the right gives 50 on the 0 to 100
  // range.
  manager.ButtonDown(pos.left + 5, pos.top + 5);
  EXPECT_EQ(slider->GetValue(), 0);
  manager.MouseMove(pos.left + 5 + (pos.Width() - 10) / 2, pos.top + 5);
  EXPECT_EQ(slider->GetValue(), 50);
  manager.MouseMove(pos.right + 100, pos.top + 5);  // dragging beyond the end clamps
  manager.ButtonUp(pos.right + 100, pos.top + 5);
  EXPECT_EQ(slider->GetValue(), 100);
  // The drag reports valuechanged only once, although the value passed through 50 on its way to
  // 100.
  EXPECT_EQ(window_.notifications,
            (std::vector<std::string>{"setfocus:volume", "valuechanged:volume"}));
  // The slider keeps the focus after the drag, so Left lowers the value by one step, from 100 to
  // 99.
  backend_.PressKey(window_, kKeyLeft);
  EXPECT_EQ(slider->GetValue(), 99);
}

TEST_F(HeadlessWindowTest, TimersFireInOrderAndStop) {
  Create();
  window_.SetTimer(1, 1000);
  window_.SetTimer(2, 300);
  backend_.AdvanceTime(window_, 299);
  EXPECT_TRUE(window_.timers.empty());
  backend_.AdvanceTime(window_, 1001);  // now 1300: 2 at 300, 600, 900; 1 at 1000; 2 at 1200
  EXPECT_EQ(window_.timers, (std::vector<std::intptr_t>{2, 2, 2, 1, 2}));
  window_.KillTimer(2);
  window_.timers.clear();
  // With timer 2 killed, time moves from 1300 to 2300, so timer 1 fires once, at 2000.
  backend_.AdvanceTime(window_, 1000);
  EXPECT_EQ(window_.timers, (std::vector<std::intptr_t>{1}));

  // A real-time loop that was busy for five periods sees one tick, then the period again.
  CSkinManager& manager = window_.GetManager();
  window_.timers.clear();
  // With Coalesce, running 5000 past the present fires timer 1 once instead of five times. The
  // timer is then due one full period after the manager's current time.
  manager.RunTimers(manager.Now() + 5000, CSkinManager::TimerCatchUp::Coalesce);
  EXPECT_EQ(window_.timers, (std::vector<std::intptr_t>{1}));
  ASSERT_TRUE(manager.NextTimerDue().has_value());
  EXPECT_EQ(*manager.NextTimerDue(), manager.Now() + 1000);
  window_.timers.clear();

  // A control's timer reaches its subscribers; destroying the control drops the timer.
  auto* page = window_.FindControl<CSkinContainer>(u"page0");
  CSkinControl* ticking = page->Add(std::make_unique<CSkinLabel>());
  int ticks = 0;
  ticking->SubscribeEvent([&](const SkinEvent& e) {
    ticks += e.type == EventType::Timer && e.key == 7;
    return true;
  });
  // This timer belongs to the label, not the window. Over 25 units it fires at 10 and at 20, and
  // each tick reaches the label's event subscriber with key 7.
  window_.GetManager().SetTimer(ticking, 7, 10);
  backend_.AdvanceTime(window_, 25);
  EXPECT_EQ(ticks, 2);
  page->Remove(ticking);
  backend_.AdvanceTime(window_, 100);
  EXPECT_EQ(ticks, 2);
}

TEST_F(HeadlessWindowTest, MessagesPostedFromAnotherThreadReachTheUiLoop) {
  Create();
  // Registering a name twice gives the same id, and a different name gives a different id. Every
  // such id is at least kMsgRegisteredFirst.
  const std::uint32_t searchMsg = RegisterSkinMessage("searchMsg");
  EXPECT_GE(searchMsg, kMsgRegisteredFirst);
  EXPECT_EQ(RegisterSkinMessage("searchMsg"), searchMsg);
  EXPECT_NE(RegisterSkinMessage("TrayTaskbarNotifyMsg"), searchMsg);

  // The worker posts 100 registered messages and one user message, 101 in all.
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(window_.PostMessage(searchMsg, i));
    EXPECT_TRUE(window_.PostMessage(kMsgUser + 101));
  });
  size_t pumped = 0;
  // The loop stops once all 101 are pumped, or when 5 seconds pass with no message, so a lost
  // message cannot hang the test.
  while (pumped < 101 && window_.WaitForMessage(std::chrono::seconds(5))) {
    pumped += window_.PumpMessages();
  }
  worker.join();
  EXPECT_EQ(pumped, 101u);
  ASSERT_EQ(window_.messages.size(), 101u);
  EXPECT_EQ(window_.messages.front(), searchMsg);
  EXPECT_EQ(window_.messages.back(), kMsgUser + 101);
  // Once the queue is empty, PumpMessages handles nothing and returns 0.
  EXPECT_EQ(window_.PumpMessages(), 0u);
}

TEST_F(HeadlessWindowTest, CloseButtonClosesOnce) {
  Create();
  ASSERT_TRUE(backend_.Click(window_, u"closebtn"));
  EXPECT_FALSE(window_.IsOpen());
  EXPECT_FALSE(backend_.IsOpen(window_));
  EXPECT_EQ(window_.closeCalls, 1);
  // After closing, posting to the window fails, and a second Close does not call the close handler
  // again.
  EXPECT_FALSE(window_.PostMessage(kMsgClose));
  window_.Close();
  EXPECT_EQ(window_.closeCalls, 1);
}

TEST_F(HeadlessWindowTest, PostedCloseMessageClosesTheWindow) {
  Create();
  // PostMessage only queues the close. The window stays open until PumpMessages handles the
  // message.
  ASSERT_TRUE(window_.PostMessage(kMsgClose));
  EXPECT_TRUE(window_.IsOpen());
  window_.PumpMessages();
  EXPECT_FALSE(window_.IsOpen());
  EXPECT_EQ(window_.closeCalls, 1);
}

// The tooltip under the pointer: the innermost shown control that has one, labels included;
// a hidden page's tooltip never shows, and a place without one gives none.
TEST(SkinToolTips, TheInnermostShownControlWithATipAnswers) {
  skinui_test::SkinFolder folder;
  folder.Write("tips.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,200">
  <VerticalLayout name="root" tooltip="the window">
    <HorizontalLayout name="row" height="40" tooltip="the row">
      <Label name="reason" text="failed" width="100" tooltip="HTTP 404"/>
      <Button name="plain" text="go" width="100"/>
    </HorizontalLayout>
    <TabLayout name="pages" height="100">
      <Label name="shown" tooltip="page one"/>
      <Label name="hidden" tooltip="page two"/>
    </TabLayout>
    <Control name="bare"/>
  </VerticalLayout>
</Window>)");
  HeadlessBackend backend;
  skinui_test::RecordingWindow window("tips.xml");
  ASSERT_TRUE(window.Create(backend, nullptr, u"tips").ok());
  // The window is rendered once before any tooltip lookups.
  HeadlessBackend::Render(window);
  const auto tipAt = [&](int x, int y) {
    const CSkinControl* control = window.GetManager().ToolTipAt(x, y);
    return control ? platform::WideToUtf8(control->GetToolTip()) : std::string("<none>");
  };
  EXPECT_EQ(tipAt(50, 20), "HTTP 404");   // a label that takes no pointer input
  // The layout puts reason at x 0 to 100 and plain at x 100 to 200 in the 40-pixel row. Below the
  // row, the pages take y 40 to 140 and bare takes y 140 to 200.
  EXPECT_EQ(tipAt(150, 20), "the row");   // a control without a tip: its container's
  EXPECT_EQ(tipAt(150, 90), "page one");  // the shown page, not the hidden one on top
  // bare has no tip, so the answer comes from the root. Once the root's tip is cleared, that point
  // has none. A point outside the window never has one.
  EXPECT_EQ(tipAt(150, 170), "the window");
  window.GetManager().GetRoot()->SetToolTip({});
  EXPECT_EQ(tipAt(150, 170), "<none>");
  EXPECT_EQ(tipAt(500, 500), "<none>");
}

}  // namespace
}  // namespace SkinUI
