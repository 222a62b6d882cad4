// The sharing engine p2pdrv behind the core's engine interface.
#include "fetchhub/engines.h"
#include "p2pdrv/p2pdrv.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

// Each ShareDriver call is forwarded to the matching p2p_ function. Available reports true for
// every instance of this driver.
class P2PShareDriver final : public ShareDriver {
 public:
  bool Available() const override { return true; }
  bool Open(const std::filesystem::path& stateFolder) override {
    // The folder is passed as char16_t text, and Open succeeds when p2p_open_registry returns
    // nonzero.
    return p2p_open_registry(platform::FromPath(stateFolder).c_str()) != 0;
  }
  void SetAllowAddShare(int allow) override { set_p2p_allow_add_share(allow); }
  int AddShare(const char16_t* path, std::int64_t size, const char* hash) override {
    // The 64-bit size is split into low and high 32-bit halves. For example, 5 GiB (0x140000000)
    // goes as low 0x40000000 and high 1.
    const auto bits = static_cast<std::uint64_t>(size);
    return p2p_add_share(path, static_cast<std::uint32_t>(bits),
                         static_cast<std::uint32_t>(bits >> 32), hash);
  }
  int DeleteShare(const char16_t* path) override { return p2p_delete_share(path); }
  int PauseShare(const char16_t* path, int pause) override { return p2p_pause_share(path, pause); }
  int FindShare(const char16_t* path, std::int64_t& size, char* hash) override {
    return p2p_find_share(path, size, hash);
  }
  int MoveShare(const char16_t* oldPath, const char16_t* newPath) override {
    return p2p_move_share(oldPath, newPath);
  }
  void PauseUpload(bool pause) override { p2p_pause_upload(pause); }
};

}  // namespace

// This is the only constructor of the driver reachable outside the file.
std::unique_ptr<ShareDriver> MakeP2PShareDriver() {
  return std::make_unique<P2PShareDriver>();
}

}  // namespace fetchhub
