/*
 * Keeps the download list in memory, loaded from the task list file, and drives the service tasks
 * behind it. When the host asks for it, a scheduler thread runs Run in passes: queued deletes,
 * reorders and start or pause commands are applied, items are polled, started as slots free up and
 * saved, and change reports are delivered. Public methods called from other threads only queue
 * work or read and change items_ under lock_. Service calls and the authorization check run
 * outside lock_, and the item is looked up again by id afterwards because it may have been deleted
 * meanwhile. Changes leave in two steps: ReportLocked queues a copy and bumps rowsVersion_, then
 * DeliverReports calls onChange_ under callbackLock_ with lock_ released.
 */
#include "client/downloads/download_manager.h"

#include <algorithm>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>

#include "client/downloads/download_names.h"
#include "client/downloads/task_list_store.h"
#include "platform/rotating_log.h"
#include "service/interfaces.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
namespace names = downloads;
namespace ds = download_state;

// Operation codes of a queued Command; ApplyCommands ignores any other value.
constexpr int kStartCommand = 0;
constexpr int kPauseCommand = 1;

// The progress the service reported, into the item.
void TakeProgress(DownloadItem& item, ServiceTaskInfo info) {
  item.fileSize = info.fileSize;
  item.serviceState = info.state;
  item.percent = info.percent;
  item.filePath = std::move(info.filePath);
  item.speed = info.speed;
}

}  // namespace

// A non-empty damage text means the task list did not load cleanly. Every loaded item counts as
// unqueried until its first service answer. The scheduler starts last, once items_ is filled,
// since Run reads it at once.
DownloadManager::DownloadManager(DownloadManagerHost host) : host_(std::move(host)) {
  std::string damage;
  std::vector<StoredTask> tasks = LoadTaskList(host_.taskListFile, &damage);
  if (!damage.empty()) {
    // Kept for the rest of the run: TakeSaveLocked refuses to save while the file could not be
    // moved aside, and KeepLostTask only works while this is set.
    taskListDamage_ = names::SetDamagedFileAside(host_.taskListFile, std::move(damage));
  }
  items_.reserve(tasks.size());
  for (StoredTask& task : tasks) {
    DownloadItem item;
    item.id = task.taskId;
    item.reserved = task.reserved;
    item.state = task.clientState;
    item.link = std::move(task.link);
    item.authPath = std::move(task.authPath);
    item.catalogueFileSize = task.fileSize;
    // Only a song kept after a damaged task list has an item without a link.
    if (item.link.empty()) item.reason = names::kTaskListDamagedReason;
    items_.push_back(std::move(item));
    // unqueried_ counts the items whose queried flag is false; every add or removal of such an
    // item adjusts it.
    ++unqueried_;
  }
  if (host_.runScheduler) {
    scheduler_.Start([this](const platform::ManualResetEvent& stop) { Run(stop); });
  }
}

// stopping_ first, so a Poll under way leaves its loop. The scheduler is stopped before the final
// deletes and save, so no pass runs alongside them.
DownloadManager::~DownloadManager() {
  // A poll going through a long list ends at the next item.
  stopping_ = true;
  scheduler_.Stop();
  // Deletes the scheduler had no pass left for.
  RunServiceDeletes();
  DeliverLogs();
  // Saved before the service tasks are stopped, so the list keeps the states the items had while
  // running.
  Save();
  std::vector<std::int32_t> running;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const DownloadItem& item : items_) {
      if (item.state == ds::kDownloading && item.id > 0) running.push_back(item.id);
    }
  }
  // The ids are collected under lock_ and stopped outside it, since StopTask is a service call.
  for (std::int32_t id : running) (void)host_.service.StopTask(id);
}

void DownloadManager::SetChangeCallback(ChangeCallback callback) {
  std::lock_guard<std::recursive_mutex> calling(callbackLock_);
  onChange_ = std::move(callback);
}

// Only queued; ApplyCommands acts on it at the next pass. The return value is always 0.
int DownloadManager::QueueStart(std::int32_t taskId) {
  std::lock_guard<std::mutex> guard(lock_);
  commands_.push_back({taskId, kStartCommand});
  return 0;
}

int DownloadManager::QueuePause(std::int32_t taskId) {
  std::lock_guard<std::mutex> guard(lock_);
  commands_.push_back({taskId, kPauseCommand});
  return 0;
}

// Replaces any reorder not yet applied, so only the last call before a pass counts.
int DownloadManager::Reorder(std::vector<std::int32_t> taskIds) {
  std::lock_guard<std::mutex> guard(lock_);
  reorder_ = std::move(taskIds);
  return 0;
}

// The item leaves items_ at once and its counters are adjusted under lock_. Its last report, in
// state kDeleted, goes to the callback after lock_ is released. Returns -1 for an unknown id.
int DownloadManager::DeleteItem(std::int32_t taskId, bool deleteFiles) {
  DownloadItem item;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [taskId](const DownloadItem& i) { return i.id == taskId; });
    if (found == items_.end()) return -1;
    item = std::move(*found);
    items_.erase(found);
    if (item.state == ds::kDownloading) --running_;
    if (!item.queried) --unqueried_;
    RowsChangedLocked();
    // The service task goes at the scheduler's next pass.
    if (item.id > 0) serviceDeletes_.push_back(ServiceDelete{item, deleteFiles});
    // Saved by the scheduler's next pass, before the service task goes.
    saveNeeded_ = true;
  }
  item.state = ds::kDeleted;
  std::lock_guard<std::recursive_mutex> calling(callbackLock_);
  // Called with lock_ released, so the callback may call the manager's other methods.
  if (onChange_) onChange_(item);
  return 0;
}

// The delete and log steps of a pass, for a caller that needs them done now, for example without a
// scheduler.
void DownloadManager::FinishDeletes() {
  RunServiceDeletes();
  DeliverLogs();
}

// The recursive callback lock lets a callback on the same thread call Refresh again without
// deadlock.
void DownloadManager::Refresh(std::int32_t taskId) {
  std::lock_guard<std::recursive_mutex> calling(callbackLock_);
  std::optional<DownloadItem> item = FindById(taskId);
  if (item && onChange_) onChange_(*item);
}

std::optional<DownloadItem> DownloadManager::FindById(std::int32_t taskId) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const DownloadItem& item : items_) {
    if (item.id == taskId) return item;
  }
  return std::nullopt;
}

std::optional<DownloadItem> DownloadManager::FindByLink(WStringView link) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const DownloadItem& item : items_) {
    if (item.link == link) return item;
  }
  return std::nullopt;
}

// Each asked link is answered with the id of the first item holding it, and duplicates in links
// all get that id. For links {A, B, A} and items [A with id 7], the result is {7, nullopt, 7}. The
// views point into links, which outlives the map.
std::vector<std::optional<std::int32_t>> DownloadManager::FindByLinks(
    const std::vector<WString>& links) const {
  std::vector<std::optional<std::int32_t>> ids(links.size());
  std::unordered_map<WStringView, std::vector<std::size_t>> wanted;
  for (std::size_t i = 0; i < links.size(); ++i) wanted[links[i]].push_back(i);
  std::lock_guard<std::mutex> guard(lock_);
  for (const DownloadItem& item : items_) {
    const auto found = wanted.find(item.link);
    if (found == wanted.end()) continue;
    for (const std::size_t i : found->second) ids[i] = item.id;
    wanted.erase(found);
    // Stops scanning once every asked link has been found.
    if (wanted.empty()) break;
  }
  return ids;
}

std::vector<DownloadItem> DownloadManager::Items() const {
  std::lock_guard<std::mutex> guard(lock_);
  return items_;
}

RowsSnapshot DownloadManager::Rows() const {
  RowsSnapshot snapshot;
  std::lock_guard<std::mutex> guard(lock_);
  snapshot.version = rowsVersion_;
  snapshot.rows.reserve(items_.size());
  for (const DownloadItem& item : items_) {
    // Only items with a song make rows; the version is read under the same lock, so it matches
    // these rows.
    if (item.song) snapshot.rows.push_back(MakeDownloadRow(item));
  }
  return snapshot;
}

std::optional<DownloadRow> DownloadManager::Row(std::int32_t taskId) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const DownloadItem& item : items_) {
    if (item.id == taskId) return MakeDownloadRow(item);
  }
  return std::nullopt;
}

std::uint64_t DownloadManager::WaitForRowChange(std::uint64_t version,
                                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  // Returns the current version, which equals the one passed in when the timeout ran out with no
  // change.
  rowsChanged_.wait_for(guard, timeout, [&] { return rowsVersion_ != version; });
  return rowsVersion_;
}

bool DownloadManager::WaitForFirstPoll(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  // The count first: the look at every item is made only once the last first query is in.
  return rowsChanged_.wait_for(guard, timeout, [&] {
    return unqueried_ == 0 &&
           std::none_of(items_.begin(), items_.end(),
                        [](const DownloadItem& item) { return item.changed; });
  });
}

bool DownloadManager::AttachSong(std::int32_t taskId, SongFields song) {
  std::lock_guard<std::mutex> guard(lock_);
  DownloadItem* item = FindLocked(taskId);
  if (item == nullptr) return false;
  item->song = std::move(song);
  RowsChangedLocked();
  return true;
}

// rows[k] stays empty for an unknown id. With wantRows false, a found id gets an empty row, so the
// caller can still tell which ids matched. RowsChangedLocked runs once for the whole batch.
std::vector<std::optional<DownloadRow>> DownloadManager::AttachSongs(
    std::vector<std::pair<std::int32_t, SongFields>> songs, bool wantRows) {
  std::vector<std::optional<DownloadRow>> rows(songs.size());
  std::lock_guard<std::mutex> guard(lock_);
  // The first item of each id, as FindLocked finds it.
  std::unordered_map<std::int32_t, std::size_t> byId;
  byId.reserve(items_.size());
  // emplace keeps the first index of a repeated id.
  for (std::size_t i = 0; i < items_.size(); ++i) byId.emplace(items_[i].id, i);
  for (std::size_t k = 0; k < songs.size(); ++k) {
    const auto found = byId.find(songs[k].first);
    if (found == byId.end()) continue;
    DownloadItem& item = items_[found->second];
    item.song = std::move(songs[k].second);
    rows[k] = wantRows ? MakeDownloadRow(item) : DownloadRow{};
  }
  RowsChangedLocked();
  return rows;
}

// Needs lock_ held; wakes WaitForRowChange and WaitForFirstPoll, whose predicates read the
// counters.
void DownloadManager::RowsChangedLocked() {
  ++rowsVersion_;
  rowsChanged_.notify_all();
}

int DownloadManager::RunningCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return running_;
}

std::optional<std::string> DownloadManager::ServiceUnreachable() const {
  std::lock_guard<std::mutex> guard(lock_);
  return serviceUnreachable_;
}

std::optional<CheckOutage> DownloadManager::Outage() const {
  std::lock_guard<std::mutex> guard(lock_);
  return outage_;
}

ServiceResult<std::int32_t> DownloadManager::CreateTask(DownloadItem item) {
  std::vector<DownloadItem> one;
  one.push_back(std::move(item));
  return std::move(CreateTasks(std::move(one)).front());
}

std::vector<ServiceResult<std::int32_t>> DownloadManager::CreateTasks(
    std::vector<DownloadItem> items) {
  // Every slot starts as an error and is overwritten for each item that was sent.
  std::vector<ServiceResult<std::int32_t>> results(items.size(), ServiceError{});
  // The links of the items the task list can store, for the service.
  std::vector<WString> links;
  std::vector<std::size_t> sent;  // index into items of each link
  links.reserve(items.size());
  sent.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DownloadItem& item = items[i];
    // These fields are written into the task list, so an item whose link or catalogue path it
    // cannot hold is refused before the service sees it.
    if (!CanStoreTaskField(item.link) || !CanStoreTaskField(item.authPath)) {
      results[i] = ServiceError{platform::E_INVALIDARG,
                                "the link or catalogue path holds a line break or '|'"};
      continue;
    }
    links.push_back(item.link);
    sent.push_back(i);
  }
  // Nothing was sent, so nothing is added and nothing is saved.
  if (links.empty()) return results;

  // created[k] answers links[k], which belongs to items[sent[k]]. Called outside lock_.
  std::vector<ServiceResult<CreatedTask>> created =
      CreateTasksForLinks(host_.service, links, host_.cacheDir());
  std::optional<PendingSave> save;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t k = 0; k < sent.size(); ++k) {
      const std::size_t i = sent[k];
      if (!created[k]) {
        results[i] = created[k].error();
        continue;
      }
      DownloadItem& item = items[i];
      item.id = created[k]->id;
      item.state = ds::kWaiting;
      item.changed = true;
      // A new item starts waiting and unqueried, so the next poll starts it and asks for its
      // progress.
      item.queried = false;
      item.reason.clear();
      if (created[k]->info) TakeProgress(item, std::move(*created[k]->info));
      results[i] = item.id;
      items_.push_back(std::move(item));
      ++unqueried_;
    }
    RowsChangedLocked();
    // The snapshot is taken under the same lock as the appends, so it includes the new items.
    save = TakeSaveLocked();
  }
  WriteSave(save);
  return results;
}

// False when the damaged list blocks saving or when the write fails.
bool DownloadManager::Save() {
  std::optional<PendingSave> save;
  {
    std::lock_guard<std::mutex> guard(lock_);
    save = TakeSaveLocked();
  }
  return WriteSave(save);
}

// Only while a damaged task list was found: a service task the list lost comes back as a failed
// item with the damage reason. An id already listed is refused.
bool DownloadManager::KeepLostTask(std::int32_t taskId, WStringView authPath,
                                   std::int64_t fileSize) {
  if (!taskListDamage_) return false;
  std::lock_guard<std::mutex> guard(lock_);
  for (const DownloadItem& item : items_) {
    if (item.id == taskId) return false;
  }
  DownloadItem item;
  item.id = taskId;
  item.state = ds::kFailed;
  item.authPath = WString(authPath);
  item.catalogueFileSize = fileSize;
  item.reason = names::kTaskListDamagedReason;
  items_.push_back(std::move(item));
  ++unqueried_;
  RowsChangedLocked();
  saveNeeded_ = true;
  return true;
}

std::optional<DownloadManager::PendingSave> DownloadManager::TakeSaveLocked() {
  // A damaged list that could not be moved aside is never saved over.
  if (taskListDamage_ && !taskListDamage_->movedAside()) return std::nullopt;
  PendingSave save;
  // Serials grow under lock_, so their order is the order the snapshots were taken.
  save.serial = ++saveSerial_;
  save.tasks.reserve(items_.size());
  for (const DownloadItem& item : items_) {
    save.tasks.push_back(StoredTask{item.id, item.reserved, item.state, item.link, item.authPath,
                                    item.catalogueFileSize});
  }
  saveNeeded_ = false;
  return save;
}

bool DownloadManager::WriteSave(const std::optional<PendingSave>& save) {
  if (!save) return false;
  std::lock_guard<std::mutex> writing(saveLock_);
  // Two threads may have taken their lists in one order and come here in the other: the list
  // taken later is the one that stays.
  if (save->serial <= writtenSerial_) return true;
  writtenSerial_ = save->serial;
  // The same list as last written is not written again.
  if (written_ && *written_ == save->tasks) return true;
  if (!SaveTaskList(host_.taskListFile, save->tasks)) {
    // After a failed write nothing counts as written, so the next save writes even an unchanged
    // list.
    written_.reset();
    return false;
  }
  written_ = save->tasks;
  return true;
}

// Each pass runs in a fixed order. Deletes come first, saving the list without the deleted items.
// Reorder comes before commands, and polling after both. poll cycles 1, 2, … kPollPasses − 1, 0,
// so a full poll happens every kPollPasses passes, or on every pass while PollDue holds.
void DownloadManager::Run(const platform::ManualResetEvent& stop) {
  std::uint64_t pass = 1;
  int poll = 0;
  while (!stop.IsSet()) {
    const auto next = std::chrono::steady_clock::now() + host_.passInterval;
    // Read once per pass, so every step of the pass uses the same limit.
    const int maxDownCount = host_.maxDownCount();
    RunServiceDeletes();
    ApplyReorder(maxDownCount);
    ApplyCommands(maxDownCount);
    poll = (poll + 1) % kPollPasses;
    if (poll == 0 || PollDue()) Poll(maxDownCount);
    if (pass % kSpeedPasses == 0) SpeedPass();
    // Every kSavePasses passes a save is taken even without saveNeeded_; WriteSave skips it when
    // the list did not change.
    SaveIfNeeded(pass % kSavePasses == 0);
    DeliverReports();
    ++pass;
    WaitForNextPass(stop, next, maxDownCount);
  }
}

bool DownloadManager::PollDue() const {
  std::lock_guard<std::mutex> guard(lock_);
  return running_ > 0 || unqueried_ > 0;
}

// Sleeps until next, but while anything runs it wakes every runningPollInterval to query the
// running items. When one has ended, it polls at once, without querying the running ones again, so
// that a waiting item takes the free slot.
void DownloadManager::WaitForNextPass(const platform::ManualResetEvent& stop,
                                      std::chrono::steady_clock::time_point next,
                                      int maxDownCount) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) return;
    // Rounded up, so a remainder of 0.3 ms waits 1 ms rather than 0 and the loop does not spin.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    bool running;
    {
      std::lock_guard<std::mutex> guard(lock_);
      running = running_ > 0;
    }
    // A check that would end with the pass is left to the pass's own poll.
    if (running && host_.runningPollInterval < wait) wait = host_.runningPollInterval;
    if (stop.Wait(wait)) return;
    // Nothing runs, or the pass is due: loop back, and the time check returns.
    if (!running || std::chrono::steady_clock::now() >= next) continue;
    if (!CheckRunning()) continue;
    // A slot is free: the poll starts the next waiting item in list order, now.
    Poll(maxDownCount, false);
    SaveIfNeeded(false);
    DeliverReports();
  }
}

// True when queries alone lowered running_, that is when at least one run ended.
bool DownloadManager::CheckRunning() {
  std::vector<std::int32_t> ids;
  int runningBefore;
  {
    std::lock_guard<std::mutex> guard(lock_);
    runningBefore = running_;
    for (const DownloadItem& item : items_) {
      if (item.state == ds::kDownloading) ids.push_back(item.id);
    }
  }
  for (std::int32_t id : ids) QueryRunning(id);
  std::lock_guard<std::mutex> guard(lock_);
  return running_ < runningBefore;
}

void DownloadManager::SaveIfNeeded(bool regular) {
  std::optional<PendingSave> save;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (saveNeeded_ || regular) save = TakeSaveLocked();
  }
  if (save) WriteSave(save);
}

// Needs lock_. Checks the hinted index and the one after it first, so look-ups in list order, as
// Poll makes them, cost one step each; otherwise it scans from the start.
DownloadItem* DownloadManager::FindLocked(std::int32_t taskId) {
  for (size_t at : {findHint_, findHint_ + 1}) {
    if (at < items_.size() && items_[at].id == taskId) {
      findHint_ = at;
      return &items_[at];
    }
  }
  const auto found = std::find_if(items_.begin(), items_.end(),
                                  [taskId](const DownloadItem& i) { return i.id == taskId; });
  if (found == items_.end()) return nullptr;
  findHint_ = static_cast<size_t>(found - items_.begin());
  return &*found;
}

void DownloadManager::RunServiceDeletes() {
  std::vector<ServiceDelete> deletes;
  std::optional<PendingSave> save;
  {
    std::lock_guard<std::mutex> guard(lock_);
    deletes.swap(serviceDeletes_);
    // The list without the deleted items is on disk before their tasks go: a list saved
    // afterwards could bring back an item that no song refers to and that can never start.
    if (!deletes.empty()) save = TakeSaveLocked();
  }
  if (save) WriteSave(save);
  // The deletes were taken out of the queue under lock_ and run outside it, as DeleteTask is a
  // service call.
  for (const ServiceDelete& d : deletes) {
    // The item is gone either way; a task the service kept (or files it did not delete) is
    // worth a line in the log.
    if (ServiceStatus deleted = host_.service.DeleteTask(d.item.id, d.deleteFiles); !deleted) {
      std::lock_guard<std::mutex> guard(lock_);
      LogLocked(d.item, "deleted here, but not in the service: " + deleted.reason());
    }
  }
}

// Moves the item with reorder_[j] to position j by rotating it in front of the items between.
// Items [5, 6, 7] with reorder {7} become [7, 5, 6].
void DownloadManager::ApplyReorder(int maxDownCount) {
  std::vector<std::int32_t> toStop;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (reorder_.empty()) return;
    for (size_t j = 0; j < reorder_.size() && j < items_.size(); ++j) {
      const auto begin = items_.begin() + static_cast<std::ptrdiff_t>(j);
      const auto found = std::find_if(
          begin, items_.end(), [id = reorder_[j]](const DownloadItem& i) { return i.id == id; });
      if (found != items_.end() && found != begin) {
        std::rotate(begin, found, found + 1);
        RowsChangedLocked();
      }
    }
    // When the moved items and those running could exceed the limit, every downloading item from
    // index maxDownCount on goes back to waiting. With a limit of 2, items [7, 5, 6] where 5 and 6
    // run give 1 + 2 > 2, so 6 waits and 7 can start at the next poll.
    if (static_cast<std::int64_t>(reorder_.size()) + running_ > maxDownCount) {
      // A negative limit is treated as 0, so every running item is stopped.
      const std::int64_t first = std::max(0, maxDownCount);
      for (std::int64_t k = static_cast<std::int64_t>(items_.size()) - 1; k >= first; --k) {
        const DownloadItem& item = items_[static_cast<size_t>(k)];
        if (item.state == ds::kDownloading) toStop.push_back(item.id);
      }
    }
    reorder_.clear();
  }
  // Stopped outside lock_, as StopRunning calls the service.
  for (std::int32_t id : toStop) StopRunning(id, ds::kWaiting);
}

void DownloadManager::ApplyCommands(int maxDownCount) {
  std::vector<Command> commands;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // All commands queued so far are taken at once; commands queued meanwhile wait for the next
    // pass.
    commands.swap(commands_);
  }
  for (const Command& command : commands) {
    bool start = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      DownloadItem* item = FindLocked(command.taskId);
      if (item == nullptr) continue;
      if (command.operation == kPauseCommand) {
        if (item->state != ds::kDownloading) continue;
      } else if (command.operation == kStartCommand) {
        // A running item is already counted; starting it again would count it twice.
        if (item->state == ds::kDownloading) continue;
        // Over the limit the item is only marked waiting, and the poll starts it when a slot
        // frees.
        if (running_ >= maxDownCount) {
          item->state = ds::kWaiting;
          item->changed = true;
          continue;
        }
        start = true;
      } else {
        continue;
      }
    }
    if (start) {
      StartItem(command.taskId);
    } else {
      // Only a downloading item reaches here for a pause.
      StopRunning(command.taskId, ds::kPaused);
    }
  }
}

// Takes a snapshot of the ids to visit; each is looked up again in PollItem, since items may be
// deleted in between.
void DownloadManager::Poll(int maxDownCount, bool queryRunning) {
  FirstQueriesAtOnce();
  std::vector<std::int32_t> ids;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Items with nothing to ask, start or report (finished, paused or failed ones, the bulk of a
    // long list) are passed over without a look-up each.
    for (const DownloadItem& item : items_) {
      if (item.state == ds::kDownloading || item.state == ds::kWaiting || !item.queried ||
          item.changed) {
        ids.push_back(item.id);
      }
    }
  }
  // Set once a start was held back; the waiting items after it get the same reason without another
  // check.
  std::optional<WString> held;
  for (std::int32_t id : ids) {
    // The destructor sets stopping_, so a long list does not hold up the shutdown.
    if (stopping_) return;
    PollItem(id, maxDownCount, held, queryRunning);
  }
}

void DownloadManager::PollItem(std::int32_t taskId, int maxDownCount,
                               std::optional<WString>& held, bool queryRunning) {
  std::int32_t state;
  bool queried;
  bool slotFree;
  {
    std::lock_guard<std::mutex> guard(lock_);
    DownloadItem* item = FindLocked(taskId);
    if (item == nullptr) return;
    state = item->state;
    queried = item->queried;
    slotFree = running_ < maxDownCount;
    // A start in this poll was held back, for a login or an outage, so this waiting item is held
    // with the same reason and authorize is not called again.
    if (state == ds::kWaiting && slotFree && held) {
      HoldLocked(*item, *held);
      slotFree = false;
    }
  }
  if (state == ds::kDownloading) {
    if (queryRunning) QueryRunning(taskId);
  } else if (state == ds::kWaiting && slotFree) {
    held = StartItem(taskId);
  }
  // Asked after a possible start, so the first answer can already end a run that finished at once.
  if (!queried) FirstQuery(taskId);
  std::lock_guard<std::mutex> guard(lock_);
  // Looked up again: the item may have gone while the service was asked.
  if (DownloadItem* item = FindLocked(taskId); item != nullptr && item->changed) {
    ReportLocked(*item);
  }
}

void DownloadManager::QueryRunning(std::int32_t taskId) {
  // A task the service does not report keeps its previous values.
  ServiceResult<ServiceTaskInfo> answer = host_.service.QueryTask(taskId);
  std::int32_t ended = -1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    DownloadItem* item = FindLocked(taskId);
    if (item == nullptr || item->state != ds::kDownloading) return;
    const bool answered = answer.ok();
    // Without an answer the stored values stand in, so nothing compares as changed and the item is
    // not reported.
    ServiceTaskInfo info = answered ? std::move(*answer)
                                    : ServiceTaskInfo{item->fileSize, item->serviceState,
                                                      item->percent, item->filePath, item->speed};
    // filePath is not compared; a change there alone does not report the item.
    if (info.fileSize != item->fileSize || info.state != item->serviceState ||
        info.percent != item->percent || info.speed != item->speed) {
      TakeProgress(*item, std::move(info));
      item->changed = true;
      // takeStopped is true: a stopped state that arrives with changed values counts as a pause.
      ended = EndRunLocked(*item, true);
    } else if (answered) {
      // The service puts a task it starts into "downloading" at once, so a completed or
      // failed task that it reports now ended after the start, even when the values match
      // those stored before (a task that finished before the first query after its start).
      ended = EndRunLocked(*item, false);
    }
  }
  // Outside lock_, since RunEnded may ask the service why.
  RunEnded(taskId, ended);
}

void DownloadManager::FirstQuery(std::int32_t taskId) {
  TakeFirstAnswer(taskId, host_.service.QueryTask(taskId));
}

// Only when at least kFirstQueriesAtOnce items outside waiting and downloading are unqueried.
// kFirstQueryCallers threads, this one among them, take indices from a shared counter.
void DownloadManager::FirstQueriesAtOnce() {
  std::vector<std::int32_t> ids;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (unqueried_ < kFirstQueriesAtOnce) return;
    // Waiting and downloading items are asked in list order, after their start.
    for (const DownloadItem& item : items_) {
      if (!item.queried && item.state != ds::kWaiting && item.state != ds::kDownloading) {
        ids.push_back(item.id);
      }
    }
  }
  if (ids.size() < kFirstQueriesAtOnce) return;
  // Each call waits mostly for the two processes to take turns; several under way at once
  // keep both busy. Each still has its own service object.
  std::vector<std::optional<ServiceResult<ServiceTaskInfo>>> answers(ids.size());
  std::atomic<size_t> next{0};
  const auto ask = [&] {
    for (size_t i = next++; i < ids.size() && !stopping_; i = next++) {
      answers[i] = host_.service.QueryTask(ids[i]);
    }
  };
  std::vector<std::thread> helpers;
  // k starts at 1 because the calling thread is itself one of the callers.
  for (int k = 1; k < kFirstQueryCallers; ++k) helpers.emplace_back(ask);
  ask();
  for (std::thread& helper : helpers) helper.join();
  for (size_t i = 0; i < ids.size(); ++i) {
    // Indices skipped after stopping_ have no answer, and their items stay unqueried.
    if (answers[i]) TakeFirstAnswer(ids[i], std::move(*answers[i]));
  }
}

void DownloadManager::TakeFirstAnswer(std::int32_t taskId, ServiceResult<ServiceTaskInfo> answer) {
  std::int32_t ended = -1;
  bool askWhy = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    DownloadItem* item = FindLocked(taskId);
    if (item == nullptr) return;
    const bool answered = answer.ok();
    // Without an answer the item keeps the values it was loaded with; a service that cannot
    // be reached is remembered, so that a view can say why no progress shows.
    if (answered) {
      serviceUnreachable_.reset();
      TakeProgress(*item, std::move(*answer));
    } else if (answer.error().hr != platform::S_FALSE) {
      serviceUnreachable_ = answer.error().reason;
    }
    item->changed = true;
    if (!item->queried) --unqueried_;
    item->queried = true;
    // A task started in this pass may already have finished. A stopped state right after a
    // start is the service not having caught up yet; the next poll tells.
    if (answered && item->state == ds::kDownloading) ended = EndRunLocked(*item, false);
    // A download that failed or stopped before this process loaded the list: the service
    // still knows why.
    askWhy = ended < 0 && answered && item->reason.empty() &&
             (item->state == ds::kFailed || item->state == ds::kPaused);
  }
  RunEnded(taskId, ended);
  if (askWhy) AskServiceWhy(taskId);
}

// Callers pass only downloading items. Maps the service state to the ended client state and
// returns -1 when the run goes on. Stopped states end the run only when takeStopped is set. An
// ended run frees its slot and asks for a save.
std::int32_t DownloadManager::EndRunLocked(DownloadItem& item, bool takeStopped) {
  std::int32_t ended = -1;
  using zfps::ReportedState;
  switch (static_cast<ReportedState>(item.serviceState)) {
    case ReportedState::kComplete:
      ended = ds::kComplete;
      break;
    case ReportedState::kError:
      ended = ds::kFailed;
      break;
    case ReportedState::kStopped:
    case ReportedState::kStopping:
      if (takeStopped) ended = ds::kPaused;
      break;
    default:
      break;
  }
  if (ended < 0) return -1;
  item.state = ended;
  item.changed = true;
  --running_;
  saveNeeded_ = true;
  if (ended == ds::kComplete) LogLocked(item, "complete: " + platform::WideToUtf8(item.filePath));
  return ended;
}

void DownloadManager::AskServiceWhy(std::int32_t taskId) {
  // An id below 1 has no service task to ask.
  if (taskId < 1) return;
  ServiceResult<WString> reason = host_.service.TaskReason(taskId);
  std::lock_guard<std::mutex> guard(lock_);
  if (DownloadItem* item = FindLocked(taskId)) {
    // A failed request leaves the reason empty.
    item->reason = reason ? std::move(*reason) : WString();
    item->changed = true;
  }
}

void DownloadManager::RunEnded(std::int32_t taskId, std::int32_t ended) {
  // Only failures and pauses have a service reason. A failure is always logged, a pause only when
  // it has a reason.
  if (ended != ds::kFailed && ended != ds::kPaused) return;
  AskServiceWhy(taskId);
  std::lock_guard<std::mutex> guard(lock_);
  const DownloadItem* item = FindLocked(taskId);
  if (item == nullptr) return;
  if (ended == ds::kFailed) {
    LogLocked(*item, "failed: " + (item->reason.empty() ? std::string("the service reported an error")
                                                        : platform::WideToUtf8(item->reason)));
  } else if (!item->reason.empty()) {
    LogLocked(*item, "stopped: " + platform::WideToUtf8(item->reason));
  }
}

void DownloadManager::LogLocked(const DownloadItem& item, std::string_view event) {
  // Entries are queued only when a logEvent is set, and are written later, outside lock_, by
  // DeliverLogs.
  if (host_.logEvent) logs_.push_back(LogEntry{item, std::string(event)});
}

void DownloadManager::FailLocked(DownloadItem& item, std::string_view reason) {
  item.state = ds::kFailed;
  item.reason = platform::Utf8ToWide(reason);
  item.changed = true;
  saveNeeded_ = true;
  LogLocked(item, "failed: " + std::string(reason));
}

void DownloadManager::HoldLocked(DownloadItem& item, WString reason) {
  // changed is set only when the state or the reason differs, so the same hold repeated on each
  // pass is not reported again.
  if (item.state != ds::kWaiting || item.reason != reason) item.changed = true;
  item.state = ds::kWaiting;
  item.reason = std::move(reason);
}

// Returns the hold reason when the item was held back, otherwise nullopt: started, failed or gone.
std::optional<WString> DownloadManager::StartItem(std::int32_t taskId) {
  WString authPath;
  WString size;
  {
    std::lock_guard<std::mutex> guard(lock_);
    DownloadItem* item = FindLocked(taskId);
    if (item == nullptr) return std::nullopt;
    // A login under way decides whether the check can pass: wait for its answer.
    if (host_.loginPending && host_.loginPending()) {
      HoldLocked(*item, u"waiting for the login to finish");
      return item->reason;
    }
    if (outage_ && std::chrono::steady_clock::now() < outage_->retryAt) {
      HoldLocked(*item, platform::Utf8ToWide(outage_->text));
      return item->reason;
    }
    authPath = item->authPath;
    size = platform::ToWideDecimal(item->catalogueFileSize);
  }

  // The check runs outside lock_; the item is looked up again afterwards.
  const DownloadCheck check = host_.authorize(authPath, size);
  {
    std::lock_guard<std::mutex> guard(lock_);
    DownloadItem* item = FindLocked(taskId);
    if (item == nullptr) return std::nullopt;
    if (check.verdict == DownloadVerdict::kUnreachable) {
      // The server refused nothing: the item waits and the check is asked again after a
      // back-off that doubles up to kMaxCheckBackoff, with jitter so that many clients do not
      // return at the same moment.
      const int failures = outage_ ? outage_->failures + 1 : 1;
      // The shift is capped at 20 so it cannot overflow. With checkBackoff 1 s and a third
      // failure, 1 s × 4 gives 4 s, capped at kMaxCheckBackoff.
      auto backoff = std::min<std::chrono::milliseconds>(
          host_.checkBackoff * (std::int64_t{1} << std::min(failures - 1, 20)), kMaxCheckBackoff);
      std::uniform_int_distribution<std::int64_t> jitter(backoff.count() / 2, backoff.count());
      // A uniform pick from half the back-off up to all of it: 4 s becomes 2–4 s.
      backoff = std::chrono::milliseconds(jitter(random_));
      // The wall-clock time for people; retryAt itself uses the steady clock.
      const std::string retryAt =
          platform::LocalTimeText(std::chrono::system_clock::now() + backoff, "%H:%M:%S");
      outage_ = CheckOutage{check.reason, check.reason + "; trying again at " + retryAt,
                            std::chrono::steady_clock::now() + backoff, failures};
      HoldLocked(*item, platform::Utf8ToWide(outage_->text));
      LogLocked(*item, "waiting: " + outage_->text);
      return item->reason;
    }
    // Any answer after an outage ends it; only a granted check goes on to start the task.
    if (outage_) {
      LogLocked(*item, "the song-library server answers again");
      outage_.reset();
    }
    if (check.verdict != DownloadVerdict::kGranted) {
      FailLocked(*item, check.reason.empty() ? "the download was not authorized" : check.reason);
      return std::nullopt;
    }
  }
  ServiceResult<std::int32_t> started = host_.service.StartTask(taskId);
  std::lock_guard<std::mutex> guard(lock_);
  // Deleted meanwhile: its delete is queued for the scheduler and stops the task too.
  DownloadItem* item = FindLocked(taskId);
  if (item == nullptr) return std::nullopt;
  if (!started) {
    FailLocked(*item, started.reason());
    return std::nullopt;
  }
  item->state = ds::kDownloading;
  item->reason.clear();
  ++running_;
  item->changed = true;
  return std::nullopt;
}

void DownloadManager::StopRunning(std::int32_t taskId, std::int32_t newState) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    DownloadItem* item = FindLocked(taskId);
    // Only a downloading item is counted in running_, so only one is stopped here.
    if (item == nullptr || item->state != ds::kDownloading) return;
    --running_;
    item->state = newState;
    item->changed = true;
    // A pause is a state to keep; going back to waiting is not saved on its own.
    if (newState == ds::kPaused) saveNeeded_ = true;
  }
  // Only the client state changes for an id below 1; there is no service task to stop.
  if (taskId < 1) return;
  if (ServiceStatus stopped = host_.service.StopTask(taskId); !stopped) {
    std::lock_guard<std::mutex> guard(lock_);
    if (const DownloadItem* item = FindLocked(taskId)) {
      LogLocked(*item, "not stopped in the service: " + stopped.reason());
    }
  }
}

void DownloadManager::ReportLocked(DownloadItem& item) {
  // A copy goes into the queue and changed is cleared, so an item is queued only once per change.
  reports_.push_back(item);
  item.changed = false;
  RowsChangedLocked();
}

void DownloadManager::DeliverLogs() {
  std::vector<LogEntry> logs;
  {
    std::lock_guard<std::mutex> guard(lock_);
    logs.swap(logs_);
  }
  // logs_ only holds entries when logEvent is set, so the call never reaches an empty function.
  for (const LogEntry& entry : logs) host_.logEvent(entry.item, entry.event);
}

void DownloadManager::DeliverReports() {
  DeliverLogs();
  // Taken before the queue is swapped out, so two threads delivering at once cannot hand batches
  // to the callback out of order.
  std::lock_guard<std::recursive_mutex> calling(callbackLock_);
  std::vector<DownloadItem> reports;
  {
    std::lock_guard<std::mutex> guard(lock_);
    reports.swap(reports_);
    // An item deleted since its change was queued has had its last word (state "deleted").
    std::erase_if(reports, [this](const DownloadItem& r) { return FindLocked(r.id) == nullptr; });
  }
  if (!onChange_) return;
  for (const DownloadItem& item : reports) onChange_(item);
}

// Passes the speed limit to the service, then reports each downloading item's catalogue path and
// speed in one text.
void DownloadManager::SpeedPass() {
  (void)host_.service.SetMaxDownSpeed(host_.maxDownloadSpeed());
  WString report;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const DownloadItem& item : items_) {
      if (item.state != ds::kDownloading) continue;
      if (!report.empty()) report += names::kSpeedReportSeparator;
      report += names::kSpeedReportFileOpen;
      report += item.authPath;
      report += names::kSpeedReportSpeedOpen;
      report += platform::ToWideDecimal(item.speed);
      report += names::kSpeedReportClose;
    }
  }
  host_.reportActiveDownloads(std::move(report));
}

}  // namespace tunehaul
