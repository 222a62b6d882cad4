// The client's side of the download service: the short-lived calls on the service's download
// core, and the preparation of catalogue links for it (protected links are deciphered, plain
// links lower-cased).
//
// Every call creates its own object on the service, makes the one call and releases it, so the
// service is started on first use and may end between calls, unless the connection keeps it
// (StartInBackground). When the object cannot be created the call does nothing and gives the
// result below. Every call has a time-out: creating a task five seconds, the others thirty.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/downloads/service_result.h"
#include "platform/result.h"
#include "platform/rpc_client.h"
#include "platform/text.h"

namespace tunehaul {

// One task's progress as the service reports it.
struct ServiceTaskInfo {
  std::int64_t fileSize = 0;
  std::int32_t state = 0;
  float percent = 0;
  platform::WString filePath;
  std::int32_t speed = 0;
};

// A task the service created, with its first progress when the service gave it in time (else
// the scheduler asks for it at its next poll).
struct CreatedTask {
  std::int32_t id = 0;
  std::optional<ServiceTaskInfo> info;
};

// The service calls the download manager makes; the scheduler is tested against fakes of it.
// A failed call says why (ServiceResult): the service could not be reached (and why), the call
// failed, or the service answered without a result (S_FALSE: a task it does not know, a start
// it refused, a task it created none for). Calls may come from several threads at once (the
// scheduler asks a long list's first progress a few calls at a time).
class IDownloadService {
 public:
  virtual ~IDownloadService() = default;
  // Creates a task for `link` saving into `folder`, without starting it, and reads its first
  // progress; the task id (1 or more).
  virtual ServiceResult<CreatedTask> CreateTask(platform::WStringView link,
                                                platform::WStringView folder) = 0;
  // CreateTask for each link in order, one result per link. The service creates them one at a
  // time whatever the caller does; a connection may still save the cost of a connection per
  // task.
  virtual std::vector<ServiceResult<CreatedTask>> CreateTasks(
      const std::vector<platform::WString>& links, platform::WStringView folder) {
    std::vector<ServiceResult<CreatedTask>> created;
    created.reserve(links.size());
    for (const platform::WString& link : links) created.push_back(CreateTask(link, folder));
    return created;
  }
  // Starts the task; `taskId` when the service reports it started.
  virtual ServiceResult<std::int32_t> StartTask(std::int32_t taskId) = 0;
  // The task's progress; ids below 1 make no call and fail.
  virtual ServiceResult<ServiceTaskInfo> QueryTask(std::int32_t taskId) = 0;
  // Stops the task; ids below 1 make no call.
  virtual ServiceStatus StopTask(std::int32_t taskId) = 0;
  // Removes the task, with its files when `deleteFiles`; ids below 1 make no call.
  virtual ServiceStatus DeleteTask(std::int32_t taskId, bool deleteFiles) = 0;
  // Caps the service's total download speed (0 = no cap).
  virtual ServiceStatus SetMaxDownSpeed(std::int32_t bytesPerSecond) = 0;
  // Why the task last failed or stopped by itself, in the engine's words ("disk full: ...",
  // "the server answered HTTP 404"); empty when nothing went wrong. Ids below 1 make no call.
  virtual ServiceResult<platform::WString> TaskReason(std::int32_t taskId) = 0;
};

// The real service, reached through activation of its registered class.
class ServiceConnection final : public IDownloadService {
 public:
  // How long a call waits for the service's answer by default: a service that stopped
  // answering fails the call with RPC_E_TIMEOUT instead of holding the client.
  static constexpr std::chrono::milliseconds kDefaultCallTimeout{30000};
  // How long creating a task may take in all, a start of the service included: AddSong waits
  // for it on the UI thread.
  static constexpr std::chrono::milliseconds kCreateTimeout{5000};
  static platform::RpcActivationOptions DefaultOptions() {
    platform::RpcActivationOptions options;
    options.callTimeout = kDefaultCallTimeout;
    return options;
  }

  // `createTimeout` bounds CreateTask (tests shorten it).
  explicit ServiceConnection(platform::RpcActivationOptions options = DefaultOptions(),
                             std::chrono::milliseconds createTimeout = kCreateTimeout)
      : options_(options), createTimeout_(createTimeout) {}
  // Waits for a start begun by StartInBackground, then lets the service go.
  ~ServiceConnection() override;
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  // Starts the service on a thread of its own, without waiting, and keeps one object of it for
  // as long as this connection lives, so that the service stays up between calls and creating a
  // task costs one local call. A service that cannot be started is reported to `onFailure`
  // (on the starting thread, with the reason), when given; the calls report it too, each with
  // its reason. Once only.
  void StartInBackground(std::function<void(std::string reason)> onFailure = {});
  // True once the background start holds the service.
  bool KeepsService() const;

  ServiceResult<CreatedTask> CreateTask(platform::WStringView link,
                                        platform::WStringView folder) override;
  ServiceResult<std::int32_t> StartTask(std::int32_t taskId) override;
  ServiceResult<ServiceTaskInfo> QueryTask(std::int32_t taskId) override;
  ServiceStatus StopTask(std::int32_t taskId) override;
  ServiceStatus DeleteTask(std::int32_t taskId, bool deleteFiles) override;
  ServiceStatus SetMaxDownSpeed(std::int32_t bytesPerSecond) override;
  ServiceResult<platform::WString> TaskReason(std::int32_t taskId) override;

 private:
  platform::RpcActivationOptions CreationOptions() const;

  const platform::RpcActivationOptions options_;
  const std::chrono::milliseconds createTimeout_;
  std::thread starter_;
  mutable std::mutex keptMutex_;
  std::optional<platform::RpcObject> kept_;
};

// True when the link is a protected catalogue link: ignoring letter case it holds "zipfetch://"
// and, past its first character, ":lumadi".
bool IsProtectedLink(platform::WStringView link);

// Deciphers a protected link: "zipfetch://" + hex + ":lumadi" (the scheme in any letter case)
// gives "zipfetch://" followed by the deciphered body. Fails clearly when the link does not start
// with the scheme, has no ":lumadi" after it, holds text that is not whole hexadecimal bytes, or
// does not decipher with the link key (wrong key or damaged text).
platform::Result<platform::WString> DecodeProtectedLink(platform::WStringView link);

// The link the service receives for a catalogue link: protected links deciphered from the link
// as given, every other link in lower case.
platform::Result<platform::WString> PrepareServiceLink(platform::WStringView link);

// Creates the service task for a catalogue link, without starting it: prepares the link as above
// and asks `service` to create the task saving into `folder`. The task id (1 or more), or an
// error when the link does not decode (no service call is made, E_INVALIDARG) or the service
// created no task.
ServiceResult<CreatedTask> CreateTaskForLink(IDownloadService& service, platform::WStringView link,
                                             platform::WStringView folder);
// The same for many links, in order (IDownloadService::CreateTasks): one result per link; a link
// that does not decode is never sent and costs the others nothing.
std::vector<ServiceResult<CreatedTask>> CreateTasksForLinks(
    IDownloadService& service, const std::vector<platform::WString>& links,
    platform::WStringView folder);

}  // namespace tunehaul
