// p2sdrv: the HTTP/FTP multi-source download engine. One P2SP object per transfer; the download
// core fills a parameter record, starts the object, and reads its status record once a second.
// The records' byte layout is fixed: the core and the service's pass-through interface read and
// write them by offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#if defined(P2SDRV_BUILD)
#define P2SDRV_API __attribute__((visibility("default")))
#else
#define P2SDRV_API
#endif

// The parameter record of one transfer (19008 bytes, zero-filled by the caller).
struct st_TASK_PARAMS {
  char16_t url[2084];        // 0: the link, zero-terminated
  char16_t referer[6308];    // 4168: referer text, zero-terminated
  char16_t fileName[260];    // 16784: the file name, zero-terminated (may be empty)
  std::uint8_t reserved1[1040];
  char16_t targetDir[260];   // 18344: the target folder, zero-terminated
  std::int32_t mode;         // 18864: set to 5 by the core
  std::int32_t zero[4];      // 18868..18880: set to 0 by the core
  std::int32_t enable_p2s;   // 18884
  std::int32_t enable_p2p;   // 18888
  std::int32_t enable_resume;  // 18892
  std::int32_t reserved2[2];   // 18896, 18900
  std::int32_t restartWhenSizeKnown;  // 18904: start again once the size is known
  std::uint8_t reserved3[100];
};
static_assert(sizeof(st_TASK_PARAMS) == 19008);
static_assert(offsetof(st_TASK_PARAMS, referer) == 4168);
static_assert(offsetof(st_TASK_PARAMS, fileName) == 16784);
static_assert(offsetof(st_TASK_PARAMS, targetDir) == 18344);
static_assert(offsetof(st_TASK_PARAMS, mode) == 18864);
static_assert(offsetof(st_TASK_PARAMS, enable_p2s) == 18884);
static_assert(offsetof(st_TASK_PARAMS, enable_resume) == 18892);
static_assert(offsetof(st_TASK_PARAMS, restartWhenSizeKnown) == 18904);

// Transfer status in st_TASK_INFO::status.
enum : std::int32_t {
  kP2SStatusFailed = 1,
  kP2SStatusStopped = 2,
  kP2SStatusFinished = 5,
};

// The status record of one transfer (1352 bytes).
struct st_TASK_INFO {
  std::int32_t status;             // 0: 1 failed, 2 stopped, 5 finished (others: running)
  std::int32_t reserved0;
  char16_t fileName[260];          // 8: the file name in use
  char16_t contentHash[328];       // 528: content hash text
  std::int64_t fileSize;           // 1184: total size, 0 while unknown
  std::int64_t downloaded;         // 1192: bytes on disk
  std::int64_t reserved1;          // 1200
  std::int32_t counters[16];       // 1208..1268: connection and source counters
  float progress;                  // 1272: 0..1
  std::int32_t counters2[3];       // 1276..1284
  std::int32_t reserved2[3];       // 1288..1296
  std::int32_t downloadRate;       // 1300: bytes per second
  std::int32_t rate2;              // 1304
  std::int32_t rate3;              // 1308
  std::uint8_t verifying;          // 1312
  std::uint8_t reserved3[3];
  float verifyProgress;            // 1316: 0..1
  std::int32_t reserved4[3];       // 1320..1328
  std::int32_t preallocating;      // 1332
  std::uint8_t reserved5[16];
};
static_assert(sizeof(st_TASK_INFO) == 1352);
static_assert(offsetof(st_TASK_INFO, fileName) == 8);
static_assert(offsetof(st_TASK_INFO, contentHash) == 528);
static_assert(offsetof(st_TASK_INFO, fileSize) == 1184);
static_assert(offsetof(st_TASK_INFO, downloaded) == 1192);
static_assert(offsetof(st_TASK_INFO, counters) == 1208);
static_assert(offsetof(st_TASK_INFO, progress) == 1272);
static_assert(offsetof(st_TASK_INFO, downloadRate) == 1300);
static_assert(offsetof(st_TASK_INFO, verifying) == 1312);
static_assert(offsetof(st_TASK_INFO, verifyProgress) == 1316);
static_assert(offsetof(st_TASK_INFO, preallocating) == 1332);

// One source server of a transfer (6464 bytes).
struct tagP2SServerItem {
  char16_t url[2084];
  std::int64_t downloaded;
  std::int32_t speed;
  std::int32_t state;
  std::uint8_t reserved[6464 - 2084 * 2 - 16];
};
static_assert(sizeof(tagP2SServerItem) == 6464);

class P2SP {
 public:
  // Process-wide start and end of the engine; Init returns nonzero when ready.
  P2SDRV_API static int Init();
  P2SDRV_API static void Quit();

  P2SDRV_API P2SP();
  P2SDRV_API ~P2SP();
  P2SP(const P2SP&) = delete;
  P2SP& operator=(const P2SP&) = delete;

  // Starts or restarts the transfer the record describes; the record stays valid while the
  // transfer runs. Nonzero when it started.
  P2SDRV_API int Start(st_TASK_PARAMS& params);
  // Stops the transfer and returns when it has stopped.
  P2SDRV_API void StopSync();
  // Fills the status record.
  P2SDRV_API void UpdateInfo(st_TASK_INFO& info);
  // Discards the transfer; the caller deletes the files.
  P2SDRV_API bool Delete();
  // Per-transfer cap in bytes per second, 0 = none.
  P2SDRV_API void LimitDownloadSpeed(int bytesPerSecond);
  // Whether the bytes [offset, offset + length) are on disk; with a buffer, copies them there.
  P2SDRV_API bool CheckFinish(std::int64_t offset, int length, char* buffer, bool seek);
  // The block map (one int per block, nonzero = finished); returns the block size.
  P2SDRV_API int GetBlockInfo(int* blocks, int max, int& count);
  // Source servers: with a null buffer, the count.
  P2SDRV_API unsigned long GetServerList(tagP2SServerItem* items, unsigned long max);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

extern "C" {
// Global caps in bytes per second (0 = none), set every second by the core.
P2SDRV_API void p2s_p2p_set_max_downspeed(int bytesPerSecond);
P2SDRV_API void p2s_p2p_set_upload_speed_max(int bytesPerSecond);
P2SDRV_API int p2s_p2p_get_network_traffic();
P2SDRV_API int p2s_get_sharefile_url(const char16_t* path, char16_t* out);
}
