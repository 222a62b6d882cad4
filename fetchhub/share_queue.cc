#include "fetchhub/share_queue.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "fetchhub/share_fingerprint.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

namespace fs = std::filesystem;

// Directory trees deeper than this are not followed further (a safety net; symbolic links to
// directories are never followed, so the walk cannot loop).
constexpr int kMaxDepth = 128;

enum class Kind { kMissing, kFile, kDirectory, kOther };

Kind KindOf(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return Kind::kMissing;
  if (fs::is_directory(st)) return Kind::kDirectory;
  if (fs::is_regular_file(st)) return Kind::kFile;
  return Kind::kOther;
}

struct Entry {
  std::u16string path;
  bool directory = false;
};

// The entries of one directory, sorted by name so the order is the same on every run. A
// symbolic link to a directory is left out.
platform::Result<std::vector<Entry>> ListDirectory(std::u16string_view dir) {
  std::error_code ec;
  fs::directory_iterator it(platform::ToPath(dir), ec);
  if (ec) return platform::Error{"cannot list " + platform::WideToUtf8(dir) + ": " + ec.message()};
  std::vector<Entry> entries;
  for (const fs::directory_entry& e : it) {
    std::error_code kindEc;
    const bool link = e.is_symlink(kindEc);
    const bool directory = e.is_directory(kindEc);
    if (directory && link) continue;
    entries.push_back({platform::FromPath(e.path()), directory});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

// Calls `onFile` for every file below `dir`; unreadable sub-directories are skipped.
template <typename OnFile>
void WalkFiles(const std::vector<Entry>& entries, int depth, OnFile& onFile) {
  for (const Entry& e : entries) {
    if (!e.directory) {
      onFile(e.path);
    } else if (depth < kMaxDepth) {
      if (auto sub = ListDirectory(e.path)) WalkFiles(sub.value(), depth + 1, onFile);
    }
  }
}

// The queues whose threads are still running at process exit: stopped and joined there, so no
// share thread runs on while the library's statics are torn down.
struct LiveQueues {
  std::mutex lock;
  std::set<ShareQueue*> queues;
  ~LiveQueues() {
    std::lock_guard guard(lock);
    for (ShareQueue* q : queues) q->Stop();
  }
};
LiveQueues& Live() {
  static LiveQueues live;
  return live;
}

}  // namespace

ShareQueue::ShareQueue(ShareDriver& engine, std::chrono::milliseconds pollInterval)
    : engine_(engine), pollInterval_(pollInterval) {
  LiveQueues& live = Live();
  std::lock_guard guard(live.lock);
  live.queues.insert(this);
}

ShareQueue::~ShareQueue() {
  {
    LiveQueues& live = Live();
    std::lock_guard guard(live.lock);
    live.queues.erase(this);
  }
  Stop();
}

void ShareQueue::Stop() {
  std::lock_guard guard(threadLock_);
  thread_.Stop();
}

void ShareQueue::Add(std::u16string path) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(path));
  }
  std::lock_guard guard(threadLock_);
  if (!thread_.Running()) {
    thread_.Start([this](const platform::ManualResetEvent& stop) { Run(stop); });
  }
}

platform::Status ShareQueue::AddDir(std::u16string_view dir, ShareFilter filter) {
  auto entries = ListDirectory(dir);
  if (!entries) return entries.error();
  std::vector<std::u16string> files;
  auto onFile = [&](const std::u16string& file) {
    if (filter == nullptr || filter(file.c_str())) files.push_back(file);
  };
  WalkFiles(entries.value(), 0, onFile);
  for (std::u16string& file : files) Add(std::move(file));
  return {};
}

size_t ShareQueue::QueuedCount() const {
  std::lock_guard guard(lock_);
  return queue_.size();
}

void ShareQueue::Run(const platform::ManualResetEvent& stop) {
  while (!stop.IsSet()) {
    std::u16string next;
    bool got = false;
    {
      std::lock_guard guard(lock_);
      if (!queue_.empty()) {
        next = std::move(queue_.front());
        queue_.pop_front();
        got = true;
      }
    }
    if (!got) {
      if (stop.Wait(pollInterval_)) break;
      continue;
    }
    switch (KindOf(platform::ToPath(next))) {
      case Kind::kFile:
        ShareFile(next, &stop);
        break;
      case Kind::kDirectory:
        // The entries take the directory's place at the head of the queue, so a Delete of one
        // of them still finds it queued.
        if (auto entries = ListDirectory(next)) {
          std::lock_guard guard(lock_);
          for (auto it = entries.value().rbegin(); it != entries.value().rend(); ++it) {
            queue_.push_front(it->path);
          }
        }
        break;
      default:
        break;  // gone since it was queued (or not a file): skipped
    }
  }
}

int ShareQueue::ShareFile(const std::u16string& path, const platform::ManualResetEvent* stop) {
  std::list<InFlight>::iterator mine;
  {
    std::lock_guard guard(lock_);
    mine = inFlight_.insert(inFlight_.end(), InFlight{path});
  }
  auto fingerprinted = FingerprintFile(platform::ToPath(path), stop);
  std::lock_guard guard(lock_);
  const bool cancelled = mine->cancelled;
  inFlight_.erase(mine);
  if (!fingerprinted || cancelled) return 0;
  const FingerprintedFile& f = fingerprinted.value();
  const int added =
      engine_.AddShare(path.c_str(), f.size, reinterpret_cast<const char*>(f.fingerprint.data()));
  return added != 0 ? 1 : 0;
}

int ShareQueue::SharePath(const std::u16string& path, int depth) {
  switch (KindOf(platform::ToPath(path))) {
    case Kind::kFile:
      return ShareFile(path, nullptr);
    case Kind::kDirectory:
      if (depth < kMaxDepth) {
        if (auto entries = ListDirectory(path)) {
          for (const Entry& e : entries.value()) SharePath(e.path, depth + 1);
        }
      }
      return 1;
    default:
      return 0;
  }
}

int ShareQueue::ShareNow(std::u16string_view path) {
  return SharePath(std::u16string(path), 0);
}

int ShareQueue::Delete(std::u16string_view path) {
  std::lock_guard guard(lock_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (*it == path) {
      queue_.erase(it);
      break;
    }
  }
  for (InFlight& f : inFlight_) {
    if (f.path == path) f.cancelled = true;
  }
  const std::u16string text(path);
  return engine_.DeleteShare(text.c_str());
}

platform::Status ShareQueue::DeleteDir(std::u16string_view dir) {
  auto entries = ListDirectory(dir);
  if (!entries) return entries.error();
  auto onFile = [&](const std::u16string& file) { Delete(file); };
  WalkFiles(entries.value(), 0, onFile);
  return {};
}

}  // namespace fetchhub
