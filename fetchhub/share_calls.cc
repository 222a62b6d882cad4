// The manager's sharing calls. Paths go through the share queue (share_queue.h) to the sharing
// engine; the other calls pass straight through to it. A build without a sharing engine, or an
// engine whose registry cannot be opened, refuses them with a reason in the last error text
// rather than queueing work nobody will do.
#include <filesystem>
#include <system_error>

#include "fetchhub/manager.h"
#include "fetchhub/share_queue.h"
#include "fetchhub/texts.h"
#include "platform/text.h"

namespace fetchhub {

ShareQueue* Manager::Sharing() {
  if (!options_.engines.share) {
    SetLastError(kErrShareUnavailable);
    return nullptr;
  }
  ShareDriver& share = *options_.engines.share;
  std::lock_guard guard(shareSetupLock_);
  if (!shareQueue_) {
    // The registry of shared files lives beside the task database.
    const std::filesystem::path folder = DatabaseFile().parent_path();
    if (!share.Open(folder)) {
      SetLastError(u"the registry of shared files in " + platform::FromPath(folder) +
                   u" cannot be read");
      return nullptr;
    }
    shareQueue_ = std::make_unique<ShareQueue>(share, options_.sharePollInterval);
  }
  return shareQueue_.get();
}

int Manager::AddShareFile(const char16_t* path) {
  if (path == nullptr || *path == u'\0') return 0;
  ShareQueue* queue = Sharing();
  if (queue == nullptr) return 0;
  queue->Add(path);
  return 1;
}

int Manager::AddShareDir(const char16_t* dir, ShareFilter filter) {
  if (dir == nullptr || *dir == u'\0') return 0;
  ShareQueue* queue = Sharing();
  if (queue == nullptr) return 0;
  if (platform::Status s = queue->AddDir(dir, filter); !s) {
    SetLastError(u"AddShareDir", s.error());
    return 0;
  }
  return 1;
}

int Manager::AddShareFileNow(const char16_t* path) {
  if (path == nullptr || *path == u'\0') return 0;
  std::error_code ec;
  if (!std::filesystem::exists(platform::ToPath(path), ec)) return 0;
  ShareQueue* queue = Sharing();
  if (queue == nullptr) return 0;
  return queue->ShareNow(path);
}

int Manager::DeleteShare(const char16_t* path) {
  if (path == nullptr) return 0;
  ShareQueue* queue = Sharing();
  return queue != nullptr ? queue->Delete(path) : 0;
}

int Manager::DeleteShareDir(const char16_t* dir) {
  if (dir == nullptr || *dir == u'\0') return 0;
  ShareQueue* queue = Sharing();
  if (queue == nullptr) return 0;
  if (platform::Status s = queue->DeleteDir(dir); !s) {
    SetLastError(u"DeleteShareDir", s.error());
    return 0;
  }
  return 1;
}

int Manager::PauseShareFile(const char16_t* path, int pause) {
  if (path == nullptr || Sharing() == nullptr) return 0;
  return options_.engines.share->PauseShare(path, pause);
}

int Manager::FindShareFile(const char16_t* path, std::int64_t& size, char* hash) {
  if (path == nullptr || Sharing() == nullptr) return 0;
  return options_.engines.share->FindShare(path, size, hash);
}

int Manager::MoveShareFile(const char16_t* oldPath, const char16_t* newPath) {
  if (oldPath == nullptr || newPath == nullptr || Sharing() == nullptr) return 0;
  return options_.engines.share->MoveShare(oldPath, newPath);
}

void Manager::PauseUpload(bool pause) {
  if (Sharing() == nullptr) return;
  options_.engines.share->PauseUpload(pause);
}

}  // namespace fetchhub
