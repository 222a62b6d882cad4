#include "service/engine_objects.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "p2sdrv/p2sdrv.h"
#include "platform/user_identity.h"
#include "service/base64.h"
#include "service/host_log.h"
#include "service/interfaces.h"
#include "service/names.h"
#include "service/task_manager.h"

namespace zfps {
namespace {

using platform::HRESULT;
using platform::RpcArgs;
using platform::RpcValue;
using platform::WString;

// Buffer sizes the engine calls are made with.
constexpr int kFileNameChars = 255;
constexpr int kShareUrlChars = 4097;
constexpr int kCheckFinishBytes = 260;
// Caps on caller-chosen sizes, so that a call cannot make the service allocate without bound
// (the reply must also fit one frame).
constexpr std::int32_t kMaxBlockItems = 1 << 20;
constexpr std::int32_t kMaxLogLine = 1 << 16;

template <class Record>
std::string RecordBytes(const Record& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

RpcValue Base64Bstr(std::string_view bytes) {
  return RpcValue::Bstr(platform::AnsiToWide(EncodeBase64Lines(bytes)));
}

// A parameter record from its Base64 text: decoded leniently, the first 19008 bytes copied into
// a zeroed record.
std::unique_ptr<st_TASK_PARAMS> DecodeParams(const platform::RpcArg& arg) {
  const std::string bytes = DecodeBase64Lenient(platform::WideToAnsi(arg.value.AsText()));
  auto params = std::make_unique<st_TASK_PARAMS>();
  std::memset(params.get(), 0, sizeof *params);
  std::memcpy(params.get(), bytes.data(), std::min(bytes.size(), sizeof *params));
  return params;
}

WString FromBuffer(const char16_t* buffer, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && buffer[n] != 0) ++n;
  return WString(buffer, n);
}

void GetBlockInfo(P2SP& engine, RpcArgs& a) {
  const std::int32_t max = std::min(a[1].value.AsLong(), kMaxBlockItems);
  int count = 0;
  int blockSize = 0;
  if (max > 0) {
    std::vector<std::int32_t> blocks(static_cast<std::size_t>(max), 0);
    blockSize = engine.GetBlockInfo(blocks.data(), max, count);
    a[2].Set(Base64Bstr(std::string_view(reinterpret_cast<const char*>(blocks.data()),
                                         blocks.size() * sizeof(std::int32_t))));
  } else {
    blockSize = engine.GetBlockInfo(nullptr, 0, count);
  }
  a[3].Set(RpcValue::Long(blockSize));
  a[4].Set(RpcValue::Long(count));
}

void GetTaskLog(P2SP& engine, RpcArgs& a) {
  const std::int32_t size = std::clamp(a[2].value.AsLong(), 1, kMaxLogLine);
  std::vector<char16_t> line(static_cast<std::size_t>(size), 0);
  int color = 0, index = 0, threadId = 0;
  engine.GetTaskLog(line.data(), size, color, index, threadId);
  a[1].Set(RpcValue::Bstr(FromBuffer(line.data(), line.size())));
  a[3].Set(RpcValue::Long(color));
  a[4].Set(RpcValue::Long(index));
  a[5].Set(RpcValue::Long(threadId));
}

void CheckFinish(P2SP& engine, RpcArgs& a) {
  char buffer[kCheckFinishBytes] = {};
  const bool done = engine.CheckFinish(a[1].value.AsLongLong(), a[2].value.AsLong(), buffer,
                                       a[4].value.AsLong() != 0);
  buffer[kCheckFinishBytes - 1] = 0;
  a[3].Set(RpcValue::Bstr(platform::AnsiToWide(buffer)));
  a[5].Set(RpcValue::Long(done ? 1 : 0));
}

void ParseResume(RpcArgs& a) {
  auto params = std::make_unique<st_TASK_PARAMS>();
  std::memset(params.get(), 0, sizeof *params);
  st_TASK_INFO info;
  std::memset(&info, 0, sizeof info);
  const int ok =
      P2SP::ParseResume(a[0].value.AsText().c_str(), a[1].value.AsText().c_str(), *params, info);
  a[2].Set(Base64Bstr(RecordBytes(*params)));
  a[3].Set(Base64Bstr(RecordBytes(info)));
  a[4].Set(RpcValue::Long(ok));
}

void GetP2PId(RpcArgs& a) {
  std::int64_t pcid = 0;
  std::int32_t v[6] = {};
  p2s_get_p2p_id(&pcid, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  a[0].Set(RpcValue::LongLong(pcid));
  for (int i = 0; i < 6; ++i) a[static_cast<std::size_t>(i) + 1].Set(RpcValue::Long(v[i]));
}

// Methods that act on one transfer; nothing happens for an unknown id.
void RunPerTask(std::int32_t dispId, P2SP& engine, RpcArgs& a) {
  switch (dispId) {
    case kP4SStopSync:
      engine.StopSync();
      break;
    case kP4SStopAsync:
      engine.StopAsync();
      break;
    case kP4SUpdateInfo: {
      st_TASK_INFO info;
      std::memset(&info, 0, sizeof info);
      engine.UpdateInfo(info);
      a[1].Set(Base64Bstr(RecordBytes(info)));
      break;
    }
    case kP4SLimitDownloadSpeed:
      engine.LimitDownloadSpeed(a[1].value.AsLong());
      break;
    case kP4SGetBlockInfo:
      GetBlockInfo(engine, a);
      break;
    case kP4SSetPredownloadCancelMode:
      engine.SetPredownloadCancelMode();
      break;
    case kP4SGetTaskLog:
      GetTaskLog(engine, a);
      break;
    case kP4SCheckFinish:
      CheckFinish(engine, a);
      break;
    default:
      break;
  }
}

bool IsPerTask(std::int32_t dispId) {
  switch (dispId) {
    case kP4SStopSync:
    case kP4SStopAsync:
    case kP4SUpdateInfo:
    case kP4SLimitDownloadSpeed:
    case kP4SGetBlockInfo:
    case kP4SSetPredownloadCancelMode:
    case kP4SGetTaskLog:
    case kP4SCheckFinish:
      return true;
    default:
      return false;
  }
}

// Starts a transfer for the client; one into a folder the client may not write is refused (0)
// before anything is made, with the reason in the service's log.
std::int32_t StartFor(const ClientUser& client, const st_TASK_PARAMS& params) {
  if (client.identity) {
    const std::size_t n = std::find(std::begin(params.targetDir), std::end(params.targetDir), u'\0') -
                          std::begin(params.targetDir);
    const WString dir(params.targetDir, n);
    if (auto writable = platform::CheckFolderWritable(*client.identity, platform::ToPath(dir));
        !writable) {
      LogError("a transfer for user " + std::to_string(client.identity->uid) +
               " refused: " + writable.error().message);
      return 0;
    }
  }
  return CTaskManager::Instance().Start(params, client.uid);
}

void RunP4S(std::int32_t dispId, RpcArgs& a, const ClientUser& client) {
  CTaskManager& tasks = CTaskManager::Instance();
  if (IsPerTask(dispId)) {
    if (P2SP* engine = tasks.Find(a[0].value.AsLong(), client.Limit()))
      RunPerTask(dispId, *engine, a);
    return;
  }
  switch (dispId) {
    case kP4SStart:
      a[1].Set(RpcValue::Long(StartFor(client, *DecodeParams(a[0]))));
      break;
    case kP4SDelete:  // the URL entry goes even when the transfer itself is unknown
      tasks.Delete(a[0].value.AsLong(), client.Limit());
      break;
    case kP4SDelTempFile:
      P2SP::DelTempFile(*DecodeParams(a[0]));
      break;
    case kP4SDelResumeInfo:
      P2SP::DelResumeInfo(*DecodeParams(a[0]));
      break;
    case kP4SSetCacheSize:
      P2SP::SetCacheSize(a[0].value.AsLong());
      break;
    case kP4SSetRetry:
      P2SP::SetRetry(a[0].value.AsLong(), a[1].value.AsLong(), a[2].value.AsLong());
      break;
    case kP4SSetUseServerTime:
      P2SP::SetUseServerTime(a[0].value.AsLong());
      break;
    case kP4SSetProxy: {
      const WString server = a[2].value.AsText(), user = a[3].value.AsText(),
                    password = a[4].value.AsText();
      P2SP::SetProxy(a[0].value.AsLong(), a[1].value.AsUlong(), server.c_str(),
                     a[3].value.IsNullBstr() ? nullptr : user.c_str(),
                     a[4].value.IsNullBstr() ? nullptr : password.c_str());
      break;
    }
    case kP4SGetFilenameByURL: {
      char16_t buffer[kFileNameChars] = {};
      P2SP::GetFilenameByURL(a[0].value.AsText().c_str(), buffer, kFileNameChars);
      a[1].Set(RpcValue::Bstr(FromBuffer(buffer, kFileNameChars)));
      break;
    }
    case kP4SGetFilesizeByURL:
      a[1].Set(RpcValue::LongLong(P2SP::GetFilesizeByURL(a[0].value.AsText().c_str())));
      break;
    case kP4SSetDU:
      P2SP::SetDU(a[0].value.AsLong());
      break;
    case kP4SDebugDisableLoadLive:
      P2SP::DebugDisableLoadLive();
      break;
    case kP4SParseResume:
      ParseResume(a);
      break;
    case kP4SMoveShare:
      p2s_p2p_move_share(a[0].value.AsText().c_str(), a[1].value.AsText().c_str());
      break;
    case kP4SGetP2PId:
      GetP2PId(a);
      break;
    case kP4SGetNetworkTraffic:
      a[0].Set(RpcValue::Long(p2s_p2p_get_network_traffic()));
      break;
    case kP4SMakeUpload: {
      float progress = 0;
      const int ret = p2s_make_upload(a[0].value.AsText().c_str(), nullptr, &progress);
      a[2].Set(RpcValue::Float(progress));
      a[3].Set(RpcValue::Long(ret));
      break;
    }
    case kP4SGetSharefileUrl: {
      std::vector<char16_t> url(kShareUrlChars, 0);
      const int ret = p2s_get_sharefile_url(a[0].value.AsText().c_str(), url.data());
      a[1].Set(RpcValue::Bstr(FromBuffer(url.data(), url.size())));
      a[2].Set(RpcValue::Long(ret));
      break;
    }
    case kP4SSetUploadSpeedControl:
      p2s_p2p_set_upload_speed_control(a[0].value.AsLong());
      break;
    case kP4SSetUploadSpeedMax:
      p2s_p2p_set_upload_speed_max(a[0].value.AsLong());
      break;
    case kP4SEnableP4S:
      p2s_enable_p4s(a[0].value.AsLong() != 0);
      break;
    case kP4SSetLanguage:
      a[1].Set(RpcValue::Long(p2s_setlanguage(a[0].value.AsLong()) & 0xFF));
      break;
    case kP4SGetHostByName: {
      const std::string host = platform::WideToAnsi(a[0].value.AsText());
      a[1].Set(RpcValue::Long(
          static_cast<std::int32_t>(p2s_p2p_gethostbyname_event(host.c_str(), nullptr))));
      break;
    }
    default:  // InitOther, SearchTest and p2s_p2p_set_max_downspeed do nothing
      break;
  }
}

}  // namespace

HRESULT CheckCall(const platform::Guid& expected, const platform::Guid& iid, std::int32_t dispId,
                  const RpcArgs& args) {
  if (iid != expected) return platform::E_NOINTERFACE;
  const InterfaceInfo* itf = nullptr;
  for (const auto& candidate : Interfaces()) {
    if (candidate.iid == iid) itf = &candidate;
  }
  if (!itf) return platform::E_NOINTERFACE;
  const MethodInfo* method = FindMethod(*itf, dispId);
  if (!method) return platform::DISP_E_MEMBERNOTFOUND;
  return platform::CheckSignature(args, Signature(*method));
}

ClientUser ClientUser::Of(const platform::PeerCredentials& peer) {
  ClientUser client;
  // Clients the service does not act for share its own transfers, as they always have.
  client.uid = platform::ProcessUser();
  if (platform::ActsForOthers(peer.uid)) {
    client.uid = peer.uid;
    // The groups the kernel reported for the connection: no user-database lookup on every
    // object a client creates (a client makes one per call).
    client.identity = platform::UserIdentity{
        peer.uid, peer.gid,
        peer.groups.empty() ? std::vector<platform::GroupId>{peer.gid} : peer.groups};
  }
  return client;
}

CATL_P4S::CATL_P4S(const platform::PeerCredentials& client) : client_(ClientUser::Of(client)) {}

HRESULT CATL_P4S::Invoke(const platform::Guid& iid, std::int32_t dispId, RpcArgs& args) {
  if (HRESULT hr = CheckCall(kIidP4S, iid, dispId, args); hr != platform::S_OK) return hr;
  // Every file the call touches (a transfer's, a resume record read or deleted) is reached with
  // the client's credentials.
  platform::ActAsUser as(client_.identity);
  if (!as.ok()) return platform::E_ACCESSDENIED;
  RunP4S(dispId, args, client_);
  return platform::S_OK;
}

bool CATL_P4S::RunsOffApartment(const platform::Guid& iid, std::int32_t dispId) const {
  return iid == kIidP4S && (dispId == kP4SGetFilesizeByURL || dispId == kP4SGetFilenameByURL);
}

HRESULT CATL_Placeholder::Invoke(const platform::Guid& iid, std::int32_t dispId, RpcArgs& args) {
  return CheckCall(iid_, iid, dispId, args);
}

}  // namespace zfps
