// The HTTP/FTP engine p2sdrv behind the core's engine interface.
#include <algorithm>
#include <iterator>

#include "fetchhub/engines.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

// Each transfer owns one P2SP object and hands the engine calls to it; ErrorText converts the
// engine's error text, and CompletionStored goes to a static P2SP function instead of this object.
class P2SPTransfer final : public P2SEngine {
 public:
  int Start(st_TASK_PARAMS& params) override { return p2sp_.Start(params); }
  void StopSync() override { p2sp_.StopSync(); }
  void UpdateInfo(st_TASK_INFO& info) override { p2sp_.UpdateInfo(info); }
  bool Delete() override { return p2sp_.Delete(); }
  void LimitDownloadSpeed(int bytesPerSecond) override { p2sp_.LimitDownloadSpeed(bytesPerSecond); }
  bool CheckFinish(std::int64_t offset, int length, char* buffer, bool seek) override {
    return p2sp_.CheckFinish(offset, length, buffer, seek);
  }
  int GetBlockInfo(int* blocks, int max, int& count) override {
    return p2sp_.GetBlockInfo(blocks, max, count);
  }
  unsigned long GetServerList(tagP2SServerItem* items, unsigned long max) override {
    return p2sp_.GetServerList(items, max);
  }
  std::u16string ErrorText() override {
    char16_t text[1024] = {};
    // The zeroed buffer holds 1024 char16_t, and the engine is told that full count as its limit.
    const int length = p2sp_.GetErrorText(text, static_cast<int>(std::size(text)));
    // The engine's returned length is clamped to 0..1023 before the string is built. A negative
    // return gives an empty text, and a return of 5000 gives the first 1023 characters, so the
    // copy never runs past the buffer.
    return std::u16string(text, static_cast<size_t>(std::clamp(length, 0, 1023)));
  }
  // Only the params are needed here. The task's own p2sp_ object is not used.
  void CompletionStored(const st_TASK_PARAMS& params) override { P2SP::DelResumeInfo(params); }

 private:
  P2SP p2sp_;
};

// The process-wide side of the engine. Init and Quit go to P2SP statics, and the speed, traffic
// and share-URL calls go to free p2s_ functions. CreateTransfer gives the caller a new
// P2SPTransfer that it owns through the returned pointer.
class P2SPDriver final : public P2SDriver {
 public:
  int Init() override { return P2SP::Init(); }
  void Quit() override { P2SP::Quit(); }
  std::unique_ptr<P2SEngine> CreateTransfer() override { return std::make_unique<P2SPTransfer>(); }
  void SetMaxDownSpeed(int bytesPerSecond) override { p2s_p2p_set_max_downspeed(bytesPerSecond); }
  void SetUploadSpeedMax(int bytesPerSecond) override {
    p2s_p2p_set_upload_speed_max(bytesPerSecond);
  }
  int GetNetworkTraffic() override { return p2s_p2p_get_network_traffic(); }
  int GetShareFileUrl(const char16_t* path, char16_t* out) override {
    return p2s_get_sharefile_url(path, out);
  }
  int ReserveFileName(const std::filesystem::path& file) override {
    // The converted text is a temporary that lives until the end of this full expression, so its
    // c_str stays valid for the whole call.
    return P2SP::ReserveFileName(platform::FromPath(file).c_str());
  }
};

}  // namespace

// The classes sit in an anonymous namespace, so this factory is the only way to get the driver
// from outside the file.
std::unique_ptr<P2SDriver> MakeP2SPDriver() {
  return std::make_unique<P2SPDriver>();
}

}  // namespace fetchhub
