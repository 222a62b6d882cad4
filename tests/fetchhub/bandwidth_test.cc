// Bandwidth sharing: the figures the worker hands to the engine and the tasks.
#include "fetchhub/bandwidth.h"

#include <gtest/gtest.h>

namespace fetchhub {
namespace {

struct SharingCase {
  const char* name;
  int maxDownloadSpeed;
  int uploadLimitKiB;
  std::vector<WantedRates> tasks;
  int uploadCap;
  std::vector<SpeedLimits> limits;
};

TEST(BandwidthSharingTest, SharesTheBudgetAsTheWorkerComputesIt) {
  const std::vector<SharingCase> cases = {
      {"no running task: the configured upload cap", 0, 0, {}, 0, {}},
      {"no running task, upload limited", 0, 8, {}, 8192, {}},
      // Unlimited: PerDown = (1048576000 - 3072) / 100 = 10485729; upload wish 0 counts as
      // 3 KiB/s, PerUp = (1048576000 / 3 - 3072) / 3 = 116507420.
      {"one task wanting 100 KiB/s", 0, 0, {{102400, 0}}, 0, {{1048572900, 349522260}}},
      // 5000 bytes/s counts as 3 KiB/s: PerDown = 1048572928 / 3 = 349524309.
      {"a slow task counts as 3 KiB/s", 0, 0, {{5000, 0}}, 0, {{1048572927, 349522260}}},
      {"a negative wish counts as 3 KiB/s", 0, 0, {{-7, -7}}, 0, {{1048572927, 349522260}}},
      // Limit 1 MiB/s: PerDown = (1048576 - 3072) / 400 = 2613; PerUp = (349525333 - 3072) / 6.
      {"two tasks under a global limit",
       1048576,
       0,
       {{102400, 0}, {307200, 0}},
       0,
       {{261300, 174761130}, {783900, 174761130}}},
      // Budget below the floor: the pool is n x 3072 = 3072, PerDown = 3072 / 100 = 30, and
      // 100 x 30 = 3000 is raised to the 3072 floor.
      {"a limit below the floor", 1000, 0, {{102400, 0}}, 0, {{3072, 349522260}}},
      // Upload limit 12 KiB/s: Utot = 12288, Utot / 3 = 4096 < R = 6144, so TaskUp = 6144;
      // SU = 3 + 20 = 23 does not exceed 6144: cap = 12288. PerUp = (6144 - 3072 = 3072, not
      // above R) -> 6144 / 23 = 267; 3 x 267 = 801 -> 3072; 20 x 267 = 5340.
      {"upload limited, two tasks",
       0,
       12,
       {{0, 0}, {0, 20480}},
       12288,
       {{524286462, 3072}, {524286462, 5340}}},
  };
  for (const SharingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BandwidthPlan plan = ShareBandwidth(c.maxDownloadSpeed, c.uploadLimitKiB, c.tasks);
    EXPECT_EQ(plan.uploadCap, c.uploadCap);
    ASSERT_EQ(plan.limits.size(), c.limits.size());
    for (size_t i = 0; i < c.limits.size(); ++i) {
      EXPECT_EQ(plan.limits[i].down, c.limits[i].down) << "task " << i;
      EXPECT_EQ(plan.limits[i].up, c.limits[i].up) << "task " << i;
    }
  }
}

TEST(BandwidthSharingTest, UploadCapWhenUploadWishesExceedTheTaskShare) {
  // 4 KiB/s upload limit: Utot = 4096, TaskUp = max(1365, 3072) = 3072; one task wanting
  // 4000 KiB/s upload (SU = 4000 > 3072) leaves the engine Utot - TaskUp = 1024.
  const BandwidthPlan plan = ShareBandwidth(0, 4, {{0, 4000 * 1024}});
  EXPECT_EQ(plan.uploadCap, 1024);
  ASSERT_EQ(plan.limits.size(), 1u);
  EXPECT_EQ(plan.limits[0].up, 3072);  // the pool 3072 / 4000 rounds to 0: the floor holds
}

TEST(BandwidthSharingTest, LimitsNeverOverflow) {
  const BandwidthPlan plan = ShareBandwidth(INT32_MAX, 0, {{INT32_MAX, INT32_MAX}});
  ASSERT_EQ(plan.limits.size(), 1u);
  EXPECT_GT(plan.limits[0].down, 0);
  EXPECT_GT(plan.limits[0].up, 0);
}

}  // namespace
}  // namespace fetchhub
