// Bandwidth sharing between the running tasks, computed once per worker tick.
#pragma once

#include <cstdint>
#include <vector>

namespace fetchhub {

// What one running task would like, in bytes per second.
struct WantedRates {
  int down = 0;
  int up = 0;
};

// Per-task limits handed to SetSpeedLimits, in bytes per second.
struct SpeedLimits {
  int down = 0;
  int up = 0;
};

struct BandwidthPlan {
  int uploadCap = 0;                // the HTTP/FTP engine's upload cap, bytes/s (0 = none)
  std::vector<SpeedLimits> limits;  // one per task, in the order given
};

// The upload limit of the build, in KiB/s (0 = unlimited).
inline constexpr int kBuiltInUploadLimitKiB = 0;
// The download limit of the build, in KiB/s (0 = unlimited).
inline constexpr int kBuiltInDownloadLimitKiB = 0;

// Shares the budget (maxDownloadSpeed bytes/s, 0 = unlimited; uploadLimitKiB KiB/s, 0 =
// unlimited) between the tasks in proportion to what each wants; every task keeps at least
// 3072 bytes/s each way.
BandwidthPlan ShareBandwidth(int maxDownloadSpeed, int uploadLimitKiB,
                             const std::vector<WantedRates>& tasks);

}  // namespace fetchhub
