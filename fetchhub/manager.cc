/*
 * Implements Manager, the process-wide state behind CDownloadMng. Init starts the engines and
 * loads the task database, and Release tears everything down. Tasks are filed twice: tasksById_
 * owns them, and tasksByKey_ points into it under the lowercased hash. A worker calls Tick every
 * tickInterval, or sooner when woken. Under lock_, a tick refreshes each task, shares bandwidth
 * and saves when due, then opens finished files after the lock is released. The last-error text
 * has its own errorLock_, so the worker can record an error while a host thread reads one.
 */
#include "fetchhub/manager.h"

#include <cstdlib>
#include <limits>
#include <system_error>

#include "fetchhub/bandwidth.h"
#include "fetchhub/em_handle.h"
#include "fetchhub/p2s_handle.h"
#include "fetchhub/share_queue.h"
#include "fetchhub/texts.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

constexpr std::uint64_t kSaveIntervalMs = 5000;

// Lowercasing makes hash lookups case-insensitive: FindByHash lowercases its key the same way.
std::u16string KeyOf(CTaskBase& task) {
  return platform::ToLower(task.GetHash());
}

// The explicit length 3 puts the NUL into the set; a view built from the literal alone would end
// before it.
bool HasLineBreakOrNul(std::u16string_view text) {
  return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

}  // namespace

Manager::Manager(ManagerOptions options) : options_(std::move(options)) {
  // Without a supplied clock, the platform tick count drives the save timing against
  // kSaveIntervalMs.
  if (!options_.clock) options_.clock = [] { return platform::TickCount(); };
  if (options_.defaultDownloadFolder.empty()) {
    options_.defaultDownloadFolder = platform::DownloadFolder();
  }
}

// Only a manager whose Init succeeded is released on destruction.
Manager::~Manager() {
  if (initialised_) Release();
}

// Precedence: an explicit databasePath, then a non-empty state-directory variable, then the state
// home's service folder.
std::filesystem::path Manager::DatabaseFile() const {
  if (!options_.databasePath.empty()) return options_.databasePath;
  const char* stateDir = std::getenv(kStateDirVariable);
  if (stateDir != nullptr && *stateDir != '\0') {
    return std::filesystem::path(stateDir) / kDatabaseFileName;
  }
  return platform::StateHome() / kServiceStateFolder / kDatabaseFileName;
}

int Manager::Init(void* hwnd) {
  std::lock_guard guard(lock_);
  // A second Init returns 1 without touching the engines or the database again.
  if (initialised_) return 1;
  hwnd_ = hwnd;
  // The P2S engine is required; without it, Init fails before anything else has started.
  if (!options_.engines.p2s || !options_.engines.p2s->Init()) {
    SetLastError(kErrP2SPInit);
    return 0;
  }
  if (hwnd_ != nullptr) {
    emReady_ = options_.engines.em && options_.engines.em->Start(hwnd_);
    if (!emReady_) {
      // The eD2k engine is only started for a window; without it the core still runs.
      SetLastError(kErrEd2kInit);
    }
  }
  // A build without a BitTorrent engine runs HTTP/FTP tasks alone; an engine that is there but
  // does not start fails the Init.
  btReady_ = false;
  if (options_.engines.bt) {
    if (platform::Status s = StartBT(); !s) {
      SetLastError(kErrP2SPInit, s.error());
      options_.engines.p2s->Quit();
      return 0;
    }
    btReady_ = true;
    options_.engines.bt->Configure(settings_.enableP2S, settings_.enableP2P, settings_.enableBT);
  }
  // On a database failure, tasks loaded so far are stopped and every map is cleared before the
  // engines quit, so a later Init starts empty.
  if (platform::Status s = LoadDatabase(); !s) {
    SetLastError(kErrDatabaseInit, s.error());
    for (auto& [id, task] : tasksById_) task->Stop();
    tasksById_.clear();
    tasksByKey_.clear();
    keptItems_.clear();
    unreadItems_.clear();
    if (btReady_) options_.engines.bt->Quit();
    if (emReady_) options_.engines.em->Stop();
    options_.engines.p2s->Quit();
    return 0;
  }
  // The cap is held in bytes per second, converted from the built-in KiB limit at each Init.
  maxDownloadSpeed_ = kBuiltInDownloadLimitKiB * 1024;
  initialised_ = true;
  if (options_.runWorker) {
    workerStopping_ = false;
    // StopWorker leaves wake_ set, so it is reset here; otherwise the first wait after a re-Init
    // would return at once.
    wake_.Reset();
    worker_.Start([this](const platform::ManualResetEvent& stop) { WorkerLoop(stop); });
  }
  return 1;
}

int Manager::Release() {
  {
    std::lock_guard guard(lock_);
    if (!initialised_) return 1;
    // This first save happens while the worker may still tick; the second save below records what
    // stopping changed.
    if (platform::Status s = SaveDatabase(); !s)
      SetLastError(u"task database not saved", s.error());
  }
  // The worker takes the lock for each tick, so it is stopped without holding it.
  StopWorker();
  // Tasks are stopped only after the worker has ended, so no tick refreshes a task that is being
  // stopped.
  std::lock_guard guard(lock_);
  for (auto& [id, task] : tasksById_) task->Stop();
  // The last refresh of each task (its final size, progress, a finish seen while stopping) is
  // saved too.
  if (platform::Status s = SaveDatabase(); !s) SetLastError(u"task database not saved", s.error());
  tasksById_.clear();
  tasksByKey_.clear();
  keptItems_.clear();
  unreadItems_.clear();
  // The database document, its text and the item offsets are dropped, and swap frees the string's
  // memory.
  dbHead_ = platform::ProfileDocument();
  std::string().swap(dbFile_);
  dbItemStarts_.clear();
  // The engines are shut down only after every task has been destroyed.
  options_.engines.p2s->Quit();
  if (emReady_) options_.engines.em->Stop();
  if (btReady_) options_.engines.bt->Quit();
  emReady_ = btReady_ = false;
  initialised_ = false;
  return 1;
}

// Unlike Save, this records a failure in the last error and reduces it to a bool.
bool Manager::SaveNow() {
  std::lock_guard guard(lock_);
  if (platform::Status s = SaveDatabase(); !s) {
    SetLastError(u"task database not saved", s.error());
    return false;
  }
  return true;
}

platform::Status Manager::Save() {
  std::lock_guard guard(lock_);
  return SaveDatabase();
}

void Manager::WorkerLoop(const platform::ManualResetEvent& stop) {
  while (!stop.IsSet() && !workerStopping_) {
    Tick();
    // A wake that comes while the tick runs is covered by that tick, or ends the next wait.
    if (wake_.Wait(options_.tickInterval)) wake_.Reset();
  }
}

void Manager::WakeWorker() {
  wake_.Set();
}

void Manager::StopWorker() {
  // The flag is set before the wake, so the woken loop sees it and exits; worker_.Stop then waits
  // for the thread.
  workerStopping_ = true;
  wake_.Set();
  worker_.Stop();
}

void Manager::Tick() {
  std::vector<std::filesystem::path> toOpen;
  {
    std::lock_guard guard(lock_);
    toOpen = TickLocked();
  }
  // The host's openFile callback runs with lock_ released, so a slow opener does not hold up
  // threads waiting for the lock.
  OpenFiles(toOpen);
}

void Manager::OpenFiles(const std::vector<std::filesystem::path>& files) {
  if (!options_.openFile) return;
  for (const std::filesystem::path& file : files) options_.openFile(file);
}

std::vector<std::filesystem::path> Manager::TickLocked() {
  std::vector<std::filesystem::path> toOpen;
  // Ids first: a refresh may file a new task (a finished torrent download).
  std::vector<int> ids;
  for (const auto& [id, task] : tasksById_) ids.push_back(id);
  for (int id : ids) {
    auto it = tasksById_.find(id);
    // An id whose task left the map during an earlier refresh is skipped; tasks filed during this
    // loop are refreshed on the next tick.
    if (it == tasksById_.end()) continue;
    CTaskBase& task = *it->second;
    task.Update(1);
    bool& openWhenDone = TaskAccess::OpenWhenDone(task);
    if (openWhenDone && (task.IsCompleted() || task.IsError())) {
      // Clearing the flag first means each finished or failed task is opened at most once.
      openWhenDone = false;
      // A task that failed before it had a file name (a refused link) has nothing to open.
      if (*task.GetFileName() != u'\0') {
        toOpen.push_back(platform::ToPath(task.GetPath()) / platform::ToPath(task.GetFileName()));
      }
    }
  }
  ShareBandwidthNow();
  const std::uint64_t now = options_.clock();
  // Unsigned difference: with lastSaveTick_ at 10000, a tick at 15001 saves (5001 > 5000) and a
  // tick at 15000 does not, unless dirty_ is set.
  if (dirty_ || now - lastSaveTick_ > kSaveIntervalMs) {
    if (platform::Status s = SaveDatabase(); !s)
      SetLastError(u"task database not saved", s.error());
  }
  return toOpen;
}

void Manager::ShareBandwidthNow() {
  P2SDriver& p2s = *options_.engines.p2s;
  p2s.SetMaxDownSpeed(maxDownloadSpeed_);
  std::vector<CTaskBase*> running;
  std::vector<WantedRates> wanted;
  for (auto& [id, task] : tasksById_) {
    const int state = task->GetState();
    // Only connecting, downloading and uploading tasks share bandwidth; wanted[i] belongs to
    // running[i], so plan.limits[i] goes back to the same task.
    if (state == kStateConnecting || state == kStateDownloading || state == kStateUploading) {
      running.push_back(task.get());
      wanted.push_back({task->GetWantedDownRate(), task->GetWantedUpRate()});
    }
  }
  const BandwidthPlan plan = ShareBandwidth(maxDownloadSpeed_, kBuiltInUploadLimitKiB, wanted);
  p2s.SetUploadSpeedMax(plan.uploadCap);
  for (size_t i = 0; i < running.size(); ++i) {
    running[i]->SetSpeedLimits(plan.limits[i].down, plan.limits[i].up);
  }
}

CTaskBase* Manager::CreateP2S(const char16_t* url, const char16_t* savePath, bool openWhenDone) {
  const std::u16string_view urlText = url ? url : u"";
  const std::u16string_view pathText = savePath ? savePath : u"";
  if (urlText.empty()) {
    SetLastError(u"CreateP2S: the URL is empty");
    return nullptr;
  }
  {
    std::lock_guard guard(lock_);
    // The id check comes before the task is built, so no task is created that AddHandle would
    // refuse for lack of an id; the lock covers only this check.
    if (!IdLeftLocked()) return nullptr;
  }
  if (HasLineBreakOrNul(urlText) || HasLineBreakOrNul(pathText)) {
    SetLastError(u"CreateP2S: the URL or the folder holds a line break or a NUL character");
    return nullptr;
  }
  auto task = CP2SHandle::Create(*this, urlText, pathText, openWhenDone);
  if (!task) {
    SetLastError(u"CreateP2S", task.error());
    return nullptr;
  }
  // The caller receives ownership as a raw pointer, which it keeps until AddHandle or
  // AddHandleWithoutStart takes it.
  return std::move(task).value().release();
}

CTaskBase* Manager::Created(platform::Result<std::unique_ptr<CTaskBase>> task) {
  if (!task) {
    // The engine's message is UTF-8 and is converted for the wide last-error text.
    SetLastError(platform::Utf8ToWide(task.error().message));
    return nullptr;
  }
  return std::move(task).value().release();
}

CTaskBase* Manager::CreateEM(const char16_t* ed2kLink, const char16_t* savePath) {
  if (ed2kLink == nullptr || savePath == nullptr) {
    SetLastError(u"CreateEM: no link or folder");
    return nullptr;
  }
  if (!options_.engines.em) {
    SetLastError(kErrEd2kUnavailable);
    return nullptr;
  }
  EMDriver& engine = *options_.engines.em;
  if (HasLineBreakOrNul(ed2kLink) || HasLineBreakOrNul(savePath)) {
    SetLastError(u"CreateEM: the link or the folder holds a line break or a NUL character");
    return nullptr;
  }
  auto task = CEMHandle::Create(*this, engine, ed2kLink, savePath);
  if (!task->linkParsed()) {
    SetLastError(u"CreateEM: not an eD2k file link (ed2k://|file|name|size|32-digit hash|)");
    // Returning here destroys the unparsed task through its unique_ptr.
    return nullptr;
  }
  // The task exists either way; without the engine's task it cannot start (AddHandle fails).
  if (task->engineHandle() == 0) {
    // The task is still returned, so the last error can be non-empty even though the result is not
    // null.
    SetLastError(u"CreateEM: the eD2k engine is not running or refused the link");
  }
  return task.release();
}

void Manager::File(std::unique_ptr<CTaskBase> task) {
  CTaskBase* raw = task.get();
  tasksByKey_.emplace(KeyOf(*raw), raw);  // a task already filed under the key keeps it
  tasksById_.emplace(raw->GetId(), std::move(task));
}

std::map<int, std::unique_ptr<CTaskBase>>::iterator Manager::FindFiled(const CTaskBase* task) {
  // Compares pointers only: a pointer handed in may be one the manager no longer owns.
  for (auto it = tasksById_.begin(); it != tasksById_.end(); ++it) {
    if (it->second.get() == task) return it;
  }
  return tasksById_.end();
}

bool Manager::IdLeftLocked() {
  // Ids are pre-incremented: at taskIndex_ == INT_MAX - 1 this passes and the new id is INT_MAX;
  // the next call fails, so ++taskIndex_ never overflows.
  if (taskIndex_ < std::numeric_limits<int>::max()) return true;
  SetLastError(kErrNoTaskIdLeft);
  return false;
}

int Manager::AddHandle(CTaskBase* task) {
  if (task == nullptr) return 0;
  std::lock_guard guard(lock_);
  // A task that is already ours would get two owners.
  if (FindFiled(task) != tasksById_.end()) return 0;
  std::unique_ptr<CTaskBase> owned(task);
  if (!IdLeftLocked()) return 0;  // destroyed here, like a task that does not start
  owned->SetId(++taskIndex_);
  if (!owned->Start()) return 0;  // destroyed here; the counter has moved on
  File(std::move(owned));
  // The task stays filed and 1 is returned even when the save fails; only the last error records
  // the failure.
  if (platform::Status s = SaveDatabase(); !s) SetLastError(u"task database not saved", s.error());
  return 1;
}

int Manager::AddHandleWithoutStart(CTaskBase* task) {
  if (task == nullptr) return 0;
  std::lock_guard guard(lock_);
  if (FindFiled(task) != tasksById_.end()) return 0;
  std::unique_ptr<CTaskBase> owned(task);
  if (!IdLeftLocked()) return 0;
  // The task is filed in whatever state it holds; the worker refreshes it from the next tick.
  owned->SetId(++taskIndex_);
  File(std::move(owned));
  if (platform::Status s = SaveDatabase(); !s) SetLastError(u"task database not saved", s.error());
  return 1;
}

int Manager::DeleteHandle(CTaskBase* task, int deleteFiles) {
  if (task == nullptr) return 0;
  std::lock_guard guard(lock_);
  auto it = FindFiled(task);
  if (it == tasksById_.end()) return 0;  // not one of ours (or already deleted)
  std::unique_ptr<CTaskBase> owned = std::move(it->second);
  // The task is out of the id map before Delete runs, and owned destroys it when this method
  // returns.
  tasksById_.erase(it);
  owned->Delete(deleteFiles);
  const std::u16string key = KeyOf(*owned);
  auto k = tasksByKey_.find(key);
  // The key entry is removed only if it points at this task; otherwise another task already owns
  // the key.
  if (k != tasksByKey_.end() && k->second == owned.get()) {
    tasksByKey_.erase(k);
    // Another task filed under the same key is found by it from now on.
    for (auto& [id, other] : tasksById_) {
      // The replacement is the first task with the same key in id order.
      if (KeyOf(*other) == key) {
        tasksByKey_.emplace(key, other.get());
        break;
      }
    }
  }
  return 1;
}

CTaskBase* Manager::FindByHash(std::u16string_view key) {
  std::lock_guard guard(lock_);
  auto it = tasksByKey_.find(platform::ToLower(key));
  return it == tasksByKey_.end() ? nullptr : it->second;
}

CTaskBase* Manager::FindTaskById(int id) {
  std::lock_guard guard(lock_);
  auto it = tasksById_.find(id);
  return it == tasksById_.end() ? nullptr : it->second.get();
}

int Manager::CountActiveTasks() {
  std::lock_guard guard(lock_);
  int active = 0;
  for (const auto& [id, task] : tasksById_) {
    const int state = task->GetState();
    // States 2 to 8 (waiting through downloading) count; uploading, error, complete, stopped and
    // stopping do not.
    if (state >= kStateWaiting && state <= kStateDownloading) ++active;
  }
  return active;
}

EngineSettings Manager::Settings() const {
  std::lock_guard guard(lock_);
  return settings_;
}

int Manager::OnTorrentDownloaded(const std::u16string& torrentPath) {
  const std::u16string folder = platform::FromPath(options_.defaultDownloadFolder);
  CTaskBase* task = CreateBT(torrentPath.c_str(), folder.c_str());
  if (task == nullptr) return 0;
  // lock_ is recursive, so FindByHash and AddHandle can take it again on this thread.
  std::lock_guard guard(lock_);
  if (FindByHash(task->GetHash()) != nullptr) {
    delete task;  // the torrent is already a task
    return 1;
  }
  // 1 is returned whether or not AddHandle starts the task; a task that does not start is
  // destroyed there.
  AddHandle(task);
  return 1;
}

void Manager::ReportTaskError(int id, std::u16string_view reason) {
  // Id 12 with reason "disk full" gives "task 12 failed: disk full"; an empty reason leaves out
  // the colon part.
  std::u16string text = u"task " + platform::ToWideDecimal(id) + u" failed";
  if (!reason.empty()) text += u": " + std::u16string(reason);
  SetLastError(text);
}

int Manager::GetNetworkState() {
  return options_.engines.p2s ? options_.engines.p2s->GetNetworkTraffic() : 0;
}

int Manager::GetZFLink(const char16_t* path, char16_t* out) {
  // A null path, a null buffer or a missing P2S engine gives 0 without calling the engine.
  if (path == nullptr || out == nullptr || !options_.engines.p2s) return 0;
  return options_.engines.p2s->GetShareFileUrl(path, out);
}

void Manager::SetLastError(std::u16string_view text) {
  std::lock_guard guard(errorLock_);
  lastError_ = text;
}

void Manager::SetLastError(std::u16string_view text, const platform::Error& cause) {
  std::u16string full(text);
  // The cause follows a colon, for example "task database not saved: <engine message>".
  if (!cause.message.empty()) full += u": " + platform::Utf8ToWide(cause.message);
  SetLastError(full);
}

const char16_t* Manager::LastError() {
  // The worker may record an error at any moment; each reading thread gets its own copy, valid
  // until its next call.
  thread_local std::u16string copy;
  std::lock_guard guard(errorLock_);
  copy = lastError_;
  return copy.c_str();
}

}  // namespace fetchhub
