// The login, settings and notice windows on the headless backend with the product's skin, driven
// with clicks, keys and Tab: the login window against the reference song library (typed, wrong,
// odd and automatic logins, the grey hints, the check-box coupling, what closing keeps), the
// settings window's options with the settings file and the autostart entry they write, and the
// notice window's pages through a recording browser.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <memory>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_browser.h"
#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_layouts.h"
#include "client/ui/client_dialogs.h"
#include "client/ui/dialog_texts.h"
#include "client/ui/login_frame.h"
#include "client/ui/msg_frame.h"
#include "client/ui/setting_frame.h"
#include "platform/file_io.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"
#include "tests/tools/songlib-server/server_process.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::WString;
using SkinUI::CSkinCheckBox;
using SkinUI::CSkinEdit;
using SkinUI::HeadlessBackend;
using testsupport::WaitFor;
using tunehaul::CAppSettings;

// The settings and the reference song library every window works with.
class DialogTest : public ::testing::Test {
 protected:
  // Every skin window in these tests loads its layout and images from the product's skin
  // directory, so this runs before any Create.
  void SetUp() override { SkinUI::SetResourcePath(TUNEHAUL_SKIN_RES_DIR); }

  // Starts the song library (with `args`) and the account service over it.
  void StartLibrary(const std::vector<std::string>& args = {}) {
    // The arguments go to the library process, so a test can inject faults such as a delayed
    // reply. If the process did not start, the assertion ends this helper before an account
    // service is built over it.
    server_ = std::make_unique<songlibtest::ServerProcess>(args);
    ASSERT_TRUE(server_->ok());
    tunehaul::AccountServiceConfig config;
    config.webServer = platform::Utf8ToWide(server_->webBase());
    config.downloadServer = platform::Utf8ToWide(server_->downloadBase());
    config.passInterval = 20ms;
    account_ = std::make_unique<tunehaul::AccountService>(config);
  }

  // Builds a fresh host for each caller, so a second CAppSettings made with it (the rereads below)
  // reads the file the first one wrote. With saveOnDestroy off, the file is written only by Save
  // or by the windows under test.
  tunehaul::AppSettingsHost Host() const {
    tunehaul::AppSettingsHost host;
    host.programPath = box_.root() / "opt/Tunehaul";
    host.downloadDrive = [] { return WString(u"/srv/songs/"); };
    host.versionText = [] { return WString(u"1.0.0.7"); };
    host.saveOnDestroy = false;
    return host;
  }
  // Created on first use, so a test can set values through Settings() before a window reads them.
  // Every window in a test shares this one object.
  CAppSettings& Settings() {
    if (!settings_) settings_ = std::make_unique<CAppSettings>(Host());
    return *settings_;
  }
  // Locations under the sandbox's config home where the settings file and the autostart entry are
  // expected.
  fs::path SettingsFile() const { return box_.configHome() / "Tunehaul/v1/dat/Appsetting.cfg"; }
  fs::path AutostartEntry() const { return box_.configHome() / "autostart/tunehaul.desktop"; }

  template <class Window>
  void Open(Window& window, const char16_t* title) {
    // Created with no parent, then shown and rendered once so the controls are laid out before the
    // first click. A failed Create stops the helper and prints the error message.
    const platform::Status created = window.Create(backend_, nullptr, title);
    ASSERT_TRUE(created) << created.error().message;
    window.ShowWindow(SkinUI::ShowCommand::Show);
    HeadlessBackend::Render(window);
  }
  static WString Text(const SkinUI::CSkinWindow& window, const char16_t* name) {
    const SkinUI::CSkinControl* control = window.FindControl(name);
    return control ? control->GetText() : u"<none>";
  }
  static bool Checked(const SkinUI::CSkinWindow& window, const char16_t* name) {
    const auto* option = window.FindControl<SkinUI::CSkinOption>(name);
    // A missing control counts as unchecked.
    return option && option->IsSelected();
  }
  void Click(SkinUI::CSkinWindow& window, const char16_t* name) {
    // Renders before clicking so the backend sees the window as it is now. A click that finds no
    // control fails and names the control.
    HeadlessBackend::Render(window);
    ASSERT_TRUE(backend_.Click(window, name)) << platform::WideToUtf8(name);
  }
  std::vector<std::string> Boxes() const {
    // Each box becomes "caption: text", in the order the boxes were shown, so one comparison
    // checks both parts and their order.
    std::vector<std::string> texts;
    for (const auto& box : desktop_.messageBoxes)
      texts.push_back(platform::WideToUtf8(box.caption + u": " + box.text));
    return texts;
  }

  testsupport::Sandbox box_;
  HeadlessBackend backend_;
  SkinUI::HeadlessDesktop desktop_;
  std::unique_ptr<songlibtest::ServerProcess> server_;
  std::unique_ptr<tunehaul::AccountService> account_;
  std::unique_ptr<CAppSettings> settings_;
};

// ---------------------------------------------------------------------------------------------
// Login window.

class LoginWindowTest : public DialogTest {
 protected:
  std::unique_ptr<tunehaul::CLoginFrame> MakeLogin() {
    // Built on the fixture's account service, settings and desktop, so StartLibrary must have run
    // first. A null message owner leaves the boxes without an owner window.
    return std::make_unique<tunehaul::CLoginFrame>(tunehaul::LoginFrameParts{
        .account = *account_,
        .settings = Settings(),
        .desktop = desktop_,
        .messageOwner = nullptr,
        .webServer = platform::Utf8ToWide(server_->webBase()),
    });
  }
  // Types into an edit as a user does: a click, then the characters.
  void Type(tunehaul::CLoginFrame& login, const char16_t* edit, platform::WStringView text) {
    // The click gives the edit focus, so the typed characters go to it and are added to any text
    // already there.
    Click(login, edit);
    backend_.TypeText(login, text);
  }
  // Lets the window's once-a-second poll run until the login ended; false when it did not.
  bool PollUntilEnded(tunehaul::CLoginFrame& login) {
    // First waits up to 10 s of real time for the service to leave LoginPending. Then it advances
    // the window's clock by one second, so the window's timer reads the new state and reacts by
    // closing or showing a box.
    if (!WaitFor([&] { return account_->State() != tunehaul::LoginPending; }, 10s)) return false;
    backend_.AdvanceTime(login, 1000);
    return true;
  }
};

TEST_F(LoginWindowTest, ATypedLoginClosesTheWindowAndAWrongOneSaysSoAndLetsTheUserTryAgain) {
  StartLibrary();
  auto login = MakeLogin();
  Open(*login, tunehaul::ui::kLoginWindowTitle);

  // Nothing typed: each missing field is asked for, and no login starts.
  Click(*login, u"loginbtn");
  Type(*login, u"usernameedit", u"gold");
  Click(*login, u"loginbtn");
  // Two boxes in this order: the first click, with both fields empty, asked only for the name; the
  // second, with a name, asked for the password.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"提示: 请输入用户名。", "提示: 请输入密码。"}));
  EXPECT_EQ(account_->State(), tunehaul::LoggedOut);

  Type(*login, u"passwordedit", u"wrong");
  Click(*login, u"loginbtn");
  // The button is disabled while the login is pending, so a second click cannot start another
  // login.
  EXPECT_FALSE(login->FindControl(u"loginbtn")->IsEnabled());
  ASSERT_TRUE(PollUntilEnded(*login));
  // A failed login keeps the window open and restores its title and button. It adds a third box,
  // after the two prompts, whose text starts with the failure message and includes a reason.
  EXPECT_TRUE(login->IsOpen());
  EXPECT_EQ(Text(*login, u"title"), u"登录");
  EXPECT_TRUE(login->FindControl(u"loginbtn")->IsEnabled());
  ASSERT_EQ(desktop_.messageBoxes.size(), 3u);
  EXPECT_EQ(desktop_.messageBoxes.back().caption, u"错误");
  EXPECT_EQ(desktop_.messageBoxes.back().text.rfind(u"登录失败，请稍后重试。", 0), 0u)
      << platform::WideToUtf8(desktop_.messageBoxes.back().text);
  EXPECT_NE(desktop_.messageBoxes.back().text.find(u"原因："), WString::npos);

  auto* password = login->FindControl<CSkinEdit>(u"passwordedit");
  // Cleared first because typing adds to the edit's existing text.
  password->SetText({});
  Type(*login, u"passwordedit", u"gold123");
  Click(*login, u"loginbtn");
  ASSERT_TRUE(PollUntilEnded(*login));
  EXPECT_EQ(account_->State(), tunehaul::LoggedIn);
  EXPECT_EQ(Text(*login, u"title"), u"登录成功");
  EXPECT_FALSE(login->IsOpen());
  // A successful login copies the typed name and password into the shared settings object.
  EXPECT_EQ(Settings().User(), u"gold");
  EXPECT_EQ(Settings().Password(), u"gold123");
}

TEST_F(LoginWindowTest, OpenedDuringTheAutomaticLoginItShowsItsProgressAndClosesBySuccess) {
  // The check is answered after 3 s: the window opens while the login is pending.
  StartLibrary({"--fault", "path=/services/checkuser/,delay=3000"});
  // Remember and automatic login are on, with stored credentials for the window to prefill. The
  // login is started on the service before the window exists, so the window opens onto a pending
  // login.
  Settings().SetUser(u"diamond");
  Settings().SetPassword(u"diamond123");
  Settings().SetRememberPassword(true);
  Settings().SetAutoLogin(true);
  account_->Login("diamond", "diamond123");
  auto login = MakeLogin();
  Open(*login, tunehaul::ui::kLoginWindowTitle);

  // The window sees the pending login when it opens, so its button starts disabled.
  EXPECT_FALSE(login->FindControl(u"loginbtn")->IsEnabled());
  EXPECT_EQ(Text(*login, u"usernameedit"), u"diamond");
  EXPECT_EQ(Text(*login, u"passwordedit"), u"diamond123");
  EXPECT_TRUE(login->FindControl<CSkinEdit>(u"passwordedit")->IsPasswordMode());
  EXPECT_TRUE(Checked(*login, u"remembercheck"));
  EXPECT_TRUE(Checked(*login, u"autologincheck"));
  // Each simulated second adds a dot to the title and wraps back to none after three. Because
  // AdvanceTime is simulated, the 3 s server delay keeps the login pending through all four ticks.
  for (const char16_t* expected : {u"正在登录.", u"正在登录..", u"正在登录...", u"正在登录"}) {
    ASSERT_EQ(account_->State(), tunehaul::LoginPending);
    backend_.AdvanceTime(*login, 1000);
    EXPECT_EQ(Text(*login, u"title"), expected);
  }
  ASSERT_TRUE(PollUntilEnded(*login));
  EXPECT_FALSE(login->IsOpen());
  // Success closes the window without any box.
  EXPECT_TRUE(desktop_.messageBoxes.empty());
}

TEST_F(LoginWindowTest, TheCheckBoxesAreCoupledOneWayOnly) {
  StartLibrary();
  auto login = MakeLogin();
  Open(*login, tunehaul::ui::kLoginWindowTitle);
  struct Step {
    const char16_t* click;
    bool remember;
    bool autoLogin;
  };
  // Automatic login on needs the password kept; keeping the password off ends automatic login;
  // automatic login off leaves the password kept.
  for (const Step& step :
       {Step{u"autologincheck", true, true}, Step{u"autologincheck", true, false},
        Step{u"autologincheck", true, true}, Step{u"remembercheck", false, false},
        Step{u"remembercheck", true, false}}) {
    // Trace from both boxes off: auto on also turns remember on (true, true); auto off leaves
    // remember (true, false); auto on again (true, true); remember off clears both (false, false);
    // remember on alone leaves auto off (true, false).
    Click(*login, step.click);
    EXPECT_EQ(Checked(*login, u"remembercheck"), step.remember) << platform::WideToUtf8(step.click);
    EXPECT_EQ(Checked(*login, u"autologincheck"), step.autoLogin);
  }
}

TEST_F(LoginWindowTest, EmptyEditsShowTheirHintsInGreyAndTabGoesRoundTheRing) {
  StartLibrary();
  auto login = MakeLogin();
  Open(*login, tunehaul::ui::kLoginWindowTitle);
  auto* user = login->FindControl<CSkinEdit>(u"usernameedit");
  auto* password = login->FindControl<CSkinEdit>(u"passwordedit");
  auto* verify = login->FindControl<CSkinEdit>(u"verifyedit");
  ASSERT_TRUE(user && password && verify);
  // The user name edit holds the focus when the window opens.
  ASSERT_TRUE(user->IsFocused());
  EXPECT_TRUE(user->GetBkImage().empty());  // the focused edit shows no hint
  // An empty edit without focus draws its hint as a background image. It is kept here to compare
  // once the focus has come and gone.
  const std::string passwordHint = password->GetBkImage();
  EXPECT_FALSE(passwordHint.empty());

  backend_.PressKey(*login, SkinUI::kKeyTab);
  EXPECT_TRUE(password->IsFocused());
  EXPECT_TRUE(password->GetBkImage().empty());
  // Masked to the low 24 bits so that only the RGB part of the colour is compared.
  EXPECT_EQ(password->GetTextColor() & 0xFFFFFF, tunehaul::ui::kTypingColor);
  EXPECT_FALSE(user->GetBkImage().empty());  // left empty: its hint is back, in grey
  EXPECT_EQ(user->GetTextColor() & 0xFFFFFF, tunehaul::ui::kHintColor);

  backend_.PressKey(*login, SkinUI::kKeyTab);
  EXPECT_TRUE(verify->IsFocused());
  EXPECT_EQ(password->GetBkImage(), passwordHint);
  backend_.PressKey(*login, SkinUI::kKeyTab);
  EXPECT_TRUE(login->FindControl(u"refreshverifycodebtn")->IsFocused());
  // The verify edit works another way: its hint is real text in the hint colour, put back when it
  // loses the focus while empty.
  EXPECT_EQ(verify->GetText(), u"请输入验证码");
  EXPECT_EQ(verify->GetTextColor() & 0xFFFFFF, tunehaul::ui::kHintColor);

  Click(*login, u"verifyedit");
  // Focusing it removes the hint text and switches to the typing colour.
  EXPECT_EQ(verify->GetText(), u"");
  EXPECT_EQ(verify->GetTextColor() & 0xFFFFFF, tunehaul::ui::kTypingColor);
  // Text typed stays when the focus leaves.
  backend_.TypeText(*login, u"1234");
  backend_.PressKey(*login, SkinUI::kKeyTab);
  EXPECT_EQ(verify->GetText(), u"1234");

  // The refresh button waits, disabled, for a code that is never fetched.
  Click(*login, u"refreshverifycodebtn");
  EXPECT_FALSE(login->FindControl(u"refreshverifycodebtn")->IsEnabled());
  backend_.AdvanceTime(*login, 3000);
  // Still disabled after 3 s of simulated time, because no code ever arrives.
  EXPECT_FALSE(login->FindControl(u"refreshverifycodebtn")->IsEnabled());

  // The password is shown as stars only.
  Click(*login, u"passwordedit");
  backend_.TypeText(*login, u"secret");
  // GetText gives the real password; password mode only masks how it is shown.
  EXPECT_EQ(password->GetText(), u"secret");
  EXPECT_TRUE(password->IsPasswordMode());
}

TEST_F(LoginWindowTest, ClosingKeepsANewUserNameAndAPasswordThatIsNotWrittenUnlessRemembered) {
  StartLibrary();
  Settings().SetUser(u"gold");
  auto login = MakeLogin();
  Open(*login, tunehaul::ui::kLoginWindowTitle);
  EXPECT_EQ(Text(*login, u"usernameedit"), u"gold");
  // Cleared so the typed name replaces the prefilled one instead of being added to it.
  login->FindControl<CSkinEdit>(u"usernameedit")->SetText({});
  Type(*login, u"usernameedit", u"新 用户");
  Type(*login, u"passwordedit", u"p w");
  // Closing without logging in still copies both fields into the settings object and starts no
  // login.
  Click(*login, u"closebtn");
  EXPECT_FALSE(login->IsOpen());
  EXPECT_EQ(account_->State(), tunehaul::LoggedOut);
  EXPECT_EQ(Settings().User(), u"新 用户");
  EXPECT_EQ(Settings().Password(), u"p w");
  // Nothing turned remember-password on in this test, so it is still off.
  EXPECT_FALSE(Settings().RememberPassword());

  // Saving keeps the name, but with remember off the password is not written, so a fresh read sees
  // it empty.
  ASSERT_TRUE(Settings().Save());
  CAppSettings reread(Host());
  EXPECT_EQ(reread.User(), u"新 用户");
  EXPECT_EQ(reread.Password(), u"");
}

TEST_F(LoginWindowTest, UserNamesWithBlanksSignsAndChineseLogInOrFailCleanly) {
  StartLibrary();
  // Members registered through the library's web form (a browser's encoding).
  struct Member {
    const char* form;
    const char16_t* user;
    const char16_t* password;
    bool logsIn;
  };
  // Each form body is URL-encoded the way a browser sends it, where '+' is a blank and %2B, %25
  // and %26 are the signs. The window gets the plain text of the same name and password.
  const Member members[] = {
      {"uid=%E6%AD%8C+%E8%BF%B7+2&pwd=p+w%E5%AF%86", u"歌 迷 2", u"p w密", true},
      {"uid=a%2Bb&pwd=50%25off", u"a+b", u"50%off", true},
      // The login check takes the name as typed: a "&" ends it, so this member cannot log in.
      {"uid=x%26y&pwd=amp", u"x&y", u"amp", false},
  };
  for (const Member& member : members) {
    SCOPED_TRACE(member.form);
    httplib::Client web(server_->webBase());
    const auto reply =
        web.Post("/user/register/", member.form, "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no reply");

    // A fresh service and a cleared list of boxes for each member, so nothing from the previous
    // member's login carries over.
    tunehaul::AccountServiceConfig config;
    config.webServer = platform::Utf8ToWide(server_->webBase());
    config.downloadServer = platform::Utf8ToWide(server_->downloadBase());
    config.passInterval = 20ms;
    account_ = std::make_unique<tunehaul::AccountService>(config);
    desktop_.messageBoxes.clear();
    auto login = MakeLogin();
    Open(*login, tunehaul::ui::kLoginWindowTitle);
    login->FindControl<CSkinEdit>(u"usernameedit")->SetText({});
    Type(*login, u"usernameedit", member.user);
    Type(*login, u"passwordedit", member.password);
    Click(*login, u"loginbtn");
    ASSERT_TRUE(PollUntilEnded(*login));
    // Either outcome ends the login: success closes the window with no box, and failure keeps it
    // open with one box.
    EXPECT_EQ(account_->State(), member.logsIn ? tunehaul::LoggedIn : tunehaul::LoginFailed);
    EXPECT_EQ(login->IsOpen(), !member.logsIn);
    EXPECT_EQ(desktop_.messageBoxes.size(), member.logsIn ? 0u : 1u);
  }
}

TEST_F(LoginWindowTest, TheRegisterLinkOpensTheLibrarysRegisterPageInTheBrowser) {
  StartLibrary();
  auto login = MakeLogin();
  Open(*login, tunehaul::ui::kLoginWindowTitle);
  Click(*login, u"registerlink");
  // The link is only handed to the desktop; the recorded address is the library's web base plus
  // the register path.
  EXPECT_EQ(desktop_.openedUris, std::vector<std::string>{server_->webBase() + "/user/register/"});
}

// ---------------------------------------------------------------------------------------------
// Settings window.

class SettingsWindowTest : public DialogTest {
 protected:
  std::unique_ptr<tunehaul::CSettingFrame> MakeSettings() {
    // The version given here is what the window shows in its version label.
    return std::make_unique<tunehaul::CSettingFrame>(tunehaul::SettingFrameParts{
        .settings = Settings(),
        .desktop = desktop_,
        .version = u"1.0.0.7",
    });
  }
  // Opens the window, lets `act` use it, closes it with its close button and destroys it.
  void Session(const std::function<void(tunehaul::CSettingFrame&)>& act) {
    // Each session builds a new window on the shared settings, so what one window applies at close
    // is what the next one shows.
    auto window = MakeSettings();
    Open(*window, tunehaul::ui::kSettingWindowTitle);
    act(*window);
    // Closing through the close button is when the window's choices reach the settings, as the
    // checks after each Session show.
    Click(*window, u"closebtn");
    EXPECT_FALSE(window->IsOpen());
  }
  static int PageShown(const tunehaul::CSettingFrame& window) {
    // Index of the visible page: 0 after "baseset", 1 after "downset", 2 after "upgrageset", as
    // the tab clicks in these tests show.
    return window.FindControl<SkinUI::CSkinTabLayout>(u"setoption")->GetCurSel();
  }
};

TEST_F(SettingsWindowTest, OpenedAndClosedUnchangedItRewritesTheFileAndTheEntries) {
  Settings().SetAutoRun(true);
  fs::remove(AutostartEntry());  // removed behind the client's back
  // The sandbox starts empty and nothing has been saved yet.
  ASSERT_FALSE(fs::exists(SettingsFile()));
  const WString cacheBefore = Settings().CacheDir();

  Session([&](tunehaul::CSettingFrame& window) {
    EXPECT_TRUE(Checked(window, u"exittotrayrad"));
    EXPECT_FALSE(Checked(window, u"exitrad"));
    EXPECT_TRUE(Checked(window, u"autorunbtn"));
    EXPECT_FALSE(Checked(window, u"showfloatwndbtn"));
    EXPECT_EQ(Text(window, u"downpathedit"), cacheBefore);
    EXPECT_EQ(Text(window, u"versionlbl"), u"1.0.0.7");
  });
  // Closing the window, even with nothing changed, saves the settings file and writes the
  // autostart entry again because auto run is on.
  EXPECT_TRUE(fs::exists(SettingsFile()));
  ASSERT_TRUE(fs::exists(AutostartEntry()));
  EXPECT_NE(testsupport::ReadBytes(AutostartEntry()).find("-minimize"), std::string::npos);
  // Opened read-only; the check is only that closing the window left this key in place.
  auto key = platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine,
                                         u"Software\\Tunehaul", platform::RegistryAccess::kRead);
  EXPECT_TRUE(key);
  CAppSettings reread(Host());
  EXPECT_TRUE(reread.ExitToTray());
  EXPECT_EQ(reread.CacheDir(), cacheBefore);
  // No value was set in this test, so this is the default count the window keeps.
  EXPECT_EQ(reread.MaxDownCount(), 2);
}

TEST_F(SettingsWindowTest, TheSimultaneousDownloadsComboCountsDownFromThree) {
  struct Case {
    int stored;
    bool openTab;
    int pick;  // -1: none
    int expectedItem;
    int applied;
  };
  // Item i stands for 3 - i downloads. For example, stored 2 shows item 1, picking item 0 applies
  // 3, and picking item 2 applies 1. The case with stored 1 and the tab left closed still shows
  // item 2, so the combo is filled when the window opens.
  for (const Case& c : {Case{2, true, -1, 1, 2}, Case{2, true, 0, 1, 3}, Case{3, true, 2, 0, 1},
                        Case{1, false, -1, 2, 1}, Case{2, true, 1, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << "stored " << c.stored << " pick " << c.pick);
    Settings().SetMaxDownCount(c.stored);
    Session([&](tunehaul::CSettingFrame& window) {
      auto* combo = window.FindControl<SkinUI::CSkinCombo>(u"synctaskcob");
      ASSERT_TRUE(combo);
      if (c.openTab) {
        Click(window, u"downset");
        EXPECT_EQ(PageShown(window), 1);
      }
      EXPECT_EQ(combo->GetCurSel(), c.expectedItem);
      // SelectItem sets the combo directly, without a click; the value reaches the settings when
      // the window closes.
      if (c.pick >= 0) combo->SelectItem(c.pick);
    });
    EXPECT_EQ(Settings().MaxDownCount(), c.applied);
  }
}

TEST_F(SettingsWindowTest, OptionsFolderAndAutoRunAreAppliedWhenTheWindowGoes) {
  Settings().SetAutoRun(false);
  // The test answers the folder chooser: it checks the chooser's title and returns a fixed folder,
  // which the path edit then shows.
  desktop_.onBrowseForFolder = [&](const SkinUI::HeadlessDesktop::FolderRequest& request) {
    EXPECT_EQ(request.title, u"选择路径");
    return std::optional<WString>(u"/srv/karaoke/新歌");
  };
  Session([&](tunehaul::CSettingFrame& window) {
    Click(window, u"exitrad");
    Click(window, u"autorunbtn");
    Click(window, u"showfloatwndbtn");
    Click(window, u"downset");
    Click(window, u"browserbtn");
    EXPECT_EQ(Text(window, u"downpathedit"), u"/srv/karaoke/新歌");
    Click(window, u"upgrageset");
    EXPECT_EQ(PageShown(window), 2);
    Click(window, u"autoupgradecheck");
    Click(window, u"upgradebtn");
    // The upgrade button shows exactly this one box and nothing else.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"提示: 当前已是最新版本。"});
  });
  // Every option changed above took effect at close, and turning auto run on wrote the autostart
  // entry.
  EXPECT_FALSE(Settings().ExitToTray());
  EXPECT_TRUE(Settings().AutoRun());
  EXPECT_TRUE(Settings().ShowFloatWnd());
  EXPECT_TRUE(Settings().AutoUpgrade());
  EXPECT_EQ(Settings().CacheDir(), u"/srv/karaoke/新歌");
  ASSERT_TRUE(fs::exists(AutostartEntry()));
  EXPECT_NE(testsupport::ReadBytes(AutostartEntry()).find("-minimize"), std::string::npos);

  // A cancelled chooser changes nothing; auto run off removes the entry.
  desktop_.onBrowseForFolder = [](const SkinUI::HeadlessDesktop::FolderRequest&) {
    // An empty optional stands for a cancelled chooser.
    return std::optional<WString>();
  };
  Session([&](tunehaul::CSettingFrame& window) {
    Click(window, u"downset");
    Click(window, u"browserbtn");
    Click(window, u"baseset");
    EXPECT_EQ(PageShown(window), 0);
    Click(window, u"autorunbtn");
  });
  // The folder from the previous session is kept.
  EXPECT_EQ(Settings().CacheDir(), u"/srv/karaoke/新歌");
  EXPECT_FALSE(Settings().AutoRun());
  EXPECT_FALSE(fs::exists(AutostartEntry()));
}

TEST_F(SettingsWindowTest, AFolderThatCannotBeWrittenIsTakenAsTyped) {
  // A folder under /proc that cannot be created there.
  const WString folder = u"/proc/no such folder/歌";
  Session([&](tunehaul::CSettingFrame& window) {
    Click(window, u"downset");
    auto* path = window.FindControl<CSkinEdit>(u"downpathedit");
    path->SetText({});
    Click(window, u"downpathedit");
    backend_.TypeText(window, folder);
  });
  EXPECT_EQ(Settings().CacheDir(), folder);
  // The typed folder reached the file as well, as a fresh settings object reads it back.
  CAppSettings reread(Host());
  EXPECT_EQ(reread.CacheDir(), folder);
}

TEST_F(SettingsWindowTest, AWindowWhoseSkinCannotLoadChangesNothing) {
  class Broken : public tunehaul::CSettingFrame {
   public:
    using CSettingFrame::CSettingFrame;
    // A skin file that does not exist, so Create cannot load the layout.
    std::string GetSkinFile() const override { return "no-such-skin.xml"; }
  };
  Settings().SetExitToTray(true);
  {
    Broken window(tunehaul::SettingFrameParts{Settings(), desktop_, u"1"});
    EXPECT_FALSE(window.Create(backend_, nullptr, u"Setting"));
  }
  // The failed window changed nothing when it was destroyed at the end of the block, and no
  // settings file was written.
  EXPECT_TRUE(Settings().ExitToTray());
  EXPECT_FALSE(fs::exists(SettingsFile()));
}

// ---------------------------------------------------------------------------------------------
// Notice window.

class NoticeWindowTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // A 1600 by 870 work area, so the notice's corner placement can be checked against its right
    // and bottom edges.
    backend_.SetWorkArea({0, 0, 1600, 870});
    // The dialogs object creates the notice window on the first notice. Its log callback collects
    // messages in log_ for counting.
    dialogs_ = std::make_unique<tunehaul::ClientDialogs>(tunehaul::ClientDialogsParts{
        .backend = backend_,
        .desktop = desktop_,
        .account = Account(),
        .settings = Settings(),
        .webServer = u"http://songs.example",
        .version = u"1.0.0.7",
        .log = [this](const std::string& text) { log_.push_back(text); },
        .modalWindow = {},
    });
  }
  // Destroys the dialogs, and with them the notice window, at the end of each test before the
  // fixture's other members.
  void TearDown() override { dialogs_.reset(); }
  tunehaul::AccountService& Account() {
    // Built on first use with fixed local addresses; these tests only need a service to hand to
    // the dialogs.
    if (!account_) {
      tunehaul::AccountServiceConfig config;
      config.webServer = u"http://127.0.0.1:9";
      config.downloadServer = u"http://127.0.0.1:9";
      account_ = std::make_unique<tunehaul::AccountService>(config);
    }
    return *account_;
  }
  void Notice(const char16_t* url, int time, int urlType) {
    dialogs_->ShowNotice(tunehaul::NoticeRecord{url, time, urlType});
  }
  tunehaul::CMsgFrame& Window() { return *dialogs_->NoticeWindow(); }
  SkinUI::CSkinBrowser& Browser() {
    return *Window().FindControl<SkinUI::CSkinBrowser>(u"webbrowser");
  }
  std::string Background() { return Window().FindControl(u"bkground")->GetBkImage(); }
  // The stored notice as the settings file has it.
  std::string StoredNotice() {
    // The first two bytes of the file are skipped and the rest is decoded as UTF-16LE. The value
    // after "RecommendUpdate=" (16 characters) is read up to the line end. For example,
    // "RecommendUpdate=7\r\n" gives "7", and a missing key gives an empty string.
    const std::string bytes = testsupport::ReadBytes(SettingsFile());
    const std::string text = platform::WideToUtf8(platform::DecodeUtf16Le(bytes.substr(2)));
    const size_t at = text.find("RecommendUpdate=");
    return at == std::string::npos ? ""
                                   : text.substr(at + 16, text.find_first_of("\r\n", at) - at - 16);
  }

  // Records the browsers' navigations and lets a test complete or fail a pending page load.
  SkinUI::HeadlessBrowserHost browsers_;
  std::unique_ptr<tunehaul::ClientDialogs> dialogs_;
  std::vector<std::string> log_;
};

TEST_F(NoticeWindowTest, ALoadedNoticeShowsInTheCornerOnTopAndIsRemembered) {
  EXPECT_EQ(dialogs_->NoticeWindow(), nullptr);  // nothing (and no browser) before a notice
  Notice(u"http://songs.example/notice/7.html", 7, 0);
  ASSERT_NE(dialogs_->NoticeWindow(), nullptr);
  EXPECT_EQ(browsers_.Navigations(), std::vector<WString>{u"http://songs.example/notice/7.html"});
  // The window stays hidden until its page has loaded.
  EXPECT_FALSE(Window().IsVisible());  // still loading
  // Address type 0 picks the first background image, and type 1 picks the second, as the second
  // notice below shows.
  EXPECT_EQ(Background(), "image\\msg_bg1.png");

  // A completed load shows the window topmost and active at the work area's bottom-right corner.
  // It also stores the notice number both in the settings and in the file.
  ASSERT_TRUE(browsers_.Complete(Browser()));
  const SkinUI::WindowPlacement placement = Window().GetPlacement();
  EXPECT_TRUE(placement.visible);
  EXPECT_TRUE(placement.topmost);
  EXPECT_EQ(placement.rect.right, 1600);
  EXPECT_EQ(placement.rect.bottom, 870);
  EXPECT_EQ(backend_.GetActiveWindow(), &Window());
  EXPECT_EQ(Settings().LastNotice(), 7);
  EXPECT_EQ(StoredNotice(), "7");

  // A second notice reuses the shown window with its own background.
  tunehaul::CMsgFrame* first = &Window();
  Notice(u"https://songs.example/notice/8.html", 8, 1);
  EXPECT_EQ(&Window(), first);
  EXPECT_EQ(Background(), "image\\msg_bg2.png");
  ASSERT_TRUE(browsers_.Complete(Browser()));
  EXPECT_EQ(StoredNotice(), "8");

  // The close button hides it; it stays for the next notice.
  Click(Window(), u"closebtn");
  EXPECT_FALSE(Window().IsVisible());
  EXPECT_EQ(&Window(), first);
}

TEST_F(NoticeWindowTest, AFailedSlowOrNonWebNoticeShowsNothingAndIsNotRemembered) {
  Notice(u"http://songs.example/notice/1.html", 1, 0);
  ASSERT_TRUE(browsers_.Complete(Browser()));
  ASSERT_TRUE(Window().IsVisible());

  // A page that fails hides the notice shown before, and is not remembered.
  Notice(u"http://songs.example/notice/missing.html", 2, 0);
  // A 404 hides the window that was showing, and the last remembered notice stays 1.
  ASSERT_TRUE(browsers_.Fail(Browser(), 404));
  EXPECT_FALSE(Window().IsVisible());
  EXPECT_TRUE(browsers_.Complete(Browser()));  // a completion after the error changes nothing
  EXPECT_FALSE(Window().IsVisible());
  EXPECT_EQ(Settings().LastNotice(), 1);

  // Addresses that are no web pages are not loaded at all.
  const size_t loaded = browsers_.Navigations().size();
  // Each of these fails at once: the window is marked failed and stays hidden, and the browser
  // gets no navigation.
  for (const char16_t* url :
       {u"file:///etc/passwd", u"javascript:alert(1)", u"http://", u"ftp://x/y"}) {
    Notice(url, 3, 0);
    EXPECT_TRUE(Window().NavigationFailed());
    EXPECT_FALSE(Window().IsVisible());
  }
  EXPECT_EQ(browsers_.Navigations().size(), loaded);

  // A page still loading after 30 s counts as failed, even if it arrives later.
  Notice(u"http://songs.example/notice/slow.html", 4, 0);
  // Simulated time: at 29 s the load still counts as pending, and at 30 s the timeout marks it
  // failed.
  backend_.AdvanceTime(Window(), 29000);
  EXPECT_FALSE(Window().NavigationFailed());
  backend_.AdvanceTime(Window(), 1000);
  EXPECT_TRUE(Window().NavigationFailed());
  ASSERT_TRUE(browsers_.Complete(Browser()));
  // The late completion neither shows the window nor changes the remembered notice.
  EXPECT_FALSE(Window().IsVisible());
  EXPECT_EQ(Settings().LastNotice(), 1);
  // Six messages were logged over these failures: the 404, the four refused addresses and the
  // timeout.
  EXPECT_EQ(log_.size(), 6u);

  // A good notice after all that shows.
  Notice(u"http://songs.example/notice/5.html", 5, 0);
  ASSERT_TRUE(browsers_.Complete(Browser()));
  EXPECT_TRUE(Window().IsVisible());
  // The window reused after all those failures still shows a good page and stores its number.
  EXPECT_EQ(Settings().LastNotice(), 5);
}

// Each window as it looks, rendered headless to PNG (docs/login-window.png and
// docs/settings-window.png are copies): every glyph found, every image loaded.
TEST_F(DialogTest, EachWindowRendersWithEveryGlyphAndImage) {
  StartLibrary();
  const auto save = [](SkinUI::CSkinWindow& window, const char* name) {
    // Render counts the glyphs the font lacked and the images that failed to load. Both must be
    // zero, and then the frame is written as a PNG.
    const SkinUI::Rendering frame = HeadlessBackend::Render(window);
    EXPECT_EQ(frame.result.unknownGlyphs, 0) << name;
    EXPECT_EQ(frame.result.imageFailures, 0) << name;
    EXPECT_TRUE(HeadlessBackend::RenderToPng(window, fs::path(DIALOGS_PNG_DIR) / name));
  };
  Settings().SetUser(u"gold");
  tunehaul::CLoginFrame login(
      tunehaul::LoginFrameParts{*account_, Settings(), desktop_, nullptr, u"http://songs.example"});
  Open(login, tunehaul::ui::kLoginWindowTitle);
  backend_.PressKey(login, SkinUI::kKeyTab);  // to the password: the name shows, hints in grey
  save(login, "login-window.png");

  tunehaul::CSettingFrame setting(tunehaul::SettingFrameParts{Settings(), desktop_, u"1.0.0.7"});
  Open(setting, tunehaul::ui::kSettingWindowTitle);
  save(setting, "settings-window.png");
  // The download page, shown by the tab click, is saved as a third image of the same window.
  backend_.Click(setting, u"downset");
  save(setting, "settings-window-download.png");

  SkinUI::HeadlessBrowserHost browsers;
  // Built directly on the settings, without ClientDialogs, and opened before Show, which is given
  // a type 1 address so the second background is drawn.
  tunehaul::CMsgFrame notice(tunehaul::MsgFrameParts{Settings(), {}});
  Open(notice, tunehaul::ui::kNoticeWindowTitle);
  notice.Show(tunehaul::NoticeRecord{u"http://songs.example/notice/1.html", 1, 1});
  save(notice, "notice-window.png");
}

}  // namespace
}  // namespace uitest
