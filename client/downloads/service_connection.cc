#include "client/downloads/service_connection.h"

#include <string>
#include <string_view>
#include <vector>

#include "client/downloads/download_names.h"
#include "platform/cipherbox.h"

namespace tunehaul {

namespace {

using platform::RpcArg;
using platform::RpcArgs;
using platform::RpcValue;
using platform::WString;
using platform::WStringView;
namespace names = downloads;

// One call in its own frame: create the object, call, release (when the object goes out of
// scope). Fails without calling when the object could not be created.
ServiceStatus CallService(const platform::RpcActivationOptions& options, const platform::Guid& iid,
                          std::int32_t dispId, std::string_view method, RpcArgs& args) {
  platform::Result<platform::RpcObject> object =
      platform::CoCreateInstance(names::kDownCoreClsid, iid, options);
  if (!object) {
    return ServiceError{object.error().code, "the download service is not reachable: " +
                                                 object.error().message + " (" +
                                                 platform::HresultText(object.error().code) + ")"};
  }
  const platform::HRESULT hr = object->Call(dispId, args);
  object->Release();
  if (platform::Failed(hr)) {
    return ServiceError{hr, "the download service's " + std::string(method) + " failed (" +
                                platform::HresultText(hr) + ")"};
  }
  return ServiceDone{};
}

ServiceStatus CallCore(const platform::RpcActivationOptions& options, std::int32_t dispId,
                       std::string_view method, RpcArgs& args) {
  return CallService(options, names::kDownCoreIid, dispId, method, args);
}

ServiceError NoResult(std::string reason) {
  return ServiceError{platform::S_FALSE, std::move(reason)};
}

ServiceError NoSuchTask(std::int32_t taskId) {
  return NoResult("the download service does not know task " + std::to_string(taskId));
}

}  // namespace

ServiceResult<std::int32_t> ServiceConnection::CreateTask(WStringView link, WStringView folder) {
  RpcArgs args{RpcArg::In(RpcValue::Bstr(WString(link))),
               RpcArg::In(RpcValue::Bstr(WString(folder))), RpcArg::Out(RpcValue::Long(-1))};
  if (auto called = CallCore(options_, names::kDispCreateP2SWithoutStart,
                             "CreateP2SWithoutStart", args);
      !called) {
    // A service working for several users refuses a folder this user may not write, or a link
    // that is another user's task; which one, and why, is in the service's log.
    if (called.error().hr == platform::E_ACCESSDENIED) {
      return ServiceError{platform::E_ACCESSDENIED,
                          "the download service refused to save into " +
                              platform::WideToUtf8(folder) +
                              " for this user: the user may not write there, or the link is "
                              "another user's download (E_ACCESSDENIED)"};
    }
    return called.error();
  }
  if (!args[2].written || args[2].value.AsLong() < 1) {
    return NoResult("the download service created no task for the link");
  }
  return args[2].value.AsLong();
}

ServiceResult<std::int32_t> ServiceConnection::StartTask(std::int32_t taskId) {
  RpcArgs args{RpcArg::In(RpcValue::Long(taskId)), RpcArg::Out(RpcValue::Long(0))};
  if (auto called = CallCore(options_, names::kDispStartTask, "StartTask", args); !called) {
    return called.error();
  }
  if (!args[1].written) return NoSuchTask(taskId);
  if (args[1].value.AsLong() < 1) {
    return NoResult("the download service could not start task " + std::to_string(taskId));
  }
  return taskId;
}

ServiceResult<ServiceTaskInfo> ServiceConnection::QueryTask(std::int32_t taskId) {
  if (taskId <= 0) return NoSuchTask(taskId);
  RpcArgs args{RpcArg::In(RpcValue::Long(taskId)), RpcArg::Out(RpcValue::LongLong(0)),
               RpcArg::Out(RpcValue::Long(0)),     RpcArg::Out(RpcValue::Float(0)),
               RpcArg::Out(RpcValue::NullBstr()),  RpcArg::Out(RpcValue::Long(0))};
  if (auto called = CallCore(options_, names::kDispGetTaskInfo, "GetTaskInfo", args); !called) {
    return called.error();
  }
  // The service writes nothing for a task it does not know.
  for (size_t i = 1; i < args.size(); ++i) {
    if (!args[i].written) return NoSuchTask(taskId);
  }
  ServiceTaskInfo info;
  info.fileSize = args[1].value.AsLongLong();
  info.state = args[2].value.AsLong();
  info.percent = args[3].value.AsFloat();
  info.filePath = args[4].value.AsText();
  info.speed = args[5].value.AsLong();
  return info;
}

ServiceStatus ServiceConnection::StopTask(std::int32_t taskId) {
  if (taskId < 1) return NoSuchTask(taskId);
  RpcArgs args{RpcArg::In(RpcValue::Long(taskId))};
  return CallCore(options_, names::kDispStopTask, "StopTask", args);
}

ServiceStatus ServiceConnection::DeleteTask(std::int32_t taskId, bool deleteFiles) {
  if (taskId <= 0) return NoSuchTask(taskId);
  RpcArgs args{RpcArg::In(RpcValue::Long(taskId)), RpcArg::In(RpcValue::Bool(deleteFiles))};
  return CallCore(options_, names::kDispDeleteTask, "DeleteTask", args);
}

ServiceStatus ServiceConnection::SetMaxDownSpeed(std::int32_t bytesPerSecond) {
  RpcArgs args{RpcArg::In(RpcValue::Long(bytesPerSecond))};
  return CallCore(options_, names::kDispSetMaxDownSpeed, "SetMaxDownspeed", args);
}

ServiceResult<WString> ServiceConnection::TaskReason(std::int32_t taskId) {
  if (taskId <= 0) return NoSuchTask(taskId);
  RpcArgs args{RpcArg::In(RpcValue::Long(taskId)), RpcArg::Out(RpcValue::NullBstr())};
  if (auto called = CallService(options_, names::kTaskReasonIid, names::kDispGetTaskReason,
                                "GetTaskReason", args);
      !called) {
    return called.error();
  }
  if (!args[1].written) return NoSuchTask(taskId);
  return args[1].value.AsText();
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
  if (narrow.size() < scheme.size() ||
      !platform::EqualsIgnoreCase(platform::AnsiToWide(narrow.substr(0, scheme.size())),
                                  platform::AnsiToWide(scheme))) {
    return platform::Error{"protected link does not start with zipfetch://", 0};
  }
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
  size_t plainLength = count;
  if (!platform::symmetry_decrypt(cipher.data(), cipher.size(), names::kLinkKey, plain.data(),
                                  &plainLength)) {
    return platform::Error{"protected link does not decipher with the link key", 0};
  }
  const std::string body(reinterpret_cast<const char*>(plain.data()));
  return platform::AnsiToWide(std::string(scheme) + body);
}

platform::Result<WString> PrepareServiceLink(WStringView link) {
  if (IsProtectedLink(link)) return DecodeProtectedLink(link);
  return platform::ToLower(link);
}

ServiceResult<std::int32_t> CreateTaskForLink(IDownloadService& service, WStringView link,
                                              WStringView folder) {
  platform::Result<WString> serviceLink = PrepareServiceLink(link);
  if (!serviceLink) return ServiceError{platform::E_INVALIDARG, serviceLink.error().message};
  return service.CreateTask(*serviceLink, folder);
}

}  // namespace tunehaul
