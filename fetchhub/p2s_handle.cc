#include "fetchhub/p2s_handle.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "fetchhub/texts.h"
#include "platform/record_fields.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

using platform::CopyField;
using platform::CopyFieldCut;
using platform::FieldText;

// A file name the task may join to its folder: one plain name, no folder parts.
bool IsPlainFileName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." &&
         name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

void RemoveIfPresent(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

platform::Error TooLong(const char* what, size_t limit) {
  return platform::Error{std::string(what) + " is longer than " + std::to_string(limit) +
                         " characters and cannot be handed to the HTTP/FTP engine"};
}

}  // namespace

int P2SBlockCount(std::int64_t size) {
  if (size <= 0) return 0;
  std::int64_t count = size / kP2SBlockSize + (size % kP2SBlockSize != 0 ? 1 : 0);
  return static_cast<int>(std::min<std::int64_t>(count, INT32_MAX));
}

std::u16string_view StateDisplayName(int state) {
  if (state < 0 || state >= static_cast<int>(std::size(kStateNames))) return kStateUnknown;
  return kStateNames[state];
}

P2SStatusView ReadStatusRecord(const st_TASK_INFO& info) {
  P2SStatusView view;
  view.status = info.status;
  view.fileName = FieldText(info.fileName);
  view.contentHash = FieldText(info.contentHash);
  view.fileSize = info.fileSize;
  view.downloaded = info.downloaded;
  view.verifying = info.verifying != 0;
  view.preallocating = info.preallocating != 0;
  view.percent = static_cast<double>(view.verifying ? info.verifyProgress : info.progress) * 100.0;
  view.downloadRate = info.downloadRate;
  view.wantedRate = info.rate2;
  return view;
}

CP2SHandle::CP2SHandle(TaskHost& host)
    : CTaskBase(-1),
      host_(host),
      params_(std::make_unique<st_TASK_PARAMS>()),
      info_(std::make_unique<st_TASK_INFO>()) {
  std::memset(static_cast<void*>(params_.get()), 0, sizeof(st_TASK_PARAMS));
  std::memset(static_cast<void*>(info_.get()), 0, sizeof(st_TASK_INFO));
  params_->mode = 5;
  params_->enable_p2s = 1;
  params_->enable_p2p = 1;
  params_->enable_resume = 1;
  info_->status = kP2SStatusStopped;
}

CP2SHandle::~CP2SHandle() {
  if (engine_) engine_->StopSync();
}

platform::Result<std::unique_ptr<CP2SHandle>> CP2SHandle::Create(TaskHost& host,
                                                                 std::u16string_view url,
                                                                 std::u16string_view savePath,
                                                                 bool openWhenDone) {
  std::unique_ptr<CP2SHandle> task(new CP2SHandle(host));
  if (!CopyField(task->params_->url, url))
    return TooLong("the URL", std::size(task->params_->url) - 1);
  if (!CopyField(task->params_->targetDir, savePath)) {
    return TooLong("the download folder", std::size(task->params_->targetDir) - 1);
  }
  task->Link = std::u16string(url);
  task->Path = std::u16string(savePath);
  task->OpenWhenDone = openWhenDone;
  task->State = kStateStopped;
  return task;
}

platform::Result<std::unique_ptr<CP2SHandle>> CP2SHandle::Restore(
    TaskHost& host, std::u16string_view url, std::u16string_view fileName,
    std::u16string_view referer, std::u16string_view path, int id, std::int64_t fileSize) {
  std::unique_ptr<CP2SHandle> task(new CP2SHandle(host));
  st_TASK_PARAMS& p = *task->params_;
  if (!CopyField(p.url, url)) return TooLong("the URL", std::size(p.url) - 1);
  if (!CopyField(p.fileName, fileName)) return TooLong("the file name", std::size(p.fileName) - 1);
  if (!CopyField(p.targetDir, path))
    return TooLong("the download folder", std::size(p.targetDir) - 1);
  CopyFieldCut(p.referer, referer);
  task->Link = FieldText(p.url);
  task->FileName = FieldText(p.fileName);
  task->Referer = FieldText(p.referer);
  task->Path = FieldText(p.targetDir);
  task->Id = id;
  task->FileSize = fileSize;
  return task;
}

int CP2SHandle::Start() {
  if (!engine_) {
    if (P2SDriver* driver = host_.P2S()) engine_ = driver->CreateTransfer();
  }
  if (!engine_) {
    Error = 1;
    State = kStateError;
    return 0;
  }
  const EngineSettings settings = host_.Settings();
  params_->enable_p2s = settings.enableP2S ? 1 : 0;
  params_->enable_p2p = settings.enableP2P ? 1 : 0;
  params_->enable_resume = settings.enableResume ? 1 : 0;
  Completed = 0;
  Error = 0;
  Reason.clear();
  // A link or folder the engine refuses (a scheme it does not speak, a relative folder) still
  // makes a task: its transfer failed at once, and the next refresh shows the failure (state 10)
  // with the engine's reason, so the task is stored and a caller has an id to ask about it.
  {
    platform::ActAsUser as(TaskAccess::Owner(*this));
    (void)engine_->Start(*params_);
  }
  info_->status = kP2SStatusRunning;  // a stop seen by the next refresh is this run's
  host_.MarkDirty();
  State = kStateDownloading;
  return 1;
}

int CP2SHandle::StopTransfer() {
  if (!engine_) return 0;
  engine_->StopSync();
  if (!Completed && !Error) Update(1);
  State = kStateStopped;
  // Stopped on request: no reason to report (a failure keeps its own).
  if (!Error) Reason.clear();
  return 1;
}

int CP2SHandle::Pause() {
  return StopTransfer();
}

int CP2SHandle::Stop() {
  return StopTransfer();
}

int CP2SHandle::Delete(int deleteFiles) {
  platform::ActAsUser as(TaskAccess::Owner(*this));
  if (engine_) {
    engine_->Delete();
    engine_.reset();
  }
  // Files are deleted also when the task never ran in this process (its engine object was never
  // made): the task leaves the manager either way, and its files would be left behind for good.
  if (deleteFiles && as.ok() && IsPlainFileName(FileName) && !Path.empty()) {
    const std::filesystem::path file = platform::ToPath(Path) / platform::ToPath(FileName);
    if (Completed) {
      RemoveIfPresent(file);
    } else {
      std::u16string temp = FileName + std::u16string(kTempSuffix);
      RemoveIfPresent(platform::ToPath(Path) / platform::ToPath(temp));
      RemoveIfPresent(platform::ToPath(Path) /
                      platform::ToPath(temp + std::u16string(kResumeSuffix)));
    }
  }
  host_.MarkDirty();
  State = kStateStopped;
  return 1;
}

int CP2SHandle::OnComplete() {
  Completed = 1;
  // Stored before anyone is told: a crash right after must not bring the task back unfinished
  // (its file would then be downloaded again beside itself). Once stored, the engine's record
  // of the finish is no longer needed; unstored, it stays for the next start to recognise.
  if (host_.SaveNow()) {
    platform::ActAsUser as(TaskAccess::Owner(*this));
    P2SDriver* driver = host_.P2S();
    if (engine_ && driver != nullptr && as.ok()) driver->DelResumeInfo(*params_);
  } else {
    host_.MarkDirty();
  }
  const std::u16string name = FieldText(params_->fileName);
  const size_t dot = name.rfind(u'.');
  const std::u16string extension =
      dot == std::u16string::npos ? std::u16string() : platform::ToLower(name.substr(dot));
  if (extension == kTorrentExtension && IsPlainFileName(name)) {
    const std::u16string torrentPath =
        platform::FromPath(platform::ToPath(Path) / platform::ToPath(name));
    return host_.OnTorrentDownloaded(torrentPath);
  }
  return 1;
}

std::u16string CP2SHandle::EngineReason() {
  if (!engine_) return {};
  char16_t text[1024] = {};
  const int length = engine_->GetErrorText(text, static_cast<int>(std::size(text)));
  return std::u16string(text, static_cast<size_t>(std::clamp(length, 0, 1023)));
}

int CP2SHandle::OnError() {
  State = kStateError;
  Error = 1;
  Reason = EngineReason();
  if (Reason.empty()) Reason = kReasonP2SFailed;
  host_.ReportTaskError(Id, Reason);
  return 1;
}

int CP2SHandle::Update(int) {
  if (!engine_) return 0;
  if (info_->status == kP2SStatusFinished && host_.Settings().enableRepeat) Start();
  if (!engine_) return 0;
  const int before = info_->status;
  engine_->UpdateInfo(*info_);
  // The engine stopped the transfer by itself (a full disk): its reason is the task's.
  if (info_->status == kP2SStatusStopped && before != kP2SStatusStopped) {
    Reason = EngineReason();
  }
  ApplyStatus();
  return 1;
}

void CP2SHandle::ApplyStatus() {
  const P2SStatusView view = ReadStatusRecord(*info_);
  BlockSize = kP2SBlockSize;
  BlockCount = P2SBlockCount(view.fileSize);
  // The engine's file name goes into the record (for the next start) and the task; an empty one
  // (not known yet) does not erase a name the task already has.
  if (!view.fileName.empty()) {
    if (!params_->restartWhenSizeKnown) CopyField(params_->fileName, view.fileName);
    FileName = view.fileName;
  }
  Percent = static_cast<double>(info_->progress) * 100.0;
  DownloadSpeed = view.downloadRate;
  FileSize = view.fileSize;
  Downloaded = view.downloaded;
  Hash = view.contentHash;
  AuxA = info_->rate3;
  std::copy(std::begin(info_->counters), std::end(info_->counters), EngineCounters);
  std::copy(std::begin(info_->counters2), std::end(info_->counters2), EngineCounters + 16);

  if (FileSize > 0 && params_->restartWhenSizeKnown) {
    params_->restartWhenSizeKnown = 0;
    platform::ActAsUser as(TaskAccess::Owner(*this));
    engine_->Start(*params_);
  }
  if (view.status == kP2SStatusFinished && !Completed) {
    OnComplete();
  } else if (view.status == kP2SStatusFailed && !Error) {
    OnError();
  } else if (view.status == kP2SStatusStopped) {
    State = kStateStopped;
  }
  if (view.verifying) Percent = view.percent;
  verifying_ = view.verifying;
  preallocating_ = view.preallocating;
  files_.assign(1, TaskFileEntry{FileName, FileSize});
}

void CP2SHandle::RefreshSources() {
  if (!engine_) return;
  const unsigned long count = engine_->GetServerList(nullptr, 0);
  if (count > serverCapacity_) {
    serverCapacity_ = count * 2;
    servers_.resize(serverCapacity_);
  }
  if (serverCapacity_ == 0) {
    serverCount_ = 0;
    return;
  }
  serverCount_ =
      std::min(engine_->GetServerList(servers_.data(), serverCapacity_), serverCapacity_);
}

const char16_t* CP2SHandle::GetStateName() {
  if (Completed) {
    stateName_ = kStateCompleted;
  } else if (preallocating_) {
    stateName_ = kStateCreateFile;
  } else if (verifying_) {
    stateName_ = kStateHashing;
  } else if (Error) {
    stateName_ = StateDisplayName(kStateError);
  } else {
    stateName_ = StateDisplayName(State);
  }
  return stateName_.c_str();
}

const char16_t* CP2SHandle::GetSourceSummary() {
  sourceSummary_ = platform::ToWideDecimal(EngineCounters[0]) + u" | " +
                   platform::ToWideDecimal(EngineCounters[1]) + u" ";
  return sourceSummary_.c_str();
}

int CP2SHandle::GetWantedDownRate() {
  if (Completed || !engine_) return 0;
  if (info_->status == kP2SStatusFailed || info_->status == kP2SStatusStopped) return 0;
  return info_->rate2;
}

bool CP2SHandle::SetSpeedLimits(int down, int) {
  if (!engine_) return false;
  engine_->LimitDownloadSpeed(down);
  return true;
}

bool CP2SHandle::CheckFinish(std::int64_t offset, int length, char* buffer, bool seek) {
  return engine_ ? engine_->CheckFinish(offset, length, buffer, seek) : false;
}

int CP2SHandle::GetBlockInfo(int* blocks, int max, int& count) {
  return engine_ ? engine_->GetBlockInfo(blocks, max, count) : 0;
}

}  // namespace fetchhub
