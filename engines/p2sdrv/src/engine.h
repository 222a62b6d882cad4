// The engine behind every P2SP object: one thread runs one libcurl multi handle for all
// transfers, so connections to a server are kept alive and reused from one request to the next
// and from one transfer to the next. Callers change transfers only under the engine's mutex and
// wake the thread; the thread holds the mutex whenever it is inside libcurl, so callbacks see a
// consistent state, and lets it go while it waits for sockets.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engines/p2sdrv/src/constants.h"
#include "engines/p2sdrv/src/token_bucket.h"

namespace p2sdrv {

class Transfer;
struct Request;

// Engine-wide settings (SetRetry, SetRetryBudget, SetCacheSize, SetProxy, SetUseServerTime).
struct EngineSettings {
  int stallSeconds = kDefaultStallSeconds;
  int retryWaitMs = kDefaultRetryWaitMs;
  // Retry rounds in a row without progress before a transfer fails; kRetryRoundsFromBudget:
  // as many as cover retryBudgetMs (RetryRounds).
  int retryMax = kRetryRoundsFromBudget;
  std::int64_t retryBudgetMs = kDefaultRetryBudgetMs;
  long bufferBytes = kDefaultBufferBytes;
  bool useServerTime = false;
  long proxyType = -1;  // -1: none; else a CURLPROXY_* value
  std::string proxy;    // host:port
  std::string proxyUser;
  std::string proxyPassword;
  std::string caBundle;  // PEM file of trusted certificates; empty: the system's
};

// The retry rounds a transfer is allowed under these settings.
int RetryRounds(const EngineSettings& settings);

// Applies the settings every easy handle of the engine shares.
void ApplyCommonOptions(CURL* easy, const EngineSettings& settings);

class Engine {
 public:
  // The running engine, started on first use.
  static std::shared_ptr<Engine> Instance();
  // Drops the process-wide reference; the engine ends when its last transfer object is gone.
  static void Shutdown();
  // Settings may be changed before the engine runs; they live apart from it.
  static EngineSettings GetSettings();
  static void SetSettings(const EngineSettings& settings);
  static void SetGlobalLimit(std::int64_t bytesPerSecond);
  // Bytes per second received by all transfers over the last second or so.
  static std::int64_t TotalRate();

  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The mutex that guards every Transfer and the members below.
  std::mutex& mutex() { return mutex_; }
  std::condition_variable& changed() { return changed_; }
  void Wake() { curl_multi_wakeup(multi_); }

  // Under the mutex.
  void Add(std::shared_ptr<Transfer> transfer);
  void Remove(const Transfer* transfer);
  CURLM* multi() { return multi_; }
  TokenBucket& globalBucket() { return globalBucket_; }
  // Final paths in use by running transfers, so two transfers never pick the same name.
  bool Claim(const std::filesystem::path& path);
  void Release(const std::filesystem::path& path);
  const EngineSettings& settings() const { return settings_; }

 private:
  void Loop();
  void UnpauseFairly(const std::vector<std::shared_ptr<Transfer>>& transfers, std::uint64_t nowMs);

  std::mutex mutex_;
  std::condition_variable changed_;
  CURLM* multi_ = nullptr;
  std::vector<std::shared_ptr<Transfer>> transfers_;  // guarded by mutex_
  std::set<std::filesystem::path> claimed_;           // guarded by mutex_
  TokenBucket globalBucket_;                          // guarded by mutex_
  EngineSettings settings_;                           // guarded by mutex_ (copied each loop)
  bool quit_ = false;                                 // guarded by mutex_
  std::size_t rotation_ = 0;                          // guarded by mutex_
  std::thread thread_;
};

}  // namespace p2sdrv
