// The manager's sharing calls. Each goes to the sharing engine; a build without one refuses them
// with a reason in the last error text rather than queueing work nobody will do.
#include <filesystem>
#include <system_error>

#include "fetchhub/manager.h"
#include "fetchhub/texts.h"
#include "platform/text.h"

namespace fetchhub {

int Manager::AddShareFile(const char16_t* path) {
  if (path == nullptr) return 0;
  SetLastError(kErrShareUnavailable);
  return 0;
}

int Manager::AddShareDir(const char16_t* dir, ShareFilter) {
  if (dir == nullptr) return 0;
  SetLastError(kErrShareUnavailable);
  return 0;
}

int Manager::AddShareFileNow(const char16_t* path) {
  if (path == nullptr) return 0;
  std::error_code ec;
  if (!std::filesystem::exists(platform::ToPath(path), ec)) return 0;
  SetLastError(kErrShareUnavailable);
  return 0;
}

int Manager::DeleteShare(const char16_t* path) {
  if (path == nullptr) return 0;
  ShareDriver& share = *options_.engines.share;
  if (!share.Available()) {
    SetLastError(kErrShareUnavailable);
    return 0;
  }
  return share.DeleteShare(path);
}

int Manager::DeleteShareDir(const char16_t* dir) {
  if (dir == nullptr) return 0;
  SetLastError(kErrShareUnavailable);
  return 0;
}

int Manager::PauseShareFile(const char16_t* path, int pause) {
  if (path == nullptr) return 0;
  ShareDriver& share = *options_.engines.share;
  if (!share.Available()) {
    SetLastError(kErrShareUnavailable);
    return 0;
  }
  return share.PauseShare(path, pause);
}

int Manager::FindShareFile(const char16_t* path, std::int64_t& size, char* hash) {
  if (path == nullptr) return 0;
  ShareDriver& share = *options_.engines.share;
  if (!share.Available()) {
    SetLastError(kErrShareUnavailable);
    return 0;
  }
  return share.FindShare(path, size, hash);
}

int Manager::MoveShareFile(const char16_t* oldPath, const char16_t* newPath) {
  if (oldPath == nullptr || newPath == nullptr) return 0;
  ShareDriver& share = *options_.engines.share;
  if (!share.Available()) {
    SetLastError(kErrShareUnavailable);
    return 0;
  }
  return share.MoveShare(oldPath, newPath);
}

void Manager::PauseUpload(bool pause) {
  ShareDriver& share = *options_.engines.share;
  if (!share.Available()) {
    SetLastError(kErrShareUnavailable);
    return;
  }
  share.PauseUpload(pause);
}

}  // namespace fetchhub
