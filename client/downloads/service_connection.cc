/*
 * Talks to the download service over RPC. Each operation creates its own object, makes one call
 * and releases it, turning failed HRESULTs and missing out-values into ServiceError texts.
 * StartInBackground connects once on its own thread and keeps that object under keptMutex_, which
 * KeepsService reads; the destructor joins that thread. CreateTask keeps activation, creation and
 * a first progress query within createTimeout_. Links are prepared before creation: protected ones
 * are deciphered, others lowercased. CreateTasksForLinks sends the well-prepared links in one
 * batch and matches the answers back by position.
 */
#include "client/downloads/service_connection.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "client/downloads/download_names.h"
#include "platform/cipherbox.h"
#include "platform/rpc_contract.h"
#include "service/interfaces.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
using zfps::DownCoreMgr;
namespace names = downloads;

// The object for one call, on interface Itf. Fails without calling when it could not be created.
template <class Itf>
ServiceResult<platform::RpcObject> Connect(const platform::RpcActivationOptions& options) {
  platform::Result<platform::RpcObject> object = platform::CreateRpcObject<Itf>(options);
  // On failure the activation's code is kept and its message is joined with the HRESULT's text.
  if (!object) {
    return ServiceError{object.error().code,
                        "the download service is not reachable: " + object.error().message + " (" +
                            platform::HresultText(object.error().code) + ")"};
  }
  return std::move(*object);
}

// One call in its own frame: create the object, call, release. The out-values, or why there are
// none.
template <class M, class... A>
ServiceResult<typename M::Outs> Call(const platform::RpcActivationOptions& options, A&&... ins) {
  auto object = Connect<typename M::Interface>(options);
  if (!object) return object.error();
  // The object is released right after the call, whether it succeeded or failed, so no object
  // outlives one call.
  auto called = platform::RpcCallMethod<M>(*object, std::forward<A>(ins)...);
  object->Release();
  if (platform::Failed(called.hr)) {
    return ServiceError{called.hr, std::string("the download service's ") + M::kName + " failed (" +
                                       platform::HresultText(called.hr) + ")"};
  }
  return std::move(called.outs);
}

ServiceError NoResult(std::string reason) {
  // S_FALSE is a success code: the call went through but gave nothing usable.
  return ServiceError{platform::S_FALSE, std::move(reason)};
}

ServiceError NoSuchTask(std::int32_t taskId) {
  return NoResult("the download service does not know task " + std::to_string(taskId));
}

// For calls without out-values: either ServiceDone or the call's error.
ServiceStatus Done(const ServiceResult<std::tuple<>>& called) {
  if (!called) return called.error();
  return ServiceDone{};
}

}  // namespace

ServiceConnection::~ServiceConnection() {
  // The background thread captures this, so it must end before the connection is destroyed.
  if (starter_.joinable()) starter_.join();
}

void ServiceConnection::StartInBackground(std::function<void(std::string reason)> onFailure) {
  // A call while starter_ is still joinable, running or finished, starts nothing.
  if (starter_.joinable()) return;
  starter_ = std::thread([this, onFailure = std::move(onFailure)] {
    auto object = Connect<DownCoreMgr>(options_);
    if (!object) {
      // onFailure runs on the background thread; kept_ is only set when the object was created.
      if (onFailure) onFailure(object.error().reason);
      return;
    }
    std::lock_guard<std::mutex> lock(keptMutex_);
    kept_.emplace(std::move(*object));
  });
}

bool ServiceConnection::KeepsService() const {
  std::lock_guard<std::mutex> lock(keptMutex_);
  // Both a stored object and a still valid one are needed.
  return kept_.has_value() && kept_->Valid();
}

platform::RpcActivationOptions ServiceConnection::CreationOptions() const {
  platform::RpcActivationOptions options = options_;
  // Example: with startTimeout 30000 ms, callTimeout 0 and createTimeout_ 5000 ms, both time-outs
  // become 5000 ms.
  options.startTimeout = std::min(options.startTimeout, createTimeout_);
  if (options.callTimeout.count() == 0 || options.callTimeout > createTimeout_) {
    options.callTimeout = createTimeout_;
  }
  return options;
}

ServiceResult<CreatedTask> ServiceConnection::CreateTask(WStringView link, WStringView folder) {
  // Taken before connecting, so time spent starting the service counts against the bound.
  const auto began = std::chrono::steady_clock::now();
  platform::RpcActivationOptions options = CreationOptions();
  auto object = Connect<DownCoreMgr>(options);
  if (!object) return object.error();
  // The whole creation, a start of the service included, stays within the creation time-out.
  const auto left = [&] {
    return createTimeout_ - std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - began);
  };
  // left() can be zero or negative after a slow start; the call is still made, with 1 ms.
  object->SetCallTimeout(std::max(left(), std::chrono::milliseconds(1)));
  auto called = platform::RpcCallMethod<DownCoreMgr::CreateP2SWithoutStart>(*object, link, folder);
  if (platform::Failed(called.hr)) {
    // On failure the object is released before any error is returned.
    object->Release();
    // A service working for several users refuses a folder this user may not write, or a link
    // that is another user's task; which one, and why, is in the service's log.
    if (called.hr == platform::E_ACCESSDENIED) {
      return ServiceError{platform::E_ACCESSDENIED,
                          "the download service refused to save into " +
                              platform::WideToUtf8(folder) +
                              " for this user: the user may not write there, or the link is "
                              "another user's download (E_ACCESSDENIED)"};
    }
    if (called.hr == platform::RPC_E_TIMEOUT) {
      return ServiceError{called.hr, "the download service did not create the task within " +
                                         std::to_string(createTimeout_.count()) +
                                         " ms (RPC_E_TIMEOUT)"};
    }
    return ServiceError{called.hr, "the download service's CreateP2SWithoutStart failed (" +
                                       platform::HresultText(called.hr) + ")"};
  }
  auto [taskId] = called.outs;
  // A missing id and any id below 1, such as 0 or -1, both mean no task was created.
  if (!taskId || *taskId < 1) return NoResult("the download service created no task for the link");
  CreatedTask created{*taskId, std::nullopt};
  // The first progress on the same object, in what is left of the bound.
  if (left() > std::chrono::milliseconds(0)) {
    object->SetCallTimeout(left());
    auto queried = platform::RpcCallMethod<DownCoreMgr::GetTaskInfo>(*object, *taskId);
    auto [fileSize, state, percent, filePath, speed] = queried.outs;
    if (platform::Succeeded(queried.hr) && fileSize && state && percent && filePath && speed) {
      created.info = ServiceTaskInfo{*fileSize, *state, *percent, *filePath, *speed};
    }
  }
  return created;
}

ServiceResult<std::int32_t> ServiceConnection::StartTask(std::int32_t taskId) {
  auto called = Call<DownCoreMgr::StartTask>(options_, taskId);
  if (!called) return called.error();
  auto [ret] = *called;
  // No out-value means the service does not know the task. A value below 1 means it would not
  // start it. Otherwise the same id is returned.
  if (!ret) return NoSuchTask(taskId);
  if (*ret < 1) {
    return NoResult("the download service could not start task " + std::to_string(taskId));
  }
  return taskId;
}

ServiceResult<ServiceTaskInfo> ServiceConnection::QueryTask(std::int32_t taskId) {
  // Ids of 0 or below are refused without a call.
  if (taskId <= 0) return NoSuchTask(taskId);
  auto called = Call<DownCoreMgr::GetTaskInfo>(options_, taskId);
  if (!called) return called.error();
  auto [fileSize, state, percent, filePath, speed] = *called;
  // The service writes nothing for a task it does not know.
  if (!fileSize || !state || !percent || !filePath || !speed) return NoSuchTask(taskId);
  return ServiceTaskInfo{*fileSize, *state, *percent, *filePath, *speed};
}

ServiceStatus ServiceConnection::StopTask(std::int32_t taskId) {
  // As in QueryTask, ids below 1 never reach the service.
  if (taskId < 1) return NoSuchTask(taskId);
  return Done(Call<DownCoreMgr::StopTask>(options_, taskId));
}

ServiceStatus ServiceConnection::DeleteTask(std::int32_t taskId, bool deleteFiles) {
  if (taskId <= 0) return NoSuchTask(taskId);
  // The service takes the flag as a VARIANT boolean, not a C++ bool.
  const std::int16_t flag = deleteFiles ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
  return Done(Call<DownCoreMgr::DeleteTask>(options_, taskId, flag));
}

ServiceStatus ServiceConnection::SetMaxDownSpeed(std::int32_t bytesPerSecond) {
  // The speed is passed on unchecked.
  return Done(Call<DownCoreMgr::SetMaxDownspeed>(options_, bytesPerSecond));
}

ServiceResult<WString> ServiceConnection::TaskReason(std::int32_t taskId) {
  if (taskId <= 0) return NoSuchTask(taskId);
  // This reads from the TaskReason interface, not DownCoreMgr.
  auto called = Call<zfps::TaskReason::GetTaskReason>(options_, taskId);
  if (!called) return called.error();
  auto [reason] = *called;
  if (!reason) return NoSuchTask(taskId);
  return *reason;
}

bool IsProtectedLink(WStringView link) {
  const WString lower = platform::ToLower(link);
  const WString scheme = platform::AnsiToWide(names::kProtectedScheme);
  const WString suffix = platform::AnsiToWide(names::kProtectedSuffix);
  const size_t suffixAt = lower.find(suffix);
  return lower.find(scheme) != WString::npos && suffixAt != WString::npos && suffixAt > 0;
}

platform::Result<WString> DecodeProtectedLink(WStringView link) {
  const std::string narrow = platform::WideToAnsi(link);
  const std::string_view scheme = names::kProtectedScheme;
  // Unlike IsProtectedLink, this needs the scheme at the very start, case ignored.
  if (narrow.size() < scheme.size() ||
      !platform::EqualsIgnoreCase(platform::AnsiToWide(narrow.substr(0, scheme.size())),
                                  platform::AnsiToWide(scheme))) {
    return platform::Error{"protected link does not start with zipfetch://", 0};
  }
  // The first suffix after the scheme ends the hexadecimal body.
  const size_t suffixAt = narrow.find(names::kProtectedSuffix, scheme.size());
  if (suffixAt == std::string::npos) {
    return platform::Error{"protected link has no :lumadi after its scheme", 0};
  }
  const std::string_view hex =
      std::string_view(narrow).substr(scheme.size(), suffixAt - scheme.size());
  const size_t count = hex.size() / 2;
  std::vector<unsigned char> cipher(count, 0);
  if (hex.empty() ||
      platform::String2Digest(hex, cipher.data(), cipher.size()) != static_cast<int>(count)) {
    return platform::Error{"protected link does not hold whole hexadecimal bytes", 0};
  }
  // One byte more than the input, so the text is always zero-terminated.
  std::vector<unsigned char> plain(count + 1, 0);
  // plainLength starts at the cipher's size.
  size_t plainLength = count;
  if (!platform::symmetry_decrypt(cipher.data(), cipher.size(), names::kLinkKey, plain.data(),
                                  &plainLength)) {
    return platform::Error{"protected link does not decipher with the link key", 0};
  }
  // The text is read up to its first zero byte; the extra byte in plain guarantees there is one.
  const std::string body(reinterpret_cast<const char*>(plain.data()));
  // The link is rebuilt with the scheme as the constant spells it, lower case, and without the
  // suffix.
  return platform::AnsiToWide(std::string(scheme) + body);
}

platform::Result<WString> PrepareServiceLink(WStringView link) {
  if (IsProtectedLink(link)) return DecodeProtectedLink(link);
  // Unprotected links go to the service lowercased.
  return platform::ToLower(link);
}

ServiceResult<CreatedTask> CreateTaskForLink(IDownloadService& service, WStringView link,
                                             WStringView folder) {
  // A batch of one link; front() exists because CreateTasksForLinks returns one result per link.
  return std::move(CreateTasksForLinks(service, {WString(link)}, folder).front());
}

std::vector<ServiceResult<CreatedTask>> CreateTasksForLinks(IDownloadService& service,
                                                            const std::vector<WString>& links,
                                                            WStringView folder) {
  // Each placeholder is overwritten, either by a preparation error or by the service's answer.
  std::vector<ServiceResult<CreatedTask>> results(links.size(), ServiceError{});
  std::vector<WString> prepared;
  std::vector<std::size_t> sent;  // index into links of each prepared link
  prepared.reserve(links.size());
  sent.reserve(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    platform::Result<WString> serviceLink = PrepareServiceLink(links[i]);
    if (!serviceLink) {
      results[i] = ServiceError{platform::E_INVALIDARG, serviceLink.error().message};
      continue;
    }
    prepared.push_back(std::move(*serviceLink));
    sent.push_back(i);
  }
  // The service is not called when no link could be prepared.
  if (prepared.empty()) return results;
  std::vector<ServiceResult<CreatedTask>> created = service.CreateTasks(prepared, folder);
  for (std::size_t k = 0; k < sent.size(); ++k) {
    // Answers match by position: created[k] belongs to links[sent[k]]. Example: links A, B and C
    // with B unpreparable give sent {0, 2}, so created[1] goes to results[2]. Missing answers
    // become E_FAIL.
    results[sent[k]] = k < created.size()
                           ? std::move(created[k])
                           : ServiceError{platform::E_FAIL, "the download service gave no answer"};
  }
  return results;
}

}  // namespace tunehaul
