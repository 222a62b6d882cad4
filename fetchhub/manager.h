// The task manager: the task list and its two indexes, the id counter, the task database, the
// worker with its bandwidth sharing, and the engines. The library keeps one per process
// (ProcessManager); tests make their own with fake engines and drive its ticks themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fetchhub/engines.h"
#include "fetchhub/include/fetchhub/fetchhub.h"
#include "fetchhub/task_host.h"
#include "platform/profile_format.h"
#include "platform/result.h"
#include "platform/sync.h"

namespace fetchhub {

class CIni;
class ShareQueue;

struct ManagerOptions {
  EngineSet engines;
  // The task database; empty: $ZFPS_STATE_DIR/database.ini, else
  // $XDG_STATE_HOME/ZFPlatformService/database.ini.
  std::filesystem::path databasePath;
  // Milliseconds that never go back (the worker's save interval).
  std::function<std::uint64_t()> clock;
  // Opens a finished file with the desktop's handler (tasks created with openWhenDone).
  std::function<void(const std::filesystem::path&)> openFile;
  // Whether Init starts the worker thread, and how long it waits between ticks.
  bool runWorker = true;
  std::chrono::milliseconds tickInterval{1000};
  // The folder a BitTorrent task of a finished torrent download saves into.
  std::filesystem::path defaultDownloadFolder;
  // What the BitTorrent engine is started with, each asked for when Init starts it (its state
  // lives beside the task database): the folder the jobs of magnet links save into, and the
  // address it listens on (any port) and connects from, e.g. "127.0.0.1" (empty: every address,
  // port 6881; a loopback address also refuses every peer and tracker outside loopback).
  std::function<std::filesystem::path()> btSaveFolder;
  std::function<std::string()> btInterface;
  // How often the share thread looks at an empty queue.
  std::chrono::milliseconds sharePollInterval{500};
};

// A database item this build cannot run (its engine is missing, or a field does not fit): kept
// as read and written back, so a save never drops it.
struct KeptItem {
  std::vector<std::pair<std::u16string, std::u16string>> keys;
};

class Manager final : public TaskHost {
 public:
  explicit Manager(ManagerOptions options);
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  int Init(void* hwnd);
  int Release();
  // Writes the database now.
  platform::Status Save();

  CTaskBase* CreateP2S(const char16_t* url, const char16_t* savePath, bool openWhenDone);
  CTaskBase* CreateBT(const char16_t* link);
  CTaskBase* CreateBT(const char16_t* torrentPath, const char16_t* savePath);
  CTaskBase* CreateEM(const char16_t* ed2kLink, const char16_t* savePath);

  int AddHandle(CTaskBase* task);
  int AddHandleWithoutStart(CTaskBase* task);
  int DeleteHandle(CTaskBase* task, int deleteFiles);
  CTaskBase* FindByHash(std::u16string_view key);
  CTaskBase* FindTaskById(int id);
  // Tasks that are downloading or on their way to it (waiting, scheduled, connecting, ...).
  int CountActiveTasks();

  // One worker tick: refresh every task, share bandwidth, save when due; then, outside the
  // lock, open the files of tasks that asked for it.
  void Tick();
  // An engine saw a task change (a torrent's metadata arrived, it finished): the worker's next
  // tick runs now rather than at its round. Only signals; safe from any thread.
  void WakeWorker();

  void SetMaxDownloadSpeed(int bytesPerSecond) { maxDownloadSpeed_ = bytesPerSecond; }
  int GetNetworkState();
  int GetZFLink(const char16_t* path, char16_t* out);

  // Sharing: the calls of the sharing engine, refused with a reason when it is missing.
  int AddShareFile(const char16_t* path);
  int AddShareDir(const char16_t* dir, ShareFilter filter);
  int AddShareFileNow(const char16_t* path);
  int DeleteShare(const char16_t* path);
  int DeleteShareDir(const char16_t* dir);
  int PauseShareFile(const char16_t* path, int pause);
  int FindShareFile(const char16_t* path, std::int64_t& size, char* hash);
  int MoveShareFile(const char16_t* oldPath, const char16_t* newPath);
  void PauseUpload(bool pause);

  void SetLastError(std::u16string_view text);
  void SetLastError(std::u16string_view text, const platform::Error& cause);
  const char16_t* LastError();

  std::recursive_mutex& lock() { return lock_; }
  std::filesystem::path DatabaseFile() const;
  int taskIndex() const { return taskIndex_; }
  size_t keptItemCount() const { return keptItems_.size(); }
  bool initialised() const { return initialised_; }

  // TaskHost
  void MarkDirty() override { dirty_ = 1; }
  bool SaveNow() override;
  EngineSettings Settings() const override;
  P2SDriver* P2S() override { return options_.engines.p2s.get(); }
  int OnTorrentDownloaded(const std::u16string& torrentPath) override;
  void ReportTaskError(int id, std::u16string_view reason) override;

 private:
  // bt_calls.cc: starts the BitTorrent engine with its folders and network.
  platform::Status StartBT();
  // database.cc
  platform::Status LoadDatabase();
  // The database's bytes (none for a missing file). A database that cannot be read at all is
  // moved aside and fails the load; a missing one fails it too while a damaged one lies beside it.
  platform::Result<std::string> ReadDatabaseBytes(const std::filesystem::path& file);
  // What a save keeps of the loaded file besides its tasks (dbHead_, dbFile_).
  void KeepDatabaseLayout(platform::ProfileDocument loaded, int written);
  void LoadItem(CIni& ini, int index);
  // Items beyond "ItemCount" are kept as read (unreadItems_), except copies of filed tasks.
  void KeepUnreadItems(CIni& ini, const std::set<int>& beyond);
  // Every item section present, read or not: the counter passes its id, and the file it names is
  // kept from new transfers unless a filed task uses it.
  void ReserveNamedIdsAndFiles(CIni& ini, const std::set<int>& read, const std::set<int>& beyond);
  // bt_database.cc: a BitTorrent item reopened in the engine, or dropped when it cannot be.
  void LoadBTItem(CIni& ini, int index, const std::u16string& link, const std::u16string& referer,
                  const std::u16string& path, int id);
  // Writes the database; not when `onDisk`, the file's bytes as they are, already holds it.
  platform::Status SaveDatabase(const std::string* onDisk = nullptr);

  // False, with the reason as the last error, when the id counter has reached the largest id.
  bool IdLeftLocked();
  // The task a Create call made, or null with its error as the last error text.
  CTaskBase* Created(platform::Result<std::unique_ptr<CTaskBase>> task);
  // The filed entry holding `task`, found without touching the object.
  std::map<int, std::unique_ptr<CTaskBase>>::iterator FindFiled(const CTaskBase* task);
  // Files an added or loaded task under its id and key.
  void File(std::unique_ptr<CTaskBase> task);
  // The part of a tick under the lock; the files to open.
  std::vector<std::filesystem::path> TickLocked();
  void OpenFiles(const std::vector<std::filesystem::path>& files);
  void ShareBandwidthNow();
  void WorkerLoop(const platform::ManualResetEvent& stop);
  void StopWorker();

  ManagerOptions options_;
  mutable std::recursive_mutex lock_;  // guards everything below but the atomics
  std::map<int, std::unique_ptr<CTaskBase>> tasksById_;
  std::map<std::u16string, CTaskBase*> tasksByKey_;  // lower-cased GetHash
  std::vector<KeptItem> keptItems_;
  // Item sections beyond "ItemCount": not loaded, written back after the counted ones.
  std::vector<KeptItem> unreadItems_;
  int taskIndex_ = 0;
  std::uint64_t lastSaveTick_ = 0;
  EngineSettings settings_;
  void* hwnd_ = nullptr;
  bool initialised_ = false;
  bool btReady_ = false;
  bool emReady_ = false;
  std::atomic<int> dirty_{0};
  std::atomic<int> maxDownloadSpeed_{0};
  platform::OwnedThread worker_;
  platform::ManualResetEvent wake_;  // ends the worker's wait between ticks early
  std::atomic<bool> workerStopping_{false};

  std::mutex errorLock_;  // guards lastError_
  std::u16string lastError_;

  // The database file as the saves write it (database.cc), guarded by lock_: the lines outside
  // the item sections (preamble, the "Database" section, sections of other names) with the
  // file's encoding, into which each save sets the settings; and the bytes the last save wrote
  // (or the item sections the load found beyond what it files), whose item sections start at
  // the offsets of dbItemStarts_ in ascending item number, so that the sections beyond a smaller
  // count stay in the file as they were.
  platform::ProfileDocument dbHead_;
  std::string dbFile_;
  std::vector<std::pair<int, size_t>> dbItemStarts_;

  // eD2k tasks read from the database, filed with fresh ids once every item is read.
  std::vector<std::unique_ptr<CTaskBase>> loadedEd2k_;

  // Sharing (share_calls.cc): the queue and its thread, made at the first sharing call once the
  // sharing engine's registry is open; independent of Init and Release.
  ShareQueue* Sharing();
  std::mutex shareSetupLock_;  // guards shareQueue_'s creation
  std::unique_ptr<ShareQueue> shareQueue_;
};

// The library's one manager, with the real engines.
Manager& ProcessManager();

// The id an item with a damaged owner is given: the unprivileged "nobody".
inline constexpr std::uint32_t kNobodyId = 65534;
// The owner an item section of the database names (user id, group id), if it names one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> StoredOwner(CIni& ini);
// The credentials of that owner, which a stored task is restored with (restoring may make its
// engine's files); none when the item names no owner.
std::optional<platform::UserIdentity> StoredOwnerIdentity(CIni& ini);

}  // namespace fetchhub
