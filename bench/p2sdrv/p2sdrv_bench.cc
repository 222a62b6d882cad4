// Downloads URLs with the engine's P2SP API directly (as the download core drives it, without its
// one-second tick) and prints wall time, CPU time and peak memory.
// Usage: p2sdrv_bench --dir <folder> [--parallel N] [--limit BYTES_PER_S] <url>...
#include <sys/resource.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2sdrv/p2sdrv.h"
#include "platform/text.h"

namespace {

// Converts UTF-8 into a fixed char16_t field of `capacity` units and truncates to capacity - 1 so
// the terminating 0 always fits. For example, a 3000-unit URL in the 2084-unit field keeps 2083
// units, with the 0 at index 2083. The capacity must be at least 1.
void SetText(char16_t* field, std::size_t capacity, const std::string& utf8) {
  platform::WString wide = platform::Utf8ToWide(utf8);
  std::size_t n = std::min(wide.size(), capacity - 1);
  std::copy_n(wide.begin(), n, field);
  field[n] = 0;
}

// Joins the seconds and microseconds of a rusage time into one double: {2, 500000} gives 2.5.
double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::size_t parallel = 1;
  int limit = 0;
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A flag given as the last argument, with no value after it, falls through to the final branch
    // and is taken as a URL.
    if (arg == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (arg == "--parallel" && i + 1 < argc)
      parallel = std::stoul(argv[++i]);
    else if (arg == "--limit" && i + 1 < argc)
      limit = std::stoi(argv[++i]);
    else
      urls.push_back(arg);
  }
  // With parallel 0 no engine would ever start, and the outer loop would never end, so 0 is
  // rejected here along with a missing folder or URL list.
  if (dir.empty() || urls.empty() || parallel == 0) {
    std::fprintf(stderr,
                 "usage: p2sdrv_bench --dir <folder> [--parallel N] [--limit B/s] <url>...\n");
    return 2;
  }
  // Init comes before any engine is created, and Quit comes only after every engine has been
  // erased from `running`.
  P2SP::Init();
  auto start = std::chrono::steady_clock::now();
  struct Slot {
    std::unique_ptr<P2SP> engine;
    std::unique_ptr<st_TASK_PARAMS> params;
  };
  std::vector<Slot> running;
  std::size_t next = 0;
  int failed = 0;
  std::int64_t bytes = 0;
  // Ends only when every URL has been started and every engine has left the running status.
  while (next < urls.size() || !running.empty()) {
    while (running.size() < parallel && next < urls.size()) {
      // Each download gets its own engine and a heap-allocated params block, so the params keep a
      // fixed address while slots move inside the vector.
      Slot slot{std::make_unique<P2SP>(), std::make_unique<st_TASK_PARAMS>()};
      // Zeroes every field that is not set below.
      std::memset(slot.params.get(), 0, sizeof(st_TASK_PARAMS));
      SetText(slot.params->url, 2084, urls[next++]);
      SetText(slot.params->targetDir, 260, dir);
      slot.params->mode = 5;
      slot.params->enable_resume = 1;
      if (limit > 0) slot.engine->LimitDownloadSpeed(limit);
      slot.engine->Start(*slot.params);
      running.push_back(std::move(slot));
    }
    // Polls every 2 ms instead of the core's one-second tick, so a finish is seen within about 2
    // ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (auto it = running.begin(); it != running.end();) {
      st_TASK_INFO info{};
      it->engine->UpdateInfo(info);
      // Any status other than running ends the slot; only a status other than finished also prints
      // the error text and counts a failure.
      if (info.status == kP2SStatusRunning) {
        ++it;
        continue;
      }
      if (info.status != kP2SStatusFinished) {
        char16_t reason[512];
        it->engine->GetErrorText(reason, 512);
        std::fprintf(stderr, "failed: %s\n", platform::WideToUtf8(reason).c_str());
        ++failed;
      }
      // Bytes are added for failed downloads too, as far as they got.
      bytes += info.downloaded;
      it = running.erase(it);
    }
  }
  // Wall time is taken before Quit, so engine shutdown is not included.
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  P2SP::Quit();
  rusage usage{};
  // CPU time and ru_maxrss (KiB on Linux, hence / 1024 for MiB) cover the whole process, including
  // Init and Quit.
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "p2sdrv: %zu files, %lld bytes, %d failed, wall %.3f s, cpu %.3f s, peak rss %.1f MiB\n",
      urls.size(), static_cast<long long>(bytes), failed, wall,
      Seconds(usage.ru_utime) + Seconds(usage.ru_stime),
      static_cast<double>(usage.ru_maxrss) / 1024.0);
  return failed == 0 ? 0 : 1;
}
