// A byte budget that refills at a fixed rate: shared by every connection it limits, so that
// their sum keeps to the rate. A connection may overdraw by one buffer; the debt is paid back
// before the next byte, so the average over any long window stays at the rate.
#pragma once

#include <cstdint>

namespace p2sdrv {

class TokenBucket {
 public:
  // 0 = no limit. A new rate starts with a small burst allowance.
  void SetRate(std::int64_t bytesPerSecond, std::uint64_t nowMs);
  std::int64_t rate() const { return rate_; }
  // Whether a byte may be taken now (always true without a limit).
  bool Allows(std::uint64_t nowMs);
  void Take(std::int64_t bytes);

 private:
  void Refill(std::uint64_t nowMs);

  std::int64_t rate_ = 0;
  double tokens_ = 0;
  std::uint64_t lastMs_ = 0;
};

}  // namespace p2sdrv
