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

CP2SHandle::CP2SHandle(TaskHost& host) : CTaskBase(-1), host_(host) {}

CP2SHandle::~CP2SHandle() {
  if (engine_) engine_->StopSync();
}

namespace {

// The capacity in characters (terminator included) of a text field of the parameter block.
constexpr size_t kUrlChars = std::size(st_TASK_PARAMS{}.url);
constexpr size_t kRefererChars = std::size(st_TASK_PARAMS{}.referer);
constexpr size_t kFileNameChars = std::size(st_TASK_PARAMS{}.fileName);
constexpr size_t kTargetDirChars = std::size(st_TASK_PARAMS{}.targetDir);

// Whether a text fits a field of `chars` characters as CopyField takes it.
bool Fits(std::u16string_view text, size_t chars) {
  return text.size() < chars && text.find(u'\0') == std::u16string_view::npos;
}

}  // namespace

std::unique_ptr<st_TASK_PARAMS> CP2SHandle::BuildParams() const {
  auto p = std::make_unique<st_TASK_PARAMS>();
  std::memset(static_cast<void*>(p.get()), 0, sizeof(st_TASK_PARAMS));
  p->mode = 5;
  p->enable_p2s = 1;
  p->enable_p2p = 1;
  p->enable_resume = 1;
  // The fields were checked to fit when the task was made.
  CopyField(p->url, Link);
  CopyFieldCut(p->referer, Referer);
  CopyField(p->fileName, blockFileName_);
  CopyField(p->targetDir, Path);
  p->restartWhenSizeKnown = restartWhenSizeKnown_ ? 1 : 0;
  return p;
}

st_TASK_PARAMS CP2SHandle::params() const {
  return params_ ? *params_ : *BuildParams();
}

void CP2SHandle::EndRun() {
  if (!params_) return;
  blockFileName_ = FieldText(params_->fileName);
  restartWhenSizeKnown_ = params_->restartWhenSizeKnown != 0;
  params_.reset();
  info_.reset();
}

platform::Result<std::unique_ptr<CP2SHandle>> CP2SHandle::Create(TaskHost& host,
                                                                 std::u16string_view url,
                                                                 std::u16string_view savePath,
                                                                 bool openWhenDone) {
  if (!Fits(url, kUrlChars)) return TooLong("the URL", kUrlChars - 1);
  if (!Fits(savePath, kTargetDirChars)) return TooLong("the download folder", kTargetDirChars - 1);
  std::unique_ptr<CP2SHandle> task(new CP2SHandle(host));
  task->Link = std::u16string(url);
  task->Path = std::u16string(savePath);
  task->OpenWhenDone = openWhenDone;
  task->State = kStateStopped;
  return task;
}

platform::Result<std::unique_ptr<CP2SHandle>> CP2SHandle::Restore(
    TaskHost& host, std::u16string_view url, std::u16string_view fileName,
    std::u16string_view referer, std::u16string_view path, int id, std::int64_t fileSize) {
  if (!Fits(url, kUrlChars)) return TooLong("the URL", kUrlChars - 1);
  if (!Fits(fileName, kFileNameChars)) return TooLong("the file name", kFileNameChars - 1);
  if (!Fits(path, kTargetDirChars)) return TooLong("the download folder", kTargetDirChars - 1);
  std::unique_ptr<CP2SHandle> task(new CP2SHandle(host));
  task->Link = std::u16string(url);
  task->FileName = std::u16string(fileName);
  task->blockFileName_ = task->FileName;
  // Cut as the block's referer field cuts it.
  task->Referer =
      std::u16string(referer.substr(0, std::min(referer.find(u'\0'), kRefererChars - 1)));
  task->Path = std::u16string(path);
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
  if (!params_) {
    params_ = BuildParams();
    info_ = std::make_unique<st_TASK_INFO>();
    std::memset(static_cast<void*>(info_.get()), 0, sizeof(st_TASK_INFO));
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
  lastStatus_ = kP2SStatusRunning;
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
  EndRun();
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
  EndRun();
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
    if (engine_ && driver != nullptr && as.ok()) driver->DelResumeInfo(params());
  } else {
    host_.MarkDirty();
  }
  const std::u16string name = params_ ? FieldText(params_->fileName) : blockFileName_;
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
  if (lastStatus_ == kP2SStatusFinished && host_.Settings().enableRepeat) Start();
  if (!engine_) return 0;
  // Between runs the engine's status no longer changes: the task keeps what the last refresh of
  // the run took from it.
  if (!params_) return 1;
  const int before = info_->status;
  engine_->UpdateInfo(*info_);
  lastStatus_ = info_->status;
  // The engine stopped the transfer by itself (a full disk): its reason is the task's.
  if (info_->status == kP2SStatusStopped && before != kP2SStatusStopped) {
    Reason = EngineReason();
  }
  ApplyStatus();
  // The run has ended: finished, failed, or stopped by the engine.
  if (params_ && (lastStatus_ == kP2SStatusFinished || lastStatus_ == kP2SStatusFailed ||
                  lastStatus_ == kP2SStatusStopped)) {
    EndRun();
  }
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
  if (Completed || !engine_ || !info_) return 0;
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
