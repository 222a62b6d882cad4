#include "service/host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "fetchhub/fetchhub.h"
#include "p2sdrv/p2sdrv.h"
#include "platform/folders.h"
#include "platform/rpc_server.h"
#include "platform/service_control.h"
#include "platform/stop_signals.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/user_identity.h"
#include "service/downcoremgr.h"
#include "service/engine_objects.h"
#include "service/host_log.h"
#include "service/names.h"
#include "service/registration.h"
#include "service/task_manager.h"

namespace zfps {
namespace {

using platform::HRESULT;

constexpr HRESULT kServerStartFailed =
    static_cast<HRESULT>(0x80080005U);  // CO_E_SERVER_EXEC_FAILURE
constexpr HRESULT kCoreInitFailed = platform::E_FAIL;
// How often the host looks whether downloads are under way (on the call thread).
constexpr int kDownloadWatchMs = 250;
// Service states in the numbering the diagnostics report.
constexpr int kStateStopped = 1;
constexpr int kStateStartPending = 2;
constexpr int kStateStopPending = 3;

std::string HexCode(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The exit code of the process for an HRESULT; a failure is also reported with its full code.
int ExitCodeOf(HRESULT hr, const char* what) {
  if (platform::Succeeded(hr)) return 0;
  LogError(std::string(what) + " failed: hr = " + HexCode(hr));
  return 1;
}

// Objects of a class that implements the interfaces `iids`.
template <class Object>
platform::RpcClassFactory FactoryFor(std::vector<platform::Guid> iids) {
  return [iids](const platform::Guid& asked, const platform::PeerCredentials& client,
                std::unique_ptr<platform::RpcServerObject>& object) {
    if (std::find(iids.begin(), iids.end(), asked) == iids.end()) return platform::E_NOINTERFACE;
    object = std::make_unique<Object>(client);
    return platform::S_OK;
  };
}

platform::RpcClassFactory PlaceholderFactory(const platform::Guid& iid) {
  return [iid](const platform::Guid& asked, const platform::PeerCredentials&,
               std::unique_ptr<platform::RpcServerObject>& object) {
    if (asked != iid) return platform::E_NOINTERFACE;
    object = std::make_unique<CATL_Placeholder>(iid);
    return platform::S_OK;
  };
}

// The server's folder and who may connect: the user's own runtime folder for a local server;
// the system folder, open to the service group when there is one, for the system service.
platform::Result<platform::RpcServerOptions> ServerOptions(bool serviceMode) {
  platform::RpcServerOptions options;
  std::optional<platform::GroupId> group;
  if (serviceMode) {
    const char* name = std::getenv(kServiceGroupVariable);
    if (name == nullptr || *name == '\0') name = kServiceGroup;
    group = platform::GroupIdByName(name);
  }
  auto folder = platform::RpcServerFolder(
      kServiceName, serviceMode ? platform::RpcScope::kSystem : platform::RpcScope::kUser, group);
  if (!folder) return folder.error();
  options.folder = *folder;
  options.policy = platform::PeerPolicy::SameUser();
  if (group) {
    options.policy.allowedGroup = group;
    options.socketGroup = group;
    options.socketMode = 0660;
  }
  return options;
}

// Each run of the server leaves an installed service with its description and automatic start.
// A failure does not stop the server; it is logged.
void ConfigureService() {
  const platform::Result<UnitUpdate> update = ConfigureInstalledService();
  if (!update) LogError("the installed service was not updated: " + update.error().message);
}

// A number of milliseconds from the environment variable `name`, at least `minimum`: nothing when
// it is unset or empty, or (reported in the log, with what keeps its default) not such a number.
std::optional<int> MillisecondsFromEnvironment(const char* name, int minimum, const char* keeps) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::optional<std::int32_t> ms = platform::ParseDecimal<std::int32_t>(text, {}, minimum);
  if (!ms) {
    LogError(std::string(name) + "=" + text + " is not " + (minimum > 0 ? "a positive" : "a") +
             " number of milliseconds; " + keeps);
    return std::nullopt;
  }
  return *ms;
}

// The outage budget of HTTP/FTP downloads from the environment (tests shorten it to seconds).
void ApplyRetryBudget() {
  if (const auto ms = MillisecondsFromEnvironment(kRetryBudgetVariable, 1,
                                                  "downloads keep the default outage budget")) {
    P2SP::SetRetryBudget(*ms);
  }
}

// The activating client learns why the service cannot serve from this record; the service's
// own output goes nowhere it would look.
void RecordStartFailure(const platform::RpcServer& server, const std::string& reason) {
  if (auto recorded = server.RecordStartFailure(reason); !recorded) {
    LogError("the start-up failure was not recorded: " + recorded.error().message);
  }
}

HRESULT RunServer(bool serviceMode) {
  auto options = ServerOptions(serviceMode);
  if (!options) {
    LogError(options.error().message);
    return kServerStartFailed;
  }
  platform::RpcServer server(*options);
  // SIGTERM and SIGINT end the loop as a stop control does. Declared after the server: its
  // thread posts to the server, so it is joined before the server goes.
  platform::StopSignals signals;
  server.AddClass(kClsidDownCoreMgr,
                  FactoryFor<CCATL_DOWNCOREMGR>({kIidDownCoreMgr, kIidTaskReason}));
  server.AddClass(kClsidP4S, FactoryFor<CATL_P4S>({kIidP4S}));
  server.AddClass(kClsidBT, PlaceholderFactory(kIidBT));
  server.AddClass(kClsidEM, PlaceholderFactory(kIidEM));

  // Taking the server lock waits for a previous server of the same folder to finish its
  // shutdown (and its last save of the task database) before this one loads the database.
  auto started = server.Start();
  const HRESULT hr = started.ok() ? platform::S_OK : kServerStartFailed;
  LogDebug("hr = " + std::to_string(hr));
  if (!started.ok()) {
    LogError(started.error().message);
    RecordStartFailure(server, started.error().message);
    ConfigureService();
    return hr;
  }
  // The service state as a service manager would see it: start pending, or stopped for a
  // local server.
  LogDebug("stat = " + std::to_string(serviceMode ? kStateStartPending : kStateStopped));
  ApplyRetryBudget();
  const LocalServerTiming timing =
      serviceMode ? LocalServerTiming{} : LocalServerTimingFromEnvironment();
  CDownloadMng core;
  if (!core.Init(nullptr)) {
    // Serving calls on a core that did not start would act on tasks never loaded.
    const char16_t* reason = zf_GetLastError();
    const std::string text = "the download core did not start: " +
                             (reason ? platform::WideToUtf8(reason) : std::string("CDownloadMng::Init"));
    LogError(text);
    RecordStartFailure(server, text);
    ConfigureService();
    server.Stop();
    return kCoreInitFailed;
  }
  ConfigureService();

  signals.Start([&server] {
    server.Post([&server] {
      server.StopListening();
      server.PostQuit();
    });
  });
  // Downloads under way hold the server as an object does: a download a client started and
  // left running (its objects released) is not cut off by the idle shutdown, which starts its
  // period once the last object is gone and the last download has ended. (Engine transfers
  // started through IATL_P4S belong to a client core that polls them: its calls hold the
  // server, and a transfer it stopped polling is not kept alive.)
  bool downloadsHold = false;
  platform::OwnedThread downloadWatch;
  auto checkDownloads = [&server, &core, &downloadsHold] {
    const bool active = core.CountActiveTasks() > 0;
    if (active == downloadsHold) return;
    downloadsHold = active;
    if (active) {
      server.Lock();
    } else {
      server.Unlock();
    }
  };
  downloadWatch.Start([&server, &checkDownloads](const platform::ManualResetEvent& stop) {
    while (!stop.Wait(std::chrono::milliseconds(kDownloadWatchMs))) server.Post(checkDownloads);
  });
  if (serviceMode) {
    LogInfo(kTextServiceStarted, true);
    platform::NotifyServiceReady();
  } else {
    server.EnableIdleShutdown(timing.idleTimeout);
  }
  server.RunApartment();
  downloadWatch.Stop();

  // No new object from here on; a successor waits for the server lock until the core is saved.
  server.StopListening();
  if (serviceMode) platform::NotifyServiceStopping();
  if (!serviceMode) std::this_thread::sleep_for(timing.shutdownPause);
  LogDebug("stat = " + std::to_string(serviceMode ? kStateStopPending : kStateStopped));
  CTaskManager::Shutdown();
  core.Release();
  server.Stop();
  return platform::S_OK;
}

}  // namespace

LocalServerTiming LocalServerTimingFromEnvironment() {
  LocalServerTiming timing;
  if (const auto ms = MillisecondsFromEnvironment(kIdleTimeoutVariable, 1,
                                                  "the local server keeps its idle period")) {
    timing.idleTimeout = std::chrono::milliseconds(*ms);
  }
  if (const auto ms = MillisecondsFromEnvironment(kShutdownPauseVariable, 0,
                                                  "the local server keeps its shutdown pause")) {
    timing.shutdownPause = std::chrono::milliseconds(*ms);
  }
  return timing;
}

int CZFPlatformServiceModule::WinMain(const std::vector<std::string>& args) {
  OpenLog();
  InstallContext ctx{platform::ExecutablePath()};
  switch (ParseSwitch(args)) {
    case Switch::kUnregServer:
      return ExitCodeOf(RunUnregServer(ctx), "UnregServer");
    case Switch::kRegServer:
      return ExitCodeOf(RunRegServer(ctx), "RegServer");
    case Switch::kService:
      return ExitCodeOf(RunServiceSwitch(ctx), "Service");
    case Switch::kNone:
      break;
  }
  const auto localService = ReadLocalService();
  if (!localService) return ExitCodeOf(kAppIdMissing, "Start");
  const bool serviceMode = !localService->empty();
  if (serviceMode && !platform::StartedByServiceManager()) {
    return ExitCodeOf(kNoServiceManager, "Start");
  }
  const HRESULT hr = RunServer(serviceMode);
  if (serviceMode) LogInfo(kTextServiceStopped, true);
  return ExitCodeOf(hr, "Start");
}

}  // namespace zfps
