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

// A parameter record from its Base64 text: decoded leniently, the first 19008 bytes copied into
// a zeroed record.
std::unique_ptr<st_TASK_PARAMS> DecodeParams(const WString& text) {
  const std::string bytes = DecodeBase64Lenient(platform::WideToAnsi(text));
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

WString Base64Text(std::string_view bytes) {
  return platform::AnsiToWide(EncodeBase64Lines(bytes));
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

using LongOut = platform::RpcOut<std::int32_t>;
using TextOut = platform::RpcOut<WString>;

// The methods of IATL_P4S, one overload each: the HTTP/FTP engine's calls on the client's
// transfers (an unknown id, or another user's, writes nothing) and its process-wide settings.
class P4SCalls {
 public:
  explicit P4SCalls(const ClientUser& client)
      : client_(client), tasks_(CTaskManager::Instance()) {}

  void operator()(P4S::StopSync, std::int32_t id) {
    if (P2SP* engine = Find(id)) engine->StopSync();
  }
  void operator()(P4S::StopAsync, std::int32_t id) {
    if (P2SP* engine = Find(id)) engine->StopAsync();
  }
  void operator()(P4S::Start, const WString& params, LongOut id) {
    id.Set(StartFor(client_, *DecodeParams(params)));
  }
  void operator()(P4S::UpdateInfo, std::int32_t id, TextOut taskInfo) {
    P2SP* engine = Find(id);
    if (!engine) return;
    st_TASK_INFO info;
    std::memset(&info, 0, sizeof info);
    engine->UpdateInfo(info);
    taskInfo.Set(Base64Text(RecordBytes(info)));
  }
  // The URL entry goes even when the transfer itself is unknown.
  void operator()(P4S::Delete, std::int32_t id) { tasks_.Delete(id, client_.Limit()); }
  void operator()(P4S::LimitDownloadSpeed, std::int32_t id, std::int32_t bytesPerSecond) {
    if (P2SP* engine = Find(id)) engine->LimitDownloadSpeed(bytesPerSecond);
  }
  void operator()(P4S::GetBlockInfo, std::int32_t id, std::int32_t maxItems, TextOut blockInfo,
                  LongOut blockSizeOut, LongOut itemCount) {
    P2SP* engine = Find(id);
    if (!engine) return;
    const std::int32_t max = std::min(maxItems, kMaxBlockItems);
    int count = 0;
    int blockSize = 0;
    if (max > 0) {
      std::vector<std::int32_t> blocks(static_cast<std::size_t>(max), 0);
      blockSize = engine->GetBlockInfo(blocks.data(), max, count);
      blockInfo.Set(Base64Text(std::string_view(reinterpret_cast<const char*>(blocks.data()),
                                                blocks.size() * sizeof(std::int32_t))));
    } else {
      blockSize = engine->GetBlockInfo(nullptr, 0, count);
    }
    blockSizeOut.Set(blockSize);
    itemCount.Set(count);
  }
  void operator()(P4S::DelTempFile, const WString& params) {
    P2SP::DelTempFile(*DecodeParams(params));
  }
  void operator()(P4S::DelResumeInfo, const WString& params) {
    P2SP::DelResumeInfo(*DecodeParams(params));
  }
  void operator()(P4S::SetCacheSize, std::int32_t bytes) { P2SP::SetCacheSize(bytes); }
  void operator()(P4S::SetRetry, std::int32_t timeouts, std::int32_t retryWait,
                  std::int32_t retryMax) {
    P2SP::SetRetry(timeouts, retryWait, retryMax);
  }
  void operator()(P4S::SetUseServerTime, std::int32_t use) { P2SP::SetUseServerTime(use); }
  // A null user name or password is none at all; an empty one is given as empty.
  void operator()(P4S::SetProxy, std::int32_t type, std::uint32_t port, const WString& server,
                  const std::optional<WString>& user, const std::optional<WString>& password) {
    P2SP::SetProxy(type, port, server.c_str(), user ? user->c_str() : nullptr,
                   password ? password->c_str() : nullptr);
  }
  void operator()(P4S::InitOther) {}
  void operator()(P4S::SetPredownloadCancelMode, std::int32_t id) {
    if (P2SP* engine = Find(id)) engine->SetPredownloadCancelMode();
  }
  // The caller's buffer size is not used: the name is read into the engine's own buffer.
  void operator()(P4S::GetFilenameByURL, const WString& url, TextOut fileName, std::int32_t) {
    char16_t buffer[kFileNameChars] = {};
    P2SP::GetFilenameByURL(url.c_str(), buffer, kFileNameChars);
    fileName.Set(FromBuffer(buffer, kFileNameChars));
  }
  void operator()(P4S::GetFilesizeByURL, const WString& url,
                  platform::RpcOut<std::int64_t> fileSize) {
    fileSize.Set(P2SP::GetFilesizeByURL(url.c_str()));
  }
  void operator()(P4S::SetDU, std::int32_t mode) { P2SP::SetDU(mode); }
  void operator()(P4S::SearchTest, const WString&, TextOut) {}
  void operator()(P4S::DebugDisableLoadLive) { P2SP::DebugDisableLoadLive(); }
  void operator()(P4S::GetTaskLog, std::int32_t id, TextOut lineOut, std::int32_t maxLine,
                  LongOut colorOut, LongOut indexOut, LongOut threadOut) {
    P2SP* engine = Find(id);
    if (!engine) return;
    const std::int32_t size = std::clamp(maxLine, 1, kMaxLogLine);
    std::vector<char16_t> line(static_cast<std::size_t>(size), 0);
    int color = 0, index = 0, threadId = 0;
    engine->GetTaskLog(line.data(), size, color, index, threadId);
    lineOut.Set(FromBuffer(line.data(), line.size()));
    colorOut.Set(color);
    indexOut.Set(index);
    threadOut.Set(threadId);
  }
  void operator()(P4S::ParseResume, const WString& dir, const WString& fileName,
                  TextOut paramsOut, TextOut infoOut, LongOut success) {
    auto params = std::make_unique<st_TASK_PARAMS>();
    std::memset(params.get(), 0, sizeof *params);
    st_TASK_INFO info;
    std::memset(&info, 0, sizeof info);
    const int ok = P2SP::ParseResume(dir.c_str(), fileName.c_str(), *params, info);
    paramsOut.Set(Base64Text(RecordBytes(*params)));
    infoOut.Set(Base64Text(RecordBytes(info)));
    success.Set(ok);
  }
  void operator()(P4S::MoveShare, const WString& oldName, const WString& newName) {
    p2s_p2p_move_share(oldName.c_str(), newName.c_str());
  }
  void operator()(P4S::GetP2PId, platform::RpcOut<std::int64_t> pcidOut, LongOut uid,
                  LongOut netType, LongOut wanIp, LongOut wanPort, LongOut lanIp,
                  LongOut lanPort) {
    std::int64_t pcid = 0;
    std::int32_t v[6] = {};
    p2s_get_p2p_id(&pcid, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    pcidOut.Set(pcid);
    uid.Set(v[0]);
    netType.Set(v[1]);
    wanIp.Set(v[2]);
    wanPort.Set(v[3]);
    lanIp.Set(v[4]);
    lanPort.Set(v[5]);
  }
  void operator()(P4S::GetNetworkTraffic, LongOut ret) { ret.Set(p2s_p2p_get_network_traffic()); }
  void operator()(P4S::MakeUpload, const WString& fileName, TextOut,
                  platform::RpcOut<float> progressOut, LongOut ret) {
    float progress = 0;
    const int made = p2s_make_upload(fileName.c_str(), nullptr, &progress);
    progressOut.Set(progress);
    ret.Set(made);
  }
  void operator()(P4S::GetSharefileUrl, const WString& fileName, TextOut urlOut, LongOut ret) {
    std::vector<char16_t> url(kShareUrlChars, 0);
    const int got = p2s_get_sharefile_url(fileName.c_str(), url.data());
    urlOut.Set(FromBuffer(url.data(), url.size()));
    ret.Set(got);
  }
  void operator()(P4S::SetUploadSpeedControl, std::int32_t mode) {
    p2s_p2p_set_upload_speed_control(mode);
  }
  void operator()(P4S::SetUploadSpeedMax, std::int32_t bytesPerSecond) {
    p2s_p2p_set_upload_speed_max(bytesPerSecond);
  }
  void operator()(P4S::EnableP4S, std::int32_t enable) { p2s_enable_p4s(enable != 0); }
  void operator()(P4S::SetLanguage, std::int32_t english, LongOut ret) {
    ret.Set(p2s_setlanguage(english) & 0xFF);
  }
  void operator()(P4S::GetHostByName, const WString& host, LongOut ip) {
    ip.Set(static_cast<std::int32_t>(
        p2s_p2p_gethostbyname_event(platform::WideToAnsi(host).c_str(), nullptr)));
  }
  void operator()(P4S::CheckFinish, std::int32_t id, std::int64_t offset, std::int32_t bytes,
                  TextOut fileName, std::int32_t seek, LongOut ret) {
    P2SP* engine = Find(id);
    if (!engine) return;
    char buffer[kCheckFinishBytes] = {};
    const bool done = engine->CheckFinish(offset, bytes, buffer, seek != 0);
    buffer[kCheckFinishBytes - 1] = 0;
    fileName.Set(platform::AnsiToWide(buffer));
    ret.Set(done ? 1 : 0);
  }
  // The engine's own total cap is set through the download core's method.
  void operator()(P4S::SetMaxDownspeed, std::int32_t) {}

 private:
  P2SP* Find(std::int32_t id) { return tasks_.Find(id, client_.Limit()); }

  const ClientUser& client_;
  CTaskManager& tasks_;
};

// IATL_BT's methods accept their arguments and write nothing.
struct BTCalls {
  template <class Method, class... Values>
  void operator()(Method, const Values&...) {}
};

}  // namespace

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
  if (iid != kIidP4S) return platform::E_NOINTERFACE;
  // Every file the call touches (a transfer's, a resume record read or deleted) is reached with
  // the client's credentials.
  platform::ActAsUser as(client_.identity);
  if (!as.ok()) return platform::E_ACCESSDENIED;
  return platform::RpcServe<P4S>(dispId, args, P4SCalls(client_));
}

bool CATL_P4S::RunsOffApartment(const platform::Guid& iid, std::int32_t dispId) const {
  return iid == kIidP4S &&
         (dispId == P4S::GetFilesizeByURL::kDispId || dispId == P4S::GetFilenameByURL::kDispId);
}

HRESULT CATL_Placeholder::Invoke(const platform::Guid& iid, std::int32_t dispId, RpcArgs& args) {
  if (iid != iid_) return platform::E_NOINTERFACE;
  if (iid == kIidBT) return platform::RpcServe<BT>(dispId, args, BTCalls{});
  if (iid == kIidEM) return platform::RpcServe<EM>(dispId, args, BTCalls{});
  return platform::E_NOINTERFACE;
}

}  // namespace zfps
