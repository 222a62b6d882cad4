// Profile files: a store's save (delete the file, create it holding the UTF-16 mark, write 1,000
// keys, flush) with the buffered library, against the write-through peer that commits the file
// after every key, as a library without a write cache would; and reading 1,000 keys back.
//
// BM_SaveBufferedVsWriteThrough runs both in the same iteration and reports the ratio as the
// counter "speedup" (write-through time / buffered time).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile.h"

namespace {

namespace fs = std::filesystem;
using platform::WString;

constexpr char16_t kSection[] = u"tunehaul item List";

// A temporary folder for one benchmark, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "profile-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

WString Key(int i) {
  return u"记录" + platform::ToWideDecimal(i);
}
WString Value(int i) {
  return platform::ToWideDecimal(i) + u"|歌名|歌手|4194304|mp3|流行|国语|/songs/" +
         platform::ToWideDecimal(i) + u".mp3";
}

// The stores' save: delete, create with the byte-order mark, write every key, flush.
bool Save(const fs::path& file, int keys, bool commitEachKey) {
  std::error_code ec;
  fs::remove(file, ec);
  {
    std::ofstream out(file, std::ios::binary);
    out.write("\xFF\xFE", 2);
  }
  bool ok = platform::WritePrivateProfileString(kSection, u"itemcount",
                                                platform::ToWideDecimal(keys), file);
  for (int i = 0; i < keys; ++i) {
    ok = platform::WritePrivateProfileString(kSection, Key(i), Value(i), file) && ok;
    if (commitEachKey) ok = platform::FlushPrivateProfile(file) && ok;
  }
  return platform::FlushPrivateProfile(file) && ok;
}

double SecondsOf(const fs::path& file, int keys, bool commitEachKey, bool& ok) {
  auto start = std::chrono::steady_clock::now();
  ok = Save(file, keys, commitEachKey) && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SaveBuffered(benchmark::State& state) {
  TempDir dir;
  const fs::path file = dir.path() / "dwitemlist.db";
  const int keys = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!Save(file, keys, false)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_SaveBuffered)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SaveWriteThrough(benchmark::State& state) {
  TempDir dir;
  const fs::path file = dir.path() / "dwitemlist.db";
  const int keys = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!Save(file, keys, true)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_SaveWriteThrough)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_SaveBufferedVsWriteThrough(benchmark::State& state) {
  TempDir dir;
  const fs::path buffered = dir.path() / "buffered.db";
  const fs::path writeThrough = dir.path() / "write-through.db";
  const int keys = static_cast<int>(state.range(0));
  double bufferedSeconds = 0;
  double writeThroughSeconds = 0;
  bool ok = true;
  for (auto _ : state) {
    const double b = SecondsOf(buffered, keys, false, ok);
    writeThroughSeconds += SecondsOf(writeThrough, keys, true, ok);
    bufferedSeconds += b;
    state.SetIterationTime(b);
  }
  if (!ok) state.SkipWithError("save failed");
  const double runs = static_cast<double>(state.iterations());
  state.counters["buffered_ms"] = 1000 * bufferedSeconds / runs;
  state.counters["writethrough_ms"] = 1000 * writeThroughSeconds / runs;
  state.counters["speedup"] = bufferedSeconds > 0 ? writeThroughSeconds / bufferedSeconds : 0;
}
BENCHMARK(BM_SaveBufferedVsWriteThrough)
    ->Arg(1000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& state) {
  TempDir dir;
  const fs::path file = dir.path() / "dwitemlist.db";
  const int keys = static_cast<int>(state.range(0));
  if (!Save(file, keys, false)) state.SkipWithError("save failed");
  for (auto _ : state) {
    for (int i = 0; i < keys; ++i) {
      benchmark::DoNotOptimize(
          platform::GetPrivateProfileString(kSection, Key(i), u"", 3000, file));
    }
  }
  state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_Read)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
