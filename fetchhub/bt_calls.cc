// The manager's BitTorrent calls: the engine's start with its folders and network, and the
// BitTorrent tasks it makes. A build without the engine refuses the tasks with a reason.
#include "fetchhub/bt_handle.h"
#include "fetchhub/bt_texts.h"
#include "fetchhub/manager.h"
#include "fetchhub/texts.h"

namespace fetchhub {
namespace {

platform::Result<std::unique_ptr<CTaskBase>> AsTask(
    platform::Result<std::unique_ptr<CBTHandle>> task) {
  if (!task) return task.error();
  return std::unique_ptr<CTaskBase>(std::move(task).value());
}

bool IsLoopbackAddress(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1";
}

}  // namespace

platform::Status Manager::StartBT() {
  BTEngine& engine = *options_.engines.bt;
  // The engine keeps its state beside the task database.
  const std::string stateFolder = (DatabaseFile().parent_path() / kBTStateFolder).string();
  const std::string saveFolder = options_.btSaveFolder ? options_.btSaveFolder().string() : "";
  const std::string address = options_.btInterface ? options_.btInterface() : "";
  std::string listen;
  if (!address.empty()) {
    listen = address.find(':') != std::string::npos ? "[" + address + "]:0" : address + ":0";
  }
  BT_ENGINE_OPTIONS o{};
  o.stateFolder = stateFolder.c_str();
  o.defaultSaveFolder = saveFolder.c_str();
  o.listenInterfaces = listen.c_str();
  o.outgoingInterface = address.c_str();
  o.loopbackOnly = IsLoopbackAddress(address) ? 1 : 0;
  // A torrent that finishes is seen finished at once, not at the next round of the worker.
  o.jobChanged = [](void* manager) { static_cast<Manager*>(manager)->WakeWorker(); };
  o.jobChangedContext = this;
  if (!engine.Init(o)) return platform::Error{engine.LastError()};
  return {};
}

CTaskBase* Manager::CreateBT(const char16_t* link) {
  const std::u16string_view text = link ? link : u"";
  if (text.empty()) {
    SetLastError(u"CreateBT: the link is empty");
    return nullptr;
  }
  if (!options_.engines.bt) {
    SetLastError(kErrBTUnavailable);
    return nullptr;
  }
  return Created(AsTask(CBTHandle::FromLink(*this, *options_.engines.bt, text)));
}

CTaskBase* Manager::CreateBT(const char16_t* torrentPath, const char16_t* savePath) {
  if (torrentPath == nullptr || savePath == nullptr) {
    SetLastError(u"CreateBT: no torrent file or folder");
    return nullptr;
  }
  if (!options_.engines.bt) {
    SetLastError(kErrBTUnavailable);
    return nullptr;
  }
  return Created(
      AsTask(CBTHandle::FromTorrent(*this, *options_.engines.bt, torrentPath, savePath)));
}

}  // namespace fetchhub
