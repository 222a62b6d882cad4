#include "engines/p2sdrv/src/engine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "engines/p2sdrv/src/retry_policy.h"
#include "engines/p2sdrv/src/transfer.h"
#include "platform/sync.h"

namespace p2sdrv {
namespace {

std::mutex gInstanceMutex;
std::shared_ptr<Engine> gInstance;  // guarded by gInstanceMutex
std::mutex gSettingsMutex;
EngineSettings gSettings;  // guarded by gSettingsMutex
std::atomic<std::int64_t> gGlobalLimit{0};
std::atomic<std::int64_t> gTotalRate{0};

}  // namespace

int RetryRounds(const EngineSettings& settings) {
  if (settings.retryMax >= 0) return settings.retryMax;
  return RoundsForBudget(settings.retryBudgetMs, settings.retryWaitMs);
}

void ApplyCommonOptions(CURL* easy, const EngineSettings& s) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Tunehaul/2.0");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.stallSeconds));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, s.bufferBytes);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  if (!s.caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, s.caBundle.c_str());
  if (s.proxyType >= 0 && !s.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, s.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, s.proxyType);
    if (!s.proxyUser.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, s.proxyUser.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, s.proxyPassword.c_str());
    }
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // not even from the environment
  }
}

namespace {

void ShutdownAtExit() {
  Engine::Shutdown();
}

}  // namespace

std::shared_ptr<Engine> Engine::Instance() {
  std::lock_guard lock(gInstanceMutex);
  if (!gInstance) {
    gInstance = std::make_shared<Engine>();
    // Registered after libcurl's TLS library set up its own exit handler, so this one runs first:
    // the engine thread ends (and the TLS library frees its per-thread state) before the TLS
    // library is torn down.
    static const bool registered = (std::atexit(ShutdownAtExit), true);
    (void)registered;
  }
  return gInstance;
}

void Engine::Shutdown() {
  std::shared_ptr<Engine> last;
  {
    std::lock_guard lock(gInstanceMutex);
    last.swap(gInstance);
  }
}

EngineSettings Engine::GetSettings() {
  std::lock_guard lock(gSettingsMutex);
  return gSettings;
}

void Engine::SetSettings(const EngineSettings& settings) {
  {
    std::lock_guard lock(gSettingsMutex);
    gSettings = settings;
  }
  std::lock_guard lock(gInstanceMutex);
  if (gInstance) gInstance->Wake();
}

void Engine::SetGlobalLimit(std::int64_t bytesPerSecond) {
  gGlobalLimit = std::max<std::int64_t>(bytesPerSecond, 0);
  std::lock_guard lock(gInstanceMutex);
  if (gInstance) gInstance->Wake();
}

std::int64_t Engine::TotalRate() {
  return gTotalRate;
}

Engine::Engine() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 64L);
  settings_ = GetSettings();
  thread_ = std::thread([this] { Loop(); });
}

Engine::~Engine() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  Wake();
  thread_.join();
  transfers_.clear();
  curl_multi_cleanup(multi_);
}

void Engine::Add(std::shared_ptr<Transfer> transfer) {
  transfers_.push_back(std::move(transfer));
}

void Engine::Remove(const Transfer* transfer) {
  std::erase_if(transfers_, [transfer](const auto& t) { return t.get() == transfer; });
}

bool Engine::Claim(const std::filesystem::path& path) {
  return claimed_.insert(path).second;
}

void Engine::Release(const std::filesystem::path& path) {
  claimed_.erase(path);
}

// Requests held back by a speed limit go on in turn, starting one further each time, so that
// no transfer and no connection starves the others of a shared budget.
void Engine::UnpauseFairly(const std::vector<std::shared_ptr<Transfer>>& transfers,
                           std::uint64_t nowMs) {
  std::vector<Request*> held;
  for (const auto& t : transfers) t->CollectPaused(&held);
  if (held.empty()) return;
  std::size_t first = rotation_++ % held.size();
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (!globalBucket_.Allows(nowMs)) return;
    Request* r = held[(first + i) % held.size()];
    if (!r->owner->MayReceive(nowMs)) continue;
    r->paused = false;
    curl_easy_pause(r->easy, CURLPAUSE_CONT);  // may deliver held data right away
  }
}

void Engine::Loop() {
  std::unique_lock lock(mutex_);
  std::int64_t lastReceived = 0;
  std::uint64_t lastRateMs = platform::TickCount();
  while (!quit_) {
    settings_ = GetSettings();
    std::uint64_t now = platform::TickCount();
    globalBucket_.SetRate(gGlobalLimit, now);
    // Keep a reference: a callback may not drop the last one while we walk the list.
    std::vector<std::shared_ptr<Transfer>> transfers = transfers_;
    // The data of a transfer that finishes now goes to the disk before Finish, without the lock:
    // flushing megabytes takes milliseconds in which the other transfers and every caller
    // (progress queries, starts) would wait. Finish's own flush then finds little left.
    // Likewise the folder sync that makes a finished file's name durable, after which the
    // transfer is reported finished.
    struct Flush {
      std::shared_ptr<Transfer> transfer;
      int descriptor;
      Transfer::FinishRecord record;
      bool saved = false;
    };
    std::vector<Flush> flushes;
    std::vector<std::pair<std::shared_ptr<Transfer>, int>> folderSyncs;
    for (const auto& t : transfers) {
      if (t->ReadyToFinish()) {
        flushes.push_back(Flush{t, t->DuplicateForFlush(), t->PrepareFinishRecord()});
      }
      if (t->AwaitsFolderSync()) folderSyncs.emplace_back(t, t->DuplicateFolderForSync());
    }
    if (!flushes.empty() || !folderSyncs.empty()) {
      std::vector<std::string> folderErrors(folderSyncs.size());
      lock.unlock();
      // The record that claims every byte only after those bytes are on the disk.
      for (Flush& f : flushes) {
        f.saved = DataFile::FlushAndClose(f.descriptor) && f.transfer->SaveFinishRecord(f.record);
      }
      for (size_t i = 0; i < folderSyncs.size(); ++i) {
        folderErrors[i] = Folder::SyncAndClose(folderSyncs[i].second);
      }
      lock.lock();
      for (const Flush& f : flushes) {
        if (f.saved) f.transfer->FinishRecordSaved();
      }
      for (size_t i = 0; i < folderSyncs.size(); ++i) {
        folderSyncs[i].first->FolderSynced(folderErrors[i]);
      }
      now = platform::TickCount();
    }
    for (const auto& t : transfers) t->Step(now);
    UnpauseFairly(transfers, now);
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    bool busy = false;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Request* r = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &r);
      if (r) {
        r->owner->OnRequestDone(r, msg->data.result);
        busy = true;
      }
    }
    std::vector<Request*> held;
    std::int64_t received = 0;
    for (const auto& t : transfers) {
      t->CollectPaused(&held);
      received += t->receivedBytes();
    }
    bool paused = !held.empty();
    if (now >= lastRateMs + 1000) {
      // A transfer that went away takes its bytes out of the sum: no negative rate.
      gTotalRate = std::max<std::int64_t>(received - lastReceived, 0) * 1000 /
                   static_cast<std::int64_t>(now - lastRateMs);
      lastReceived = received;
      lastRateMs = now;
    }
    changed_.notify_all();
    transfers.clear();
    // A finish waiting for its folder sync gets it at once, in the next round.
    for (const auto& t : transfers) busy = busy || t->AwaitsFolderSync();
    int timeout = busy ? 0 : (paused ? 5 : 100);
    lock.unlock();
    curl_multi_poll(multi_, nullptr, 0, timeout, nullptr);
    lock.lock();
  }
}

}  // namespace p2sdrv
