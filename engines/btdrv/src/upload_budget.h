// The upload limit of a job that still downloads. libtorrent's rate limiter meters every byte a
// connection sends, the job's own block requests among them, and holds them back until its next
// quota round: a limit of 40 KiB/s on a job's upload slows its download to a fraction of what its
// peers could give. So while a job downloads, libtorrent's upload limit is off for it and this
// budget caps the payload (piece data) it sends instead: a token bucket fed at the job's limit
// and charged with each block a peer asks for, and a peer whose request it cannot pay for is
// choked until the bucket holds a block again. Once the job has everything it wants, libtorrent's
// limiter takes the limit back (Engine::ApplyUploadLimit), exact and smooth, since no requests go
// out any more.
#pragma once

#include <libtorrent/extensions.hpp>

#include <chrono>
#include <memory>
#include <mutex>

namespace btdrv {

class PayloadBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // Bytes of payload per second; 0 or less lifts the cap.
  void SetRate(int bytesPerSecond);
  // Only an active budget caps anything (the job downloads).
  void SetActive(bool active);
  // Charges `bytes` of payload about to be sent (the budget may go into debt); false when the
  // budget is spent and the asker is to be choked.
  bool Spend(int bytes, Clock::time_point now = Clock::now());
  // Gives back what a refused request was charged.
  void Refund(int bytes);
  // Whether the budget holds `bytes` (always, when it caps nothing).
  bool Available(int bytes, Clock::time_point now = Clock::now());

 private:
  bool CapsLocked() const { return active_ && rate_ > 0; }
  void RefillLocked(Clock::time_point now);

  std::mutex mu_;  // libtorrent's network thread spends, the engine's threads set
  int rate_ = 0;
  bool active_ = false;
  // Bytes that may still be sent; at most one second's worth is saved up.
  double tokens_ = 0;
  Clock::time_point refilled_{};
};

// The libtorrent extension that applies `budget` to every connection of one torrent.
std::shared_ptr<lt::torrent_plugin> MakeBudgetPlugin(std::shared_ptr<PayloadBudget> budget);

}  // namespace btdrv
