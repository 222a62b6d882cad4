// The download engines as the core sees them: small interfaces, so the manager and the task
// kinds run against the real engines in the library and against fakes in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ed2kdrv/ed2kdrv.h"
#include "fetchhub/include/fetchhub/fetchhub.h"
#include "p2pdrv/p2pdrv.h"
#include "p2sdrv/p2sdrv.h"
#include "platform/result.h"

namespace fetchhub {

class TaskHost;

// One HTTP/FTP transfer (a P2SP object).
class P2SEngine {
 public:
  virtual ~P2SEngine() = default;
  virtual int Start(st_TASK_PARAMS& params) = 0;
  virtual void StopSync() = 0;
  virtual void UpdateInfo(st_TASK_INFO& info) = 0;
  virtual bool Delete() = 0;
  virtual void LimitDownloadSpeed(int bytesPerSecond) = 0;
  virtual bool CheckFinish(std::int64_t offset, int length, char* buffer, bool seek) = 0;
  virtual int GetBlockInfo(int* blocks, int max, int& count) = 0;
  virtual unsigned long GetServerList(tagP2SServerItem* items, unsigned long max) = 0;
  // The reason of the last failure or stop; empty when there is none.
  virtual std::u16string ErrorText() = 0;
  // The completion of the transfer of `params` is stored: the engine may delete the record that
  // kept the finish recognisable to a new start.
  virtual void CompletionStored(const st_TASK_PARAMS& params) = 0;
};

// The HTTP/FTP engine's process-wide calls.
class P2SDriver {
 public:
  virtual ~P2SDriver() = default;
  virtual int Init() = 0;
  virtual void Quit() = 0;
  virtual std::unique_ptr<P2SEngine> CreateTransfer() = 0;
  virtual void SetMaxDownSpeed(int bytesPerSecond) = 0;
  virtual void SetUploadSpeedMax(int bytesPerSecond) = 0;
  virtual int GetNetworkTraffic() = 0;
  virtual int GetShareFileUrl(const char16_t* path, char16_t* out) = 0;
  // Keeps a file (full path) from every new transfer until Quit (P2SP::ReserveFileName).
  virtual int ReserveFileName(const std::filesystem::path& file) = 0;
};

// A BitTorrent task as the task database keeps it.
struct BTStoredTask {
  std::u16string torrentPath;  // "Link"
  std::u16string magnetLink;   // "MagnetLink": what a task of a magnet link was made from
  std::u16string referer;
  std::u16string path;
  std::u16string rename;
  int handleId = 0;
  int id = 0;
};

// The BitTorrent engine as the manager drives it. Tasks it makes are returned owned.
class BTDriver {
 public:
  virtual ~BTDriver() = default;
  // False when this build has no BitTorrent engine: the manager then runs without one.
  virtual bool Available() const = 0;
  virtual platform::Status Init() = 0;
  virtual void Quit() = 0;
  virtual void Configure(bool enableP2S, bool enableP2P, bool enableBT) = 0;
  // A task (not yet added) from a link the engine understands (magnet links).
  virtual platform::Result<std::unique_ptr<CTaskBase>> CreateFromLink(TaskHost& host,
                                                                      std::u16string_view link) = 0;
  // A task (not yet added) from a torrent file, saving into `savePath`.
  virtual platform::Result<std::unique_ptr<CTaskBase>> CreateFromTorrent(
      TaskHost& host, std::u16string_view torrentPath, std::u16string_view savePath) = 0;
  // A stored task reopened (not yet filed): its torrent, or when that is gone its magnet link.
  // An error when the engine cannot open it; the loader then drops the item.
  virtual platform::Result<std::unique_ptr<CTaskBase>> Restore(TaskHost& host,
                                                               const BTStoredTask& item) {
    (void)host;
    (void)item;
    return platform::Error{"this BitTorrent engine cannot reopen stored tasks"};
  }
};

// Every engine the manager uses. The eD2k and sharing engines are their own headers' EMDriver
// and ShareDriver; one left null is an engine this build does not have, whose calls the
// manager refuses with a reason.
struct EngineSet {
  std::unique_ptr<P2SDriver> p2s;
  std::unique_ptr<BTDriver> bt;
  std::unique_ptr<EMDriver> em;
  std::unique_ptr<ShareDriver> share;
};

// The BitTorrent engine of a build without one: it reports itself not available
// (unavailable_engines.cc).
std::unique_ptr<BTDriver> MakeUnavailableBTDriver();

// The HTTP/FTP engine p2sdrv (p2sp_driver.cc, linked only into the shared library).
std::unique_ptr<P2SDriver> MakeP2SPDriver();

}  // namespace fetchhub
