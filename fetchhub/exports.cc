// The library's exports: CDownloadMng and the zf_ functions, all on the one process-wide manager.
#include <cstdlib>

#include "fetchhub/bt_texts.h"
#include "fetchhub/include/fetchhub/fetchhub.h"
#include "fetchhub/manager.h"
#include "platform/folders.h"
#include "platform/shell.h"

namespace fetchhub {

// Every CDownloadMng method and every zf_ function reaches this one Manager. The function-local
// static is initialized exactly once, even if the first calls arrive at the same time, and all
// four engines are built before the Manager takes them.
Manager& ProcessManager() {
  // Made on first use and never destroyed: the host's Release ends the work, and engines and
  // threads must not be torn down by static destructors at process exit.
  static Manager* const manager = [] {
    ManagerOptions options;
    options.engines.p2s = MakeP2SPDriver();
    options.engines.bt = MakeBTEngine();
    options.engines.em = MakeEd2kDriver();
    options.engines.share = MakeP2PShareDriver();
    // The BitTorrent jobs of magnet links save into the user's download folder;
    // ZFPS_BT_INTERFACE pins the engine's network to one address.
    options.btSaveFolder = [] { return platform::DownloadFolder(); };
    // The environment is read each time the option is called, not once at startup. When the
    // variable is unset, the result is an empty string.
    options.btInterface = [] {
      const char* address = std::getenv(kBTInterfaceVariable);
      return std::string(address != nullptr ? address : "");
    };
    options.openFile = platform::OpenWithDesktop;
    return new Manager(std::move(options));
  }();
  return *manager;
}

}  // namespace fetchhub

using fetchhub::ProcessManager;

// Release does not destroy the manager, so a later Init reaches the same object.
int CDownloadMng::Init(void* hwnd) {
  return ProcessManager().Init(hwnd);
}
int CDownloadMng::Release() {
  return ProcessManager().Release();
}
int CDownloadMng::Save() {
  // The result is always 0. A failed save is reported only through SetLastError, where
  // zf_GetLastError can read it.
  if (platform::Status s = ProcessManager().Save(); !s) {
    ProcessManager().SetLastError(u"task database not saved", s.error());
  }
  return 0;
}
CTaskBase* CDownloadMng::CreateBT(const char16_t* link) {
  return ProcessManager().CreateBT(link);
}
CTaskBase* CDownloadMng::CreateBT(const char16_t* torrentPath, const char16_t* savePath) {
  return ProcessManager().CreateBT(torrentPath, savePath);
}
CTaskBase* CDownloadMng::CreateEM(const char16_t* ed2kLink, const char16_t* savePath) {
  return ProcessManager().CreateEM(ed2kLink, savePath);
}
CTaskBase* CDownloadMng::CreateP2S(const char16_t* url, const char16_t* savePath,
                                   bool openWhenDone) {
  return ProcessManager().CreateP2S(url, savePath, openWhenDone);
}
int CDownloadMng::AddHandle(CTaskBase* task) {
  return ProcessManager().AddHandle(task);
}
int CDownloadMng::AddHandleWithoutStart(CTaskBase* task) {
  return ProcessManager().AddHandleWithoutStart(task);
}
int CDownloadMng::DeleteHandle(CTaskBase* task, int deleteFiles) {
  return ProcessManager().DeleteHandle(task, deleteFiles);
}
CTaskBase* CDownloadMng::FindByHash(const char16_t* key) {
  // Only FindByHash checks its argument here. The other methods pass their pointers to the manager
  // as given.
  return key ? ProcessManager().FindByHash(key) : nullptr;
}
CTaskBase* CDownloadMng::FindTaskById(int id) {
  return ProcessManager().FindTaskById(id);
}
int CDownloadMng::CountActiveTasks() {
  return ProcessManager().CountActiveTasks();
}
int CDownloadMng::GetNetworkState() {
  return ProcessManager().GetNetworkState();
}
void CDownloadMng::SetMaxDownloadSpeed(int bytesPerSecond) {
  ProcessManager().SetMaxDownloadSpeed(bytesPerSecond);
}
int CDownloadMng::AddShareFile(const char16_t* path) {
  return ProcessManager().AddShareFile(path);
}
int CDownloadMng::AddShareDir(const char16_t* dir, ShareFilter filter) {
  return ProcessManager().AddShareDir(dir, filter);
}
int CDownloadMng::DeleteShare(const char16_t* path) {
  return ProcessManager().DeleteShare(path);
}
int CDownloadMng::DeleteShareDir(const char16_t* dir) {
  return ProcessManager().DeleteShareDir(dir);
}
int CDownloadMng::PauseShareFile(const char16_t* path, int pause) {
  return ProcessManager().PauseShareFile(path, pause);
}
int CDownloadMng::FindShareFile(const char16_t* path, std::int64_t& size, char* hash) {
  return ProcessManager().FindShareFile(path, size, hash);
}
int CDownloadMng::MoveShareFile(const char16_t* oldPath, const char16_t* newPath) {
  return ProcessManager().MoveShareFile(oldPath, newPath);
}
void CDownloadMng::PauseUpload(bool pause) {
  ProcessManager().PauseUpload(pause);
}
int CDownloadMng::GetZFLink(const char16_t* path, char16_t* out) {
  return ProcessManager().GetZFLink(path, out);
}
// These expose the manager's lock directly. Each LockTasks must be matched by an UnlockTasks from
// the caller.
void CDownloadMng::LockTasks() {
  ProcessManager().lock().lock();
}
void CDownloadMng::UnlockTasks() {
  ProcessManager().lock().unlock();
}

extern "C" {
// Each zf_ wrapper builds a temporary CDownloadMng. Every method shown reaches ProcessManager, so
// the temporary's own contents play no part.
int zf_Init(void* hwnd) {
  return CDownloadMng().Init(hwnd);
}
int zf_Release() {
  return CDownloadMng().Release();
}
int zf_Save() {
  return CDownloadMng().Save();
}
int zf_AddShareFile(const char16_t* path) {
  return CDownloadMng().AddShareFile(path);
}
int zf_AddShareDir(const char16_t* dir, ShareFilter filter) {
  return CDownloadMng().AddShareDir(dir, filter);
}
int zf_DeleteShare(const char16_t* path) {
  return CDownloadMng().DeleteShare(path);
}
int zf_DeleteShareDir(const char16_t* dir) {
  return CDownloadMng().DeleteShareDir(dir);
}
int zf_PauseShareFile(const char16_t* path, int pause) {
  return CDownloadMng().PauseShareFile(path, pause);
}
int zf_FindShareFile(const char16_t* path, std::int64_t& size, char* hash) {
  return CDownloadMng().FindShareFile(path, size, hash);
}
int zf_MoveShareFile(const char16_t* oldPath, const char16_t* newPath) {
  return CDownloadMng().MoveShareFile(oldPath, newPath);
}
void zf_PauseUpload(bool pause) {
  CDownloadMng().PauseUpload(pause);
}
int zf_GetZFLink(const char16_t* path, char16_t* out) {
  return CDownloadMng().GetZFLink(path, out);
}
// Unlike zf_AddShareFile, this calls the manager's AddShareFileNow directly, not through
// CDownloadMng.
int zf_AddShareFileD(const char16_t* path) {
  return ProcessManager().AddShareFileNow(path);
}
// Returns the text last stored through SetLastError, such as the one from a failed Save.
const char16_t* zf_GetLastError() {
  return ProcessManager().LastError();
}
}
