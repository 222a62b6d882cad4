// The download engines as the core sees them: small interfaces, so the manager and the task
// kinds run against the real engines in the library and against fakes in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "btdrv/btdrv.h"
#include "ed2kdrv/ed2kdrv.h"
#include "fetchhub/include/fetchhub/fetchhub.h"
#include "p2pdrv/p2pdrv.h"
#include "p2sdrv/p2sdrv.h"

namespace fetchhub {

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

// Every engine the manager uses. The BitTorrent, eD2k and sharing engines are their own headers'
// BTEngine, EMDriver and ShareDriver; one left null is an engine this build does not have, whose
// calls the manager refuses with a reason.
struct EngineSet {
  std::unique_ptr<P2SDriver> p2s;
  std::unique_ptr<BTEngine> bt;
  std::unique_ptr<EMDriver> em;
  std::unique_ptr<ShareDriver> share;
};

// The HTTP/FTP engine p2sdrv (p2sp_driver.cc, linked only into the shared library).
std::unique_ptr<P2SDriver> MakeP2SPDriver();

}  // namespace fetchhub
