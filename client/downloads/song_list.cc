#include "client/downloads/song_list.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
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
  std::vector<SongRecord> records;
  records.reserve(songs.size());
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
    records.push_back(std::move(record));
  }
  if (keptLostTasks) host_.manager.Save();

  // As AddSong without a task for each record, in one pass over the manager's items: a song
  // whose task the manager does not know is dropped.
  std::vector<std::pair<std::int32_t, SongFields>> attach;
  attach.reserve(records.size());
  for (const SongRecord& record : records) attach.emplace_back(record.id, SongFieldsOf(record));
  std::vector<std::optional<DownloadRow>> rows;
  {
    // Rows are handed out under the listeners' lock, as AddSong does.
    std::lock_guard<std::mutex> guard(listenersLock_);
    rows = host_.manager.AttachSongs(std::move(attach), !listeners_.empty());
    for (const std::optional<DownloadRow>& row : rows) {
      if (!row) continue;
      for (CDownstateListener* listener : listeners_) {
        listener->AddRow(std::make_unique<DownloadRow>(*row));
      }
    }
  }
  std::lock_guard<std::mutex> guard(recordsLock_);
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (rows[k]) records_.push_back(std::move(records[k]));
  }
}

std::optional<downloads::ListDamage> SongList::SongListDamage() const {
  std::lock_guard<std::mutex> guard(recordsLock_);
  return songListDamage_;
}

int SongList::AddSong(SongRecord& record, bool createTask) {
  if (createTask) {
    std::vector<SongRecord> one{record};
    const int result = AddSongs(one).front().result;
    record = std::move(one.front());
    return result;
  }
  // Loading: the record joins the manager's item of its task id, or is dropped.
  if (!host_.manager.AttachSong(record.id, SongFieldsOf(record))) return kSongAdded;
  AddRows({&record});
  std::lock_guard<std::mutex> guard(recordsLock_);
  records_.push_back(record);
  return kSongAdded;
}

std::vector<SongList::AddResult> SongList::AddSongs(std::vector<SongRecord>& records) {
  std::vector<AddResult> results(records.size());
  std::vector<WString> links;
  links.reserve(records.size());
  for (const SongRecord& record : records) links.push_back(record.fileUrl);
  const std::vector<std::optional<std::int32_t>> existing = host_.manager.FindByLinks(links);

  // The songs that get a new task; a link given twice in this call is sent once.
  std::vector<DownloadItem> requests;
  std::vector<std::size_t> requested;  // index into records of each request
  std::unordered_map<WString, std::size_t> firstOfLink;
  std::vector<std::size_t> repeats;  // records whose link came earlier in this call
  std::vector<SongRecord*> added;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SongRecord& record = records[i];
    if (existing[i]) {
      record.id = *existing[i];
      results[i].result = kSongTaskExists;
      // A task that no song shows (the task list was saved and the song list was not, as when
      // the program ended between the two writes): the song joins it instead of staying unseen.
      const std::optional<DownloadItem> item = host_.manager.FindById(record.id);
      if (item && !item->song && firstOfLink.emplace(record.fileUrl, i).second &&
          host_.manager.AttachSong(record.id, SongFieldsOf(record))) {
        results[i].result = kSongAdded;
        added.push_back(&record);
      }
      continue;
    }
    if (!firstOfLink.emplace(record.fileUrl, i).second) {
      repeats.push_back(i);
      continue;
    }
    DownloadItem request;
    // When the task is deleted before its rows exist, they still show what was asked for.
    request.song = SongFieldsOf(record);
    request.link = record.fileUrl;
    request.authPath = record.filePath;
    request.catalogueFileSize = record.fileSize;
    requests.push_back(std::move(request));
    requested.push_back(i);
  }

  std::string lastProblem;
  if (!requests.empty()) {
    const std::vector<ServiceResult<std::int32_t>> created =
        host_.manager.CreateTasks(std::move(requests));
    for (std::size_t k = 0; k < requested.size(); ++k) {
      SongRecord& record = records[requested[k]];
      AddResult& result = results[requested[k]];
      if (!created[k]) {
        result.result = kSongTaskFailed;
        result.problem = created[k].reason();
        lastProblem = result.problem;
        continue;
      }
      record.id = *created[k];
      added.push_back(&record);
    }
  }
  for (const std::size_t i : repeats) {
    const std::size_t first = firstOfLink.at(records[i].fileUrl);
    results[i] = results[first];
    if (results[i].result == kSongAdded) results[i].result = kSongTaskExists;
    records[i].id = records[first].id;
  }

  if (std::any_of(results.begin(), results.end(),
                  [](const AddResult& r) { return r.result == kSongTaskFailed; })) {
    {
      std::lock_guard<std::mutex> guard(recordsLock_);
      lastAddProblem_ = lastProblem;
    }
    if (host_.showMessage) host_.showMessage(names::kTaskAddFailedText, names::kMessageCaption);
  }
  if (added.empty()) return results;
  // In the order given, whichever way each song came to its task.
  std::sort(added.begin(), added.end());
  AddRows({added.begin(), added.end()});
  {
    std::lock_guard<std::mutex> guard(recordsLock_);
    for (const SongRecord* record : added) records_.push_back(*record);
  }
  SaveSongs();
  return results;
}

void SongList::AddRows(const std::vector<const SongRecord*>& records) {
  std::lock_guard<std::mutex> guard(listenersLock_);
  if (listeners_.empty()) return;
  for (const SongRecord* record : records) {
    DownloadItem request;
    request.id = record->id;
    request.song = SongFieldsOf(*record);
    const DownloadRow row = host_.manager.Row(record->id).value_or(MakeDownloadRow(request));
    for (CDownstateListener* listener : listeners_) {
      listener->AddRow(std::make_unique<DownloadRow>(row));
    }
  }
}

bool SongList::RemoveSong(bool deleteFiles, std::int32_t taskId) {
  return RemoveSongs(deleteFiles, {taskId}) == 1;
}

std::size_t SongList::RemoveSongs(bool deleteFiles, const std::vector<std::int32_t>& taskIds) {
  for (const std::int32_t taskId : taskIds) host_.manager.DeleteItem(taskId, deleteFiles);
  std::size_t removed = 0;
  {
    std::lock_guard<std::mutex> guard(recordsLock_);
    for (const std::int32_t taskId : taskIds) {
      const auto found = std::find_if(records_.begin(), records_.end(),
                                      [taskId](const SongRecord& r) { return r.id == taskId; });
      if (found != records_.end()) {
        records_.erase(found);
        ++removed;
      }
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
  return SongFields{record.name,    record.singer,   record.langType,  record.fileType,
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
