// The windowed client's application object: its start-up in order (resources, deployment file,
// command line, the launch report, the single instance, the client's parts, the main window,
// the background worker), its message loop, and its shutdown in order (the worker stopped, the
// main window gone, then the parts, the settings last, written as they go).
//
// It runs on any window backend: the program gives it GTK, the tests the headless backend.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/framework/dialogs.h"
#include "client/framework/skin_window.h"
#include "platform/instance_lock.h"

namespace tunehaul {

class CMainFrame;
class CMsgFrame;

struct ClientAppHost {
  ClientAppHost(SkinUI::WindowBackend& windowBackend, SkinUI::IDesktop& theDesktop,
                std::function<void()> run, std::function<void()> quit,
                std::filesystem::path resourceFolder)
      : backend(windowBackend),
        desktop(theDesktop),
        runLoop(std::move(run)),
        quitLoop(std::move(quit)),
        resources(std::move(resourceFolder)) {}

  SkinUI::WindowBackend& backend;
  SkinUI::IDesktop& desktop;
  // Runs the message loop until `quitLoop` is called.
  std::function<void()> runLoop;
  // Ends the loop of `runLoop`; called on the UI thread.
  std::function<void()> quitLoop;
  // The folder holding "skin" and "icons".
  std::filesystem::path resources;
  // The background worker's period.
  std::chrono::milliseconds workerPeriod{1000};
  // How long a second launch waits for the running client to answer.
  std::chrono::milliseconds peerTimeout{3000};
  // Told of the login or settings window when its modal run begins, and null when it ended;
  // may be empty.
  std::function<void(SkinUI::CSkinWindow*)> modalWindow;
  // Called on the UI thread once the main window exists, before the loop runs (tests drive the
  // window from here); may be empty.
  std::function<void(CMainFrame&)> started;
  // Told each step of the shutdown as it is done: "worker stopped", "window destroyed",
  // "settings saved"; may be empty.
  std::function<void(std::string_view step)> shutdownStep;
};

class CClientApp {
 public:
  explicit CClientApp(ClientAppHost host);
  ~CClientApp();
  CClientApp(const CClientApp&) = delete;
  CClientApp& operator=(const CClientApp&) = delete;

  // The whole life of the program for its arguments (without the program name); the exit code:
  // 0, or 1 when the skin or the deployment file cannot be used (a message box says why).
  int Run(const std::vector<std::string>& args);

  // The main window while the loop runs, else nullptr.
  CMainFrame* MainWindow() const;
  // The notice window once a notice arrived, else nullptr.
  CMsgFrame* NoticeWindow() const;

  struct Parts;

 private:
  int RunFirstInstance(platform::InstanceLock lock, bool startMinimised);
  void ShowStartFailure(const std::string& what);

  ClientAppHost host_;
  std::unique_ptr<Parts> parts_;
};

// The folder of the program's resources: "res" beside the executable (a build tree), else
// "../share/tunehaul" from it (an installation).
std::filesystem::path FindResourceFolder(const std::filesystem::path& executable);

}  // namespace tunehaul
