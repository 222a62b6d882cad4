#include "service/downcoremgr.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "fetchhub/fetchhub.h"
#include "platform/user_identity.h"
#include "service/base64.h"
#include "service/engine_objects.h"
#include "service/host_log.h"
#include "service/interfaces.h"
#include "service/names.h"

namespace zfps {
namespace {

using platform::HRESULT;
using platform::RpcArgs;
using platform::RpcValue;
using platform::WString;

// The platform's path separator stands for the backslash of the original paths.
constexpr char16_t kSeparator = u'/';
// The file name buffer CheckFinish hands to a task.
constexpr int kCheckFinishBuffer = 260;
// A block map longer than this is not read (a file of more than 16 million blocks).
constexpr int kMaxBlocks = 1 << 24;

// The owner a task's file work uses (none: the service's own credentials).
std::optional<platform::UserIdentity> OwnerOf(const CTaskBase& task) {
  std::uint32_t uid = 0, gid = 0;
  if (!task.GetOwner(uid, gid)) return std::nullopt;
  return platform::UserIdentity::OfUser(uid, gid);
}

// A task the client may see: any for a client the service does not act for, else only the
// client's own. Another user's task is, to this client, not there.
CTaskBase* Visible(CTaskBase* task, const ClientUser& client) {
  if (!task || !client.Limit()) return task;
  std::uint32_t uid = 0, gid = 0;
  return task->GetOwner(uid, gid) && uid == *client.Limit() ? task : nullptr;
}

// A call the service will not carry out for this client: E_ACCESSDENIED, and why in the log.
HRESULT Refuse(const ClientUser& client, std::int32_t dispId, const std::string& why) {
  LogError("call " + std::to_string(dispId) + " for user " + std::to_string(client.uid) +
           " refused: " + why);
  return platform::E_ACCESSDENIED;
}

// A folder the client may not write is refused before anything is made for it.
HRESULT CheckClientFolder(const ClientUser& client, std::int32_t dispId, const WString& dir) {
  if (!client.identity) return platform::S_OK;
  auto writable = platform::CheckFolderWritable(*client.identity, platform::ToPath(dir));
  return writable ? platform::S_OK : Refuse(client, dispId, writable.error().message);
}

CTaskBase* Owned(CTaskBase* task, const ClientUser& client) {
  if (task && client.identity) task->SetOwner(client.identity->uid, client.identity->gid);
  return task;
}

using LongOut = platform::RpcOut<std::int32_t>;
using TextOut = platform::RpcOut<WString>;

void SetId(LongOut& out, CTaskBase* task) {
  out.Set(task->GetId());
}

// Adds a new task and reports its id; a task the core refused is gone, and the id stays unwritten.
void AddAndReport(CDownloadMng& mng, CTaskBase* task, bool start, LongOut& out) {
  if (!task) return;
  const int added = start ? mng.AddHandle(task) : mng.AddHandleWithoutStart(task);
  if (added) SetId(out, task);
}

// A link or folder reaches the core as a zero-terminated text: one holding U+0000 (a BSTR may)
// would be taken cut short at it, and a task made or found for another link. Such a call is
// refused: no task is made or looked up, every out value stays unwritten, and the reason goes to
// the service's log.
bool RefuseNul(std::int32_t dispId, const WString& link, const WString* folder = nullptr) {
  const std::pair<const WString*, const char*> texts[] = {{&link, "link"}, {folder, "folder"}};
  for (const auto& [text, what] : texts) {
    if (!text) continue;
    const std::size_t at = text->find(u'\0');
    if (at == WString::npos) continue;
    LogError("call " + std::to_string(dispId) + " refused: its " + what +
             " holds a NUL character (U+0000) at position " + std::to_string(at) +
             ", which no link or folder may hold");
    return true;
  }
  return false;
}

// The BitTorrent engine writes from threads of its own that cannot take on a client's
// credentials: a service acting for other users makes no BitTorrent task for them, rather than
// write their files as root.
HRESULT RefuseBTForOthers(const ClientUser& client, std::int32_t dispId) {
  if (!client.identity) return platform::S_OK;
  return Refuse(client, dispId, "a service running as root makes BitTorrent tasks for root only");
}

// Makes a task for the client once its folder passed the client's check: with the client's
// credentials (an engine may make files as it takes the task), and owned by the client so that
// its later file work is too.
template <class Make>
HRESULT CreateFor(CDownloadMng& mng, const ClientUser& client, std::int32_t dispId,
                  const WString& dir, bool start, LongOut& out, Make make) {
  if (HRESULT hr = CheckClientFolder(client, dispId, dir); hr != platform::S_OK) return hr;
  CTaskBase* task = nullptr;
  {
    platform::ActAsUser as(client.identity);
    if (!as.ok()) return Refuse(client, dispId, "the service cannot take on the user's credentials");
    task = Owned(make(), client);
  }
  AddAndReport(mng, task, start, out);
  return platform::S_OK;
}

HRESULT CreateP2S(CDownloadMng& mng, const WString& url, const WString& dir, bool start,
                  LongOut& out, const ClientUser& client, std::int32_t dispId) {
  if (CTaskBase* found = mng.FindByHash(url.c_str())) {
    CTaskBase* task = Visible(found, client);
    // One task per link: another user's stays theirs, and this client is told no.
    if (!task) return Refuse(client, dispId, "the link is a task of another user");
    SetId(out, task);
    if (!start) return platform::S_OK;
    // Revival: a finished task whose file was removed is downloaded again; an unfinished one
    // that is not downloading is started again.
    if (task->IsCompleted()) {
      bool present = false;
      {
        platform::ActAsUser as(OwnerOf(*task));
        std::error_code ignored;
        present = !as.ok() || std::filesystem::exists(platform::ToPath(FullTargetPath(*task)), ignored);
      }
      if (!present) task->Start();
    } else if (task->GetState() != kStateDownloading) {
      task->Start();
    }
    return platform::S_OK;
  }
  return CreateFor(mng, client, dispId, dir, start, out, [&url, &dir] {
    return CDownloadMng::CreateP2S(url.c_str(), dir.c_str(), false);
  });
}

// The states GetTaskInfo reports are the core's own numbers.
static_assert(static_cast<std::int32_t>(ReportedState::kStopped) == kStateStopped);
static_assert(static_cast<std::int32_t>(ReportedState::kStopping) == kStateStopping);
static_assert(static_cast<std::int32_t>(ReportedState::kWaiting) == kStateWaiting);
static_assert(static_cast<std::int32_t>(ReportedState::kScheduled) == kStateScheduled);
static_assert(static_cast<std::int32_t>(ReportedState::kLoading) == kStateLoading);
static_assert(static_cast<std::int32_t>(ReportedState::kDownloadTorrent) == kStateDownloadTorrent);
static_assert(static_cast<std::int32_t>(ReportedState::kParseTorrent) == kStateParseTorrent);
static_assert(static_cast<std::int32_t>(ReportedState::kConnecting) == kStateConnecting);
static_assert(static_cast<std::int32_t>(ReportedState::kDownloading) == kStateDownloading);
static_assert(static_cast<std::int32_t>(ReportedState::kUploading) == kStateUploading);
static_assert(static_cast<std::int32_t>(ReportedState::kError) == kStateError);
static_assert(static_cast<std::int32_t>(ReportedState::kComplete) == kStateComplete);

using DC = DownCoreMgr;

// The methods of ICATL_DOWNCOREMGR, one overload each, on the process's download core. Calls
// for a task the client may not see, or that does not exist, write nothing.
class CoreCalls {
 public:
  CoreCalls(CDownloadMng& mng, const ClientUser& client) : mng_(mng), client_(client) {}

  HRESULT operator()(DC::CreateBT m, const WString& torrent, const WString& dir, LongOut taskId) {
    if (RefuseNul(m.kDispId, torrent, &dir)) return platform::S_OK;
    if (HRESULT hr = RefuseBTForOthers(client_, m.kDispId); hr != platform::S_OK) return hr;
    AddAndReport(mng_, CDownloadMng::CreateBT(torrent.c_str(), dir.c_str()), true, taskId);
    return platform::S_OK;
  }
  // The save folder is accepted and not used.
  HRESULT operator()(DC::CreateBT2 m, const WString& magnet, const WString&, LongOut taskId) {
    if (RefuseNul(m.kDispId, magnet)) return platform::S_OK;
    if (HRESULT hr = RefuseBTForOthers(client_, m.kDispId); hr != platform::S_OK) return hr;
    AddAndReport(mng_, CDownloadMng::CreateBT(magnet.c_str()), true, taskId);
    return platform::S_OK;
  }
  HRESULT operator()(DC::CreateEM m, const WString& link, const WString& dir, LongOut taskId) {
    if (RefuseNul(m.kDispId, link, &dir)) return platform::S_OK;
    return CreateFor(mng_, client_, m.kDispId, dir, true, taskId, [&link, &dir] {
      return CDownloadMng::CreateEM(link.c_str(), dir.c_str());
    });
  }
  HRESULT operator()(DC::CreateP2S m, const WString& url, const WString& dir, LongOut taskId) {
    if (RefuseNul(m.kDispId, url, &dir)) return platform::S_OK;
    return CreateP2S(mng_, url, dir, true, taskId, client_, m.kDispId);
  }
  HRESULT operator()(DC::CreateP2SWithoutStart m, const WString& url, const WString& dir,
                     LongOut taskId) {
    if (RefuseNul(m.kDispId, url, &dir)) return platform::S_OK;
    return CreateP2S(mng_, url, dir, false, taskId, client_, m.kDispId);
  }
  // Always a new task, opened once it has finished.
  HRESULT operator()(DC::CreateAutorunTask m, const WString& url, const WString& dir,
                     LongOut taskId) {
    if (RefuseNul(m.kDispId, url, &dir)) return platform::S_OK;
    return CreateFor(mng_, client_, m.kDispId, dir, true, taskId, [&url, &dir] {
      return CDownloadMng::CreateP2S(url.c_str(), dir.c_str(), true);
    });
  }
  void operator()(DC::DeleteTask, std::int32_t id, std::int16_t deleteFile) {
    if (CTaskBase* task = Find(id)) mng_.DeleteHandle(task, static_cast<int>(deleteFile));
  }
  void operator()(DC::StopTask, std::int32_t id) {
    if (CTaskBase* task = Find(id)) task->Stop();
  }
  void operator()(DC::GetTaskInfo, std::int32_t id, platform::RpcOut<std::int64_t> fileSize,
                  LongOut state, platform::RpcOut<float> percent, TextOut filePath,
                  LongOut speed) {
    CTaskBase* task = Find(id);
    if (!task) return;
    task->Update(1);
    fileSize.Set(task->GetFileSize());
    state.Set(task->GetState());
    percent.Set(static_cast<float>(task->GetPercent()));
    filePath.Set(FullTargetPath(*task));
    speed.Set(task->GetDownloadSpeed());
  }
  void operator()(DC::CheckFinish, std::int32_t id, std::int64_t offset, std::int32_t bytes,
                  TextOut filePath, std::int32_t seek, LongOut ret) {
    CTaskBase* task = Find(id);
    if (!task) return;
    task->Update(1);
    char buffer[kCheckFinishBuffer] = {};
    const bool done = task->CheckFinish(offset, bytes, buffer, seek != 0);
    buffer[kCheckFinishBuffer - 1] = 0;
    WString file = platform::AnsiToWide(buffer);
    std::int32_t finished = done ? 1 : 0;
    if (task->IsCompleted()) {
      file = FullTargetPath(*task);
      finished = 1;
    }
    filePath.Set(file);
    ret.Set(finished);
  }
  void operator()(DC::StartTask, std::int32_t id, LongOut ret) {
    if (CTaskBase* task = Find(id)) ret.Set(task->Start());
  }
  void operator()(DC::GetTaskIdByUrl m, const WString& url, LongOut taskId) {
    if (RefuseNul(m.kDispId, url)) return;
    if (CTaskBase* task = Visible(mng_.FindByHash(url.c_str()), client_)) SetId(taskId, task);
  }
  void operator()(DC::GetNetworkTraffic, LongOut netState) {
    netState.Set(CDownloadMng::GetNetworkState());
  }
  void operator()(DC::GetCompleteInfo, std::int32_t id, TextOut starts, TextOut ends,
                  LongOut count, platform::RpcOut<std::int64_t> fileSizeOut) {
    CTaskBase* task = Find(id);
    if (!task) return;
    const std::int64_t fileSize = task->GetFileSize();
    fileSizeOut.Set(fileSize);
    const CompleteRanges ranges = CompleteRangesOf(*task, fileSize);
    count.Set(static_cast<std::int32_t>(ranges.starts.size()));
    if (ranges.starts.empty()) return;
    starts.Set(platform::AnsiToWide(EncodeOffsets(ranges.starts)));
    ends.Set(platform::AnsiToWide(EncodeOffsets(ranges.ends)));
  }
  void operator()(DC::GetFileList, std::int32_t id, TextOut fileList) {
    CTaskBase* task = Find(id);
    if (!task) return;
    WString text;
    if (const TaskFileList* files = task->GetFileList()) {
      for (const auto& f : *files) {
        text += f.FileName;
        text += u'\n';
      }
    }
    fileList.Set(text);
  }
  void operator()(DC::SelectPreviewFile, std::int32_t id, const WString& name) {
    CTaskBase* task = Find(id);
    if (!task) return;
    const TaskFileList* files = task->GetFileList();
    if (!files) return;
    for (std::size_t i = 0; i < files->size(); ++i) {
      if ((*files)[i].FileName == name) {
        task->SelectPreviewFile(static_cast<int>(i));
        return;
      }
    }
  }
  void operator()(DC::SetMaxDownspeed, std::int32_t bytesPerSecond) {
    CDownloadMng::SetMaxDownloadSpeed(bytesPerSecond);
  }

  // ICATL_TASKREASON.
  void operator()(TaskReason::GetTaskReason, std::int32_t id, TextOut reason) {
    CTaskBase* task = Find(id);
    if (!task) return;
    // Refreshed first, as GetTaskInfo does, so that the reason matches the state a caller reads.
    task->Update(1);
    const char16_t* text = task->GetReason();
    reason.Set(text ? WString(text) : WString());
  }

 private:
  CTaskBase* Find(std::int32_t id) { return Visible(mng_.FindTaskById(id), client_); }

  // The downloaded ranges: all of a finished task, else from its block map.
  static CompleteRanges CompleteRangesOf(CTaskBase& task, std::int64_t fileSize) {
    CompleteRanges ranges;
    if (task.IsCompleted()) {
      ranges.starts.push_back(0);
      ranges.ends.push_back(fileSize - 1);
      return ranges;
    }
    int count = 0;
    const int blockSize = task.GetBlockInfo(nullptr, 0, count);
    if (count < 1 || fileSize == 0 || blockSize <= 0) return ranges;
    std::vector<int> blocks(static_cast<std::size_t>(std::min(count, kMaxBlocks)), 0);
    int filled = 0;
    task.GetBlockInfo(blocks.data(), static_cast<int>(blocks.size()), filled);
    blocks.resize(static_cast<std::size_t>(std::clamp(filled, 0, static_cast<int>(blocks.size()))));
    return RangesFromBlocks(blocks, blockSize, fileSize);
  }

  CDownloadMng& mng_;
  const ClientUser& client_;
};

}  // namespace

WString FullTargetPath(CTaskBase& task) {
  const char16_t* dir = task.GetPath();
  const char16_t* name = task.GetFileName();
  WString path = dir ? dir : u"";
  if (path.empty() || path.back() != kSeparator) path += kSeparator;
  if (name) path += name;
  return path;
}

CompleteRanges RangesFromBlocks(const std::vector<int>& blocks, std::int64_t blockSize,
                                std::int64_t fileSize) {
  CompleteRanges r;
  r.fileSize = fileSize;
  std::size_t i = 0;
  while (i < blocks.size()) {
    if (blocks[i] >= 0) {
      ++i;
      continue;
    }
    r.starts.push_back(static_cast<std::int64_t>(i) * blockSize);
    std::size_t j = i + 1;
    while (j < blocks.size() && blocks[j] < 0) ++j;
    if (j < blocks.size()) r.ends.push_back(static_cast<std::int64_t>(j) * blockSize - 1);
    i = j;
  }
  if (r.ends.size() < r.starts.size()) r.ends.push_back(fileSize - 1);
  return r;
}

std::string EncodeOffsets(const std::vector<std::int64_t>& values) {
  std::string bytes;
  bytes.reserve(values.size() * 8);
  for (std::int64_t v : values) {
    const auto u = static_cast<std::uint64_t>(v);
    for (int b = 0; b < 8; ++b) bytes += static_cast<char>((u >> (8 * b)) & 0xFF);
  }
  return EncodeBase64Lines(bytes);
}

CCATL_DOWNCOREMGR::CCATL_DOWNCOREMGR(const platform::PeerCredentials& client)
    : client_(ClientUser::Of(client)) {}

HRESULT CCATL_DOWNCOREMGR::Invoke(const platform::Guid& iid, std::int32_t dispId, RpcArgs& args) {
  if (iid != kIidTaskReason && iid != kIidDownCoreMgr) return platform::E_NOINTERFACE;
  CDownloadMng mng;
  // The core's worker refreshes tasks on its own thread; hold its lock while driving them.
  TaskLock lock;
  CoreCalls calls(mng, client_);
  if (iid == kIidTaskReason) return platform::RpcServe<TaskReason>(dispId, args, calls);
  return platform::RpcServe<DownCoreMgr>(dispId, args, calls);
}

}  // namespace zfps
