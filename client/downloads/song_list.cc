#include "client/downloads/song_list.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
  DownloadItem item;
  if (createTask) {
    if (std::optional<DownloadItem> existing = host_.manager.FindByLink(record.fileUrl)) {
      record.id = existing->id;
      return kSongTaskExists;
    }
    DownloadItem request;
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
    std::optional<DownloadItem> created = host_.manager.FindById(*taskId);
    if (created) {
      item = std::move(*created);
    } else {
      // Deleted again already; the row still shows what was asked for.
      item = std::move(request);
      item.id = *taskId;
    }
  } else {
    std::optional<DownloadItem> found = host_.manager.FindById(record.id);
    if (!found) return kSongAdded;
    item = std::move(*found);
  }

  const DownloadRow row = MakeDownloadRow(item, record);
  {
    std::lock_guard<std::mutex> guard(listenersLock_);
    for (CDownstateListener* listener : listeners_) {
      listener->AddRow(std::make_unique<DownloadRow>(row));
    }
  }
  {
    std::lock_guard<std::mutex> guard(recordsLock_);
    records_.push_back(record);
  }
  // The rows were built from a copy; changes the scheduler reported before they existed were
  // missed, so they are brought up to date now.
  host_.manager.Refresh(item.id);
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

std::vector<SongEntry> SongList::Snapshot() const {
  std::vector<SongRecord> records;
  {
    std::lock_guard<std::mutex> guard(recordsLock_);
    records = records_;
  }
  const std::vector<DownloadItem> items = host_.manager.Items();
  std::vector<SongEntry> entries;
  entries.reserve(records.size());
  for (SongRecord& record : records) {
    const auto item = std::find_if(items.begin(), items.end(),
                                   [id = record.id](const DownloadItem& i) { return i.id == id; });
    DownloadRow row;
    if (item != items.end()) {
      row = MakeDownloadRow(*item, record);
    } else {
      // The task was deleted under the song; show it as gone.
      DownloadItem gone;
      gone.id = record.id;
      gone.state = download_state::kDeleted;
      row = MakeDownloadRow(gone, record);
    }
    entries.push_back(SongEntry{std::move(record), std::move(row)});
  }
  return entries;
}

DownloadRow MakeDownloadRow(const DownloadItem& item, const SongRecord& record) {
  DownloadRow row;
  row.link = item.link;
  UpdateDownloadRow(row, item);
  row.name = record.name;
  row.singer = record.singer;
  row.language = record.langType;
  row.fileType = record.fileType;
  row.freeText = record.feeText;
  row.songType = record.songType;
  row.updateDate = record.updateDate;
  return row;
}

void UpdateDownloadRow(DownloadRow& row, const DownloadItem& item) {
  row.taskId = item.id;
  row.fileSize = item.fileSize;
  row.state = item.state;
  row.percent = item.percent;
  row.filePath = item.filePath;
  row.speed = item.speed;
  const size_t slash = item.filePath.find_last_of(u'/');
  row.fileName = slash == WString::npos ? item.filePath : item.filePath.substr(slash + 1);
  row.remaining = RemainingSeconds(item.percent, item.fileSize, item.speed);
  row.reason = item.reason;
}

std::int32_t RemainingSeconds(float percent, std::int64_t fileSize, std::int32_t speed) {
  if (speed < 1) return 0;
  const double seconds =
      (100.0 - static_cast<double>(percent)) * static_cast<double>(fileSize) / 100.0 / speed;
  // Also catches NaN, and progress past 100 percent.
  if (!(seconds > 0)) return 0;
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  if (seconds >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(seconds);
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
