// The BitTorrent engine of a build that has none: it says it is not available, and the manager
// reports that as an error instead of pretending to work.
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

}  // namespace

std::unique_ptr<BTDriver> MakeUnavailableBTDriver() {
  return std::make_unique<UnavailableBT>();
}

}  // namespace fetchhub
