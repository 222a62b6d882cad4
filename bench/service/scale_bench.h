// The service with many stored tasks against aria2c with as many paused downloads (scale_bench.cc).
#pragma once

#include <filesystem>
#include <vector>

namespace zfps_bench {

// Prints, for each count of stored tasks, the medians of `runs` runs per tool: start to the first
// answer, resident memory (and per stored task against the count 0, which comes first), and the
// latency of one create call (`calls` per run). `root` is the sandbox the activation environment
// already points at.
int RunScaleBench(const std::filesystem::path& root, const std::vector<int>& counts, int runs,
                  int calls);

}  // namespace zfps_bench
