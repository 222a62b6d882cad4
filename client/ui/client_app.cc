#include "client/ui/client_app.h"

#include <mutex>
#include <optional>
#include <utility>

#include "client/app/app_names.h"
#include "client/app/client_services.h"
#include "client/app/client_worker.h"
#include "client/shell/client_command_line.h"
#include "client/shell/version_info.h"
#include "client/ui/app_texts.h"
#include "client/ui/client_dialogs.h"
#include "client/ui/list_texts.h"
#include "client/ui/main_frame.h"
#include "client/ui/main_texts.h"
#include "client/web/deployment.h"
#include "client/web/search_service.h"
#include "client/web/usage_stats.h"
#include "platform/folders.h"
#include "platform/instance_channel.h"
#include "platform/instance_lock.h"
#include "platform/text.h"

namespace tunehaul {

namespace fs = std::filesystem;
using platform::WString;
using platform::WStringView;

namespace {

constexpr char16_t kClickRun[] = u"clickrun";

std::string ChannelName() {
  return platform::WideToUtf8(ui::kMainWindowClass);
}

}  // namespace

// What a running client is made of, in the order it is built; the shutdown takes it apart in
// the opposite order.
struct CClientApp::Parts {
  // What other threads hand to the window (a later launch's request, a service that cannot
  // start) before it exists, kept until it does, and after that passed on. Declared first, so
  // that it outlives the threads of the parts below.
  std::mutex windowLock;
  CMainFrame* shownWindow = nullptr;  // guarded by windowLock
  bool showRequested = false;         // guarded by windowLock
  std::vector<WString> problems;      // guarded by windowLock

  std::optional<Deployment> deployment;
  std::unique_ptr<UsageStats> stats;
  std::unique_ptr<platform::InstanceChannel> channel;
  std::unique_ptr<ClientServices> services;
  std::unique_ptr<SearchService> search;
  std::unique_ptr<ClientDialogs> dialogs;
  std::unique_ptr<CMainFrame> window;
  std::unique_ptr<ClientWorker> worker;

  void RequestShow() {
    std::lock_guard guard(windowLock);
    if (shownWindow)
      shownWindow->PostBringToFront();
    else
      showRequested = true;
  }

  void PostProblem(WString text) {
    std::lock_guard guard(windowLock);
    if (shownWindow)
      shownWindow->PostProblem(std::move(text));
    else
      problems.push_back(std::move(text));
  }

  // The window takes over; true when a later launch already asked for it.
  bool Attach(CMainFrame& frame) {
    std::lock_guard guard(windowLock);
    shownWindow = &frame;
    for (WString& problem : problems) frame.PostProblem(std::move(problem));
    problems.clear();
    return std::exchange(showRequested, false);
  }

  void Detach() {
    std::lock_guard guard(windowLock);
    shownWindow = nullptr;
  }

  // Takes everything apart in order, whatever was built: nothing reaches the window once it
  // goes, and the settings are written last (with the client's parts).
  void TearDown(const std::function<void(std::string_view)>& step) {
    const bool ran = worker != nullptr;
    worker.reset();
    if (ran) step("worker stopped");
    Detach();
    channel.reset();
    const bool hadWindow = window != nullptr;
    window.reset();
    dialogs.reset();
    if (hadWindow) step("window destroyed");
    search.reset();
    const bool hadServices = services != nullptr;
    services.reset();
    if (hadServices) step("settings saved");
    stats.reset();
  }
};

CClientApp::CClientApp(ClientAppHost host)
    : host_(std::move(host)), parts_(std::make_unique<Parts>()) {}

CClientApp::~CClientApp() {
  parts_->TearDown([](std::string_view) {});
}

CMainFrame* CClientApp::MainWindow() const {
  return parts_->window.get();
}

CMsgFrame* CClientApp::NoticeWindow() const {
  return parts_->dialogs ? parts_->dialogs->NoticeWindow() : nullptr;
}

void CClientApp::ShowStartFailure(const std::string& what) {
  host_.desktop.MessageBox(nullptr, WString(ui::kStartFailed) + platform::Utf8ToWide(what),
                           ui::kAppCaption);
}

int CClientApp::Run(const std::vector<std::string>& args) {
  SkinUI::SetResourcePath(host_.resources);

  // The servers every later step talks to; without them the client cannot do anything.
  auto deployment = LoadDeployment();
  if (!deployment) {
    ShowStartFailure(deployment.error().message);
    return 1;
  }
  parts_->deployment = std::move(*deployment);

  // Options recognised before a malformed one still apply; the rest is ignored.
  CCommandLine commandLine;
  (void)commandLine.Parse(BuildCommandLineString(args), false);

  parts_->stats = std::make_unique<UsageStats>(parts_->deployment->statsServer,
                                               ReadUsageIdentity(GetVersionText()));
  if (commandLine.IsStatisticsPresent()) parts_->stats->Report(commandLine.Statistics());
  const bool startMinimised = commandLine.IsMinimizePresent();

  auto lock = platform::InstanceLock::Acquire(kInstanceLockName);
  if (lock.state() == platform::InstanceLock::State::kHeldElsewhere) {
    // Another client runs: its window comes to the front, this launch's own reports go out,
    // and nothing else happens here.
    auto runtime = platform::RuntimeFolder();
    platform::Status asked =
        runtime ? platform::AskInstanceToShow(*runtime, ChannelName(), host_.peerTimeout)
                : platform::Status(runtime.error());
    parts_->stats->Flush();
    if (!asked) {
      // No window answered: the lock belongs to tunehaul-cli (or to a client that hangs).
      host_.desktop.MessageBox(
          nullptr, WString(ui::kHeldByAnother) + platform::Utf8ToWide(asked.error().message),
          ui::kAppCaption);
    }
    return 0;
  }
  parts_->stats->Report(kClickRun);
  return RunFirstInstance(std::move(lock), startMinimised);
}

int CClientApp::RunFirstInstance(platform::InstanceLock lock, bool startMinimised) {
  Parts& parts = *parts_;
  // A later launch finds this client from now on, also while the window is being built.
  std::string channelProblem;
  if (lock.owned()) {
    auto runtime = platform::RuntimeFolder();
    auto channel = runtime ? platform::InstanceChannel::Listen(*runtime, ChannelName(),
                                                               [&parts] { parts.RequestShow(); })
                           : runtime.error();
    if (channel)
      parts.channel = std::move(*channel);
    else
      channelProblem = channel.error().message;
  }

  ClientServicesOptions options;
  options.instanceLock.emplace(std::move(lock));
  options.deployment = parts.deployment;
  // The window registers its download list first, then loads the song list.
  options.loadSongs = false;
  options.autoLogin = true;
  options.showMessage = [this](WStringView text, WStringView caption) {
    WString message(text);
    if (parts_->services) {
      const std::string reason = parts_->services->songs().LastAddProblem();
      if (!reason.empty()) message += ui::kReasonLead + platform::Utf8ToWide(reason);
    }
    if (parts_->window) {
      parts_->window->ShowMessage(message, caption, SkinUI::MessageBoxButtons::Ok, 0);
      return;
    }
    host_.desktop.MessageBox(nullptr, message, caption);
  };
  options.serviceStartFailed = [&parts](std::string reason) {
    parts.PostProblem(WString(ui::kServiceCannotStart) + platform::Utf8ToWide(reason));
  };
  auto services = ClientServices::Create(std::move(options));
  if (!services) {
    parts.TearDown([](std::string_view) {});
    ShowStartFailure(services.error().message);
    return 1;
  }
  parts.services = std::move(*services);
  ClientServices& client = *parts.services;
  if (!channelProblem.empty()) {
    // The client works on; a later launch cannot bring its window up and says so.
    client.log().Event("later launches cannot reach this client: " + channelProblem);
  }
  parts.search = std::make_unique<SearchService>();
  parts.dialogs = std::make_unique<ClientDialogs>(ClientDialogsParts{
      .backend = host_.backend,
      .desktop = host_.desktop,
      .account = client.account(),
      .settings = client.settings(),
      .webServer = client.deployment().webServer,
      .version = GetVersionText(),
      .log = [&client](const std::string& text) { client.log().Event(text); },
      .modalWindow = host_.modalWindow,
  });

  MainFrameParts frameParts{
      .songs = client.songs(),
      .downloads = client.downloads(),
      .account = client.account(),
      .search = *parts.search,
      .settings = client.settings(),
      .desktop = host_.desktop,
      .showLogin = {},
      .showSettings = {},
      .showNotice = {},
      .webServer = client.deployment().webServer,
      .trayIcon = host_.resources / ui::kTrayIconFile,
      .tickCount = {},
      .closed = host_.quitLoop,
  };
  parts.dialogs->Attach(frameParts);
  parts.window = std::make_unique<CMainFrame>(std::move(frameParts));
  CMainFrame& window = *parts.window;
  if (platform::Status created = window.Create(host_.backend, nullptr, ui::kMainWindowTitle);
      !created) {
    // Nothing of the client stays behind: the lock and the parts go before the box shows.
    parts.TearDown([](std::string_view) {});
    ShowStartFailure(created.error().message);
    return 1;
  }
  window.CenterWindow();

  const bool asked = parts.Attach(window);
  bool hidden = startMinimised && !asked;
  if (hidden && window.TrayIcon() == nullptr) {
    // Hidden without a tray icon, the operator could never get the window back.
    hidden = false;
    client.log().Event("no tray icon, the window stays shown: " + window.TrayProblem());
    window.PostProblem(WString(ui::kNoTray) + platform::Utf8ToWide(window.TrayProblem()));
  }
  window.ShowWindow(hidden ? SkinUI::ShowCommand::Hide : SkinUI::ShowCommand::Show);
  for (const std::string& problem : client.Problems()) {
    client.log().Event(problem);
    window.PostProblem(platform::Utf8ToWide(problem));
  }

  CAppSettings& settings = client.settings();
  parts.worker = std::make_unique<ClientWorker>(ClientWorkerHost{
      .stats = *parts.stats,
      .searchSite = [&settings] { return settings.SearchSite(); },
      .showUpdateNotice = [&window](WString text) { window.PostUpdateNotice(std::move(text)); },
      .period = host_.workerPeriod,
  });

  if (host_.started) host_.started(window);
  host_.runLoop();

  parts.TearDown([this](std::string_view name) {
    if (host_.shutdownStep) host_.shutdownStep(name);
  });
  return 0;
}

fs::path FindResourceFolder(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  std::error_code error;
  if (fs::is_directory(folder / "res" / "skin", error)) return folder / "res";
  return folder.parent_path() / "share" / "tunehaul";
}

}  // namespace tunehaul
