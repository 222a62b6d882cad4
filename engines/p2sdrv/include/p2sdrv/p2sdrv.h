// p2sdrv: the HTTP/FTP multi-source download engine. One P2SP object per transfer; the download
// core fills a parameter record, starts the object, and reads its status record once a second.
// The records' byte layout is fixed: the core and the service's pass-through interface read and
// write them by offset. File work is done as the user the calling thread acts as
// (platform::ActAsUser): a transfer's files belong to the user the thread that started it acted
// as, and the static file calls act as their caller.
//
// The service calls P2SP and the p2s_ functions directly. The download core makes its calls
// through P2SEngine (one transfer, which P2SP is) and P2SDriver (the engine's process-wide
// calls), so that its tests put their own engine in this one's place.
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
  char16_t url[2084];      // 0: the link, zero-terminated
  char16_t referer[6308];  // 4168: referer text, zero-terminated
  char16_t fileName[260];  // 16784: the file name, zero-terminated (may be empty)
  std::uint8_t reserved1[1040];
  char16_t targetDir[260];            // 18344: the target folder, zero-terminated
  std::int32_t mode;                  // 18864: set to 5 by the core
  std::int32_t zero[4];               // 18868..18880: set to 0 by the core
  std::int32_t enable_p2s;            // 18884
  std::int32_t enable_p2p;            // 18888
  std::int32_t enable_resume;         // 18892
  std::int32_t reserved2[2];          // 18896, 18900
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
  kP2SStatusRunning = 4,  // connecting or transferring
};

// The status record of one transfer (1352 bytes).
struct st_TASK_INFO {
  std::int32_t status;  // 0: 1 failed, 2 stopped, 5 finished (others: running)
  std::int32_t reserved0;
  char16_t fileName[260];     // 8: the file name in use
  char16_t contentHash[328];  // 528: content hash text
  std::int64_t fileSize;      // 1184: total size, 0 while unknown
  std::int64_t downloaded;    // 1192: bytes on disk
  std::int64_t reserved1;     // 1200
  std::int32_t counters[16];  // 1208..1268: connection and source counters
  float progress;             // 1272: 0..1
  std::int32_t counters2[3];  // 1276..1284
  std::int32_t reserved2[3];  // 1288..1296
  std::int32_t downloadRate;  // 1300: bytes per second
  std::int32_t rate2;         // 1304
  std::int32_t rate3;         // 1308
  std::uint8_t verifying;     // 1312
  std::uint8_t reserved3[3];
  float verifyProgress;        // 1316: 0..1
  std::int32_t reserved4[3];   // 1320..1328
  std::int32_t preallocating;  // 1332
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

// One transfer, as the download core drives it.
class P2SEngine {
 public:
  virtual ~P2SEngine() = default;
  // Starts or restarts the transfer the record describes; the record stays valid while the
  // transfer runs. Nonzero when it started.
  virtual int Start(st_TASK_PARAMS& params) = 0;
  // Stops the transfer and returns when it has stopped.
  virtual void StopSync() = 0;
  // Fills the status record.
  virtual void UpdateInfo(st_TASK_INFO& info) = 0;
  // Discards the transfer; the caller deletes the files.
  virtual bool Delete() = 0;
  // Per-transfer cap in bytes per second, 0 = none.
  virtual void LimitDownloadSpeed(int bytesPerSecond) = 0;
  // Whether the bytes [offset, offset + length) are on disk. With a buffer (at least 260
  // bytes), writes there the zero-terminated UTF-8 path of the file that holds them (the ".zt"
  // data file while downloading, the file itself once finished; empty when the path needs 260
  // bytes or more), so a player can read the finished part. `seek` is accepted and has no
  // effect.
  virtual bool CheckFinish(std::int64_t offset, int length, char* buffer, bool seek) = 0;
  // The block map of 16384-byte blocks: one int per block, -1 when every byte of the block is
  // on disk, 0 when not; `count` = the number of blocks (blocks past `max` are not written).
  // Returns the block size.
  virtual int GetBlockInfo(int* blocks, int max, int& count) = 0;
  // Source servers: with a null buffer, the count.
  virtual unsigned long GetServerList(tagP2SServerItem* items, unsigned long max) = 0;
  // The reason of the last failure or stop (UTF-16, zero-terminated, cut to maxChars - 1);
  // returns its length, 0 while there is none.
  virtual int GetErrorText(char16_t* out, int maxChars) = 0;
};

// Its virtual table and type are exported with it: callers outside the library (the service)
// hold P2SP objects themselves.
class P2SDRV_API P2SP final : public P2SEngine {
 public:
  // Process-wide start and end of the engine; Init returns nonzero when ready.
  static int Init();
  static void Quit();

  P2SP();
  ~P2SP() override;
  P2SP(const P2SP&) = delete;
  P2SP& operator=(const P2SP&) = delete;

  // P2SEngine
  int Start(st_TASK_PARAMS& params) override;
  void StopSync() override;
  void UpdateInfo(st_TASK_INFO& info) override;
  bool Delete() override;
  void LimitDownloadSpeed(int bytesPerSecond) override;
  bool CheckFinish(std::int64_t offset, int length, char* buffer, bool seek) override;
  int GetBlockInfo(int* blocks, int max, int& count) override;
  unsigned long GetServerList(tagP2SServerItem* items, unsigned long max) override;
  int GetErrorText(char16_t* out, int maxChars) override;

  // Stops the transfer without waiting for it; UpdateInfo reports status 2 once it has stopped.
  void StopAsync();
  // The next unread line of the transfer's log (oldest first): its text, its colour (0 note,
  // 1 warning, 2 error), its running number and the engine thread (always 0). Returns 1 with a
  // line, 0 when every line was read.
  int GetTaskLog(char16_t* line, int maxChars, int& color, int& index, int& threadId);
  // Stop as soon as the file's name and size are known, keeping the resume record, so that a
  // later Start continues (a pre-download that only learns what the file is).
  void SetPredownloadCancelMode();

  // Delete the data file (name + ".zt") or the resume record (name + ".zt" + "cfg3") a
  // parameter record's transfer uses (its file name, or the URL's when it has none). True when
  // a file was deleted.
  static bool DelTempFile(const st_TASK_PARAMS& params);
  static bool DelResumeInfo(const st_TASK_PARAMS& params);
  // Keeps a file name from every transfer of this engine run (until Quit): a transfer choosing
  // its file never takes `path` (a full path: folder and name), but the next free numbered name
  // ("stem(1).ext", ...). For files another owner still holds, such as the task of a database
  // item that is not loaded. 1 when the engine runs, 0 for an empty path or no engine.
  static int ReserveFileName(const char16_t* path);
  // Receive buffer per connection in bytes (16 KiB to 512 KiB; other values are clamped).
  static void SetCacheSize(int bytes);
  // Seconds without a byte before a connection counts as stalled, the first wait before a
  // retry in milliseconds (doubled each round, at most 30 s, each wait cut by up to half at
  // random), and the retry rounds in a row without progress before a transfer fails (one round
  // per back-off, however many connections failed in it). A timeout or wait below 1, or a
  // retryMax below 0, keeps the current value.
  static void SetRetry(int timeoutSeconds, int retryWaitMs, int retryMax);
  // How long a transfer keeps trying through an outage, in milliseconds (default 2 minutes):
  // the number of retry rounds becomes the fewest whose shortest waits add up to at least this,
  // until SetRetry sets a number again. Below 1 keeps the current value.
  static void SetRetryBudget(int outageMs);
  // The retry rounds a transfer is allowed now (from SetRetry, or from the budget).
  static int GetRetryRounds();
  // Nonzero: a finished file takes the server's modification time.
  static void SetUseServerTime(int use);
  // Proxy for new requests: type 0 none, 1 HTTP, 2 SOCKS4, 3 SOCKS5, 4 SOCKS5 with remote name
  // resolution; user and password may be null.
  static void SetProxy(int proxyType, unsigned long port, const char16_t* server,
                       const char16_t* user, const char16_t* password);
  // Certificates HTTPS servers are checked against for new requests: a PEM file that replaces
  // the system's trusted set (a venue's own server with a private authority), or null/empty for
  // the system's set again.
  static void SetCaBundle(const char16_t* pemFile);
  // Asks the server (HEAD, or SIZE on FTP) for the file's safe name (Content-Disposition or
  // URL) and size. GetFilenameByURL returns 1 with the name in `out`, 0 when the server could
  // not be asked; GetFilesizeByURL returns -1 when the size is unknown.
  static int GetFilenameByURL(const char16_t* url, char16_t* out, int maxChars);
  static std::int64_t GetFilesizeByURL(const char16_t* url);
  // Kept for callers of the interface: this engine has no upload side and no live-update
  // module, so neither changes anything.
  static void SetDU(int mode);
  static void DebugDisableLoadLive();
  // Reads a resume record (ztFileName may name the file, its ".zt" or its ".ztcfg3") into a
  // parameter record and a status record (status 2). 1 on success, 0 when the record is
  // missing, malformed or its texts do not fit the records.
  static int ParseResume(const char16_t* ztDir, const char16_t* ztFileName, st_TASK_PARAMS& params,
                         st_TASK_INFO& info);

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

// This engine shares nothing and has no peer network: the sharing and peer functions below
// return 0 ("not supported") and write zeros or an empty text to their outputs.
P2SDRV_API int p2s_p2p_move_share(const char16_t* oldPath, const char16_t* newPath);
P2SDRV_API int p2s_get_p2p_id(std::int64_t* pcid, std::int32_t* uid, std::int32_t* netType,
                              std::int32_t* wanIp, std::int32_t* wanPort, std::int32_t* lanIp,
                              std::int32_t* lanPort);
P2SDRV_API int p2s_make_upload(const char16_t* path, void* stopEvent, float* progress);
P2SDRV_API void p2s_p2p_set_upload_speed_control(int mode);
P2SDRV_API void p2s_enable_p4s(bool enable);
// Log texts have one language: 0.
P2SDRV_API int p2s_setlanguage(int english);
// The host's first IPv4 address in network byte order, 0 when it does not resolve. The event
// is not used: the call returns when the name is resolved.
P2SDRV_API std::uint32_t p2s_p2p_gethostbyname_event(const char* host, void* event);
}

// The engine's process-wide calls, as the download core makes them.
class P2SDriver {
 public:
  virtual ~P2SDriver() = default;
  // P2SP::Init and P2SP::Quit.
  virtual int Init() = 0;
  virtual void Quit() = 0;
  // A new transfer (a P2SP object).
  virtual std::unique_ptr<P2SEngine> CreateTransfer() = 0;
  // p2s_p2p_set_max_downspeed, p2s_p2p_set_upload_speed_max, p2s_p2p_get_network_traffic and
  // p2s_get_sharefile_url.
  virtual void SetMaxDownSpeed(int bytesPerSecond) = 0;
  virtual void SetUploadSpeedMax(int bytesPerSecond) = 0;
  virtual int GetNetworkTraffic() = 0;
  virtual int GetShareFileUrl(const char16_t* path, char16_t* out) = 0;
  // P2SP::ReserveFileName and P2SP::DelResumeInfo.
  virtual int ReserveFileName(const char16_t* path) = 0;
  virtual bool DelResumeInfo(const st_TASK_PARAMS& params) = 0;
};

// This engine's process-wide calls.
P2SDRV_API std::unique_ptr<P2SDriver> MakeP2SPDriver();
