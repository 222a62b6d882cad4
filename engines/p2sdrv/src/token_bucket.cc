#include "engines/p2sdrv/src/token_bucket.h"

namespace p2sdrv {
namespace {

// The burst: 1/20 s of the rate, so a window of 10 s is off by at most half a percent.
double Burst(std::int64_t rate) {
  return static_cast<double>(rate) / 20.0;
}

}  // namespace

void TokenBucket::SetRate(std::int64_t bytesPerSecond, std::uint64_t nowMs) {
  if (bytesPerSecond < 0) bytesPerSecond = 0;
  if (bytesPerSecond == rate_) return;
  rate_ = bytesPerSecond;
  tokens_ = Burst(rate_);
  lastMs_ = nowMs;
}

void TokenBucket::Refill(std::uint64_t nowMs) {
  if (nowMs <= lastMs_) return;
  tokens_ += static_cast<double>(rate_) * static_cast<double>(nowMs - lastMs_) / 1000.0;
  if (tokens_ > Burst(rate_)) tokens_ = Burst(rate_);
  lastMs_ = nowMs;
}

bool TokenBucket::Allows(std::uint64_t nowMs) {
  if (rate_ <= 0) return true;
  Refill(nowMs);
  return tokens_ > 0;
}

void TokenBucket::Take(std::int64_t bytes) {
  if (rate_ > 0) tokens_ -= static_cast<double>(bytes);
}

}  // namespace p2sdrv
