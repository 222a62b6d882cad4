#include "service/downcoremgr.h"

#include <algorithm>
#include <filesystem>
#include <optional>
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

bool PathExists(const WString& path) {
  std::error_code ec;
  return std::filesystem::exists(platform::ToPath(path), ec);
}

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

WString Text(const platform::RpcArg& arg) {
  return arg.value.AsText();
}

void SetId(platform::RpcArg& out, CTaskBase* task) {
  out.Set(RpcValue::Long(task->GetId()));
}

// Adds a new task and reports its id; a task the core refused is gone, and the id stays unwritten.
void AddAndReport(CDownloadMng& mng, CTaskBase* task, bool start, platform::RpcArg& out) {
  if (!task) return;
  const int added = start ? mng.AddHandle(task) : mng.AddHandleWithoutStart(task);
  if (added) SetId(out, task);
}

// A link or folder reaches the core as a zero-terminated text: one holding U+0000 (a BSTR may)
// would be taken cut short at it, and a task made or found for another link. Such a call is
// refused: no task is made or looked up, every out value stays unwritten, and the reason goes to
// the service's log.
bool RefuseNul(std::int32_t dispId, const RpcArgs& a, std::initializer_list<std::size_t> texts) {
  for (std::size_t i : texts) {
    if (i >= a.size()) continue;
    const WString text = a[i].value.AsText();
    const std::size_t at = text.find(u'\0');
    if (at == WString::npos) continue;
    LogError("call " + std::to_string(dispId) + " refused: its " +
             (i == 0 ? std::string("link") : std::string("folder")) +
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
                  const WString& dir, bool start, platform::RpcArg& out, Make make) {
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

HRESULT CreateP2S(CDownloadMng& mng, RpcArgs& a, bool start, const ClientUser& client,
                  std::int32_t dispId) {
  const WString url = Text(a[0]);
  const WString dir = Text(a[1]);
  if (CTaskBase* found = mng.FindByHash(url.c_str())) {
    CTaskBase* task = Visible(found, client);
    // One task per link: another user's stays theirs, and this client is told no.
    if (!task) return Refuse(client, dispId, "the link is a task of another user");
    SetId(a[2], task);
    if (!start) return platform::S_OK;
    // Revival: a finished task whose file was removed is downloaded again; an unfinished one
    // that is not downloading is started again.
    if (task->IsCompleted()) {
      bool present = false;
      {
        platform::ActAsUser as(OwnerOf(*task));
        present = !as.ok() || PathExists(FullTargetPath(*task));
      }
      if (!present) task->Start();
    } else if (task->GetState() != kStateDownloading) {
      task->Start();
    }
    return platform::S_OK;
  }
  return CreateFor(mng, client, dispId, dir, start, a[2], [&url, &dir] {
    return CDownloadMng::CreateP2S(url.c_str(), dir.c_str(), false);
  });
}

void GetTaskInfo(CTaskBase* task, RpcArgs& a) {
  if (!task) return;
  task->Update(1);
  a[1].Set(RpcValue::LongLong(task->GetFileSize()));
  a[2].Set(RpcValue::Long(task->GetState()));
  a[3].Set(RpcValue::Float(static_cast<float>(task->GetPercent())));
  a[4].Set(RpcValue::Bstr(FullTargetPath(*task)));
  a[5].Set(RpcValue::Long(task->GetDownloadSpeed()));
}

void CheckFinish(CTaskBase* task, RpcArgs& a) {
  if (!task) return;
  task->Update(1);
  char buffer[kCheckFinishBuffer] = {};
  const bool done = task->CheckFinish(a[1].value.AsLongLong(), a[2].value.AsLong(), buffer,
                                      a[4].value.AsLong() != 0);
  buffer[kCheckFinishBuffer - 1] = 0;
  WString file = platform::AnsiToWide(buffer);
  std::int32_t ret = done ? 1 : 0;
  if (task->IsCompleted()) {
    file = FullTargetPath(*task);
    ret = 1;
  }
  a[3].Set(RpcValue::Bstr(file));
  a[5].Set(RpcValue::Long(ret));
}

void GetCompleteInfo(CTaskBase* task, RpcArgs& a) {
  if (!task) return;
  const std::int64_t fileSize = task->GetFileSize();
  a[4].Set(RpcValue::LongLong(fileSize));
  CompleteRanges ranges;
  if (task->IsCompleted()) {
    ranges.starts.push_back(0);
    ranges.ends.push_back(fileSize - 1);
  } else {
    int count = 0;
    const int blockSize = task->GetBlockInfo(nullptr, 0, count);
    if (count >= 1 && fileSize != 0 && blockSize > 0) {
      std::vector<int> blocks(static_cast<std::size_t>(std::min(count, kMaxBlocks)), 0);
      int filled = 0;
      task->GetBlockInfo(blocks.data(), static_cast<int>(blocks.size()), filled);
      blocks.resize(
          static_cast<std::size_t>(std::clamp(filled, 0, static_cast<int>(blocks.size()))));
      ranges = RangesFromBlocks(blocks, blockSize, fileSize);
    }
  }
  a[3].Set(RpcValue::Long(static_cast<std::int32_t>(ranges.starts.size())));
  if (ranges.starts.empty()) return;
  a[1].Set(RpcValue::Bstr(platform::AnsiToWide(EncodeOffsets(ranges.starts))));
  a[2].Set(RpcValue::Bstr(platform::AnsiToWide(EncodeOffsets(ranges.ends))));
}

void GetFileList(CTaskBase* task, RpcArgs& a) {
  if (!task) return;
  WString text;
  if (const TaskFileList* files = task->GetFileList()) {
    for (const auto& f : *files) {
      text += f.FileName;
      text += u'\n';
    }
  }
  a[1].Set(RpcValue::Bstr(text));
}

void SelectPreviewFile(CTaskBase* task, RpcArgs& a) {
  if (!task) return;
  const TaskFileList* files = task->GetFileList();
  if (!files) return;
  const WString name = Text(a[1]);
  for (std::size_t i = 0; i < files->size(); ++i) {
    if ((*files)[i].FileName == name) {
      task->SelectPreviewFile(static_cast<int>(i));
      return;
    }
  }
}

HRESULT Run(std::int32_t dispId, RpcArgs& a, const ClientUser& client) {
  CDownloadMng mng;
  // The core's worker refreshes tasks on its own thread; hold its lock while driving them.
  TaskLock lock;
  auto find = [&mng, &client](std::int32_t id) { return Visible(mng.FindTaskById(id), client); };
  switch (dispId) {
    case kCreateBT:
    case kCreateEM:
    case kCreateP2S:
    case kCreateP2SWithoutStart:
    case kCreateAutorunTask:
      if (RefuseNul(dispId, a, {0, 1})) return platform::S_OK;
      break;
    case kCreateBT2:
    case kGetTaskIdByUrl:
      if (RefuseNul(dispId, a, {0})) return platform::S_OK;
      break;
    default:
      break;
  }
  switch (dispId) {
    case kCreateBT:
      if (HRESULT hr = RefuseBTForOthers(client, dispId); hr != platform::S_OK) return hr;
      AddAndReport(mng, CDownloadMng::CreateBT(Text(a[0]).c_str(), Text(a[1]).c_str()), true, a[2]);
      break;
    case kCreateBT2:  // the save folder is accepted and not used
      if (HRESULT hr = RefuseBTForOthers(client, dispId); hr != platform::S_OK) return hr;
      AddAndReport(mng, CDownloadMng::CreateBT(Text(a[0]).c_str()), true, a[2]);
      break;
    case kCreateEM:
      return CreateFor(mng, client, dispId, Text(a[1]), true, a[2], [&a] {
        return CDownloadMng::CreateEM(Text(a[0]).c_str(), Text(a[1]).c_str());
      });
    case kCreateP2S:
      return CreateP2S(mng, a, true, client, dispId);
    case kDeleteTask:
      if (CTaskBase* task = find(a[0].value.AsLong())) {
        mng.DeleteHandle(task, static_cast<int>(a[1].value.AsVariantBool()));
      }
      break;
    case kStopTask:
      if (CTaskBase* task = find(a[0].value.AsLong())) task->Stop();
      break;
    case kGetTaskInfo:
      GetTaskInfo(find(a[0].value.AsLong()), a);
      break;
    case kCheckFinish:
      CheckFinish(find(a[0].value.AsLong()), a);
      break;
    case kStartTask:
      if (CTaskBase* task = find(a[0].value.AsLong())) {
        a[1].Set(RpcValue::Long(task->Start()));
      }
      break;
    case kGetTaskIdByUrl:
      if (CTaskBase* task = Visible(mng.FindByHash(Text(a[0]).c_str()), client)) SetId(a[1], task);
      break;
    case kGetNetworkTraffic:
      a[0].Set(RpcValue::Long(CDownloadMng::GetNetworkState()));
      break;
    case kGetCompleteInfo:
      GetCompleteInfo(find(a[0].value.AsLong()), a);
      break;
    case kCreateAutorunTask:  // always a new task, opened once it has finished
      return CreateFor(mng, client, dispId, Text(a[1]), true, a[2], [&a] {
        return CDownloadMng::CreateP2S(Text(a[0]).c_str(), Text(a[1]).c_str(), true);
      });
    case kGetFileList:
      GetFileList(find(a[0].value.AsLong()), a);
      break;
    case kSelectPreviewFile:
      SelectPreviewFile(find(a[0].value.AsLong()), a);
      break;
    case kCreateP2SWithoutStart:
      return CreateP2S(mng, a, false, client, dispId);
    case kSetMaxDownspeed:
      CDownloadMng::SetMaxDownloadSpeed(a[0].value.AsLong());
      break;
    default:
      break;
  }
  return platform::S_OK;
}

// ICATL_TASKREASON.
void RunTaskReason(std::int32_t dispId, RpcArgs& a, const ClientUser& client) {
  if (dispId != kGetTaskReason) return;
  CDownloadMng mng;
  TaskLock lock;
  CTaskBase* task = Visible(mng.FindTaskById(a[0].value.AsLong()), client);
  if (!task) return;
  // Refreshed first, as GetTaskInfo does, so that the reason matches the state a caller reads.
  task->Update(1);
  const char16_t* reason = task->GetReason();
  a[1].Set(RpcValue::Bstr(reason ? WString(reason) : WString()));
}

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
  if (iid == kIidTaskReason) {
    if (HRESULT hr = CheckCall(kIidTaskReason, iid, dispId, args); hr != platform::S_OK) return hr;
    RunTaskReason(dispId, args, client_);
    return platform::S_OK;
  }
  if (HRESULT hr = CheckCall(kIidDownCoreMgr, iid, dispId, args); hr != platform::S_OK) return hr;
  return Run(dispId, args, client_);
}

}  // namespace zfps
