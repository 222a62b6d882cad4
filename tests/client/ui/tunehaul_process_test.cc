// The Tunehaul program itself on a virtual X display: started hidden in the tray, a second
// launch ends at once with 0 and sends its own report, and SIGTERM ends the first one in order
// (exit 0, the settings written), also while a message box waits for an answer.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/web/scripted_server.h"
#include "tests/service/service_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using testsupport::ScriptedServer;
using testsupport::WaitFor;

pid_t Launch(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = TUNEHAUL_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit status within `timeout`, or nullopt (the process is then killed).
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout, 10ms);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  return status;
}

class TunehaulProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (Xvfb is not installed)";
    const fs::path deployment = s_.box().root() / "deployment.ini";
    std::ofstream(deployment) << "[Servers]\nWebServer=" << server_.BaseUrl()
                              << "\nDownloadServer=" << server_.BaseUrl()
                              << "\nStatsServer=" << server_.BaseUrl()
                              << "/clientaction\nSearchSite=" << server_.BaseUrl() << "\n";
    env_ = std::make_unique<testsupport::ScopedEnv>("TUNEHAUL_DEPLOYMENT", deployment.string());
  }
  size_t Reports(const std::string& action) const {
    size_t count = 0;
    for (const RecordedRequest& request : server_.Requests()) {
      count += request.Target().rfind("/clientaction/" + action + "/", 0) == 0;
    }
    return count;
  }
  fs::path SettingsFile() { return s_.box().configHome() / "Tunehaul/v1/dat/Appsetting.cfg"; }

  zfpstest::ServiceSandbox s_;
  ScriptedServer server_{
      [](const RecordedRequest&) { return ScriptedReply{ScriptedServer::Reply(200, "")}; }};
  std::unique_ptr<testsupport::ScopedEnv> env_;
};

TEST_F(TunehaulProcessTest, ASecondLaunchEndsAtOnceAndSigtermEndsTheFirstInOrder) {
  const pid_t first = Launch({"-minimize"});
  ASSERT_GT(first, 0);
  // Listening for later launches, and its launch reported by the worker.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(s_.box().runtimeDir() / "TunehaulMainWndClass"); },
                      20s, 20ms));
  ASSERT_TRUE(WaitFor([&] { return Reports("clickrun") == 1; }, 20s, 20ms));
  fs::remove(SettingsFile());

  const pid_t second = Launch({"-statistics", "uninstall"});
  ASSERT_GT(second, 0);
  const auto secondStatus = WaitExit(second, 20s);
  ASSERT_TRUE(secondStatus.has_value()) << "the second launch did not end";
  EXPECT_TRUE(WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) == 0) << *secondStatus;
  EXPECT_EQ(Reports("uninstall"), 1u);
  EXPECT_EQ(Reports("clickrun"), 1u);

  ASSERT_EQ(kill(first, SIGTERM), 0);
  const auto firstStatus = WaitExit(first, 20s);
  ASSERT_TRUE(firstStatus.has_value()) << "SIGTERM did not end the client";
  EXPECT_TRUE(WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0) << *firstStatus;
  EXPECT_TRUE(fs::exists(SettingsFile())) << "the settings were not written at the end";
  EXPECT_FALSE(fs::exists(s_.box().runtimeDir() / "TunehaulMainWndClass"));
}

// A box waiting for an answer (here: the damaged settings file moved aside at start) does not
// keep the client from ending in order when it is asked to.
TEST_F(TunehaulProcessTest, SigtermEndsTheClientInOrderWhileAMessageBoxWaits) {
  fs::create_directories(SettingsFile().parent_path());
  std::ofstream(SettingsFile()) << "garbage without an end";
  const pid_t client = Launch({});
  ASSERT_GT(client, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(s_.box().runtimeDir() / "TunehaulMainWndClass"); },
                      20s, 20ms));
  // The box is shown from the window's loop once the window is up; the worker's first pass
  // (its launch report) comes a second after.
  ASSERT_TRUE(WaitFor([&] { return Reports("clickrun") == 1; }, 20s, 20ms));
  std::this_thread::sleep_for(500ms);  // the loop is in the box's own run by now

  ASSERT_EQ(kill(client, SIGTERM), 0);
  const auto status = WaitExit(client, 20s);
  ASSERT_TRUE(status.has_value()) << "SIGTERM did not end a client with a box open";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(fs::exists(SettingsFile())) << "the settings were not written at the end";
  bool movedAside = false;
  for (const auto& entry : fs::directory_iterator(SettingsFile().parent_path())) {
    movedAside =
        movedAside || entry.path().filename().string().rfind("Appsetting.cfg.damaged-", 0) == 0;
  }
  EXPECT_TRUE(movedAside);
}

}  // namespace
