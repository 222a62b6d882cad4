/*
 * Turns a first wait and a round number into doubling, capped, jittered retry waits, and counts
 * how many rounds cover an outage budget.
 */
#include "engines/p2sdrv/src/retry_policy.h"

#include <algorithm>

#include "engines/p2sdrv/src/constants.h"

namespace p2sdrv {

std::int64_t BackOffMs(int firstWaitMs, int round) {
  const std::int64_t first = std::max(firstWaitMs, 1);
  // At most 30 doublings, so the shift cannot overflow: a first wait of 500 ms at round 3 gives
  // 2000 ms.
  const int doublings = std::clamp(round - 1, 0, 30);
  return std::min(first << doublings, kMaxRetryWaitMs);
}

std::int64_t JitteredWaitMs(std::int64_t backOffMs, std::uint32_t random) {
  // Example: a back-off of 1000 with random 2^31 gives 500 + 250 = 750 ms.
  const std::int64_t half = backOffMs / 2;
  // random / 2^32 of the other half, in integers.
  return half +
         static_cast<std::int64_t>((static_cast<std::uint64_t>(backOffMs - half) * random) >> 32);
}

int RoundsForBudget(std::int64_t budgetMs, int firstWaitMs) {
  std::int64_t covered = 0;
  int rounds = 0;
  while (covered < budgetMs && rounds < kMaxRetryRounds) {
    ++rounds;
    // Only the shortest possible wait counts, so jitter cannot end the budget early.
    covered += BackOffMs(firstWaitMs, rounds) / 2;
  }
  return rounds;
}

std::string DurationText(std::uint64_t ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  const std::uint64_t s = ms / 1000;
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min " +
         std::to_string(s % 60) + " s";
}

}  // namespace p2sdrv
