// btdrv: the BitTorrent engine. It owns one libtorrent session per process; the download core
// opens jobs from parameter records (a torrent file or a link), starts and stops them, sends
// file selections, and reads status, file and list records. The records' byte layout is fixed:
// the core reads and writes them by offset.
//
// The engine is reached through BTEngine, the calls the download core makes; the core's tests
// put their own BitTorrent engine in its place.
//
// Threads: every call may be made from any thread; the engine serialises them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#if defined(BTDRV_BUILD)
#define BTDRV_API __attribute__((visibility("default")))
#else
#define BTDRV_API
#endif

// Flags of a parameter record.
enum : std::int32_t {
  kBTFlagResume = 0x2,        // use the job's saved resume data when there is some
  kBTFlagTorrentFile = 0x20,  // `source` is a torrent file
  kBTFlagLink = 0x100,        // `source` is a link (magnet)
};

// The parameter record of one job (zero-filled by the caller). The selection pointer takes the
// platform's pointer size, so the record is 6208 bytes here.
struct BT_PARAMS {
  // 0: the torrent file, zero-terminated. For a link: the file the engine keeps the torrent in
  // once its metadata has arrived (BTEngine::ParseLink fills it).
  char16_t source[260];
  char16_t referer[260];    // 520: a text the engine keeps for the caller
  char16_t targetDir[260];  // 1040: the folder the torrent's files go into
  char16_t name[260];       // 1560: the torrent's name (files of a multi-file torrent are below it)
  char16_t extra[2048];     // 2080: the link itself (flag kBTFlagLink)
  std::int32_t flags;       // 6176: kBTFlag*
  std::int32_t jobNumber;   // 6180: in: the number a reopened job had (0: any); out: the job's
  std::uint8_t reserved[16];
  const char16_t* selection;  // 6200: a file selection text sent when the job opens, or null
};
static_assert(offsetof(BT_PARAMS, referer) == 520);
static_assert(offsetof(BT_PARAMS, targetDir) == 1040);
static_assert(offsetof(BT_PARAMS, name) == 1560);
static_assert(offsetof(BT_PARAMS, extra) == 2080);
static_assert(offsetof(BT_PARAMS, flags) == 6176);
static_assert(offsetof(BT_PARAMS, jobNumber) == 6180);
static_assert(offsetof(BT_PARAMS, selection) == 6200);

// What a torrent is (BTEngine::GetTorrentInfo).
struct BT_TORRENT_INFO {
  char16_t name[260];        // the torrent's name (cut to 259 characters)
  char16_t infoHash[64];     // lower-case hexadecimal (v1 SHA-1, else v2 SHA-256)
  char16_t saveDir[260];     // the folder the job saves into
  std::int64_t totalSize;    // bytes, padding files included
  std::int32_t pieceLength;  // bytes
  std::int32_t pieceCount;
  std::int32_t fileCount;
  std::int32_t metadata;  // 0 while a link's torrent has not arrived (sizes and counts are 0)
};

// The status record of one job (BTEngine::GetStatus). Its first field is the task state.
struct BT_STATUS {
  std::int32_t state;         // 0 stopped, 2 queued, 4 checking, 5 fetching the torrent,
                              // 7 connecting, 8 downloading, 9 seeding, 10 error
  std::int32_t progress;      // hundredths of a percent of the wanted data, 0..10000
  std::int64_t downloaded;    // bytes of the wanted data on disk
  std::int64_t totalWanted;   // bytes wanted
  std::int32_t downloadRate;  // payload bytes per second
  std::int32_t uploadRate;
  std::int64_t totalDownload;  // payload bytes ever downloaded by this job
  std::int64_t totalUpload;
  std::int32_t activeSeconds;  // seconds the job was running
  std::int32_t dataFinished;   // 1 when every wanted piece is on disk
  std::int32_t peers;          // connected peers
  std::int32_t seeds;          // connected seeds
  std::int32_t knownPeers;     // peers known to the job
  std::int32_t connections;
  std::int32_t uploads;
  std::int32_t piecesDone;
  char16_t error[256];  // the reason while state is 10
};

// One file of a job (BTEngine::GetFileStatus), 736 bytes.
enum : std::int32_t { kBTFileAttrPadding = 1 };
struct BT_FILE_RECORD {
  char16_t name[320];       // 0: path inside the torrent, '/' separated (cut to 319 characters)
  std::int64_t size;        // 640
  std::int64_t done;        // 648: bytes of it on disk
  std::int64_t offset;      // 656: where it starts in the torrent
  std::int32_t priority;    // 664: 0 skipped, 1..7 downloaded
  std::int32_t attributes;  // 668: kBTFileAttr*
  std::uint8_t reserved[64];
};
static_assert(sizeof(BT_FILE_RECORD) == 736);

// One connected peer (BTEngine::GetPeers), 4944 bytes.
struct BT_PEER_RECORD {
  char16_t address[64];  // "ip:port"
  char16_t client[128];
  std::int32_t downloadRate;
  std::int32_t uploadRate;
  std::int64_t totalDownload;
  std::int64_t totalUpload;
  std::int32_t progress;  // hundredths of a percent
  std::int32_t seed;
  std::uint8_t reserved[4944 - 416];
};
static_assert(sizeof(BT_PEER_RECORD) == 4944);

// One tracker of a job (BTEngine::GetTrackers), 6464 bytes.
struct BT_TRACKER_RECORD {
  char16_t url[2048];
  char16_t message[1024];
  std::int32_t tier;
  std::int32_t working;  // 1 after a successful announce
  std::int32_t fails;
  std::int32_t peers;  // peers it returned last
  std::uint8_t reserved[6464 - 6144 - 16];
};
static_assert(sizeof(BT_TRACKER_RECORD) == 6464);

// The session's network and storage settings (BTEngine::Init).
struct BT_ENGINE_OPTIONS {
  const char* stateFolder;        // resume data and the torrents of links live here (created)
  const char* defaultSaveFolder;  // where the jobs of links save their files
  // libtorrent listen interfaces ("127.0.0.1:0"); null or empty: "0.0.0.0:6881,[::]:6881".
  const char* listenInterfaces;
  // The local address outgoing connections are bound to; null or empty: any.
  const char* outgoingInterface;
  // Nonzero: peers and trackers outside 127.0.0.0/8 and ::1 are refused.
  std::int32_t loopbackOnly;
  // Called with `jobChangedContext` when a job's metadata arrives, its state changes (it starts
  // downloading, finishes, fails), so that the host refreshes its tasks at once rather than at
  // its next round; may be null. It runs on the engine's own thread, outside the engine's lock,
  // and must not call the engine back (it should only wake the host's own thread).
  void (*jobChanged)(void* context);
  void* jobChangedContext;
};

using BT_JOB = struct BTJob*;

class BTEngine {
 public:
  virtual ~BTEngine() = default;
  // Starts the session; nonzero when ready. A second call while running returns nonzero.
  virtual int Init(const BT_ENGINE_OPTIONS& options) = 0;
  // Saves every job's resume data and ends the session; open jobs become invalid.
  virtual void Quit() = 0;
  // The download switches; enableBT 0 pauses every job (the other two do not concern it).
  virtual void Configure(int enableP2S, int enableP2P, int enableBT) = 0;
  // Turns a magnet link into a parameter record (the link in extra, the engine's torrent file
  // for it in source, its display name or info-hash in name, the default save folder in
  // targetDir, flags kBTFlagLink | kBTFlagResume); nonzero on success.
  virtual int ParseLink(BT_PARAMS& params, const char16_t* link) = 0;
  // Opens a job (added stopped); null when the engine refuses (the reason: LastError). The
  // record's jobNumber and extra (info-hash) are filled.
  virtual BT_JOB OpenJob(BT_PARAMS& params) = 0;

  // The calls on one job refuse (0) a job the engine no longer holds; it is never followed.
  virtual int SetJobProfile(BT_JOB job, int maxConnections, int maxDownload, int maxUpload) = 0;
  // Nonzero with the description (for a link whose torrent has not arrived yet: name,
  // info-hash and folder, metadata 0).
  virtual int GetTorrentInfo(BT_JOB job, BT_TORRENT_INFO& info) = 0;
  // Sends a file selection: one line per file in torrent order, each "+", "---" or "+++" and
  // the file name, ended by CR LF. Nonzero when applied. Before a link's metadata arrives the
  // text is kept and applied when it does.
  virtual int SetFileSelection(BT_JOB job, const char16_t* selection) = 0;
  virtual int Start(BT_JOB job) = 0;
  virtual int Stop(BT_JOB job) = 0;
  // Removes the job (and with deleteFiles its files) and its resume data; the job is freed.
  virtual int Remove(BT_JOB job, int deleteFiles) = 0;
  // Saves the job's resume data and takes it out of the session, keeping its files; the job is
  // freed. Opening the torrent again continues where it was.
  virtual int Close(BT_JOB job) = 0;
  virtual int GetStatus(BT_JOB job, BT_STATUS& status) = 0;
  // Writes at most `max` records; returns the number of files, so a call with no buffer learns
  // the count.
  virtual int GetFileStatus(BT_JOB job, BT_FILE_RECORD* records, int max) = 0;
  virtual int SetLimits(BT_JOB job, int downBytesPerSecond, int upBytesPerSecond) = 0;
  // Lists: write at most `max` records, return the total count (no buffer: the count only).
  virtual int GetPeers(BT_JOB job, BT_PEER_RECORD* records, int max) = 0;
  virtual int GetTrackers(BT_JOB job, BT_TRACKER_RECORD* records, int max) = 0;
  // Piece map of the whole torrent: one int per piece, -1 had, 0 missing; returns the count.
  virtual int GetPieceMap(BT_JOB job, int* pieces, int max) = 0;
  // Whether the bytes [offset, offset + length) of file `fileIndex` are on disk; with a buffer
  // (260 bytes), the file's UTF-8 path there (empty when it needs 260 bytes or more). `seek` is
  // accepted and has no effect.
  virtual bool CheckFinish(BT_JOB job, int fileIndex, std::int64_t offset, int length, char* buffer,
                           bool seek) = 0;
  // Block map of file `fileIndex` in blocks of the piece length counted from the file's start
  // (-1 every byte of the block on disk, 0 not); `count` = blocks written (with max 0: the
  // number of blocks). Returns the block size, 0 when the job or file is unknown.
  virtual int GetBlockInfo(BT_JOB job, int fileIndex, int* blocks, int max, int& count) = 0;
  // The reason of the last refusal of this thread's calls.
  virtual std::string LastError() = 0;
};

// This engine. Every object drives the one session of the process.
BTDRV_API std::unique_ptr<BTEngine> MakeBTEngine();

extern "C" {
// What the session reached since Init, one entry per line (valid until this thread's next
// call), for checks of the network settings: the addresses of peers it connected to or that
// connected to it, the hosts of trackers it announced to, "listen <address>" for each listening
// socket, and "dht", "lsd" or "portmap" when any of those ran.
BTDRV_API const char* BITS_ContactedAddresses();
}
