#include "fetchhub/bandwidth.h"

#include <algorithm>
#include <limits>

namespace fetchhub {
namespace {

constexpr std::uint64_t kFloor = 3072;            // bytes/s every task keeps
constexpr int kSlowRate = 8192;                   // rates below this count as kFloor
constexpr std::uint64_t kUnlimited = 1048576000;  // the budget when there is no limit

// A wanted rate in whole KiB/s; slow or unknown rates count as 3 KiB/s.
std::uint64_t ToKiB(int rate) {
  if (rate < kSlowRate) return kFloor / 1024;
  return static_cast<std::uint64_t>(rate) / 1024;
}

int ClampToInt(std::uint64_t value) {
  return static_cast<int>(std::min<std::uint64_t>(value, std::numeric_limits<int>::max()));
}

}  // namespace

BandwidthPlan ShareBandwidth(int maxDownloadSpeed, int uploadLimitKiB,
                             const std::vector<WantedRates>& tasks) {
  BandwidthPlan plan;
  const std::int64_t uploadLimit = static_cast<std::int64_t>(uploadLimitKiB) * 1024;
  if (tasks.empty()) {
    plan.uploadCap = ClampToInt(static_cast<std::uint64_t>(std::max<std::int64_t>(uploadLimit, 0)));
    return plan;
  }

  std::vector<std::uint64_t> down, up;
  std::uint64_t sumDown = 0, sumUp = 0;
  for (const WantedRates& t : tasks) {
    down.push_back(ToKiB(t.down));
    up.push_back(ToKiB(t.up));
    sumDown += down.back();
    sumUp += up.back();
  }
  sumDown = std::max<std::uint64_t>(sumDown, 1);
  sumUp = std::max<std::uint64_t>(sumUp, 1);

  const std::uint64_t downTotal =
      maxDownloadSpeed > 0 ? static_cast<std::uint64_t>(maxDownloadSpeed) : kUnlimited;
  const std::uint64_t upTotal =
      uploadLimit > 0 ? static_cast<std::uint64_t>(uploadLimit) : kUnlimited;
  const std::uint64_t reserve = tasks.size() * kFloor;

  const std::uint64_t taskUp = upTotal / 3 > reserve ? upTotal / 3 : reserve;
  // The sum of the upload wishes is in KiB/s and compared with a byte rate, as the engine's
  // upload cap has always been derived.
  if (sumUp > taskUp) {
    plan.uploadCap = ClampToInt(upTotal - taskUp);
  } else {
    plan.uploadCap = ClampToInt(static_cast<std::uint64_t>(std::max<std::int64_t>(uploadLimit, 0)));
  }

  const std::uint64_t downPool =
      downTotal > kFloor && downTotal - kFloor > reserve ? downTotal - kFloor : reserve;
  const std::uint64_t upPool =
      taskUp > kFloor && taskUp - kFloor > reserve ? taskUp - kFloor : reserve;
  const std::uint64_t perDown = downPool / sumDown;
  const std::uint64_t perUp = upPool / sumUp;

  for (size_t i = 0; i < tasks.size(); ++i) {
    plan.limits.push_back({ClampToInt(std::max(down[i] * perDown, kFloor)),
                           ClampToInt(std::max(up[i] * perUp, kFloor))});
  }
  return plan;
}

}  // namespace fetchhub
