// The windowed client in a real GTK window on a virtual X display, driven with real X input,
// against the reference song library and the real download service: logged in by automatic
// login from a prepared settings file, an operator searches, filters, turns a page, ticks three
// songs, downloads them in one batch and watches them complete byte for byte; closes the
// window to the tray and brings it back from the tray's menu; quits; and on the next start
// finds the download list as it was.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>

#include "client/downloads/download_item.h"
#include "client/downloads/service_connection.h"
#include "client/framework/gtk_backend.h"
#include "client/framework/gtk_browser.h"
#include "client/framework/gtk_desktop.h"
#include "client/shell/app_settings.h"
#include "client/ui/client_app.h"
#include "client/ui/main_frame.h"
#include "client/ui/main_texts.h"
#include "client/ui/msg_frame.h"
#include "client/web/http_client.h"
#include "platform/text.h"
#include "service/interfaces.h"
#include "tests/client/framework/gtk_gui_support.h"
#include "tests/service/service_fixture.h"
#include "tests/tools/songlib-server/server_process.h"
#include "tools/songwarden-demo/operator_steps.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using songwarden_demo::OperatorSteps;
using songwarden_demo::WindowOperator;
using tunehaul::CMainFrame;
using tunehaul::DownloadRow;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class GtkClientTest : public skinui_gui::GtkFixture {
 protected:
  void SetUp() override {
    GtkFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(server_.ok());
    const fs::path deployment = s_.box().root() / "deployment.ini";
    std::ofstream(deployment) << "[Servers]\nWebServer=" << server_.webBase()
                              << "\nDownloadServer=" << server_.downloadBase()
                              << "\nStatsServer=" << server_.webBase()
                              << "/clientaction\nSearchSite=" << server_.webBase() << "\n";
    deploymentEnv_ =
        std::make_unique<testsupport::ScopedEnv>("TUNEHAUL_DEPLOYMENT", deployment.string());
    // The settings an earlier session left: a gold member with automatic login, songs saved
    // in the sandbox, the close button going to the tray.
    tunehaul::CAppSettings settings;
    settings.SetUser(u"gold");
    settings.SetPassword(u"gold123");
    settings.SetRememberPassword(true);
    settings.SetAutoLogin(true);
    settings.SetExitToTray(true);
    settings.SetCacheDir(platform::Utf8ToWide((s_.box().root() / "songs").string()));
  }
  void TearDown() override {
    // One call through the fixture so that it knows the service process and ends it.
    platform::RpcArgs args{platform::RpcArg::In(platform::RpcValue::Long(1)),
                           platform::RpcArg::Out(platform::RpcValue::Long(0))};
    s_.CallMgr(zfps::DownCoreMgr::StartTask::kDispId, args);
  }

  // Runs the client once; `session` acts on its window, then the client must have ended.
  // `configure` may adjust the host first.
  void RunClient(const std::function<void(CMainFrame&, WindowOperator&, OperatorSteps&)>& session,
                 const std::function<void(tunehaul::ClientAppHost&)>& configure = {}) {
    SkinUI::GtkDesktop desktop(*backend_);
    SkinUI::InstallGtkBrowser(*backend_);
    desktop_ = &desktop;
    bool ran = false;
    std::vector<std::string> steps;
    tunehaul::ClientAppHost host(
        *backend_, desktop, [this] { backend_->Run(); }, [this] { backend_->Quit(0); },
        TUNEHAUL_SKIN_RES_DIR);
    host.started = [&](CMainFrame& window) {
      WindowOperator op(*backend_, window);
      OperatorSteps operatorSteps(op, window);
      session(window, op, operatorSteps);
      ran = true;
      // Whatever the session left open, the client ends.
      if (window.IsOpen()) window.RunCommand(tunehaul::ui::kCommandExit);
    };
    host.shutdownStep = [&](std::string_view step) { steps.emplace_back(step); };
    if (configure) configure(host);
    tunehaul::CClientApp app(std::move(host));
    app_ = &app;
    EXPECT_EQ(app.Run({}), 0);
    app_ = nullptr;
    desktop_ = nullptr;
    EXPECT_TRUE(ran);
    EXPECT_EQ(steps.size(), 3u);
  }

  // The song's bytes as the server sends them, fetched apart from the client's download.
  std::string ServerBytes(const tunehaul::SongRecord& song) {
    const auto link = tunehaul::PrepareServiceLink(song.fileUrl);
    if (!link) return {};
    // A protected link hides an escaped address; the HTTP client escapes what it is given.
    std::string address = platform::PercentDecode(platform::WideToUtf8(*link));
    tunehaul::CHttpClient client;
    // The engine fetches what follows "zipfetch://".
    if (address.rfind("zipfetch://", 0) == 0) address.erase(0, 11);
    if (!client.Fetch(platform::Utf8ToWide(address))) {
      ADD_FAILURE() << address << ": " << client.FailureText();
      return {};
    }
    return client.Body();
  }

  using ModalScript = std::function<void(SkinUI::CSkinWindow&, WindowOperator&)>;
  // Drives the login and settings windows the client runs modally, one script per window in
  // the order they open: each runs from inside its window's modal loop, and a window its
  // script leaves open is closed.
  void DriveModals(tunehaul::ClientAppHost& host, std::deque<ModalScript>& scripts) {
    host.modalWindow = [this, &scripts](SkinUI::CSkinWindow* dialog) {
      if (dialog == nullptr) return;
      modalStep_ = [this, dialog, &scripts] {
        WindowOperator op(*backend_, *dialog);
        EXPECT_TRUE(op.WaitFor([&] { return dialog->IsVisible(); }));
        op.Settle(200ms);
        if (scripts.empty()) {
          ADD_FAILURE() << "a window opened that no script drives";
        } else {
          ModalScript script = std::move(scripts.front());
          scripts.pop_front();
          script(*dialog, op);
        }
        if (dialog->IsOpen()) dialog->Close();
      };
      skinui_gui::After(100, modalStep_);
    };
  }
  // Answers the next message box with its default button (Enter) once it shows, from the loop
  // it runs in, keeping its text.
  void AnswerNextBox(std::vector<std::string>& texts) {
    boxStep_ = [this, &texts] {
      GtkWidget* box = desktop_ ? desktop_->GetOpenDialog() : nullptr;
      if (box == nullptr) {
        skinui_gui::After(20, boxStep_);
        return;
      }
      gchar* text = nullptr;
      g_object_get(box, "text", &text, nullptr);
      texts.emplace_back(text ? text : "");
      g_free(text);
      gtk_window_activate_default(GTK_WINDOW(box));
    };
    skinui_gui::After(20, boxStep_);
  }
  // Replaces the text of the edit under the operator's pointer as a user does: select all, type.
  static void Retype(WindowOperator& op, SkinUI::WStringView edit, const std::string& text) {
    ASSERT_TRUE(op.Click(edit));
    op.PressKey(GDK_KEY_a, GDK_KEY_Control_L);
    op.TypeAscii(text);
  }

  zfpstest::ServiceSandbox s_;
  songlibtest::ServerProcess server_{{"--songs", "2000"}};
  std::function<void()> modalStep_;
  std::function<void()> boxStep_;
  // While RunClient runs.
  tunehaul::CClientApp* app_ = nullptr;
  SkinUI::GtkDesktop* desktop_ = nullptr;
  std::unique_ptr<testsupport::ScopedEnv> deploymentEnv_;
};

#define ASSERT_OK(status)                              \
  do {                                                 \
    const auto& s_status = (status);                   \
    ASSERT_TRUE(s_status) << s_status.error().message; \
  } while (false)
#define EXPECT_OK(status)                              \
  do {                                                 \
    const auto& s_status = (status);                   \
    EXPECT_TRUE(s_status) << s_status.error().message; \
  } while (false)

TEST_F(GtkClientTest, AnOperatorDownloadsThreeSongsAndFindsThemAgainAfterARestart) {
  std::vector<DownloadRow> downloaded;
  RunClient([&](CMainFrame& window, WindowOperator& op, OperatorSteps& steps) {
    ASSERT_OK(steps.WaitShown());
    ASSERT_OK(steps.WaitLoggedIn());
    ASSERT_OK(steps.Search("e"));
    EXPECT_EQ(steps.ResultRows(), 40u);
    ASSERT_OK(steps.PickLanguage(4));  // 英语
    EXPECT_EQ(steps.ResultRows(), 40u);
    for (size_t i = 0; i < steps.ResultRows(); ++i) {
      EXPECT_EQ(window.SearchList()->GetRecord(i)->langType, u"英语");
    }
    ASSERT_OK(steps.NextPage());
    EXPECT_EQ(window.FindControl(tunehaul::ui::kPageEdit)->GetText(), u"2");
    ASSERT_OK(steps.TickRows(3));
    // By name, singer and size: the catalogue has songs of the same name.
    const auto key = [](const platform::WString& name, const platform::WString& singer,
                        std::int64_t size) {
      return name + u"|" + singer + u"|" + platform::ToWideDecimal(size);
    };
    std::map<platform::WString, tunehaul::SongRecord> ticked;
    for (size_t i = 0; i < 3; ++i) {
      const tunehaul::SongRecord* song = window.SearchList()->GetRecord(i);
      ticked.emplace(key(song->name, song->singer, song->fileSize), *song);
    }
    ASSERT_OK(steps.BatchDownload(3));
    ASSERT_OK(steps.ShowDownloads());
    auto rows = steps.WaitForDownloads(120s);
    ASSERT_OK(rows);
    ASSERT_EQ(rows->size(), 3u);
    for (const DownloadRow& row : *rows) {
      SCOPED_TRACE(platform::WideToUtf8(row.name));
      const std::string bytes = ReadFile(platform::ToPath(row.filePath));
      EXPECT_EQ(bytes.size(), static_cast<size_t>(row.fileSize));
      const auto song = ticked.find(key(row.name, row.singer, row.catalogueFileSize));
      ASSERT_NE(song, ticked.end());
      EXPECT_TRUE(bytes == ServerBytes(song->second)) << "the file differs from the server's";
    }
    downloaded = *rows;

    // The close button sends the window to the tray; the tray's menu brings it back.
    ASSERT_TRUE(op.Click(tunehaul::ui::kCloseButton));
    ASSERT_TRUE(op.WaitFor([&] { return !window.IsVisible(); }));
    ASSERT_NE(window.TrayIcon(), nullptr);
    GtkWidget* menu = SkinUI::GetIndicatorMenu(*window.TrayIcon());
    ASSERT_NE(menu, nullptr);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 0)));  // show/hide
    ASSERT_TRUE(op.WaitFor([&] { return window.IsVisible(); }));
    // Quit from the tray's menu.
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, g_list_length(items) - 1)));
    g_list_free(items);
    ASSERT_TRUE(op.WaitFor([&] { return !window.IsOpen(); }));
  });
  ASSERT_EQ(downloaded.size(), 3u);

  RunClient([&](CMainFrame&, WindowOperator&, OperatorSteps& steps) {
    ASSERT_OK(steps.WaitShown());
    ASSERT_OK(steps.ShowDownloads());
    auto again = steps.WaitForDownloads(30s);
    ASSERT_OK(again);
    ASSERT_EQ(again->size(), downloaded.size());
    for (size_t i = 0; i < downloaded.size(); ++i) {
      EXPECT_EQ((*again)[i].taskId, downloaded[i].taskId);
      EXPECT_EQ((*again)[i].name, downloaded[i].name);
      EXPECT_EQ((*again)[i].filePath, downloaded[i].filePath);
      EXPECT_EQ((*again)[i].state, tunehaul::download_state::kComplete);
    }
  });
}

TEST_F(GtkClientTest, TheLoginAndSettingsWindowsAndTheNoticeWorkInRealWindows) {
  {
    // Nobody logs in by themselves this time.
    tunehaul::CAppSettings settings;
    settings.SetUser(u"");
    settings.SetPassword(u"");
    settings.SetRememberPassword(false);
    settings.SetAutoLogin(false);
  }
  const fs::path newFolder = s_.box().root() / "newsongs";
  const fs::path shots = fs::path(GTK_SHOTS_DIR);
  std::vector<std::string> boxes;
  std::deque<ModalScript> scripts;
  // The login window: a wrong password first, then the right one.
  scripts.push_back([&](SkinUI::CSkinWindow& login, WindowOperator& op) {
    EXPECT_OK(op.Capture(shots / "gtk-login-window.png"));
    Retype(op, u"usernameedit", "gold");
    Retype(op, u"passwordedit", "wrong");
    AnswerNextBox(boxes);
    ASSERT_TRUE(op.Click(u"loginbtn"));
    ASSERT_TRUE(op.WaitFor([&] { return !boxes.empty(); }, 20s));
    EXPECT_EQ(boxes[0].rfind("登录失败，请稍后重试。", 0), 0u) << boxes[0];
    ASSERT_TRUE(op.WaitFor([&] { return login.FindControl(u"loginbtn")->IsEnabled(); }));
    EXPECT_EQ(login.FindControl(u"title")->GetText(), u"登录");
    Retype(op, u"passwordedit", "gold123");
    EXPECT_EQ(login.FindControl(u"passwordedit")->GetText(), u"gold123");
    ASSERT_TRUE(op.Click(u"loginbtn"));
    EXPECT_TRUE(op.WaitFor([&] { return !login.IsOpen(); }, 20s));
  });
  // The settings window: another download folder, one download at a time.
  scripts.push_back([&](SkinUI::CSkinWindow&, WindowOperator& op) {
    ASSERT_TRUE(op.Click(u"downset"));
    Retype(op, u"downpathedit", newFolder.string());
    EXPECT_OK(op.Capture(shots / "gtk-settings-window.png"));
    ASSERT_TRUE(op.PickComboItem(u"synctaskcob", 2));  // "1"
    ASSERT_TRUE(op.Click(u"closebtn"));
  });

  RunClient(
      [&](CMainFrame&, WindowOperator& op, OperatorSteps& steps) {
        ASSERT_OK(steps.WaitShown());
        ASSERT_TRUE(op.Click(tunehaul::ui::kLoginButton));
        ASSERT_TRUE(scripts.size() == 1u) << "the login window did not run";
        ASSERT_OK(steps.WaitLoggedIn());
        EXPECT_EQ(boxes.size(), 1u);

        ASSERT_TRUE(op.Click(tunehaul::ui::kSettingsButton));
        ASSERT_TRUE(scripts.empty()) << "the settings window did not run";
        tunehaul::AppSettingsHost readOnly;
        readOnly.saveOnDestroy = false;
        tunehaul::CAppSettings saved(readOnly);
        EXPECT_EQ(saved.CacheDir(), platform::Utf8ToWide(newFolder.string()));
        EXPECT_EQ(saved.MaxDownCount(), 1);
        EXPECT_EQ(saved.User(), u"gold");

        // Slow song files, so that the limit shows: one song downloads while the other waits.
        httplib::Client control(server_.webBase());
        ASSERT_TRUE(control.Get("/_control/fault?path=/songs/&piece=16384&slow=100"));
        ASSERT_OK(steps.Search("e"));
        ASSERT_OK(steps.TickRows(2));
        ASSERT_OK(steps.BatchDownload(2));
        ASSERT_OK(steps.ShowDownloads());
        size_t mostDownloading = 0;
        bool oneWaited = false;
        std::string seen;  // the rows' states each time they changed
        auto rows = steps.WaitForDownloads(120s, [&] {
          size_t downloading = 0, waiting = 0;
          std::string states;
          for (const DownloadRow& row : steps.DownloadRows()) {
            downloading += row.state == tunehaul::download_state::kDownloading;
            waiting += row.state == tunehaul::download_state::kWaiting;
            states += std::to_string(row.state);
          }
          if (seen.size() < states.size() || seen.substr(seen.size() - states.size()) != states)
            seen += " " + states;
          mostDownloading = std::max(mostDownloading, downloading);
          oneWaited = oneWaited || (downloading == 1 && waiting == 1);
        });
        ASSERT_OK(rows);
        EXPECT_EQ(mostDownloading, 1u) << seen;
        EXPECT_TRUE(oneWaited) << seen;
        for (const DownloadRow& row : *rows) {
          EXPECT_EQ(platform::ToPath(row.filePath).parent_path(), newFolder)
              << platform::WideToUtf8(row.filePath);
          EXPECT_EQ(fs::file_size(platform::ToPath(row.filePath)),
                    static_cast<std::uintmax_t>(row.fileSize));
        }

        // The library's notice (its own page) comes with the notice poll and shows in the
        // bottom-right corner of the screen, above the main window.
        ASSERT_TRUE(op.WaitFor(
            [&] { return app_->NoticeWindow() != nullptr && app_->NoticeWindow()->IsVisible(); },
            40s));
        tunehaul::CMsgFrame& notice = *app_->NoticeWindow();
        const SkinUI::WindowPlacement placement = notice.GetPlacement();
        const SkinUI::SkinRect area = notice.GetWorkArea();
        EXPECT_EQ(placement.rect.right, area.right);
        EXPECT_EQ(placement.rect.bottom, area.bottom);
        EXPECT_TRUE(placement.topmost);
        WindowOperator noticeOp(*backend_, notice);
        noticeOp.Settle(500ms);
        auto shot = backend_->CaptureWindow(notice);
        ASSERT_OK(shot);
        // The page is drawn: the browser's place holds more than the background's colours.
        const SkinUI::SkinRect page = notice.FindControl(u"webbrowser")->GetPos();
        cairo_surface_flush(shot->get());
        const unsigned char* pixels = cairo_image_surface_get_data(shot->get());
        const int stride = cairo_image_surface_get_stride(shot->get());
        size_t inked = 0;
        for (int y = page.top + 2; y < page.bottom - 2; ++y) {
          for (int x = page.left + 2; x < page.right - 2; ++x) {
            const unsigned char* p = pixels + y * stride + x * 4;
            inked += (p[0] < 200 || p[1] < 200 || p[2] < 200);
          }
        }
        EXPECT_GT(inked, 200u) << "the notice page did not render";
        // docs/notice-window.png is a copy.
        EXPECT_OK(noticeOp.Capture(shots / "gtk-notice-window.png"));
        // Remembered in the settings file as it was shown.
        const std::string file = ReadFile(saved.SettingsFilePath().value());
        ASSERT_GT(file.size(), 2u);
        EXPECT_NE(
            platform::WideToUtf8(platform::DecodeUtf16Le(file.substr(2))).find("RecommendUpdate=1"),
            std::string::npos);
        ASSERT_TRUE(noticeOp.Click(u"closebtn"));
        EXPECT_TRUE(op.WaitFor([&] { return !notice.IsVisible(); }));
      },
      [&](tunehaul::ClientAppHost& host) { DriveModals(host, scripts); });
}

}  // namespace
