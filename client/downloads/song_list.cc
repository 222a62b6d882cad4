#include "client/downloads/song_list.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "client/downloads/download_names.h"
#include "client/downloads/record_file.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
namespace names = downloads;

// Each stored text is cut to this length, so that a whole record always fits the store's
// read buffer (eight fields plus numbers stay well below it).
constexpr size_t kMaxStoredTextChars = names::kRecordValueChars / 16;
// Shown in place of the field separator, which the store cannot hold inside a text.
constexpr char16_t kSeparatorStandIn = u'\uFF5C';

WString StorableText(WStringView text) {
  WString out(text.substr(0, std::min(text.size(), kMaxStoredTextChars)));
  // Do not leave half of a surrogate pair at the cut.
  if (out.size() < text.size() && !out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) {
    out.pop_back();
  }
  for (char16_t& c : out) {
    if (c == names::kFieldSeparator) {
      c = kSeparatorStandIn;
    } else if (c < 0x20 || c == 0x7F) {
      c = u' ';
    }
  }
  return out;
}

}  // namespace

SongList::SongList(SongListHost host) : host_(std::move(host)) {
  host_.manager.SetChangeCallback([this](const DownloadItem& item) { Notify(item); });
}

SongList::~SongList() {
  host_.manager.SetChangeCallback(nullptr);
}

void SongList::AddListener(CDownstateListener* listener) {
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> guard(listenersLock_);
  listeners_.push_back(listener);
}

void SongList::RemoveListener(CDownstateListener* listener) {
  std::lock_guard<std::mutex> guard(listenersLock_);
  std::erase(listeners_, listener);
}

void SongList::LoadSongs() {
  std::string damage;
  std::vector<StoredSong> songs = LoadSongList(host_.songListFile, &damage);
  if (!damage.empty()) {
    downloads::ListDamage moved = names::SetDamagedFileAside(host_.songListFile, std::move(damage));
    std::lock_guard<std::mutex> guard(recordsLock_);
    songListDamage_ = std::move(moved);
  }
  bool keptLostTasks = false;
  for (StoredSong& song : songs) {
    SongRecord record;
    record.id = song.taskId;
    record.name = std::move(song.name);
    record.singer = std::move(song.singer);
    record.fileSize = song.fileSize;
    record.fileType = std::move(song.fileType);
    record.songType = std::move(song.songType);
    record.langType = std::move(song.langType);
    record.filePath = std::move(song.filePath);
    // The task list lost its record of this song's task: the song stays, failed, instead of
    // disappearing with the next save of this list.
    if (host_.manager.TaskListDamage() && !host_.manager.FindById(record.id)) {
      keptLostTasks =
          host_.manager.KeepLostTask(record.id, record.filePath, record.fileSize) || keptLostTasks;
    }
    AddSong(record, false);
  }
  if (keptLostTasks) host_.manager.Save();
}

std::optional<downloads::ListDamage> SongList::SongListDamage() const {
  std::lock_guard<std::mutex> guard(recordsLock_);
  return songListDamage_;
}

int SongList::AddSong(SongRecord& record, bool createTask) {
  // When the task is deleted before its rows exist, they still show what was asked for.
  DownloadItem request;
  request.song = SongFieldsOf(record);
  if (createTask) {
    if (std::optional<DownloadItem> existing = host_.manager.FindByLink(record.fileUrl)) {
      record.id = existing->id;
      return kSongTaskExists;
    }
    request.link = record.fileUrl;
    request.authPath = record.filePath;
    request.catalogueFileSize = record.fileSize;
    ServiceResult<std::int32_t> taskId = host_.manager.CreateTask(request);
    if (!taskId) {
      {
        std::lock_guard<std::mutex> guard(recordsLock_);
        lastAddProblem_ = taskId.reason();
      }
      if (host_.showMessage) host_.showMessage(names::kTaskAddFailedText, names::kMessageCaption);
      return kSongTaskFailed;
    }
    record.id = *taskId;
    request.id = *taskId;
  } else if (!host_.manager.AttachSong(record.id, *request.song)) {
    return kSongAdded;
  }

  {
    // The rows are taken from the manager and handed out under the listeners' lock: a change
    // reported meanwhile waits for it (Notify) and then finds the rows to update.
    std::lock_guard<std::mutex> guard(listenersLock_);
    const DownloadRow row = host_.manager.Row(record.id).value_or(MakeDownloadRow(request));
    for (CDownstateListener* listener : listeners_) {
      listener->AddRow(std::make_unique<DownloadRow>(row));
    }
  }
  {
    std::lock_guard<std::mutex> guard(recordsLock_);
    records_.push_back(record);
  }
  if (createTask) SaveSongs();
  return kSongAdded;
}

bool SongList::RemoveSong(bool deleteFiles, std::int32_t taskId) {
  host_.manager.DeleteItem(taskId, deleteFiles);
  bool removed = false;
  {
    std::lock_guard<std::mutex> guard(recordsLock_);
    const auto found = std::find_if(records_.begin(), records_.end(),
                                    [taskId](const SongRecord& r) { return r.id == taskId; });
    if (found != records_.end()) {
      records_.erase(found);
      removed = true;
    }
  }
  SaveSongs();
  return removed;
}

void SongList::Notify(const DownloadItem& item) {
  std::lock_guard<std::mutex> guard(listenersLock_);
  for (CDownstateListener* listener : listeners_) {
    DownloadRow* row = listener->FindRow(item.id);
    if (row == nullptr) continue;
    UpdateDownloadRow(*row, item);
    listener->RowChanged(row);
  }
}

std::string SongList::LastAddProblem() const {
  std::lock_guard<std::mutex> guard(recordsLock_);
  return lastAddProblem_;
}

platform::WString SongList::SongName(std::int32_t taskId) const {
  std::lock_guard<std::mutex> guard(recordsLock_);
  for (const SongRecord& record : records_) {
    if (record.id == taskId) return record.name;
  }
  return {};
}

bool SongList::SaveSongs() const {
  std::vector<StoredSong> songs;
  {
    std::lock_guard<std::mutex> guard(recordsLock_);
    // A damaged list that could not be moved aside is never saved over.
    if (songListDamage_ && !songListDamage_->movedAside()) return false;
    songs.reserve(records_.size());
    for (const SongRecord& record : records_) songs.push_back(ToStoredSong(record));
  }
  return SaveSongList(host_.songListFile, songs);
}

SongFields SongFieldsOf(const SongRecord& record) {
  return SongFields{record.name,     record.singer,   record.langType,  record.fileType,
                    record.feeText, record.songType, record.updateDate};
}

StoredSong ToStoredSong(const SongRecord& record) {
  StoredSong song;
  song.taskId = record.id;
  song.name = StorableText(record.name);
  song.singer = StorableText(record.singer);
  song.fileSize = record.fileSize;
  song.fileType = StorableText(record.fileType);
  song.songType = StorableText(record.songType);
  song.langType = StorableText(record.langType);
  song.filePath = StorableText(record.filePath);
  song.filePath = WString(platform::Trim(song.filePath, u"", u" "));
  return song;
}

}  // namespace tunehaul
