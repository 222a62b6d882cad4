// The share queue: paths waiting to be shared, the share thread that takes them one at a time
// (oldest first) and shares them, and the sharing of one path at once on the caller's thread.
// Sharing a file means fingerprinting it (share_fingerprint.h) and registering it with the
// sharing engine; a directory is shared entry by entry, sub-directories included.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

#include "fetchhub/include/fetchhub/fetchhub.h"
#include "p2pdrv/p2pdrv.h"
#include "platform/result.h"
#include "platform/sync.h"

namespace fetchhub {

class ShareQueue {
 public:
  // `engine` (borrowed) must outlive the queue. The thread polls an empty queue every
  // `pollInterval`.
  explicit ShareQueue(ShareDriver& engine,
                      std::chrono::milliseconds pollInterval = std::chrono::milliseconds(500));
  ~ShareQueue();  // stops the share thread and waits for it
  ShareQueue(const ShareQueue&) = delete;
  ShareQueue& operator=(const ShareQueue&) = delete;

  // Queues a path (a file or a directory) and starts the share thread if needed.
  void Add(std::u16string path);
  // Queues every file below `dir` (recursively) that `filter` (when given) accepts. Fails when
  // `dir` cannot be listed.
  platform::Status AddDir(std::u16string_view dir, ShareFilter filter);
  // Shares at once on this thread: 0 when the path does not exist; a directory: 1 once every
  // entry was tried; a file: 1 when the engine registered it.
  int ShareNow(std::u16string_view path);
  // Drops the first queued entry equal to `path`, keeps a file being fingerprinted under that
  // path from being registered, and returns the engine's answer to deleting it.
  int Delete(std::u16string_view path);
  // Delete for every file below `dir`. Fails when `dir` cannot be listed.
  platform::Status DeleteDir(std::u16string_view dir);

  size_t QueuedCount() const;
  // Stops the share thread (queued paths stay queued); Add starts it again.
  void Stop();

 private:
  struct InFlight {
    std::u16string path;
    bool cancelled = false;
  };
  void Run(const platform::ManualResetEvent& stop);
  // Fingerprints one file and registers it unless a Delete came meanwhile.
  int ShareFile(const std::u16string& path, const platform::ManualResetEvent* stop);
  int SharePath(const std::u16string& path, int depth);

  ShareDriver& engine_;
  const std::chrono::milliseconds pollInterval_;
  mutable std::mutex lock_;  // the share lock: guards queue_, inFlight_ and registry changes
  std::deque<std::u16string> queue_;
  std::list<InFlight> inFlight_;
  std::mutex threadLock_;         // guards starting and stopping thread_
  platform::OwnedThread thread_;  // started by Add, stopped by Stop and the destructor
};

}  // namespace fetchhub
