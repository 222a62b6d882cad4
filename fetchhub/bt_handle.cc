/*
 * Runs one BitTorrent task on top of one BTEngine job. The factories FromTorrent, FromLink and
 * Restore fill params_ and open the job, and once the engine has the torrent's metadata they copy
 * its description and file list into the task. Update polls the engine's status into status_ and
 * the public task fields, retries Describe until it succeeds, and calls OnComplete or OnError when
 * the state calls for it. files_ and fileStates_ grow together in RefreshFileList, and every
 * selection sent to the engine is rebuilt from both by SelectionText. job_ is null after Delete or
 * a failed open, and methods that use the engine return early in that case.
 */
#include "fetchhub/bt_handle.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "fetchhub/bt_texts.h"
#include "fetchhub/p2s_handle.h"
#include "fetchhub/texts.h"
#include "platform/record_fields.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

using platform::CopyField;
using platform::CopyFieldCut;
using platform::FieldText;

// The job profile every new torrent gets: connections, download cap, upload cap (bytes/s).
constexpr int kProfileConnections = 200;
// kProfileConnections, this cap and kProfileUploadCap are the three values FromTorrent passes to
// SetJobProfile right after the job opens; FromLink and Restore set no profile.
constexpr int kProfileDownloadCap = 0;
constexpr int kProfileUploadCap = 25000;
// The upload limit every running task gets from the bandwidth sharing.
constexpr int kTaskUploadLimit = 40960;

// Used wherever CopyField fails for a path; `what` names that path in the message.
platform::Error TooLong(const char* what) {
  return platform::Error{std::string(what) +
                         " is too long a path to hand to the BitTorrent engine"};
}

std::u16string Decimal(std::int64_t value) {
  return platform::ToWideDecimal(value);
}

}  // namespace

// The padding flag or the marker anywhere in the full name decides first. Only the part after the
// last slash or backslash is searched for an extension, which is lower-cased before the lookup:
// "docs/Read.Me.TXT" has the leaf "Read.Me.TXT" and the extension ".txt", which is listed.
bool SkippedByDefault(std::u16string_view name, bool padding) {
  if (padding || name.find(kPaddingFileMarker) != std::u16string_view::npos) return true;
  const size_t slash = name.find_last_of(u"/\\");
  const std::u16string_view leaf =
      slash == std::u16string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = leaf.rfind(u'.');
  // A name without an extension (or ending in a bare dot) is never taken for a non-media file.
  if (dot == std::u16string_view::npos || leaf.size() - dot < 2) return false;
  const std::u16string extension = platform::ToLower(leaf.substr(dot));
  // This is a substring search, so ".htm" also matches inside ".html", and a shorter text that is
  // part of a listed extension counts as well.
  return kSkippedExtensions.find(extension) != std::u16string_view::npos;
}

// states may be shorter than files; the missing entries count as downloaded. The preview mark wins
// over a skip. Example: files a and b with b skipped and preview -1 give "+a\r\n---b\r\n".
std::u16string SelectionText(const TaskFileList& files, const std::vector<BTFileState>& states,
                             int preview) {
  std::u16string text;
  for (size_t i = 0; i < files.size(); ++i) {
    const bool skipped = i < states.size() && states[i].priority == kBTPrioritySkip;
    if (static_cast<int>(i) == preview) {
      text += kSelectPreview;
    } else {
      text += skipped ? kSelectSkip : kSelectDownload;
    }
    text += files[i].FileName;
    text += u"\r\n";
  }
  return text;
}

// params_ is zeroed so that each fixed field of BT_PARAMS starts empty and each number and flag at
// zero before a factory fills what it needs.
CBTHandle::CBTHandle(TaskHost& host, BTEngine& engine)
    : CTaskBase(-1), host_(host), engine_(engine), params_(std::make_unique<BT_PARAMS>()) {
  std::memset(static_cast<void*>(params_.get()), 0, sizeof(BT_PARAMS));
}

// CloseJob rather than Remove: destroying a task releases the job but leaves the engine's data for
// it, so Restore can reopen it later.
CBTHandle::~CBTHandle() {
  CloseJob();
}

void CBTHandle::CloseJob() {
  if (job_ == nullptr) return;
  engine_.Close(job_);
  job_ = nullptr;
}

// On success, HandleId takes the job number found in params_ after the open; Restore and
// OnComplete write a stored number there first. On failure, job_ stays null and the engine's last
// error becomes the reason.
platform::Status CBTHandle::OpenJob() {
  job_ = engine_.OpenJob(*params_);
  if (job_ == nullptr) return platform::Error{engine_.LastError()};
  HandleId = params_->jobNumber;
  return {};
}

// While the engine has no metadata, this returns false and leaves described_ unset. In that case
// the name is taken only when FileName is empty, so a name set earlier is kept. With metadata, the
// name is also copied back into params_, which a reopen in OnComplete uses.
bool CBTHandle::Describe() {
  BT_TORRENT_INFO info{};
  if (job_ == nullptr || !engine_.GetTorrentInfo(job_, info)) return false;
  Hash = FieldText(info.infoHash);
  Path = FieldText(info.saveDir);
  if (!info.metadata) {
    if (FileName.empty()) FileName = FieldText(info.name);
    return false;
  }
  FileName = FieldText(info.name);
  CopyFieldCut(params_->name, FileName);
  FileSize = info.totalSize;
  BlockSize = info.pieceLength;
  BlockCount = 1;
  if (BlockSize > 0) {
    // Ceiling division: 10,000,000 bytes in pieces of 262,144 bytes give 38 full pieces plus a
    // remainder, so 39. The clamp keeps an empty torrent at 1 and a huge one within int.
    const std::int64_t count = FileSize / BlockSize + (FileSize % BlockSize != 0 ? 1 : 0);
    BlockCount = static_cast<int>(std::clamp<std::int64_t>(count, 1, INT32_MAX));
  }
  described_ = true;
  return true;
}

// The torrent file must exist as a regular file, and both paths must fit their fields, before the
// job is opened. If the engine cannot describe the torrent, the job is removed again with its
// files kept (deleteFiles 0), and job_ is cleared so that the destructor leaves it alone.
// RefreshFileList must run before the skip loop, because it sizes fileStates_ to match files_.
platform::Result<std::unique_ptr<CBTHandle>> CBTHandle::FromTorrent(TaskHost& host,
                                                                    BTEngine& engine,
                                                                    std::u16string_view torrentPath,
                                                                    std::u16string_view savePath) {
  std::error_code ec;
  if (torrentPath.empty() || !std::filesystem::is_regular_file(platform::ToPath(torrentPath), ec)) {
    return platform::Error{"the torrent file " + platform::WideToUtf8(torrentPath) +
                           " does not exist"};
  }
  std::unique_ptr<CBTHandle> task(new CBTHandle(host, engine));
  BT_PARAMS& p = *task->params_;
  if (!CopyField(p.source, torrentPath)) return TooLong("the torrent file");
  if (savePath.empty()) return platform::Error{"no folder to save the torrent's files into"};
  if (!CopyField(p.targetDir, savePath)) return TooLong("the download folder");
  p.flags = kBTFlagResume | kBTFlagTorrentFile;
  if (platform::Status s = task->OpenJob(); !s) return s.error();
  engine.SetJobProfile(task->job_, kProfileConnections, kProfileDownloadCap, kProfileUploadCap);
  if (!task->Describe()) {
    engine.Remove(task->job_, 0);
    task->job_ = nullptr;
    return platform::Error{"the torrent could not be read: " + engine.LastError()};
  }
  task->Link = std::u16string(torrentPath);
  task->Referer = FieldText(p.referer);
  task->RefreshFileList();
  for (size_t i = 0; i < task->files_.size(); ++i) {
    if (SkippedByDefault(task->files_[i].FileName, task->fileStates_[i].padding)) {
      task->fileStates_[i].priority = kBTPrioritySkip;
    }
  }
  engine.SetFileSelection(task->job_, SelectionText(task->files_, task->fileStates_, -1).c_str());
  return task;
}

// If the metadata has not arrived, Describe fails here without failing the call. Update keeps
// retrying it while described_ is false and fills the file list once it succeeds.
platform::Result<std::unique_ptr<CBTHandle>> CBTHandle::FromLink(TaskHost& host, BTEngine& engine,
                                                                 std::u16string_view link) {
  if (link.empty()) return platform::Error{"the link is empty"};
  std::unique_ptr<CBTHandle> task(new CBTHandle(host, engine));
  const std::u16string text(link);
  if (!engine.ParseLink(*task->params_, text.c_str())) return platform::Error{engine.LastError()};
  task->params_->flags = kBTFlagLink | kBTFlagResume;
  if (platform::Status s = task->OpenJob(); !s) return s.error();
  task->magnetLink_ = text;
  // The task's torrent is the file the engine keeps for the link: a restart finds it there once
  // the metadata has arrived, and the stored link until then.
  task->Link = FieldText(task->params_->source);
  task->FileName = FieldText(task->params_->name);
  task->Path = FieldText(task->params_->targetDir);
  if (task->Describe()) task->RefreshFileList();
  return task;
}

// The torrent file is preferred while it still exists; otherwise the stored magnet link is parsed
// again. Only a present torrent that the engine cannot describe is an error; a link task whose
// metadata is still missing is returned undescribed.
platform::Result<std::unique_ptr<CBTHandle>> CBTHandle::Restore(TaskHost& host, BTEngine& engine,
                                                                const BTStoredTask& item) {
  std::unique_ptr<CBTHandle> task(new CBTHandle(host, engine));
  BT_PARAMS& p = *task->params_;
  std::error_code ec;
  const bool torrentThere =
      !item.torrentPath.empty() &&
      std::filesystem::is_regular_file(platform::ToPath(item.torrentPath), ec);
  if (torrentThere) {
    if (!CopyField(p.source, item.torrentPath)) return TooLong("the torrent file");
    p.flags = kBTFlagResume;
  } else if (!item.magnetLink.empty()) {
    // The metadata of the link had not arrived before the restart.
    if (!engine.ParseLink(p, item.magnetLink.c_str())) return platform::Error{engine.LastError()};
    p.flags = kBTFlagLink | kBTFlagResume;
  } else {
    return platform::Error{"the torrent file " + platform::WideToUtf8(item.torrentPath) +
                           " is gone"};
  }
  // The results of copying referer and rename are not checked, while a folder that does not fit is
  // an error; an empty stored folder leaves targetDir empty.
  CopyFieldCut(p.referer, item.referer);
  CopyFieldCut(p.name, item.rename);
  if (!item.path.empty() && !CopyField(p.targetDir, item.path)) {
    return TooLong("the download folder");
  }
  // The stored handle id goes in before OpenJob, which reads params_->jobNumber back into
  // HandleId.
  p.jobNumber = item.handleId;
  if (platform::Status s = task->OpenJob(); !s) return s.error();
  task->magnetLink_ = item.magnetLink;
  task->Link = torrentThere ? item.torrentPath : FieldText(p.source);
  task->Referer = FieldText(p.referer);
  task->Rename = item.rename;
  task->Id = item.id;
  if (task->Describe()) {
    task->RefreshFileList();
  } else if (torrentThere) {
    return platform::Error{"the torrent could not be read: " + engine.LastError()};
  }
  return task;
}

// Completed, Error and Reason are cleared even without a job, in which case 0 is returned and the
// engine is not called. Clearing Completed lets Update detect a finish again.
int CBTHandle::Start() {
  Completed = 0;
  Error = 0;
  Reason.clear();
  if (job_ == nullptr) return 0;
  host_.MarkDirty();
  return engine_.Start(job_);
}

// Update(1) right after the stop refreshes State and the counters from the engine.
int CBTHandle::Pause() {
  if (job_ == nullptr) return 0;
  const int result = engine_.Stop(job_);
  Update(1);
  return result;
}

int CBTHandle::Stop() {
  // The job is kept (paused): a stopped task can be started again.
  if (job_ == nullptr) return 0;
  const int result = engine_.Stop(job_);
  Update(1);
  if (!Error) Reason.clear();  // stopped on request
  // The piece map is emptied and shrink_to_fit asks for its memory back; RefreshPieceMap allocates
  // it again when called.
  pieceMap_.clear();
  pieceMap_.shrink_to_fit();
  return result;
}

// Always returns 0. Remove takes the job out of the engine, deleting its files when deleteFiles is
// nonzero. job_ is cleared, so IsRunning becomes false and CloseJob in the destructor does
// nothing.
int CBTHandle::Delete(int deleteFiles) {
  if (job_ == nullptr) return 0;
  engine_.Remove(job_, deleteFiles != 0 ? 1 : 0);
  job_ = nullptr;
  host_.MarkDirty();
  return 0;
}

// Completed is set first: Pause below calls Update, whose completion check then sees Completed and
// does not enter OnComplete again.
int CBTHandle::OnComplete() {
  Completed = 1;
  host_.MarkDirty();
  RefreshFileList();
  if (!host_.Settings().enableRepeat || !status_.dataFinished || job_ == nullptr) return 0;
  // Repeat mode: the files are downloaded anew with the same selection.
  const std::u16string selection = SelectionText(files_, fileStates_, -1);
  Pause();
  engine_.Remove(job_, 1);
  job_ = nullptr;
  params_->flags &= ~kBTFlagResume;
  params_->jobNumber = HandleId;
  // The selection is sent only when both the open and the start succeed; Start clears Completed,
  // so the next finish is detected again.
  if (OpenJob() && Start()) engine_.SetFileSelection(job_, selection.c_str());
  return 0;
}

// Takes the engine's error text from the last polled status, reports it to the host with the task
// id, and returns 1. Update calls this only while Error is clear, so a failure is reported once
// until Start clears Error.
int CBTHandle::OnError() {
  Error = 1;
  Reason = FieldText(status_.error);
  if (Reason.empty()) Reason = kReasonBTFailed;
  host_.ReportTaskError(Id, Reason);
  return 1;
}

// The argument is ignored. Without a job, or when the status call fails, this returns 0 and
// changes no field; otherwise it returns 1. The first successful Describe fills the file list and
// marks the host dirty.
int CBTHandle::Update(int) {
  if (job_ == nullptr) return 0;
  BT_STATUS status{};
  if (!engine_.GetStatus(job_, status)) return 0;
  status_ = status;
  if (!described_ && Describe()) {
    RefreshFileList();
    host_.MarkDirty();
  }
  State = status_.state;
  Downloaded = status_.downloaded;
  DownloadSpeed = status_.downloadRate;
  UploadSpeed = status_.uploadRate;
  AuxA = status_.peers;
  AuxB = status_.seeds;
  // Average rates over the active time: 1,000,000 bytes in 50 active seconds give 20,000, and zero
  // seconds give 0 instead of a division.
  AuxE = status_.activeSeconds > 0
             ? static_cast<std::int32_t>(status_.totalDownload / status_.activeSeconds)
             : 0;
  AuxG = status_.activeSeconds > 0
             ? static_cast<std::int32_t>(status_.totalUpload / status_.activeSeconds)
             : 0;
  // Percent is the engine's progress divided by 100 (4250 gives 42.5), and it keeps its last value
  // while the task is stopped.
  if (State != kStateStopped) Percent = status_.progress / 100.0;
  // For example, 3 peers, 5 seeds and 40 known peers give "3 | 5 (40)".
  sourceSummary_ = Decimal(status_.peers) + u" | " + Decimal(status_.seeds) + u" (" +
                   Decimal(status_.knownPeers) + u")";
  Statistics[0] = status_.connections;
  Statistics[1] = status_.uploads;
  Statistics[2] = status_.piecesDone;
  Statistics64[0] = status_.totalDownload;
  Statistics64[1] = status_.totalUpload;
  Statistics64[2] = status_.totalWanted;
  // A finish needs the uploading state, finished data and Completed still clear, so OnComplete
  // runs once per start; OnError likewise runs only while Error is clear.
  if (State == kStateUploading && !Completed && status_.dataFinished) {
    OnComplete();
  } else if (State == kStateError && !Error) {
    OnError();
  }
  return 1;
}

void CBTHandle::RefreshSources() {
  if (job_ == nullptr) return;
  // Each list: the count first, then a buffer of twice that many records.
  const int peers = engine_.GetPeers(job_, nullptr, 0);
  // The buffers only grow: 30 peers with an empty buffer resize it to 60 records, and later counts
  // up to 60 reuse it. The second call's count is clamped to 0 through the buffer size in case it
  // differs from the first.
  if (peers > 0 && static_cast<size_t>(peers) > peers_.size()) peers_.resize(peers * 2u);
  peerCount_ =
      peers_.empty()
          ? 0
          : std::min<size_t>(
                static_cast<size_t>(std::max(
                    engine_.GetPeers(job_, peers_.data(), static_cast<int>(peers_.size())), 0)),
                peers_.size());
  const int trackers = engine_.GetTrackers(job_, nullptr, 0);
  if (trackers > 0 && static_cast<size_t>(trackers) > trackers_.size()) {
    trackers_.resize(trackers * 2u);
  }
  trackerCount_ =
      trackers_.empty()
          ? 0
          : std::min<size_t>(
                static_cast<size_t>(std::max(
                    engine_.GetTrackers(job_, trackers_.data(), static_cast<int>(trackers_.size())),
                    0)),
                trackers_.size());
}

// Returns 1 in every case. Entries are overwritten in place and appended as needed but never
// removed, so the list keeps its length when the engine reports fewer files. An engine priority of
// 0 maps to skip, and any other value maps to download.
int CBTHandle::RefreshFileList() {
  if (job_ == nullptr) return 1;
  const int count = engine_.GetFileStatus(job_, nullptr, 0);
  if (count <= 0) return 1;
  std::vector<BT_FILE_RECORD> records(static_cast<size_t>(count));
  const int filled = std::min(engine_.GetFileStatus(job_, records.data(), count), count);
  for (int i = 0; i < filled; ++i) {
    const BT_FILE_RECORD& r = records[static_cast<size_t>(i)];
    if (static_cast<size_t>(i) >= files_.size()) {
      files_.emplace_back();
      fileStates_.emplace_back();
    }
    files_[static_cast<size_t>(i)].FileName = FieldText(r.name);
    files_[static_cast<size_t>(i)].FileSize = r.size;
    fileStates_[static_cast<size_t>(i)].priority =
        r.priority == 0 ? kBTPrioritySkip : kBTPriorityDownload;
    fileStates_[static_cast<size_t>(i)].padding = (r.attributes & kBTFileAttrPadding) != 0;
  }
  return 1;
}

// Returns the number of entries kept. When the map must grow, twice the count is reserved (1,000
// pieces reserve 2,000). The buffer is then zero-filled to the count and trimmed to the engine's
// filled number, clamped to 0 through count.
int CBTHandle::RefreshPieceMap() {
  if (job_ == nullptr) return 0;
  const int count = engine_.GetPieceMap(job_, nullptr, 0);
  if (count <= 0) {
    pieceMap_.clear();
    return 0;
  }
  if (static_cast<size_t>(count) > pieceMap_.capacity()) pieceMap_.reserve(count * 2u);
  pieceMap_.assign(static_cast<size_t>(count), 0);
  const int filled = engine_.GetPieceMap(job_, pieceMap_.data(), count);
  pieceMap_.resize(static_cast<size_t>(std::clamp(filled, 0, count)));
  return static_cast<int>(pieceMap_.size());
}

// The text lives in stateName_, so the returned pointer stays valid until the next call. A
// completed task shows kStateCompleted whatever its engine state.
const char16_t* CBTHandle::GetStateName() {
  stateName_ =
      Completed ? std::u16string(kStateCompleted) : std::u16string(StateDisplayName(GetState()));
  return stateName_.c_str();
}

// Zero for a completed task and for the listed states; otherwise the download rate from the last
// poll. GetWantedUpRate follows the same rule for upload.
int CBTHandle::GetWantedDownRate() {
  if (Completed) return 0;
  if (State == kStateStopped || State == kStateStopping || State == kStateParseTorrent ||
      State == kStateError) {
    return 0;
  }
  return status_.downloadRate;
}

int CBTHandle::GetWantedUpRate() {
  if (Completed) return 0;
  if (State == kStateStopped || State == kStateStopping || State == kStateParseTorrent ||
      State == kStateError) {
    return 0;
  }
  return status_.uploadRate;
}

// The up argument is ignored: the job gets the requested down limit and always kTaskUploadLimit
// (40960) for upload. Returns false without a job or when the engine returns 0.
bool CBTHandle::SetSpeedLimits(int down, int) {
  if (job_ == nullptr) return false;
  return engine_.SetLimits(job_, down, kTaskUploadLimit) != 0;
}

// This and GetBlockInfo work on the preview file, so they return false or 0 until
// SelectPreviewFile has chosen one.
bool CBTHandle::CheckFinish(std::int64_t offset, int length, char* buffer, bool seek) {
  if (job_ == nullptr || previewIndex_ < 0) return false;
  return engine_.CheckFinish(job_, previewIndex_, offset, length, buffer, seek);
}

int CBTHandle::GetBlockInfo(int* blocks, int max, int& count) {
  if (job_ == nullptr || previewIndex_ < 0) return 0;
  return engine_.GetBlockInfo(job_, previewIndex_, blocks, max, count);
}

// The index must name an entry of files_. The whole selection is sent again with that file marked
// for preview, and the other skip marks are kept.
int CBTHandle::SelectPreviewFile(int index) {
  if (job_ == nullptr || index < 0 || static_cast<size_t>(index) >= files_.size()) return 0;
  const std::u16string text = SelectionText(files_, fileStates_, index);
  previewIndex_ = index;
  return engine_.SetFileSelection(job_, text.c_str());
}

// The dynamic_cast picks out BitTorrent tasks, and any other kind yields an empty view. The view
// refers to the task's member, so it is valid only while that task lives and its link is
// unchanged.
std::u16string_view MagnetLinkOf(CTaskBase& task) {
  if (auto* bt = dynamic_cast<CBTHandle*>(&task)) return bt->magnetLink();
  return {};
}

}  // namespace fetchhub
