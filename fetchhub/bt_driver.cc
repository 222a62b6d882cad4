// The manager's BitTorrent driver over a BTEngine: the engine's start with its folders and
// network, and the BitTorrent tasks it makes.
#include <system_error>

#include "fetchhub/bt_engine.h"
#include "fetchhub/bt_handle.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

template <typename T>
platform::Result<std::unique_ptr<CTaskBase>> AsTask(platform::Result<std::unique_ptr<T>> task) {
  if (!task) return task.error();
  return std::unique_ptr<CTaskBase>(std::move(task).value());
}

bool IsLoopbackAddress(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1";
}

class EngineBTDriver final : public BTDriver {
 public:
  EngineBTDriver(std::unique_ptr<BTEngine> engine, BTDriverOptions options)
      : engine_(std::move(engine)), options_(std::move(options)) {}

  bool Available() const override { return true; }

  // Reads the folders and the address through the option callbacks at each Init, using an empty
  // string for any callback left unset. The strings must stay alive until engine_->Init returns,
  // because `o` holds only their c_str pointers.
  platform::Status Init() override {
    const std::string stateFolder =
        options_.stateFolder ? options_.stateFolder().string() : std::string();
    const std::string saveFolder =
        options_.defaultSaveFolder ? options_.defaultSaveFolder().string() : std::string();
    const std::string address = options_.interfaceAddress ? options_.interfaceAddress() : "";
    std::string listen;
    if (!address.empty()) {
      listen = address.find(':') != std::string::npos ? "[" + address + "]:0" : address + ":0";
    }
    BT_ENGINE_OPTIONS o{};
    o.stateFolder = stateFolder.c_str();
    o.defaultSaveFolder = saveFolder.c_str();
    o.listenInterfaces = listen.c_str();
    o.outgoingInterface = address.c_str();
    // Loopback is only a "127." prefix or exactly "::1"; any other spelling of a loopback address
    // leaves loopbackOnly at 0.
    o.loopbackOnly = IsLoopbackAddress(address) ? 1 : 0;
    // Engine's Init returns zero on failure; the status then carries the engine's own error text.
    if (!engine_->Init(o)) return platform::Error{engine_->LastError()};
    return {};
  }
  void Quit() override { engine_->Quit(); }
  void Configure(bool enableP2S, bool enableP2P, bool enableBT) override {
    engine_->Configure(enableP2S, enableP2P, enableBT);
  }
  // Each creation hands *engine_ by reference to the CBTHandle factory and widens the concrete
  // handle to CTaskBase through AsTask, so the engine's error passes through unchanged.
  platform::Result<std::unique_ptr<CTaskBase>> CreateFromLink(TaskHost& host,
                                                              std::u16string_view link) override {
    return AsTask(CBTHandle::FromLink(host, *engine_, link));
  }
  platform::Result<std::unique_ptr<CTaskBase>> CreateFromTorrent(
      TaskHost& host, std::u16string_view torrentPath, std::u16string_view savePath) override {
    return AsTask(CBTHandle::FromTorrent(host, *engine_, torrentPath, savePath));
  }
  platform::Result<std::unique_ptr<CTaskBase>> Restore(TaskHost& host,
                                                       const BTStoredTask& item) override {
    return AsTask(CBTHandle::Restore(host, *engine_, item));
  }

 private:
  std::unique_ptr<BTEngine> engine_;
  BTDriverOptions options_;
};

}  // namespace

std::unique_ptr<BTDriver> MakeBTDriver(std::unique_ptr<BTEngine> engine, BTDriverOptions options) {
  return std::make_unique<EngineBTDriver>(std::move(engine), std::move(options));
}

}  // namespace fetchhub
