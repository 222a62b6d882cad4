// The main window on the headless backend with the product's skin: search with Enter, the
// result count and page texts, the page box, blank keywords, the batch download's paid-content
// rule, "checkall" mirroring the rows, and the close button with and without exit to the tray.
// The catalogue comes from a scripted search site; accounts from the reference song library.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/ui/main_frame.h"
#include "client/web/http_client.h"
#include "tests/client/downloads/download_fakes.h"
#include "tests/client/ui/lists_fixture.h"
#include "tests/client/web/scripted_server.h"
#include "tests/tools/songlib-server/server_process.h"

namespace uitest {
namespace {

using namespace std::chrono_literals;
using SkinUI::MessageBoxResult;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using testsupport::WaitFor;
using tunehaul::CMainFrame;

// A search reply with `count` songs (every third one paid) and `total` matches.
std::string SearchReply(int count, int total) {
  std::string songs;
  for (int i = 0; i < count; ++i) {
    if (!songs.empty()) songs += ",";
    songs += R"({"name":"歌曲 )" + std::to_string(i) +
             R"(","singer":"歌手","filesize":"1000",)"
             R"("filetype":"mkv","file_url":"http://songs.example/)" +
             std::to_string(i) +
             R"(.mkv","song_type":"流行","lang_type":"国语","update_date":"2026-12-01",)"
             R"("filepath":"songs\)" +
             std::to_string(i) + R"(.mkv","free":")" + (i % 3 == 0 ? "no" : "yes") + R"("})";
  }
  return R"({"result":[)" + songs + R"(],"result_num":{"num_all":")" + std::to_string(total) +
         R"("}})";
}

class MainFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { accounts_ = new songlibtest::ServerProcess(); }
  static void TearDownTestSuite() {
    delete accounts_;
    accounts_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(accounts_ && accounts_->ok());
    SkinUI::SetResourcePath(TUNEHAUL_SKIN_RES_DIR);
    parts_ = std::make_unique<DownloadParts>(service_, box_.root() / "dat");
    tunehaul::AccountServiceConfig config;
    config.webServer = platform::Utf8ToWide(accounts_->webBase());
    config.downloadServer = platform::Utf8ToWide(accounts_->downloadBase());
    config.passInterval = 20ms;
    config.noticePassInterval = 1ms;  // the reference server's notice within a second
    account_ = std::make_unique<tunehaul::AccountService>(config);
    tunehaul::AppSettingsHost host;
    host.programPath = box_.root() / "bin" / "Tunehaul";
    host.saveOnDestroy = false;
    settings_ = std::make_unique<tunehaul::CAppSettings>(host);
    Open();
  }
  void TearDown() override { window_.reset(); }

  void Open() {
    window_.reset();
    window_ = std::make_unique<CMainFrame>(tunehaul::MainFrameParts{
        *parts_->songs,
        *parts_->manager,
        *account_,
        search_,
        *settings_,
        desktop_,
        [this](SkinUI::CSkinWindow&) { ++loginWindows_; },
        {},
        [this](SkinUI::CSkinWindow&, const tunehaul::NoticeRecord& notice) {
          notices_.push_back(notice.urlAddr);
        },
        u"http://songs.example",
        std::filesystem::path(TUNEHAUL_SKIN_RES_DIR) / "icons/hicolor/22x22/apps/tunehaul.png",
        [this] { return now_; },
        {}});
    const platform::Status created = window_->Create(backend_, nullptr, u"Songwarden");
    ASSERT_TRUE(created) << created.error().message;
    search_.SetSite(scripted_.WideBaseUrl());
    window_->ShowWindow(SkinUI::ShowCommand::Show);
  }

  std::string Text(const char16_t* name) {
    SkinUI::CSkinControl* control = window_->FindControl(name);
    return control ? platform::WideToUtf8(control->GetText()) : "<none>";
  }
  void Frame() {
    window_->PumpMessages();
    SkinUI::HeadlessBackend::Render(*window_);
  }
  bool Until(const std::function<bool()>& done) {
    return WaitFor(
        [&] {
          Frame();
          return done();
        },
        10s, 5ms);
  }
  void Click(const char16_t* name) {
    Frame();
    ASSERT_TRUE(backend_.Click(*window_, name)) << platform::WideToUtf8(name);
  }
  // Types into an edit and presses Enter, as a user does.
  void Enter(const char16_t* edit, platform::WStringView text) {
    Click(edit);
    auto* box = window_->FindControl<SkinUI::CSkinEdit>(edit);
    ASSERT_TRUE(box);
    box->SetText({});
    backend_.TypeText(*window_, text);
    backend_.PressKey(*window_, SkinUI::kKeyReturn);
  }
  // Searches and waits for the page's rows.
  void SearchFor(int count, int total) {
    reply_ = SearchReply(count, total);
    Enter(u"searchedit", u"歌");
    ASSERT_TRUE(Until([&] { return Text(u"searchcount") != "搜索中……"; }));
    ASSERT_EQ(window_->SearchList()->GetRecordCount(), static_cast<size_t>(count));
  }
  void Login(const std::string& user, const std::string& password) {
    account_->Login(user, password);
    ASSERT_TRUE(WaitFor([&] { return account_->State() == tunehaul::LoggedIn; }));
  }
  SkinUI::CSkinCheckBox* RowCheck(size_t row) {
    auto* cells = dynamic_cast<SkinUI::CSkinContainer*>(window_->SearchList()->GetItemAt(row));
    return cells ? dynamic_cast<SkinUI::CSkinCheckBox*>(cells->GetItemAt(0)) : nullptr;
  }
  void ClickControl(SkinUI::CSkinControl& control) {
    Frame();
    window_->SearchList()->EnsureVisible(0);
    Frame();
    const SkinUI::SkinPoint at = Centre(control);
    backend_.ClickAt(*window_, at.x, at.y);
  }
  bool Checked(const char16_t* name) {
    auto* box = window_->FindControl<SkinUI::CSkinCheckBox>(name);
    return box && box->GetCheck();
  }

  static songlibtest::ServerProcess* accounts_;
  testsupport::Sandbox box_;
  std::string reply_ = SearchReply(0, 0);
  std::atomic<int> searches_{0};
  std::atomic<int> status_{200};
  ScriptedServer scripted_{[this](const RecordedRequest&) {
    ++searches_;
    return ScriptedReply{ScriptedServer::Reply(status_.load(), reply_)};
  }};
  tunehaul::downloadtest::FakeService service_;
  std::unique_ptr<DownloadParts> parts_;
  std::unique_ptr<tunehaul::AccountService> account_;
  tunehaul::SearchService search_{2ms};
  std::unique_ptr<tunehaul::CAppSettings> settings_;
  SkinUI::HeadlessDesktop desktop_;
  SkinUI::HeadlessBackend backend_;
  int loginWindows_ = 0;
  std::vector<WString> notices_;
  std::uint64_t now_ = 100000;
  std::unique_ptr<CMainFrame> window_;
};
songlibtest::ServerProcess* MainFrameTest::accounts_ = nullptr;

TEST_F(MainFrameTest, ResultAndPageCounts) {
  SearchFor(40, 95);
  EXPECT_EQ(Text(u"searchcount"), "共 95 条结果");
  EXPECT_EQ(Text(u"totalpagelbl"), "共 3 页");
  EXPECT_EQ(Text(u"pageedit"), "1");

  SearchFor(0, 0);
  EXPECT_EQ(Text(u"searchcount"), "共 0 条结果");
  EXPECT_EQ(Text(u"totalpagelbl"), "共 0 页");
  // No results: the paging buttons ask for nothing.
  const int searches = searches_;
  Click(u"nextpagebtn");
  Frame();
  EXPECT_EQ(searches_, searches);
}

TEST_F(MainFrameTest, AFailedSearchSaysWhyInItsLinesTooltip) {
  SearchFor(40, 95);
  status_ = 503;
  Enter(u"searchedit", u"歌");
  ASSERT_TRUE(Until([&] { return Text(u"searchcount") == "搜索失败"; }));
  const WString why = window_->FindControl(u"searchcount")->GetToolTip();
  EXPECT_NE(why.find(u"HTTP 503"), WString::npos) << platform::WideToUtf8(why);

  status_ = 200;
  SearchFor(40, 95);
  EXPECT_EQ(window_->FindControl(u"searchcount")->GetToolTip(), u"");
}

TEST_F(MainFrameTest, PageBoxAndBlankKeyword) {
  SearchFor(40, 95);
  struct Case {
    const char16_t* typed;
    int page;  // the page shown afterwards, from 0
  };
  const Case cases[] = {{u"3", 2}, {u"1", 0}, {u"2", 1}, {u"0", 0}, {u"-3", 0}, {u"99", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.typed));
    const int before = search_.GetPageInfo().page;
    Enter(u"pageedit", c.typed);
    ASSERT_TRUE(Until([&] {
      return Text(u"searchcount") == "共 95 条结果" && search_.GetPageInfo().page == c.page;
    }));
    EXPECT_EQ(window_->SearchList()->GetRecordCount(), 40u);
    if (c.page == before && c.typed[0] != u'0' && c.typed[0] != u'1') {
      // A page that does not exist: the box shows the page again.
      EXPECT_EQ(Text(u"pageedit"), std::to_string(before + 1));
    }
  }

  // Only blanks: no search, and the count keeps its text.
  const int searches = searches_;
  Enter(u"searchedit", u"   \u3000 ");
  Frame();
  EXPECT_EQ(Text(u"searchcount"), "共 95 条结果");
  EXPECT_EQ(searches_, searches);
}

TEST_F(MainFrameTest, CheckAllMirrorsTheRows) {
  Frame();
  // No rows: never ticked, whatever the list says.
  window_->SearchList()->SendNotify("itemclick");
  EXPECT_FALSE(Checked(u"checkall"));
  SearchFor(3, 3);
  Click(u"checkall");
  EXPECT_TRUE(Checked(u"checkall"));
  EXPECT_TRUE(window_->SearchList()->AllChecked());
  ClickControl(*RowCheck(1));
  EXPECT_FALSE(RowCheck(1)->GetCheck());
  EXPECT_FALSE(Checked(u"checkall"));
  ClickControl(*RowCheck(1));
  EXPECT_TRUE(Checked(u"checkall"));
  Click(u"checkall");
  EXPECT_FALSE(window_->SearchList()->IsChecked(0));
}

// Batch download: free rows always go; ticked paid rows go only for a paying member, and
// otherwise the user is told once (and taken to the login window when logged out).
TEST_F(MainFrameTest, BatchDownloadFollowsTheAccount) {
  struct Case {
    const char* user;  // nullptr: logged out
    const char* password;
    const char16_t* message;  // nullptr: none
    size_t created;           // of the three ticked rows (row 0 is paid)
  };
  const Case cases[] = {
      {nullptr, nullptr, u"当前下载包含收费内容，请登录后下载。", 2},
      {"free", "free123", u"当前下载包含收费内容，请升级为付费用户后下载。", 2},
      {"points", "points123", nullptr, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user ? c.user : "logged out");
    if (c.user)
      Login(c.user, c.password);
    else
      account_->Logout();
    desktop_.messageBoxes.clear();
    loginWindows_ = 0;
    service_.ForgetCalls();
    // Each case downloads songs of its own.
    parts_->songs->RemoveSongs(true, [&] {
      std::vector<std::int32_t> ids;
      for (const auto& item : parts_->manager->Items()) ids.push_back(item.id);
      return ids;
    }());
    parts_->manager->FinishDeletes();
    SearchFor(5, 5);
    for (size_t row : {0u, 1u, 2u}) ClickControl(*RowCheck(row));
    Click(u"batchdown");
    if (c.message) {
      ASSERT_EQ(desktop_.messageBoxes.size(), 1u);
      EXPECT_EQ(desktop_.messageBoxes[0].text, c.message);
      EXPECT_EQ(desktop_.messageBoxes[0].caption, u"提示");
      EXPECT_EQ(desktop_.messageBoxes[0].owner, window_.get());
    } else {
      EXPECT_TRUE(desktop_.messageBoxes.empty());
    }
    EXPECT_EQ(loginWindows_, c.user ? 0 : 1);
    EXPECT_EQ(service_.Calls("create").size(), c.created);
  }
}

// With exit to the tray (the built-in setting) the close button hides the window; a click on
// the tray icon brings it back as it was (maximised), a second click within the double-click time
// does nothing, and a later one hides it again.
TEST_F(MainFrameTest, TrayHidesAndShowsTheWindow) {
  ASSERT_EQ(desktop_.trayIcons.size(), 1u);
  EXPECT_EQ(desktop_.trayIcons[0]->spec.tip, u"Songwarden");
  ASSERT_EQ(desktop_.trayIcons[0]->menu.size(), 4u);
  EXPECT_EQ(desktop_.trayIcons[0]->menu[3].text, u"退出(&X)");
  ASSERT_TRUE(settings_->ExitToTray());

  Click(u"maxbtn");
  Frame();
  EXPECT_TRUE(window_->GetPlacement().zoomed);
  EXPECT_FALSE(window_->FindControl(u"maxbtn")->IsVisible());
  EXPECT_TRUE(window_->FindControl(u"restorebtn")->IsVisible());
  Click(u"closebtn");
  EXPECT_TRUE(window_->IsOpen());
  EXPECT_FALSE(window_->IsVisible());
  EXPECT_TRUE(desktop_.trayIcons[0]->present);

  ASSERT_TRUE(desktop_.ClickTray(SkinUI::TrayEventKind::LeftButtonDown));
  EXPECT_TRUE(window_->IsVisible());
  EXPECT_TRUE(window_->GetPlacement().zoomed);
  now_ += desktop_.doubleClickTime / 2;
  desktop_.ClickTray(SkinUI::TrayEventKind::LeftButtonDown);
  EXPECT_TRUE(window_->IsVisible());  // the second half of a double click
  now_ += desktop_.doubleClickTime + 1;
  desktop_.ClickTray(SkinUI::TrayEventKind::LeftButtonDown);
  EXPECT_FALSE(window_->IsVisible());

  Click(u"restorebtn");
  Frame();
}

// The tray's and the menu button's menu: logout, login, exit.
TEST_F(MainFrameTest, MenusRunTheirCommands) {
  Login("gold", "gold123");
  window_->RefreshUser();
  EXPECT_FALSE(window_->FindControl(u"loginbtn")->IsVisible());
  EXPECT_EQ(Text(u"accounttext"), "黄金会员 (到期日期: 2029-06-30)");
  EXPECT_EQ(Text(u"userinfotext"), "gold, 欢迎使用Lumadi歌库客户端(Songwarden)");

  std::vector<unsigned> answers{32777, 32773, 32774};
  desktop_.onPopupMenu = [&](const SkinUI::PopupMenuRequest&) {
    const unsigned answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  };
  desktop_.ClickTray(SkinUI::TrayEventKind::RightButtonDown);
  Frame();
  ASSERT_EQ(desktop_.popupMenus.size(), 1u);
  EXPECT_EQ(desktop_.popupMenus[0].defaultItem, 0);
  EXPECT_EQ(desktop_.popupMenus[0].items.size(), 4u);
  EXPECT_EQ(account_->State(), tunehaul::LoggedOut);
  EXPECT_TRUE(window_->FindControl(u"loginbtn")->IsVisible());
  EXPECT_FALSE(window_->FindControl(u"accounttext")->IsVisible());

  Click(u"menubtn");
  ASSERT_EQ(desktop_.popupMenus.size(), 2u);
  const SkinUI::CSkinControl* menu = window_->FindControl(u"menubtn");
  EXPECT_EQ(desktop_.popupMenus[1].screenPoint,
            window_->ClientToScreen(menu->GetPos().left, menu->GetPos().bottom + 4));
  EXPECT_EQ(loginWindows_, 1);

  // The indicator's menu: exit closes the window.
  desktop_.ClickTray(SkinUI::TrayEventKind::Command, 32774);
  Frame();
  EXPECT_FALSE(window_->IsOpen());
}

// The automatic login: timer 1 waits for the answer and then shows the user; the update notice
// line comes from another thread; with exit to the tray off the close button closes.
TEST_F(MainFrameTest, AutoLoginUpdateLineAndClose) {
  settings_->SetUser(u"points");
  settings_->SetPassword(u"points123");
  settings_->SetAutoLogin(true);
  settings_->SetExitToTray(false);
  Open();
  EXPECT_TRUE(window_->FindControl(u"loginbtn")->IsVisible());
  ASSERT_TRUE(WaitFor([&] { return account_->State() == tunehaul::LoggedIn; }));
  backend_.AdvanceTime(*window_, 1000);  // timer 1
  EXPECT_FALSE(window_->FindControl(u"loginbtn")->IsVisible());
  EXPECT_EQ(Text(u"accounttext"), "扣点会员 (剩余点数: 5)");

  std::thread([&] { window_->PostUpdateNotice(u"最近更新：2026-12-01 | 本次更新：37 条"); }).join();
  Frame();
  EXPECT_EQ(Text(u"updateinfolbl"), "最近更新：2026-12-01 | 本次更新：37 条");

  Click(u"closebtn");
  EXPECT_FALSE(window_->IsOpen());
}

// The logo stays centred over the title bar as the window grows.
TEST_F(MainFrameTest, LogoStaysCentredOnResize) {
  for (const int width : {1300, 1058}) {
    window_->Resize({width, 720});
    Frame();
    const SkinUI::SkinRect& logo = window_->FindControl(u"logolbl")->GetPos();
    EXPECT_EQ(logo.left, (width - logo.Width()) / 2) << width;
  }
}

// Help and register open the song library's pages in the browser; a browser that cannot be
// started says why.
TEST_F(MainFrameTest, HelpAndRegisterPages) {
  Click(u"helpbtn");
  Click(u"registerbtn");
  EXPECT_EQ(desktop_.openedUris,
            (std::vector<std::string>{"http://songs.example/services/help/#pay",
                                      "http://songs.example/user/register/"}));
  EXPECT_TRUE(desktop_.messageBoxes.empty());
  desktop_.onOpenUri = [](const std::string&) {
    return platform::Status(platform::Error{"no browser", 0});
  };
  Click(u"helpbtn");
  ASSERT_EQ(desktop_.messageBoxes.size(), 1u);
  EXPECT_EQ(desktop_.messageBoxes[0].text, u"无法打开网页：no browser");
}

// The notice poll's notices (the reference server has one) reach the window on its own thread;
// once the window is gone, the account service hands them to no one.
TEST_F(MainFrameTest, NoticesReachTheWindow) {
  ASSERT_TRUE(Until([&] { return !notices_.empty(); }));
  EXPECT_NE(notices_[0].find(u"/notice/"), WString::npos) << platform::WideToUtf8(notices_[0]);
  auto polls = [&] {
    tunehaul::CHttpClient client;
    if (!client.Fetch(platform::Utf8ToWide(accounts_->webBase() + "/_control/log"))) return 0;
    size_t n = 0;
    for (size_t at = client.Body().find("/index9.php"); at != std::string::npos;
         at = client.Body().find("/index9.php", at + 1)) {
      ++n;
    }
    return static_cast<int>(n);
  };
  window_.reset();
  const size_t shown = notices_.size();
  const int before = polls();
  ASSERT_TRUE(WaitFor([&] { return polls() > before; }));
  EXPECT_EQ(notices_.size(), shown);
}

// Both pages as an operator sees them, logged in, with 40 result rows and a download list with
// rows in every state (docs/main-search.png and docs/main-downloads.png are copies): every glyph
// found, every image loaded.
TEST_F(MainFrameTest, ScreenshotsOfBothPages) {
  Login("gold", "gold123");
  window_->RefreshUser();
  SearchFor(40, 95);
  for (size_t row : {1u, 2u, 5u}) ClickControl(*RowCheck(row));
  auto save = [&](const char* name) {
    Frame();
    SkinUI::Rendering frame = SkinUI::HeadlessBackend::Render(*window_);
    EXPECT_EQ(frame.result.unknownGlyphs, 0) << name;
    EXPECT_EQ(frame.result.imageFailures, 0) << name;
    ASSERT_TRUE(SkinUI::HeadlessBackend::RenderToPng(*window_,
                                                     std::filesystem::path(LISTS_PNG_DIR) / name));
  };
  save("main-search.png");

  namespace ds = tunehaul::download_state;
  const std::int32_t states[] = {ds::kDownloading, ds::kWaiting,     ds::kComplete, ds::kPaused,
                                 ds::kFailed,      ds::kDownloading, ds::kComplete};
  const char16_t* names[] = {u"月亮代表我的心", u"甜蜜蜜", u"Yesterday Once More",
                             u"后来",           u"青花瓷", u"小幸运",
                             u"海阔天空"};
  for (int i = 0; i < 14; ++i) {
    auto row = std::make_unique<tunehaul::DownloadRow>();
    row->taskId = 1000 + i;
    row->name = names[i % 7];
    row->singer = u"邓丽君";
    row->language = u"国语";
    row->songType = u"经典";
    row->state = states[i % 7];
    row->fileSize = 30000000 + 4100000LL * i;
    row->percent = row->state == ds::kComplete  ? 100.0f
                   : row->state == ds::kWaiting ? 0.0f
                                                : 12.5f + 6 * i;
    row->speed = row->state == ds::kDownloading ? 850000 + 91000 * i : 0;
    row->remaining = tunehaul::RemainingSeconds(row->percent, row->fileSize, row->speed);
    window_->DownloadList()->AddRow(std::move(row));
  }
  Click(u"downloadopt");
  save("main-downloads.png");
}

}  // namespace
}  // namespace uitest
