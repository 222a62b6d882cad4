// The windowed client's whole life on the headless backend with the product's skin: the launch
// reports, the single instance (a second launch brings the first one's window to the front and
// ends), "minimize", the shutdown order on every exit path, and the start-up failures that stop
// it (no deployment file, a damaged skin) or that it shows and runs on with (a damaged settings
// file, no tray, a download service that cannot start). A scripted server stands in for every
// server of the deployment file and records the usage reports.
#include "client/ui/client_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/app/app_names.h"
#include "client/framework/headless_backend.h"
#include "client/shell/app_settings.h"
#include "client/ui/app_texts.h"
#include "client/ui/main_frame.h"
#include "client/ui/main_texts.h"
#include "platform/instance_lock.h"
#include "tests/client/web/scripted_server.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using testsupport::WaitFor;

class ClientAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deployment_ = box_.root() / "deployment.ini";
    const std::string base = server_.BaseUrl();
    testsupport::WriteBytes(deployment_, "[Servers]\nWebServer=" + base +
                                             "\nDownloadServer=" + base + "\nStatsServer=" + base +
                                             "/clientaction\nSearchSite=" + base + "\n");
  }

  // The launch reports that reached the statistics server, in order ("install", "clickrun").
  std::vector<std::string> Reports() const {
    std::vector<std::string> actions;
    for (const RecordedRequest& request : server_.Requests()) {
      const std::string target = request.Target();
      const std::string prefix = "/clientaction/";
      if (target.rfind(prefix, 0) != 0) continue;
      actions.push_back(
          target.substr(prefix.size(), target.find('/', prefix.size()) - prefix.size()));
    }
    return actions;
  }
  size_t CountReports(const std::string& action) const {
    const auto reports = Reports();
    return static_cast<size_t>(std::count(reports.begin(), reports.end(), action));
  }

  // An application on the headless backend. `script` runs on the UI thread once the window
  // exists and acts as the operator; the loop then runs until the window closes.
  struct Launch {
    SkinUI::HeadlessBackend backend;
    SkinUI::HeadlessDesktop desktop;
    std::atomic<bool> quit{false};
    std::vector<std::string> steps;
    std::unique_ptr<CClientApp> app;
    std::function<void(CMainFrame&)> script;

    explicit Launch(fs::path resources = TUNEHAUL_SKIN_RES_DIR) {
      // Problems other than the one a test looks for (the sandbox has no download service) are
      // answered as any box is.
      ClientAppHost host(
          backend, desktop,
          [this] {
            while (!quit) {
              CMainFrame* window = app->MainWindow();
              if (!window) break;
              window->WaitForMessage(5ms);
              window->PumpMessages();
              SkinUI::HeadlessBackend::Render(*window);
            }
          },
          [this] { quit = true; }, std::move(resources));
      host.workerPeriod = 20ms;
      host.peerTimeout = 5s;
      host.started = [this](CMainFrame& window) {
        if (script) script(window);
      };
      host.shutdownStep = [this](std::string_view step) { steps.emplace_back(step); };
      app = std::make_unique<CClientApp>(std::move(host));
    }
    int Run(std::vector<std::string> args) { return app->Run(args); }
    // Message boxes whose text starts with `lead`.
    std::vector<std::u16string> Boxes(std::u16string_view lead) const {
      std::vector<std::u16string> texts;
      for (const auto& box : desktop.messageBoxes) {
        if (box.text.rfind(lead, 0) == 0) texts.push_back(box.text);
      }
      return texts;
    }
  };

  // Pumps the window until `done` holds.
  static bool Until(CMainFrame& window, const std::function<bool()>& done) {
    return WaitFor(
        [&] {
          window.PumpMessages();
          SkinUI::HeadlessBackend::Render(window);
          return done();
        },
        10s, 5ms);
  }

  testsupport::Sandbox box_;
  ScriptedServer server_{
      [](const RecordedRequest&) { return ScriptedReply{ScriptedServer::Reply(200, "")}; }};
  fs::path deployment_;
  testsupport::ScopedEnv deploymentEnv_{"TUNEHAUL_DEPLOYMENT",
                                        (box_.root() / "deployment.ini").string()};
};

const std::vector<std::string> kShutdownOrder = {"worker stopped", "window destroyed",
                                                 "settings saved"};

// "install" is queued by the option and "clickrun" by the launch; both go out on the worker's
// passes. Every exit path ends the loop the same way: the worker stops before the window goes,
// and the settings are written after it.
TEST_F(ClientAppTest, EveryExitPathStopsTheWorkerBeforeTheSettingsAreWritten) {
  const std::vector<std::pair<const char*, std::function<void(Launch&, CMainFrame&)>>> exits = {
      {"close button, exit to the tray off",
       [](Launch& launch, CMainFrame& window) { launch.backend.Click(window, ui::kCloseButton); }},
      {"the menu's exit", [](Launch&, CMainFrame& window) { window.RunCommand(ui::kCommandExit); }},
      {"the tray menu's exit",
       [](Launch& launch, CMainFrame&) {
         launch.desktop.ClickTray(SkinUI::TrayEventKind::Command, ui::kCommandExit);
       }},
  };
  {
    // Exit to the tray off: the close button ends the client.
    CAppSettings settings;
    settings.SetExitToTray(false);
  }
  bool first = true;
  for (const auto& [name, exit] : exits) {
    SCOPED_TRACE(name);
    Launch launch;
    launch.script = [&, exit = exit](CMainFrame& window) {
      EXPECT_TRUE(window.IsVisible());
      EXPECT_EQ(window.GetTitle(), u"Tunehaul");
      if (first) {
        ASSERT_TRUE(Until(window, [&] { return CountReports("clickrun") == 1; }));
        EXPECT_EQ(Reports(), (std::vector<std::string>{"install", "clickrun"}));
      }
      exit(launch, window);
    };
    EXPECT_EQ(launch.Run(first ? std::vector<std::string>{"-statistics", "install"}
                               : std::vector<std::string>{}),
              0);
    EXPECT_EQ(launch.steps, kShutdownOrder);
    EXPECT_EQ(launch.app->MainWindow(), nullptr);
    // The lock went with the client: the next launch is a first one again.
    EXPECT_TRUE(platform::InstanceLock::Acquire(kInstanceLockName).owned());
    first = false;
  }
}

// A second launch while the first client sits hidden in the tray: the first one's window is
// shown and in front, the second process sends its own "uninstall" report, makes no "clickrun"
// report and ends with 0.
TEST_F(ClientAppTest, ASecondLaunchBringsTheHiddenWindowToTheFront) {
  Launch first;
  std::atomic<int> secondExit{-1};
  first.script = [&](CMainFrame& window) {
    EXPECT_FALSE(window.IsVisible());
    ASSERT_EQ(first.desktop.trayIcons.size(), 1u);
    EXPECT_TRUE(first.desktop.trayIcons[0]->present);
    ASSERT_TRUE(Until(window, [&] { return CountReports("clickrun") == 1; }));

    Launch second;
    std::thread launch([&] { secondExit = second.Run({"-statistics", "uninstall"}); });
    ASSERT_TRUE(Until(window, [&] { return window.IsVisible(); }));
    launch.join();
    EXPECT_EQ(secondExit.load(), 0);
    EXPECT_EQ(first.backend.GetActiveWindow(), &window);
    EXPECT_FALSE(window.GetPlacement().iconic);
    EXPECT_TRUE(second.desktop.messageBoxes.empty());
    EXPECT_EQ(CountReports("uninstall"), 1u);  // sent before the second launch ended
    EXPECT_EQ(CountReports("clickrun"), 1u);
    EXPECT_EQ(second.steps, std::vector<std::string>{});

    // Minimised, it is restored as well.
    window.ShowWindow(SkinUI::ShowCommand::Minimize);
    Launch third;
    std::thread again([&] { EXPECT_EQ(third.Run({}), 0); });
    ASSERT_TRUE(Until(window, [&] { return !window.GetPlacement().iconic; }));
    again.join();
    window.RunCommand(ui::kCommandExit);
  };
  EXPECT_EQ(first.Run({"-minimize"}), 0);
  EXPECT_EQ(CountReports("clickrun"), 1u);
}

// The command line's parse stops at an option it does not know: a "minimize" after it is not
// seen and the window shows.
TEST_F(ClientAppTest, MinimizeAfterAnUnknownOptionIsNotSeen) {
  Launch launch;
  launch.script = [&](CMainFrame& window) {
    EXPECT_TRUE(window.IsVisible());
    window.RunCommand(ui::kCommandExit);
  };
  EXPECT_EQ(launch.Run({"-nosuch", "-minimize"}), 0);
}

// Started hidden on a desktop without a tray, the window could never come back: it shows, and
// a box says why.
TEST_F(ClientAppTest, MinimizeWithoutATrayShowsTheWindowAndSaysWhy) {
  Launch launch;
  launch.desktop.onAddTrayIcon = [](const SkinUI::TrayIconSpec&) -> platform::Status {
    return platform::Error{"no system tray on this desktop", 1};
  };
  launch.script = [&](CMainFrame& window) {
    EXPECT_TRUE(window.IsVisible());
    ASSERT_TRUE(Until(window, [&] { return !launch.Boxes(ui::kNoTray).empty(); }));
    EXPECT_NE(launch.Boxes(ui::kNoTray)[0].find(u"no system tray on this desktop"),
              std::u16string::npos);
    window.RunCommand(ui::kCommandExit);
  };
  EXPECT_EQ(launch.Run({"-minimize"}), 0);
}

// When tunehaul-cli holds the lock there is no window to bring back: the launch says so, still
// sends its report, and ends with 0 without building anything.
TEST_F(ClientAppTest, ALockHeldWithoutAWindowIsExplained) {
  auto held = platform::InstanceLock::Acquire(kInstanceLockName);
  ASSERT_TRUE(held.owned());
  Launch launch;
  launch.script = [](CMainFrame&) { ADD_FAILURE() << "no window was to open"; };
  EXPECT_EQ(launch.Run({"-statistics", "uninstall"}), 0);
  ASSERT_EQ(launch.Boxes(ui::kHeldByAnother).size(), 1u);
  EXPECT_EQ(CountReports("uninstall"), 1u);
  EXPECT_EQ(CountReports("clickrun"), 0u);
}

// Start-up failures that stop the program name the file and what is wrong, and end with 1.
TEST_F(ClientAppTest, NoDeploymentFileOrADamagedSkinEndsWithOne) {
  {
    SCOPED_TRACE("no deployment file");
    fs::remove(deployment_);
    Launch launch;
    EXPECT_EQ(launch.Run({}), 1);
    ASSERT_EQ(launch.Boxes(ui::kStartFailed).size(), 1u);
    EXPECT_NE(launch.Boxes(ui::kStartFailed)[0].find(platform::Utf8ToWide(deployment_.string())),
              std::u16string::npos);
    SetUp();
  }
  struct Case {
    const char* name;
    std::string skin;  // nullopt-like: empty = no skin file at all
  };
  for (const Case& c : {Case{"no skin file", ""}, Case{"not XML", "<Window size=\"10,10\""},
                        Case{"no window element", "<Skin/>"}}) {
    SCOPED_TRACE(c.name);
    const fs::path resources = box_.root() / "res";
    fs::remove_all(resources);
    fs::create_directories(resources / "skin");
    fs::create_directory_symlink(fs::path(TUNEHAUL_SKIN_RES_DIR) / "skin" / "image",
                                 resources / "skin" / "image");
    fs::create_directory_symlink(fs::path(TUNEHAUL_SKIN_RES_DIR) / "icons", resources / "icons");
    if (!c.skin.empty()) std::ofstream(resources / "skin" / "skin.xml") << c.skin;
    Launch launch(resources);
    launch.script = [](CMainFrame&) { ADD_FAILURE() << "the window opened"; };
    EXPECT_EQ(launch.Run({}), 1);
    const auto boxes = launch.Boxes(ui::kStartFailed);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(u"skin.xml"), std::u16string::npos) << platform::WideToUtf8(boxes[0]);
    // Nothing of the client stays behind: the next launch is a first one.
    EXPECT_TRUE(platform::InstanceLock::Acquire(kInstanceLockName).owned());
  }
}

// A settings file that cannot be read and a download service that cannot start are shown in
// a box each, and the client runs on.
TEST_F(ClientAppTest, ProblemsFoundAtStartAreShownAndTheClientRunsOn) {
  // Binary junk where the settings file belongs.
  Launch probe;
  probe.script = [](CMainFrame& window) { window.RunCommand(ui::kCommandExit); };
  ASSERT_EQ(probe.Run({}), 0);
  fs::path settingsFile;
  for (const auto& entry : fs::recursive_directory_iterator(box_.root())) {
    if (entry.path().filename() == "Appsetting.cfg") settingsFile = entry.path();
  }
  ASSERT_FALSE(settingsFile.empty());
  testsupport::WriteBytes(settingsFile, std::string("\xff\xfe\x00[Value\x00\x01", 11));

  Launch launch;
  launch.script = [&](CMainFrame& window) {
    EXPECT_TRUE(window.IsVisible());
    ASSERT_TRUE(Until(window, [&] { return !launch.Boxes(ui::kServiceCannotStart).empty(); }));
    bool settingsShown = false;
    for (const auto& box : launch.desktop.messageBoxes) {
      settingsShown = settingsShown || box.text.find(u"Appsetting.cfg") != std::u16string::npos;
      EXPECT_EQ(box.owner, &window);
    }
    EXPECT_TRUE(settingsShown);
    window.RunCommand(ui::kCommandExit);
  };
  EXPECT_EQ(launch.Run({}), 0);
  EXPECT_EQ(launch.steps, kShutdownOrder);
  // Both reasons are in the client log as well.
  const std::string log = testsupport::ReadBytes(box_.stateHome() / "Tunehaul" / "client.log");
  EXPECT_NE(log.find("the download service cannot be started: "), std::string::npos) << log;
  EXPECT_NE(log.find("Appsetting.cfg"), std::string::npos) << log;
}

}  // namespace
}  // namespace tunehaul
