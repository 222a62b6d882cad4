// ed2kdrv: the eD2k engine. This build's engine has no network behind it: it keeps the tasks
// that eD2k file links describe, their part-file index (".met") beside the part file so a task
// can be re-attached after a restart, and their start/pause/remove state. A started task waits
// "On Queue" for sources that never come; nothing is ever transferred. Every call fails (0) until
// Start has been given a window.
//
// The engine is reached through EMDriver, the calls the download core makes; the core's tests
// put their own eD2k engine in its place. The records' byte layout is fixed: the download core
// reads them by offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#if defined(ED2KDRV_BUILD)
#define ED2KDRV_API __attribute__((visibility("default")))
#else
#define ED2KDRV_API
#endif

// Engine status of a task (ED2K_ITEM_INFO::status).
enum : std::int32_t {
  kEd2kStatusDownloading = 0,
  kEd2kStatusHashing = 1,
  kEd2kStatusOnQueue = 2,
  kEd2kStatusHashing2 = 3,
  kEd2kStatusCopying = 4,
  kEd2kStatusExtracting = 5,
  kEd2kStatusComplete = 6,
  kEd2kStatusPaused = 7,
  kEd2kStatusStopped = 8,
  kEd2kStatusDiskFull = 9,
  kEd2kStatusError = 10,
};

// Characters of the text fields of the item record, the terminator included.
inline constexpr int kEd2kTextChars = 260;

// What the engine knows of one task (2392 bytes).
struct ED2K_ITEM_INFO {
  std::int32_t status;                    // 0: engine status (above)
  std::int32_t sources;                   // 4: sources known
  std::int64_t fileSize;                  // 8: total size in bytes
  std::int64_t downloaded;                // 16: bytes completed
  std::int64_t uploaded;                  // 24: bytes sent to peers
  std::int32_t downloadRate;              // 32: bytes per second
  std::int32_t uploadRate;                // 36: bytes per second
  float percent;                          // 40: progress 0..100
  std::int32_t transferringSources;       // 44: sources sending now
  std::int32_t counters[8];               // 48..80: further engine counters
  char16_t fileName[kEd2kTextChars];      // 80: the file name
  char16_t filePath[kEd2kTextChars];      // 600: the folder that receives the file
  char16_t partFilePath[kEd2kTextChars];  // 1120: the part file (its index is this + ".met")
  std::uint8_t reserved[752];             // 1640
};
static_assert(sizeof(ED2K_ITEM_INFO) == 2392);
static_assert(offsetof(ED2K_ITEM_INFO, fileName) == 80);
static_assert(offsetof(ED2K_ITEM_INFO, filePath) == 600);
static_assert(offsetof(ED2K_ITEM_INFO, partFilePath) == 1120);

// One peer of a task (264 bytes).
struct ED2K_USER_ITEM {
  std::uint32_t ip;
  std::uint16_t port;
  std::uint16_t reserved0;
  std::int32_t downloadRate;
  std::int32_t state;
  char16_t name[120];
  std::uint8_t reserved[8];
};
static_assert(sizeof(ED2K_USER_ITEM) == 264);

// One byte range of a task: a missing range (gap list) or one asked of a peer (request list)
// (24 bytes). `end` is exclusive.
struct ED2K_RANGE_ITEM {
  std::int64_t start;
  std::int64_t end;
  std::int32_t flags;
  std::int32_t reserved;
};
static_assert(sizeof(ED2K_RANGE_ITEM) == 24);

class EMDriver {
 public:
  virtual ~EMDriver() = default;
  // Starts the engine for the window it reports to; true when running (a null window: false).
  virtual bool Start(void* hwnd) = 0;
  // Stops the engine and forgets its tasks (their part-file indexes stay on disk).
  virtual void Stop() = 0;

  // Registers an eD2k file link, its part file going into `dir`. `handle` (may be null)
  // receives the task's handle, `existed` (may be null) 1 when the link was already a task.
  // Nonzero when accepted; 0 when the engine is not running, the link is not an eD2k file link,
  // or the folder cannot hold the part file.
  virtual int AddLink(const char16_t* link, const char16_t* dir, int* handle, int* existed) = 0;
  // The handle of the task of `link` in `dir` (0 when there is none); nonzero when found.
  virtual int GetTaskByLink(const char16_t* link, const char16_t* dir, int* handle) = 0;
  // Re-attaches the task whose part-file index `metFileName` lies in `dir`; nonzero when done.
  virtual int LoadHookedLink(const char16_t* dir, const char16_t* metFileName) = 0;

  // Start, pause, and stop a task (`remove`: take it out of the engine and delete its part file
  // and its index; otherwise it only stops); nonzero when the task exists.
  virtual int TaskStart(int handle) = 0;
  virtual int TaskPause(int handle) = 0;
  virtual int TaskStop(int handle, bool remove) = 0;
  // Fills `info` (zeroed first); nonzero when the task exists.
  virtual int GetItemInfo(int handle, ED2K_ITEM_INFO& info) = 0;
  // The task's peers: with a null buffer the count; else up to `max` records, returning how
  // many.
  virtual int GetUserList(int handle, ED2K_USER_ITEM* users, int max) = 0;
  // The task's missing ranges and its ranges asked of peers. `count` in: the buffer's capacity
  // (a null buffer: 0), out: the number of ranges. Nonzero when the task exists and the buffer
  // held every range (with a null or short buffer `count` still tells how many there are).
  virtual int GetGapList(int handle, ED2K_RANGE_ITEM* gaps, int* count) = 0;
  virtual int GetRequestList(int handle, ED2K_RANGE_ITEM* requests, int* count) = 0;
};

// This engine. Every object works on the one task table of the process; calls are serialised.
ED2KDRV_API std::unique_ptr<EMDriver> MakeEd2kDriver();
