// A manager on fake engines in a sandbox: its database under $ZFPS_STATE_DIR inside the sandbox,
// a clock the test moves, no worker thread (the test runs the ticks).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_engines.h"
#include "fetchhub/manager.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace fetchhub::testing {

class CoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<Manager> MakeManager(bool runWorker = false,
                                       std::unique_ptr<BTEngine> bt = nullptr) {
    ManagerOptions options;
    options.engines.p2s = std::make_unique<FakeP2SDriver>(world);
    options.engines.bt = std::move(bt);
    options.clock = [this] { return now; };
    options.openFile = [this](const std::filesystem::path& file) { opened.push_back(file); };
    options.runWorker = runWorker;
    options.tickInterval = std::chrono::milliseconds(5);
    options.defaultDownloadFolder = box.root() / "downloads";
    options.btSaveFolder = [this] { return box.root() / "magnets"; };
    options.btInterface = [this] { return btInterface; };
    return std::make_unique<Manager>(std::move(options));
  }
  std::filesystem::path Database() const { return stateDir / "database.ini"; }
  std::u16string DownloadDir() const { return platform::FromPath(box.root() / "dl"); }
  // Writes the database as another program would (UTF-8 text).
  void WriteDatabase(const std::string& text) { testsupport::WriteBytes(Database(), text); }
  std::u16string Read(std::u16string_view section, std::u16string_view key) {
    return platform::GetPrivateProfileString(section, key, u"<missing>", 4096, Database());
  }
  CTaskBase* NewTask(Manager& m, std::u16string_view url) {
    return m.CreateP2S(std::u16string(url).c_str(), DownloadDir().c_str(), false);
  }

  testsupport::Sandbox box;
  std::filesystem::path stateDir = box.root() / "state";
  testsupport::ScopedEnv env{"ZFPS_STATE_DIR", stateDir.string()};
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  std::uint64_t now = 1000000;
  std::string btInterface;  // the address the BitTorrent engine is pinned to
  std::vector<std::filesystem::path> opened;
};

}  // namespace fetchhub::testing
