// The client's working parts, put together once for a front end: the settings, the servers of
// the deployment file, the account service, the download manager on the download service, and
// the song list over it. The windowed client and tunehaul-cli build the same objects from here,
// on the same data files ("Appsetting.cfg", "dwcorelist.db", "dwitemlist.db"), guarded by the
// single-instance lock so that two front ends never write those files at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/client_log.h"
#include "client/downloads/download_manager.h"
#include "client/downloads/service_connection.h"
#include "client/downloads/song_list.h"
#include "client/shell/app_settings.h"
#include "client/web/account_service.h"
#include "client/web/deployment.h"
#include "platform/instance_lock.h"
#include "platform/result.h"
#include "platform/text.h"

namespace tunehaul {

struct ClientServicesOptions {
  // When false this process starts no download: MaxDownCount reads as 0, so start commands
  // leave items waiting and nothing is started in the service. Front ends that only edit the
  // download list (a short command-line call) use it, so that no download is started only to
  // be stopped again when the process ends, and no download authorization is spent on it.
  bool runDownloads = true;
  // Shows a message with an OK button ("任务添加失败" / "提示" when a task cannot be created).
  std::function<void(platform::WStringView text, platform::WStringView caption)> showMessage;
  // Scheduler pass period of the download manager.
  std::chrono::milliseconds passInterval{100};
  // Logs in with the remembered credentials when the settings ask for an automatic login
  // (AutoLogin), before the download manager starts: the scheduler then leaves waiting
  // downloads waiting until the login has its answer, instead of failing them unauthorized.
  bool autoLogin = false;
  // Starts the download service in the background as the parts are built, and keeps it running
  // while they live, so that adding a song costs one local call instead of a start of the
  // service. Off for front ends that only read or edit the lists.
  bool startService = true;
  // Runs the download manager's scheduler (DownloadManagerHost::runScheduler). Off for a front
  // end that only adds songs and ends: it needs no progress, and a first poll of every listed
  // task would only delay its end.
  bool runScheduler = true;
  // Loads the song list while the parts are built. A front end whose view registers as the song
  // list's listener first loads it itself (SongList::LoadSongs), so the view gets every row.
  bool loadSongs = true;
  // The single-instance lock when the front end has taken it itself (it tells a second launch
  // from the first before building anything); Create takes it when empty.
  std::optional<platform::InstanceLock> instanceLock;
  // The deployment file as the front end already read it; Create reads it when empty.
  std::optional<Deployment> deployment;
  // Why the download service could not be started in the background (startService), on the
  // starting thread; may be empty.
  std::function<void(std::string reason)> serviceStartFailed;
};

class ClientServices {
 public:
  // Takes the single-instance lock, loads the settings and the deployment file, and builds the
  // account service, the download manager (its scheduler starts) and the song list (its file
  // loaded). Fails with a clear message when another instance holds the lock or the deployment
  // file cannot be used.
  static platform::Result<std::unique_ptr<ClientServices>> Create(ClientServicesOptions options);

  // Song list first, then the download manager (it saves the task list and stops the downloads
  // of this process), the account service, and last the settings (saved).
  ~ClientServices();
  ClientServices(const ClientServices&) = delete;
  ClientServices& operator=(const ClientServices&) = delete;

  CAppSettings& settings() { return *settings_; }
  const Deployment& deployment() const { return deployment_; }
  AccountService& account() { return *account_; }
  DownloadManager& downloads() { return *manager_; }
  SongList& songs() { return *songs_; }
  ClientLog& log() { return log_; }

  // Logs in and waits for the answer; the state reached (LoggedIn, LoginFailed, or
  // LoginPending when no answer came in time).
  LoginState LoginAndWait(const std::string& userName, const std::string& password,
                          std::chrono::seconds timeout);
  // Logs in with the credentials the settings remember when they ask for an automatic login
  // (AutoLogin), and waits for the answer; nullopt when there is no automatic login.
  std::optional<LoginState> LoginWithSavedCredentials(std::chrono::seconds timeout);
  // What Create found wrong with the client's files, one line each for people: a settings file,
  // task list or song list that could not be read whole, where it was moved and what was lost.
  // Empty when everything was read. The front end shows them (the windows in a message box,
  // tunehaul-cli on standard error). A song list the front end loads itself is included once
  // loaded.
  std::vector<std::string> Problems() const;

  // Whether Create began an automatic login (ClientServicesOptions::autoLogin).
  bool AutoLoginStarted() const { return autoLoginStarted_; }
  // Waits for the login under way; the state reached (LoginPending when time ran out).
  LoginState WaitForLogin(std::chrono::seconds timeout);

 private:
  ClientServices() = default;
  // Begins a login with the remembered credentials when AutoLogin is set; false when not.
  bool BeginAutoLogin();
  void LogTaskEvent(const DownloadItem& item, std::string_view event);

  std::optional<platform::InstanceLock> lock_;
  std::unique_ptr<CAppSettings> settings_;
  Deployment deployment_;
  std::unique_ptr<AccountService> account_;
  std::unique_ptr<ServiceConnection> service_;
  std::unique_ptr<DownloadManager> manager_;
  std::unique_ptr<SongList> songs_;
  // The song list as the log sees it: set once it exists, cleared before it goes.
  std::atomic<SongList*> songsForLog_{nullptr};
  ClientLog log_;
  bool autoLoginStarted_ = false;
  std::vector<std::string> problems_;
};

}  // namespace tunehaul
