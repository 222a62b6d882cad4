// How a transfer rides out a server that cannot be reached: waits that double from one retry
// round to the next up to a cap, spread by jitter so that many clients do not return at the same
// instant, and a number of rounds that by default covers a given outage budget.
#pragma once

#include <cstdint>
#include <string>

namespace p2sdrv {

// The back-off before retry round `round` (1, 2, ...): the first wait doubled each round, at most
// kMaxRetryWaitMs.
std::int64_t BackOffMs(int firstWaitMs, int round);
// The wait actually taken for a back-off: from half of it to all of it, by `random` (any 32-bit
// value, spread evenly).
std::int64_t JitteredWaitMs(std::int64_t backOffMs, std::uint32_t random);
// The fewest rounds whose shortest waits (half of each back-off) add up to at least `budgetMs`:
// with that many rounds a transfer keeps trying for at least the budget whatever the jitter.
int RoundsForBudget(std::int64_t budgetMs, int firstWaitMs);
// A duration as a person reads it: "850 ms", "4 s", "2 min 3 s", "1 h 0 min 5 s".
std::string DurationText(std::uint64_t ms);

}  // namespace p2sdrv
