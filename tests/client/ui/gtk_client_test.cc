// The windowed client in a real GTK window on a virtual X display, driven with real X input,
// against the reference song library and the real download service: logged in by automatic
// login from a prepared settings file, an operator searches, filters, turns a page, ticks three
// songs, downloads them in one batch and watches them complete byte for byte; closes the
// window to the tray and brings it back from the tray's menu; quits; and on the next start
// finds the download list as it was.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "client/downloads/download_item.h"
#include "client/downloads/service_connection.h"
#include "client/framework/gtk_backend.h"
#include "client/framework/gtk_desktop.h"
#include "client/shell/app_settings.h"
#include "client/ui/client_app.h"
#include "client/ui/main_frame.h"
#include "client/ui/main_texts.h"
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
  void RunClient(const std::function<void(CMainFrame&, WindowOperator&, OperatorSteps&)>& session) {
    SkinUI::GtkDesktop desktop(*backend_);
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
    tunehaul::CClientApp app(std::move(host));
    EXPECT_EQ(app.Run({}), 0);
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

  zfpstest::ServiceSandbox s_;
  songlibtest::ServerProcess server_{{"--songs", "2000"}};
  std::unique_ptr<testsupport::ScopedEnv> deploymentEnv_;
};

#define ASSERT_OK(status)                              \
  do {                                                 \
    const auto& s_status = (status);                   \
    ASSERT_TRUE(s_status) << s_status.error().message; \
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

}  // namespace
