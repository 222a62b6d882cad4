/*
 * Parses eD2k file links and drives one ed2kdrv task per link through EMDriver, copying the
 * engine's per-task record into CTaskBase's fields. Create and Restore both go through the private
 * constructor, which parses the link once into parsed_. Create registers a new link under the save
 * path; Restore re-attaches a stored task from its part file unless it was completed. Register and
 * Resume are the only places that set handle_, and most operations do nothing while it is 0.
 * Update maps the engine status to a task state, while RefreshSources and RefreshEngineMaps fill
 * their buffers by first asking for a count and then fetching.
 */
#include "fetchhub/em_handle.h"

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

using platform::FieldText;

// The lists a task keeps start with room for this many records.
constexpr size_t kInitialRanges = 256;
// The longest decimal size that fits 63 bits without checking every step.
constexpr size_t kMaxSizeDigits = 18;
// Part-file paths are split only at their last '/'. A path with no '/' counts as unknown, and
// Resume registers the task afresh.
constexpr char16_t kSeparator = u'/';

// Percent-decodes the name's bytes (its UTF-8 form) and reads them as UTF-8. A '%' without two
// hexadecimal digits stays as it is.
std::optional<std::u16string> DecodeName(std::u16string_view field) {
  // The field is narrowed to UTF-8 before decoding so that each escape stands for one byte. When
  // the strict UTF-8 read fails, this returns nullopt and ParseEd2kLink rejects the link.
  return platform::Utf8ToWideStrict(platform::PercentDecode(platform::WideToUtf8(field)));
}

// Rejects empty names, "." and "..", and any name holding '/', '\\' or NUL. The view is built with
// length 3 so the NUL is part of the search set instead of ending the literal.
bool IsPlainFileName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." &&
         name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

}  // namespace

std::optional<Ed2kLink> ParseEd2kLink(std::u16string_view link) {
  std::vector<std::u16string_view> parts;
  for (size_t begin = 0;;) {
    const size_t bar = link.find(u'|', begin);
    if (bar == std::u16string_view::npos) {
      parts.push_back(link.substr(begin));
      break;
    }
    parts.push_back(link.substr(begin, bar - begin));
    begin = bar + 1;
  }
  // Fewer than five parts means there is no hash field. Only the scheme is compared ignoring case.
  if (parts.size() < 5 || !platform::EqualsIgnoreCase(parts[0], kEd2kLinkScheme) ||
      parts[1] != kEd2kLinkFile) {
    return std::nullopt;
  }
  Ed2kLink out;
  std::optional<std::u16string> name = DecodeName(parts[2]);
  if (!name || !IsPlainFileName(*name)) return std::nullopt;
  out.name = std::move(*name);
  // A size beyond 32 bits is read whole: files of 2 GiB and more keep their size.
  const std::optional<std::int64_t> size =
      platform::ParseDecimal<std::int64_t>(parts[3], {.maxDigits = kMaxSizeDigits});
  if (!size) return std::nullopt;
  out.size = *size;
  if (parts[4].size() != 32 || !std::all_of(parts[4].begin(), parts[4].end(), [](char16_t c) {
        return platform::HexDigitValue(c) >= 0;
      })) {
    return std::nullopt;
  }
  // The hash is kept exactly as written, in whatever letter case the link used.
  out.hash = std::u16string(parts[4]);
  for (size_t i = 5; i < parts.size(); ++i) out.extras.emplace_back(parts[i]);
  return out;
}

int Ed2kStateForStatus(int status, int currentState) {
  switch (status) {
    case kEd2kStatusDownloading:
      return kStateDownloading;
    case kEd2kStatusOnQueue:
      return kStateConnecting;
    case kEd2kStatusComplete:
      return kStateComplete;
    case kEd2kStatusPaused:
    case kEd2kStatusStopped:
    // A full disk maps to stopped rather than error, so Update never raises OnError for it and
    // Error stays unset.
    case kEd2kStatusDiskFull:
      return kStateStopped;
    case kEd2kStatusError:
      return kStateError;
    default:
      // Hashing, copying, extracting: busy without a state of their own. Unknown values keep
      // the state.
      return status >= 0 && status < kEd2kStatusError ? kStateParseTorrent : currentState;
  }
}

std::u16string_view Ed2kStatusName(int status) {
  // Out-of-range values, including status_'s initial -1, display as "Stopped".
  if (status < 0 || status >= static_cast<int>(std::size(kEd2kStatusNames))) {
    return kEd2kNameStopped;
  }
  return kEd2kStatusNames[status];
}

// When the link does not parse, the task keeps Link but never gets an engine handle, because
// Register and Resume both return early when parsed_ is empty.
CEMHandle::CEMHandle(TaskHost& host, EMDriver& engine, std::u16string_view link)
    : CTaskBase(-1),
      host_(host),
      engine_(engine),
      gaps_(kInitialRanges),
      requests_(kInitialRanges) {
  State = kStateScheduled;
  Link = std::u16string(link);
  parsed_ = ParseEd2kLink(link);
  if (parsed_) {
    FileName = parsed_->name;
    FileSize = parsed_->size;
    Hash = parsed_->hash;
  }
}

std::unique_ptr<CEMHandle> CEMHandle::Create(TaskHost& host, EMDriver& engine,
                                             std::u16string_view link,
                                             std::u16string_view savePath) {
  std::unique_ptr<CEMHandle> task(new CEMHandle(host, engine, link));
  task->Path = std::u16string(savePath);
  // Path must be set first, because Register hands it to the engine as the download directory.
  task->Register(task->Path);
  return task;
}

std::unique_ptr<CEMHandle> CEMHandle::Restore(TaskHost& host, EMDriver& engine,
                                              const StoredEd2kTask& stored) {
  std::unique_ptr<CEMHandle> task(new CEMHandle(host, engine, stored.link));
  task->Path = stored.path;
  task->Completed = stored.completed;
  task->Error = stored.error;
  task->FileSize = stored.fileSize;
  // An empty stored name keeps the name decoded from the link.
  if (!stored.fileName.empty()) task->FileName = stored.fileName;
  task->Downloaded = stored.downloaded;
  task->Percent = stored.percent;
  // The part-file path is kept even when the engine cannot take the task back now, so a later
  // run can still resume it.
  task->Referer = stored.partFile;
  // Completed tasks are never re-attached. handle_ stays 0 for them, and GetStateName reports them
  // as completed.
  if (!task->Completed) task->Resume(stored.partFile);
  return task;
}

void CEMHandle::Register(const std::u16string& dir) {
  // The handle_ check means a repeated call never adds the link a second time.
  if (!parsed_ || handle_ != 0) return;
  if (engine_.AddLink(Link.c_str(), dir.c_str(), nullptr, nullptr)) {
    int handle = 0;
    // A failed lookup leaves handle_ at 0, so the task stays unattached.
    engine_.GetTaskByLink(Link.c_str(), dir.c_str(), &handle);
    handle_ = handle;
  }
  if (handle_ != 0 && ReadItemInfo()) {
    const std::u16string partFile = FieldText(info_.partFilePath);
    // Referer changes only when the engine reports a non-empty part path, so a stored value is
    // never cleared.
    if (!partFile.empty()) Referer = partFile;
  }
}

void CEMHandle::Resume(const std::u16string& partFile) {
  if (!parsed_) return;
  const size_t slash = partFile.rfind(kSeparator);
  if (partFile.empty() || slash == std::u16string::npos) {
    // No part file known (the engine never took the task): register it as at creation.
    Register(Path);
    return;
  }
  // For example, "/d/x/f.part" gives dir "/d/x" and met "f.part.met". If that file is missing, or
  // the existence check fails, the task is registered again under the part file's folder rather
  // than under Path.
  const std::u16string dir = partFile.substr(0, slash);
  const std::u16string met = partFile.substr(slash + 1) + std::u16string(kEd2kMetSuffix);
  std::error_code ec;
  if (!std::filesystem::exists(platform::ToPath(dir) / platform::ToPath(met), ec)) {
    Register(dir);
    return;
  }
  // If loading fails, handle_ stays 0, so Start, Pause and Update do nothing for this task.
  if (!engine_.LoadHookedLink(dir.c_str(), met.c_str())) return;
  int handle = 0;
  engine_.GetTaskByLink(Link.c_str(), dir.c_str(), &handle);
  handle_ = handle;
  if (handle_ != 0 && ReadItemInfo()) {
    const std::u16string part = FieldText(info_.partFilePath);
    if (!part.empty()) Referer = part;
  }
}

bool CEMHandle::ReadItemInfo() {
  // Zeroing first keeps a failed read from leaving an earlier record's fields behind. status_
  // changes only when the read succeeds.
  std::memset(static_cast<void*>(&info_), 0, sizeof info_);
  if (!engine_.GetItemInfo(handle_, info_)) return false;
  status_ = info_.status;
  return true;
}

int CEMHandle::Start() {
  if (handle_ == 0) return 0;
  if (!engine_.TaskStart(handle_)) return 0;
  State = kStateConnecting;
  return 1;
}

int CEMHandle::Pause() {
  if (handle_ == 0) return 0;
  if (!engine_.TaskPause(handle_)) return 0;
  State = kStateStopped;
  // Because Update skips reading while the task is stopped, this local status keeps showing
  // "Paused" until Start succeeds. Stop behaves the same way since it calls Pause.
  status_ = kEd2kStatusPaused;
  return 1;
}

// deleteFiles is ignored. The engine task is stopped only under the owner's access, handle_ is
// cleared either way, and the result is always 0.
int CEMHandle::Delete(int) {
  // The engine's task goes with its part file; a finished file stays where it is.
  platform::ActAsUser as(TaskAccess::Owner(*this));
  if (handle_ != 0 && as.ok()) engine_.TaskStop(handle_, true);
  handle_ = 0;
  host_.MarkDirty();
  return 0;
}

int CEMHandle::OnComplete() {
  Completed = 1;
  host_.MarkDirty();
  return 1;
}

int CEMHandle::OnError() {
  if (!Error) {
    Error = 1;
    host_.MarkDirty();
  }
  return 1;
}

int CEMHandle::Update(int) {
  // While the task is stopped, only the completion and error checks below run.
  if (handle_ != 0 && State != kStateStopped && ReadItemInfo()) {
    const std::u16string partFile = FieldText(info_.partFilePath);
    if (!partFile.empty()) Referer = partFile;
    const std::u16string path = FieldText(info_.filePath);
    if (!path.empty()) Path = path;
    FileSize = info_.fileSize;
    Downloaded = info_.downloaded;
    DownloadSpeed = info_.downloadRate;
    UploadSpeed = info_.uploadRate;
    // An engine value of 105 becomes 100, and a negative value becomes 0.
    Percent = std::clamp(static_cast<double>(info_.percent), 0.0, 100.0);
    AuxC = info_.sources;
    AuxD = info_.transferringSources;
    std::copy(std::begin(info_.counters), std::end(info_.counters), EngineCounters);
    // The status is mapped last, with the state just held as the fallback for statuses that are
    // not recognised.
    State = Ed2kStateForStatus(info_.status, State);
  }
  // The Completed flag makes OnComplete run once. OnError may be called on every update, but it
  // marks the host dirty only the first time.
  if (State == kStateComplete && !Completed) OnComplete();
  if (State == kStateError) OnError();
  return 0;
}

void CEMHandle::RefreshSources() {
  if (handle_ == 0 || State == kStateStopped || State == kStateParseTorrent ||
      State == kStateError) {
    return;
  }
  const int count = engine_.GetUserList(handle_, nullptr, 0);
  if (count <= 0) {
    userCount_ = 0;
    return;
  }
  // The buffer grows to twice the reported count, so 10 users give 20 slots, and small later
  // growth needs no reallocation. The second count is clamped to the buffer's size.
  if (users_.size() < static_cast<size_t>(count)) users_.resize(static_cast<size_t>(count) * 2);
  const int got = engine_.GetUserList(handle_, users_.data(), static_cast<int>(users_.size()));
  userCount_ = std::clamp(got, 0, static_cast<int>(users_.size()));
}

int CEMHandle::FetchRanges(std::vector<ED2K_RANGE_ITEM>& list, bool gaps) {
  auto fetch = [&](ED2K_RANGE_ITEM* buffer, int* count) {
    return gaps ? engine_.GetGapList(handle_, buffer, count)
                : engine_.GetRequestList(handle_, buffer, count);
  };
  int needed = 0;
  fetch(nullptr, &needed);
  // With the initial 256 slots, a need for 300 resizes the list to 601. count goes in as the
  // capacity and comes back as the filled number, which is clamped; a failed fetch returns 0.
  if (needed > 0 && list.size() < static_cast<size_t>(needed)) {
    list.resize(static_cast<size_t>(needed) * 2 + 1);
  }
  int count = static_cast<int>(list.size());
  if (!fetch(list.data(), &count)) return 0;
  return std::clamp(count, 0, static_cast<int>(list.size()));
}

void CEMHandle::RefreshEngineMaps() {
  if (handle_ == 0) return;
  gapCount_ = FetchRanges(gaps_, true);
  requestCount_ = FetchRanges(requests_, false);
}

// The returned pointer lives in stateName_ and stays valid only until the next call. Completed
// takes precedence over the engine status, and a task with no handle reads as "Stopped".
const char16_t* CEMHandle::GetStateName() {
  if (Completed) {
    stateName_ = kStateCompleted;
  } else if (handle_ == 0) {
    stateName_ = kEd2kNameStopped;
  } else {
    stateName_ = Ed2kStatusName(status_);
  }
  return stateName_.c_str();
}

const char16_t* CEMHandle::GetSourceSummary() {
  // For example, AuxC 12 and AuxD 3 give "12 | 3": the source count first, then the transferring
  // count.
  sourceSummary_ = platform::ToWideDecimal(AuxC) + u" | " + platform::ToWideDecimal(AuxD);
  return sourceSummary_.c_str();
}

}  // namespace fetchhub
