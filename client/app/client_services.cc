/*
 * Assembles the client's parts in a fixed order and tears them down in reverse dependency order.
 * Create takes or adopts the single-instance lock and resolves the deployment. It then builds the
 * settings and the account service, may begin a login, and starts the service connection. Next
 * come the download manager, wired to the account and settings through lambdas, and finally the
 * song list over the manager. The lambdas hold raw pointers into objects this class owns, so the
 * destructor resets each consumer before what its callbacks reach. Loading problems are gathered
 * for the front end.
 */
#include "client/app/client_services.h"

#include <thread>

#include "client/app/app_names.h"
#include "client/app/deployment_defaults.h"
#include "client/downloads/song_item_store.h"
#include "client/downloads/task_list_store.h"

namespace tunehaul {

using platform::Error;
using platform::WString;
using platform::WStringView;

platform::Result<std::unique_ptr<ClientServices>> ClientServices::Create(
    ClientServicesOptions options) {
  // Built with new because the constructor is private, which make_unique could not reach.
  std::unique_ptr<ClientServices> services(new ClientServices);

  // A lock the front end already took is moved out of the options; otherwise one is acquired here
  // by name.
  auto lock = options.instanceLock ? std::move(*options.instanceLock)
                                   : platform::InstanceLock::Acquire(kInstanceLockName);
  switch (lock.state()) {
    case platform::InstanceLock::State::kOwned:
      services->lock_.emplace(std::move(lock));
      break;
    // Another process owns the lock, so Create fails with code 1 before any data file is opened.
    case platform::InstanceLock::State::kHeldElsewhere:
      return Error{
          "Songwarden is already running (the windowed client or another tunehaul-cli); "
          "it holds the download list until it ends",
          1};
    case platform::InstanceLock::State::kUnavailable:
      // Without a runtime folder the lock cannot be kept; run as the first instance, as the
      // client does when its instance mutex cannot be created.
      break;
  }

  // A deployment handed in is used as given; otherwise it is loaded, and a load error ends Create
  // with that error.
  if (options.deployment) {
    services->deployment_ = std::move(*options.deployment);
  } else {
    auto deployment = LoadDeployment();
    if (!deployment) return deployment.error();
    services->deployment_ = std::move(*deployment);
  }

  services->settings_ = std::make_unique<CAppSettings>();
  // Runs right after the settings object exists, so a search site already stored is left alone.
  ApplyDeploymentDefaults(*services->settings_, services->deployment_);

  AccountServiceConfig account;
  account.webServer = services->deployment_.webServer;
  account.downloadServer = services->deployment_.downloadServer;
  CAppSettings* settings = services->settings_.get();
  // The raw settings pointer stays valid for the account service's lifetime because the destructor
  // resets account_ before settings_.
  account.storedNoticeTime = [settings] { return settings->LastNotice(); };
  services->account_ = std::make_unique<AccountService>(std::move(account));

  const auto taskList = TaskListFilePath();
  const auto songList = SongListFilePath();
  // Both list files are needed by the manager and the song list below; either path missing ends
  // Create with code 1.
  if (!taskList || !songList) {
    return Error{"the client data folder cannot be found (is HOME set?)", 1};
  }

  // The login begins before the scheduler: a start it tried before the login answered would
  // fail unauthorized.
  if (options.autoLogin) services->autoLoginStarted_ = services->BeginAutoLogin();

  services->service_ = std::make_unique<ServiceConnection>();
  // The failure callback writes to log_ through the raw self pointer, then forwards the reason to
  // the front end's handler when one was given.
  if (options.startService) {
    services->service_->StartInBackground(
        [self = services.get(), tell = std::move(options.serviceStartFailed)](std::string reason) {
          self->log_.Event("the download service cannot be started: " + reason);
          if (tell) tell(std::move(reason));
        });
  }
  AccountService* accountService = services->account_.get();
  ClientServices* self = services.get();
  // Copied into a local so the lambda below captures the flag by value, not the options object
  // that is moved from.
  const bool runDownloads = options.runDownloads;
  // The manager reaches the account service and settings only through these lambdas, read on each
  // call. With runDownloads false, maxDownCount returns 0 and nothing is started. loginPending
  // lets the scheduler hold waiting items while a login begun above is unanswered.
  services->manager_ = std::make_unique<DownloadManager>(DownloadManagerHost{
      .service = *services->service_,
      .authorize = [accountService](
                       WStringView path,
                       WStringView size) { return accountService->AuthorizeDownload(path, size); },
      .maxDownloadSpeed = [accountService] { return accountService->MaxDownloadSpeed(); },
      .reportActiveDownloads =
          [accountService](WString text) { accountService->SetActiveDownloads(text); },
      .maxDownCount = [settings,
                       runDownloads] { return runDownloads ? settings->MaxDownCount() : 0; },
      .cacheDir = [settings] { return settings->CacheDir(); },
      .taskListFile = *taskList,
      .passInterval = options.passInterval,
      .loginPending = [accountService] { return accountService->State() == LoginPending; },
      .logEvent = [self](const DownloadItem& item,
                         std::string_view event) { self->LogTaskEvent(item, event); },
      .runScheduler = options.runScheduler,
  });
  services->songs_ = std::make_unique<SongList>(SongListHost{
      .manager = *services->manager_,
      .songListFile = *songList,
      .showMessage = std::move(options.showMessage),
  });
  // Published only now: a task event logged before this point sees null and falls back to the
  // item's authPath.
  services->songsForLog_.store(services->songs_.get());
  if (options.loadSongs) services->songs_->LoadSongs();

  std::vector<std::string>& problems = services->problems_;
  // A non-empty LoadProblem string means the settings file could not be read whole.
  if (std::string settingsProblem = services->settings_->LoadProblem(); !settingsProblem.empty()) {
    problems.push_back(std::move(settingsProblem));
  }
  // Task-list damage is known once the manager has loaded, so it is stored here. Song-list damage
  // is read later in Problems, since the front end may load the songs after Create.
  if (const auto& damage = services->manager_->TaskListDamage()) {
    problems.push_back(damage->Describe() +
                       "; songs whose task it held are kept and shown failed (task list damaged)");
  }
  return services;
}

std::vector<std::string> ClientServices::Problems() const {
  std::vector<std::string> problems = problems_;
  // Asked on each call rather than stored by Create, so a song list loaded by the front end later
  // is included.
  if (const auto damage = songs_->SongListDamage()) {
    problems.push_back(damage->Describe() + "; the task list is kept whole");
  }
  return problems;
}

ClientServices::~ClientServices() {
  // Cleared first so a task event logged while the manager shuts down no longer looks up names in
  // a list about to go.
  songsForLog_.store(nullptr);
  songs_.reset();
  // The manager goes before account_, service_ and settings_, which its callbacks read.
  manager_.reset();
  account_.reset();
  service_.reset();
  settings_.reset();
}

LoginState ClientServices::LoginAndWait(const std::string& userName, const std::string& password,
                                        std::chrono::seconds timeout) {
  account_->Login(userName, password);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 20 ms while the state is LoginPending or LoggedOut and the deadline has not
  // passed. LoggedOut counts as not yet answered here.
  LoginState state = account_->State();
  while ((state == LoginPending || state == LoggedOut) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state = account_->State();
  }
  // A login still LoggedOut at the deadline is reported as LoginPending, so both unanswered states
  // read the same to the caller.
  return state == LoggedOut ? LoginPending : state;
}

bool ClientServices::BeginAutoLogin() {
  const WString user = settings_->User();
  const WString password = settings_->Password();
  // Needs a user, a password and the AutoLogin setting; any one missing starts no login and
  // returns false.
  if (user.empty() || password.empty() || !settings_->AutoLogin()) return false;
  account_->Login(platform::WideToUtf8(user), platform::WideToUtf8(password));
  return true;
}

std::optional<LoginState> ClientServices::LoginWithSavedCredentials(std::chrono::seconds timeout) {
  if (!BeginAutoLogin()) return std::nullopt;
  return WaitForLogin(timeout);
}

LoginState ClientServices::WaitForLogin(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  LoginState state = account_->State();
  // Unlike LoginAndWait, only LoginPending is waited on, so with no login under way the current
  // state returns at once.
  while (state == LoginPending && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state = account_->State();
  }
  return state;
}

void ClientServices::LogTaskEvent(const DownloadItem& item, std::string_view event) {
  // Null before Create publishes the list or after the destructor clears it; the name then comes
  // from the item's authPath.
  const SongList* songs = songsForLog_.load();
  WString song = songs != nullptr ? songs->SongName(item.id) : WString();
  // An id the song list has no name for also falls back to the authorization path.
  if (song.empty()) song = item.authPath;
  log_.TaskEvent(item.id, song, event);
}

}  // namespace tunehaul
