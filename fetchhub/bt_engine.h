// The BitTorrent engine btdrv as the core calls it: one interface over its functions, so the
// task kind runs against the real engine in the library and against a fake in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "btdrv/btdrv.h"
#include "fetchhub/engines.h"

namespace fetchhub {

class BTEngine {
 public:
  virtual ~BTEngine() = default;
  virtual int Init(const BT_ENGINE_OPTIONS& options) = 0;
  virtual void Quit() = 0;
  virtual void Configure(int enableP2S, int enableP2P, int enableBT) = 0;
  virtual int ParseLink(BT_PARAMS& params, const char16_t* link) = 0;
  virtual BT_JOB OpenJob(BT_PARAMS& params) = 0;
  virtual int SetJobProfile(BT_JOB job, int connections, int down, int up) = 0;
  virtual int GetTorrentInfo(BT_JOB job, BT_TORRENT_INFO& info) = 0;
  virtual int SetFileSelection(BT_JOB job, const char16_t* text) = 0;
  virtual int Start(BT_JOB job) = 0;
  virtual int Stop(BT_JOB job) = 0;
  virtual int Remove(BT_JOB job, int deleteFiles) = 0;
  virtual int Close(BT_JOB job) = 0;
  virtual int GetStatus(BT_JOB job, BT_STATUS& status) = 0;
  virtual int GetFileStatus(BT_JOB job, BT_FILE_RECORD* records, int max) = 0;
  virtual int SetLimits(BT_JOB job, int down, int up) = 0;
  virtual int GetPeers(BT_JOB job, BT_PEER_RECORD* records, int max) = 0;
  virtual int GetTrackers(BT_JOB job, BT_TRACKER_RECORD* records, int max) = 0;
  virtual int GetPieceMap(BT_JOB job, int* pieces, int max) = 0;
  virtual bool CheckFinish(BT_JOB job, int file, std::int64_t offset, int length, char* buffer,
                           bool seek) = 0;
  virtual int GetBlockInfo(BT_JOB job, int file, int* blocks, int max, int& count) = 0;
  virtual std::string LastError() = 0;
};

// Where the engine keeps its state and which network it may use; each asked for at Init.
struct BTDriverOptions {
  // Resume data and the torrents of magnet links.
  std::function<std::filesystem::path()> stateFolder;
  // Where the jobs of magnet links save their files.
  std::function<std::filesystem::path()> defaultSaveFolder;
  // The address the engine listens on (any port) and connects from, e.g. "127.0.0.1"; empty:
  // every address, port 6881. A loopback address also refuses every peer and tracker outside
  // loopback.
  std::function<std::string()> interfaceAddress;
};

// The BitTorrent driver of the manager over `engine`.
std::unique_ptr<BTDriver> MakeBTDriver(std::unique_ptr<BTEngine> engine, BTDriverOptions options);

// The real engine btdrv (bt_engine_lib.cc, linked only into the shared library).
std::unique_ptr<BTEngine> MakeLibraryBTEngine();

}  // namespace fetchhub
