// The BitTorrent, eD2k and sharing engines of a build that has none: each says it is not
// available, and the manager reports that as an error instead of pretending to work.
#include "fetchhub/engines.h"
#include "fetchhub/texts.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

platform::Error Unavailable(std::u16string_view text) {
  return platform::Error{platform::WideToUtf8(text)};
}

class UnavailableBT final : public BTDriver {
 public:
  bool Available() const override { return false; }
  platform::Status Init() override { return Unavailable(kErrBTUnavailable); }
  void Quit() override {}
  void Configure(bool, bool, bool) override {}
  platform::Result<std::unique_ptr<CTaskBase>> CreateFromLink(TaskHost&,
                                                              std::u16string_view) override {
    return Unavailable(kErrBTUnavailable);
  }
  platform::Result<std::unique_ptr<CTaskBase>> CreateFromTorrent(TaskHost&, std::u16string_view,
                                                                 std::u16string_view) override {
    return Unavailable(kErrBTUnavailable);
  }
};

class UnavailableEM final : public EMDriver {
 public:
  bool Available() const override { return false; }
  bool Start(void*) override { return false; }
  void Stop() override {}
  int AddLink(const char16_t*, const char16_t*) override { return 0; }
  int GetTaskByLink(const char16_t*, const char16_t*, int* handle) override {
    if (handle) *handle = 0;
    return 0;
  }
  int LoadHookedLink(const char16_t*, const char16_t*) override { return 0; }
  int TaskStart(int) override { return 0; }
  int TaskPause(int) override { return 0; }
  int TaskStop(int) override { return 0; }
  int GetItemInfo(int, ED2K_ITEM_INFO&) override { return 0; }
  int GetUserList(int, ED2K_USER_ITEM*, int) override { return 0; }
  int GetGapList(int, ED2K_RANGE_ITEM*, int* count) override {
    if (count) *count = 0;
    return 0;
  }
  int GetRequestList(int, ED2K_RANGE_ITEM*, int* count) override {
    if (count) *count = 0;
    return 0;
  }
};

class UnavailableShare final : public ShareDriver {
 public:
  bool Available() const override { return false; }
  bool Open(const std::filesystem::path&) override { return false; }
  void SetAllowAddShare(int) override {}
  int AddShare(const char16_t*, std::int64_t, const char*) override { return 0; }
  int DeleteShare(const char16_t*) override { return 0; }
  int PauseShare(const char16_t*, int) override { return 0; }
  int FindShare(const char16_t*, std::int64_t&, char*) override { return 0; }
  int MoveShare(const char16_t*, const char16_t*) override { return 0; }
  void PauseUpload(bool) override {}
};

}  // namespace

std::unique_ptr<BTDriver> MakeUnavailableBTDriver() {
  return std::make_unique<UnavailableBT>();
}
std::unique_ptr<EMDriver> MakeUnavailableEMDriver() {
  return std::make_unique<UnavailableEM>();
}
std::unique_ptr<ShareDriver> MakeUnavailableShareDriver() {
  return std::make_unique<UnavailableShare>();
}

}  // namespace fetchhub
