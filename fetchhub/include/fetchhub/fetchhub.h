// fetchhub: the download core. Tasks (CTaskBase), the one process-wide task manager behind
// CDownloadMng, and the zf_ functions. This is the library's only public header.
//
// Ownership: tasks are created by CDownloadMng::Create* and, once handed to AddHandle or
// AddHandleWithoutStart, belong to the manager, which destroys them at Release (or at once when
// AddHandle fails to start one). Callers never delete a task.
//
// Threads: the manager's worker refreshes every filed task once a second under the manager's
// lock. A host that calls a task's operations from its own thread holds that same lock around
// the call (CDownloadMng::LockTasks / UnlockTasks, or TaskLock), so a task is never refreshed by
// the worker while the host reads or drives it. Init and Release are called without that lock
// held (Release waits for the worker, which takes it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(FETCHHUB_BUILD)
#define FETCHHUB_API __attribute__((visibility("default")))
#else
#define FETCHHUB_API
#endif

namespace fetchhub {
struct TaskAccess;  // the core's own access to task fields (loader, task kinds)
}

// Task states (GetState); the display names are GetStateName's.
enum TaskState : std::int32_t {
  kStateStopped = 0,
  kStateStopping = 1,
  kStateWaiting = 2,
  kStateScheduled = 3,
  kStateLoading = 4,
  kStateDownloadTorrent = 5,
  kStateParseTorrent = 6,
  kStateConnecting = 7,
  kStateDownloading = 8,
  kStateUploading = 9,
  kStateError = 10,
  kStateComplete = 11,
};

// Task kinds (GetKind).
enum TaskKind : std::int32_t {
  kKindBitTorrent = 0,
  kKindHttpFtp = 1,
  kKindEd2k = 2,
};

// One file of a task (GetFileList).
struct TaskFileEntry {
  std::u16string FileName;
  std::int64_t FileSize = 0;
};
using TaskFileList = std::vector<TaskFileEntry>;

// The abstract task. The order of the virtual operations is part of the interface.
class FETCHHUB_API CTaskBase {
 public:
  explicit CTaskBase(int id);
  CTaskBase(const CTaskBase&) = delete;
  CTaskBase& operator=(const CTaskBase&) = delete;

  virtual ~CTaskBase();                            // 0
  virtual int Start() = 0;                         // 1
  virtual int ReservedOperation2() = 0;            // 2: returns 0
  virtual int Pause() = 0;                         // 3
  virtual int Stop() = 0;                          // 4
  virtual int Delete(int deleteFiles) = 0;         // 5
  virtual int OnComplete() = 0;                    // 6
  virtual int OnError() = 0;                       // 7
  virtual int Update(int full) = 0;                // 8
  virtual void RefreshSources() = 0;               // 9
  virtual int RefreshFileList() = 0;               // 10
  virtual int ReservedOperation11(int, int);       // 11: returns 0
  virtual void ReservedOperation12();              // 12
  virtual int IsError();                           // 13
  virtual int IsCompleted();                       // 14
  virtual bool IsRunning() = 0;                    // 15
  virtual const char16_t* GetStateName() = 0;      // 16
  virtual const TaskFileList* GetFileList() = 0;   // 17
  virtual void SetId(int id);                      // 18
  virtual const char16_t* GetFileName();           // 19
  virtual const char16_t* GetPath();               // 20
  virtual const char16_t* GetReferer();            // 21
  virtual const char16_t* GetRename();             // 22
  virtual int GetHandleId();                       // 23
  virtual double GetPercent();                     // 24
  virtual const char16_t* GetSourceSummary() = 0;  // 25
  virtual const char16_t* GetHash();               // 26
  virtual const char16_t* GetLink();               // 27
  virtual std::int64_t GetFileSize();              // 28
  virtual std::int64_t GetDownloaded();            // 29
  virtual int GetDownloadSpeed();                  // 30
  virtual int GetUploadSpeed();                    // 31
  virtual int GetState();                          // 32
  virtual int GetId();                             // 33
  virtual int GetBlockSize();                      // 34
  virtual int GetAuxF();                           // 35
  virtual int GetAuxA();                           // 36
  virtual int GetAuxB();                           // 37
  virtual int GetKind() = 0;                       // 38
  virtual int GetStatistic39();                    // 39..46: Statistics[0..7]
  virtual int GetStatistic40();
  virtual int GetStatistic41();
  virtual int GetStatistic42();
  virtual int GetStatistic43();
  virtual int GetStatistic44();
  virtual int GetStatistic45();
  virtual int GetStatistic46();
  virtual std::int64_t GetStatistic47();  // 47..50: Statistics64[0..3]
  virtual std::int64_t GetStatistic48();
  virtual std::int64_t GetStatistic49();
  virtual std::int64_t GetStatistic50();
  virtual int GetStatistic51();                       // 51: Counters[0]
  virtual int RefreshEngineStatus();                  // 52: kind-specific, base 0
  virtual void RefreshEngineMaps();                   // 53: kind-specific, base none
  virtual int GetAuxE();                              // 54
  virtual int GetWantedDownRate() = 0;                // 55
  virtual int GetWantedUpRate() = 0;                  // 56
  virtual bool SetSpeedLimits(int down, int up) = 0;  // 57
  virtual bool CheckFinish(std::int64_t offset, int length, char* buffer, bool seek) = 0;  // 58
  virtual int GetBlockInfo(int* blocks, int max, int& count) = 0;                          // 59
  virtual int SelectPreviewFile(int index);  // 60: base returns 1
  virtual void ReservedOperation61();        // 61

  // Not virtual (the table above stays as it is): the reason of the task's last failure (the
  // engine's words: a refused link, an HTTP status, a server that stayed away, a BitTorrent
  // error), or of a stop the task did not ask for ("disk full: ..."). Empty while the task runs,
  // once it is complete, and after a stop that was asked for. Valid until the task changes.
  const char16_t* GetReason();
  // The user the task's files belong to. A service that runs as root for several users creates,
  // writes and deletes each task's files with the credentials of the user who created the task
  // (the kernel then refuses what that user may not do); a task without an owner works as the
  // process. Stored with the task.
  void SetOwner(std::uint32_t uid, std::uint32_t gid);
  bool GetOwner(std::uint32_t& uid, std::uint32_t& gid) const;

 protected:
  friend struct fetchhub::TaskAccess;

  std::int32_t AuxA = 0, AuxB = 0;
  std::u16string FileName;
  std::u16string Rename;
  std::u16string Hash;
  std::u16string Link;
  std::u16string Path;
  std::u16string Referer;
  std::int64_t FileSize = 0;
  std::int64_t Downloaded = 0;
  std::int32_t AuxC = 0, AuxD = 0;
  std::int32_t HandleId = 0;
  std::int32_t DownloadSpeed = 0;
  std::int32_t UploadSpeed = 0;
  std::int32_t AuxE = 0;
  std::int32_t AuxG = 0;
  std::int32_t State = kStateStopped;
  std::int32_t Completed = 0;
  std::int32_t Error = 0;
  std::int32_t Id = -1;
  std::int32_t BlockSize = 0;
  std::int32_t BlockCount = 0;
  std::int32_t AuxF = 0;
  double Percent = 0.0;
  // First statistics block, then the BitTorrent file selection (persisted).
  std::int32_t Statistics[8] = {};
  std::int64_t Statistics64[4] = {};
  std::int64_t IndexBeg = 0;
  std::int64_t IndexEnd = 0;
  // Second statistics block.
  std::int32_t Counters[16] = {};
  // Third statistics block: the engine's connection and source counters.
  std::int32_t EngineCounters[19] = {};
  bool OpenWhenDone = false;
  // GetReason's text.
  std::u16string Reason;
  bool HasOwner = false;
  std::uint32_t OwnerUid = 0;
  std::uint32_t OwnerGid = 0;
};

// Filters the files AddShareDir queues: true to queue the file.
using ShareFilter = bool (*)(const char16_t* path);

// The task manager. Holds no data: every object and every zf_ function acts on the one
// process-wide manager.
class FETCHHUB_API CDownloadMng {
 public:
  CDownloadMng() = default;
  ~CDownloadMng() = default;
  CDownloadMng(const CDownloadMng&) = default;
  CDownloadMng& operator=(const CDownloadMng&) = default;

  // Starts the engines, loads the task database and starts the worker; 1, or 0 with the reason
  // in zf_GetLastError. `hwnd` is the window the eD2k engine reports to (null: no eD2k engine).
  int Init(void* hwnd);
  // Saves, stops the worker, stops and destroys every task, saves again (their last refresh),
  // shuts the engines down; 1.
  int Release();
  // Writes the task database now; 0 (as the interface has always answered), with
  // zf_GetLastError telling whether the write failed.
  int Save();

  static CTaskBase* CreateBT(const char16_t* link);
  static CTaskBase* CreateBT(const char16_t* torrentPath, const char16_t* savePath);
  static CTaskBase* CreateEM(const char16_t* ed2kLink, const char16_t* savePath);
  // A new HTTP/FTP task (not yet added); null with the reason in zf_GetLastError when the URL or
  // the folder does not fit the engine's record.
  static CTaskBase* CreateP2S(const char16_t* url, const char16_t* savePath, bool openWhenDone);

  int AddHandle(CTaskBase* task);
  int AddHandleWithoutStart(CTaskBase* task);
  int DeleteHandle(CTaskBase* task, int deleteFiles);
  CTaskBase* FindByHash(const char16_t* key);
  CTaskBase* FindTaskById(int id);
  // Tasks that are downloading or on their way to it (waiting, scheduled, connecting, ...): a
  // host that ends when idle stays while there are any.
  int CountActiveTasks();

  static int GetNetworkState();
  static void SetMaxDownloadSpeed(int bytesPerSecond);

  int AddShareFile(const char16_t* path);
  int AddShareDir(const char16_t* dir, ShareFilter filter);
  int DeleteShare(const char16_t* path);
  int DeleteShareDir(const char16_t* dir);
  int PauseShareFile(const char16_t* path, int pause);
  int FindShareFile(const char16_t* path, std::int64_t& size, char* hash);
  int MoveShareFile(const char16_t* oldPath, const char16_t* newPath);
  void PauseUpload(bool pause);
  int GetZFLink(const char16_t* path, char16_t* out);

  // The manager's lock (recursive), for hosts that call task operations from their own thread.
  static void LockTasks();
  static void UnlockTasks();
};

// Holds the manager's lock for one scope.
class TaskLock {
 public:
  TaskLock() { CDownloadMng::LockTasks(); }
  ~TaskLock() { CDownloadMng::UnlockTasks(); }
  TaskLock(const TaskLock&) = delete;
  TaskLock& operator=(const TaskLock&) = delete;
};

extern "C" {
FETCHHUB_API int zf_Init(void* hwnd);
FETCHHUB_API int zf_Release();
FETCHHUB_API int zf_Save();
FETCHHUB_API int zf_AddShareFile(const char16_t* path);
FETCHHUB_API int zf_AddShareDir(const char16_t* dir, ShareFilter filter);
FETCHHUB_API int zf_DeleteShare(const char16_t* path);
FETCHHUB_API int zf_DeleteShareDir(const char16_t* dir);
FETCHHUB_API int zf_PauseShareFile(const char16_t* path, int pause);
FETCHHUB_API int zf_FindShareFile(const char16_t* path, std::int64_t& size, char* hash);
FETCHHUB_API int zf_MoveShareFile(const char16_t* oldPath, const char16_t* newPath);
FETCHHUB_API void zf_PauseUpload(bool pause);
FETCHHUB_API int zf_GetZFLink(const char16_t* path, char16_t* out);
FETCHHUB_API int zf_AddShareFileD(const char16_t* path);
// The last error text (owned by the library, valid until the calling thread's next call; empty
// when none was recorded).
FETCHHUB_API const char16_t* zf_GetLastError();
}
