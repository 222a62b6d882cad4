// UI-thread cost and memory of the download list in a main-window-sized headless window
// (1058 x 720), with 40 and with 10,000 rows, against the 16 ms budget of a frame:
//   - adding the rows on the UI thread, as the song list does at load, and the next frame;
//   - switching the filter (all -> unfinished -> finished -> all) and the next frame;
//   - the first poll after a start, which reports every row at once: a second thread makes the
//     FindRow / RowChanged pair for each row as the song list does for the scheduler (its time
//     is printed per change and is not UI time), then the UI thread's frame that takes the
//     posted changes and paints;
//   - steady scrolling, a few wheel notches a frame;
//   - the memory a row costs: the list with 10,000 rows against the list with none.
// A frame is what the window's loop does: pump the posted messages, lay out and paint
// (HeadlessBackend::Render); a frame with nothing changed is printed too, as the floor of every
// step. Times are wall-clock milliseconds on the UI thread, median and 95th percentile over the
// rounds; "cpu med" is the UI thread's own processor time, which other work on a shared machine
// inflates less; "step med" is the part before the render began (the list's own work and the
// posted messages), so that the rest is layout and paint.
//
//   lists_bench [--rounds=N] [--png=FILE]
//     --rounds: rounds with 10,000 rows (default 15); 40 rows get twice as many
//     --png: saves the 10,000-row window after the scrolling
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/downloads/download_rows.h"
#include "client/ui/list_texts.h"
#include "tests/client/downloads/download_fakes.h"
#include "tests/client/ui/lists_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::WString;
using tunehaul::DownloadItem;
using tunehaul::DownloadRow;
namespace ds = tunehaul::download_state;

constexpr double kFrameBudgetMs = 16.0;
constexpr int kWheelNotches = 3;

// The main window's frame around the download list: title bar, tabs, the filter and batch
// buttons' row, the list, the paging row and the status bar.
constexpr const char* kSkinFile = "lists_bench.xml";
// The skin, with the download list as the tests' skin has it.
std::string Skin() {
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="1058,720" bkcolor="#FFFFFFFF">
  <Font name="WenQuanYi Micro Hei" size="13" default="true"/>
  <Font name="WenQuanYi Micro Hei" size="12"/>
  <Font name="WenQuanYi Micro Hei" size="13" bold="true"/>
  <VerticalLayout>
    <HorizontalLayout height="64" bkcolor="#FF1F2A3C" inset="16,0,16,0">
      <Label text="Tunehaul" width="200" font="2" textcolor="#FFFFFFFF"/>
      <Label text="最近更新：2026-12-01" align="center" textcolor="#FFA9B4C6"/>
    </HorizontalLayout>
    <HorizontalLayout height="40" bkcolor="#FFF6F8FA">
      <Label text="歌曲搜索" width="100" align="center"/><Label text="下载管理" width="100" align="center"/>
    </HorizontalLayout>
    <HorizontalLayout height="48" inset="16,8,16,8" childpadding="8">
      <Label text="全部" width="60" align="center"/><Label text="下载中" width="60" align="center"/>
      <Label text="已下载" width="60" align="center"/><Label/>
      <Label text="全部开始" width="80" align="center"/><Label text="全部暂停" width="80" align="center"/>
    </HorizontalLayout>
)") + uitest::DownloadListXml() +
         R"(    <HorizontalLayout height="44"><Label text="共 10000 首" align="center"/></HorizontalLayout>
    <Label height="28" text="本次更新：37 条" bkcolor="#FFF6F8FA" textcolor="#FF5B6576"/>
  </VerticalLayout>
</Window>)";
}

class BenchWindow : public uitest::ListsWindow {
 public:
  using ListsWindow::ListsWindow;
  std::string GetSkinFile() const override { return kSkinFile; }
};

// --- Rows that look like a venue's download list ----------------------------------------------

WString Num(long long n) {
  return platform::ToWideDecimal(static_cast<std::int64_t>(n));
}

// States spread as a busy list has them: mostly finished, then waiting, downloading, paused and
// failed.
std::int32_t StateOf(int i) {
  static constexpr std::array<std::int32_t, 10> kMix = {
      ds::kComplete, ds::kWaiting,     ds::kComplete, ds::kDownloading, ds::kComplete,
      ds::kPaused,   ds::kDownloading, ds::kComplete, ds::kWaiting,     ds::kFailed};
  return kMix[static_cast<size_t>(i) % kMix.size()];
}

float PercentOf(std::int32_t state, int i, int round) {
  if (state == ds::kComplete) return 100.0f;
  if (state == ds::kWaiting) return 0.0f;
  return static_cast<float>((i * 37 + round * 13) % 1000) / 10.0f;
}

std::int32_t SpeedOf(std::int32_t state, int i, int round) {
  return state == ds::kDownloading ? 150'000 + ((i * 7919 + round * 104'729) % 2'000'000) : 0;
}

WString PathOf(const WString& name, int i) {
  return u"/home/ktv/歌曲/" + name + u"_" + Num(i) + u".mkv";
}

WString ReasonOf(std::int32_t state) {
  return state == ds::kFailed ? WString(u"服务器拒绝连接（HTTP 503），稍后重试") : WString();
}

DownloadRow MakeRow(int i) {
  static constexpr const char16_t* kNames[] = {
      u"月亮代表我的心", u"甜蜜蜜",   u"后来",   u"十年", u"红豆",     u"小幸运",
      u"演员",           u"告白气球", u"青花瓷", u"稻香", u"光辉岁月", u"海阔天空",
      u"千千阙歌",       u"吻别",     u"朋友",   u"童话", u"遇见",     u"夜空中最亮的星"};
  static constexpr const char16_t* kSingers[] = {u"邓丽君", u"刘若英", u"陈奕迅", u"王菲",
                                                 u"田馥甄", u"薛之谦", u"周杰伦", u"Beyond",
                                                 u"张学友", u"孙燕姿"};
  static constexpr const char16_t* kLanguages[] = {u"国语", u"粤语", u"闽南语", u"英语"};
  static constexpr const char16_t* kSongTypes[] = {u"经典", u"流行", u"怀旧", u"摇滚"};
  DownloadRow row;
  row.name = WString(kNames[i % std::size(kNames)]) + u"（现场版 " + Num(i / 18 + 1) + u"）";
  row.singer = kSingers[i % std::size(kSingers)];
  row.language = kLanguages[i % std::size(kLanguages)];
  row.fileType = i % 3 == 0 ? u"MPG" : u"MKV";
  row.freeText = i % 4 == 0 ? u"收费" : u"免费";
  row.songType = kSongTypes[i % std::size(kSongTypes)];
  row.updateDate = u"2026-11-" + Num(10 + i % 20);
  row.taskId = i + 1;
  row.link = u"http://songs.example/mv/" + Num(100'000 + i) + u".mkv";
  row.state = StateOf(i);
  row.catalogueFileSize = 60'000'000 + static_cast<std::int64_t>(i % 97) * 3'500'000;
  row.fileSize = row.state == ds::kWaiting ? 0 : row.catalogueFileSize;
  row.percent = PercentOf(row.state, i, 0);
  row.speed = SpeedOf(row.state, i, 0);
  row.remaining = tunehaul::RemainingSeconds(row.percent, row.fileSize, row.speed);
  row.filePath = PathOf(row.name, i);
  row.fileName = row.filePath.substr(row.filePath.find_last_of(u'/') + 1);
  row.reason = ReasonOf(row.state);
  return row;
}

std::vector<std::unique_ptr<DownloadRow>> MakeRows(int count) {
  std::vector<std::unique_ptr<DownloadRow>> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) rows.push_back(std::make_unique<DownloadRow>(MakeRow(i)));
  return rows;
}

// What the scheduler reports for every task at the first poll: new progress and speed, the same
// states, sizes and paths.
std::vector<DownloadItem> PollItems(int count, int round) {
  std::vector<DownloadItem> items(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const DownloadRow row = MakeRow(i);
    DownloadItem& item = items[static_cast<size_t>(i)];
    item.id = row.taskId;
    item.link = row.link;
    item.state = row.state;
    item.fileSize = row.catalogueFileSize;
    item.percent = PercentOf(row.state, i, round + 1);
    item.speed = SpeedOf(row.state, i, round + 1);
    item.filePath = row.filePath;
    item.reason = row.reason;
  }
  return items;
}

// --- Clocks and figures ---------------------------------------------------------------------

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One measured step and the frame after it: wall and UI-thread processor time of the whole, and
// the wall time before the render began (the list's own work and the posted messages).
struct Sample {
  double wallMs = 0;
  double cpuMs = 0;
  double workMs = 0;
};

double Percentile(std::vector<double> values, int percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = (values.size() * static_cast<size_t>(percent) + 99) / 100;
  return values[std::min(values.size() - 1, at == 0 ? 0 : at - 1)];
}

struct Figures {
  double median = 0, p95 = 0, cpuMedian = 0, cpuP95 = 0, workMedian = 0;
  size_t count = 0;
};

Figures Summarise(const std::vector<Sample>& samples) {
  std::vector<double> wall, cpu, work;
  for (const Sample& s : samples) {
    wall.push_back(s.wallMs);
    cpu.push_back(s.cpuMs);
    work.push_back(s.workMs);
  }
  return {Percentile(wall, 50), Percentile(wall, 95), Percentile(cpu, 50),
          Percentile(cpu, 95),  Percentile(work, 50), samples.size()};
}

// Against the frame budget, by wall time. A wall time over the budget whose processor time is
// within it was spent waiting for a processor (another program's work on a shared machine).
const char* Verdict(const Figures& f) {
  if (f.median > kFrameBudgetMs) return f.cpuMedian > kFrameBudgetMs ? "over" : "over (waits)";
  if (f.p95 > kFrameBudgetMs) return f.cpuP95 > kFrameBudgetMs ? "p95 over" : "p95 over (waits)";
  return "ok";
}

void PrintHeader() {
  std::printf("%-38s %6s %5s %7s %7s %8s %8s %9s  %s\n", "UI thread, step + next frame (ms)",
              "rows", "runs", "median", "p95", "cpu med", "cpu p95", "step med", "16 ms frame");
}

void PrintLine(const std::string& what, int rows, const Figures& f) {
  std::printf("%-38s %6d %5zu %7.2f %7.2f %8.2f %8.2f %9.2f  %s\n", what.c_str(), rows, f.count,
              f.median, f.p95, f.cpuMedian, f.cpuP95, f.workMedian, Verdict(f));
}

// The process's resident set, from the kernel's status file.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Bytes the allocator's main arena (the UI thread's) has handed out and not had back.
long long HeapBytes() {
  return static_cast<long long>(mallinfo2().uordblks);
}

// --- The window ------------------------------------------------------------------------------

// The download list in its window over the client's download parts on a scripted service (the
// list needs them to exist; the rows are fed to it directly through its listener interface).
class Bench {
 public:
  explicit Bench(const std::filesystem::path& root) : parts_(service_, root / "dat") {}
  ~Bench() { Close(); }

  void Open() {
    Close();
    window_ = std::make_unique<BenchWindow>(
        [this](std::string_view tag) -> std::unique_ptr<SkinUI::CSkinControl> {
          if (tag != "DownloadList") return nullptr;
          return std::make_unique<tunehaul::CDownloadListCtrl>(*parts_.songs, *parts_.manager,
                                                               host_);
        });
    host_.window = window_.get();
    const platform::Status created = window_->Create(backend_, nullptr, u"lists_bench");
    if (!created || window_->downloads == nullptr) {
      std::fprintf(stderr, "cannot open the bench window: %s\n",
                   created ? "no download list" : created.error().message.c_str());
      std::exit(1);
    }
    list().Filter(tunehaul::ui::kFilterAll);
    Frame();
  }

  void Close() {
    if (!window_) return;
    window_->Close();
    host_.window = nullptr;
    window_.reset();
  }

  // Times `work` and the frame after it, as the window's loop has them: the posted messages,
  // then layout and paint. `handled`, when given, receives how many messages the frame took.
  Sample Step(const std::function<void()>& work, size_t* handled = nullptr) {
    const double cpu = ThreadCpuMs();
    const auto start = Clock::now();
    work();
    const size_t taken = window_->PumpMessages();
    const auto render = Clock::now();
    const SkinUI::Rendering rendering = SkinUI::HeadlessBackend::Render(*window_);
    const auto end = Clock::now();
    missingGlyphs_ = std::max(missingGlyphs_, rendering.result.unknownGlyphs);
    if (handled != nullptr) *handled = taken;
    return {std::chrono::duration<double, std::milli>(end - start).count(), ThreadCpuMs() - cpu,
            std::chrono::duration<double, std::milli>(render - start).count()};
  }
  void Frame() {
    Step([] {});
  }

  void Add(std::vector<std::unique_ptr<DownloadRow>>& rows) {
    for (auto& row : rows) list().AddRow(std::move(row));
  }

  // Wheel notches at the middle of the rows (negative: towards the end); false when the list did
  // not move.
  bool Wheel(int notches) {
    const SkinUI::SkinRect body = list().GetBodyRect();
    return backend_.Wheel(*window_, (body.left + body.right) / 2, (body.top + body.bottom) / 2,
                          notches);
  }

  tunehaul::CDownloadListCtrl& list() { return *window_->downloads; }
  SkinUI::CSkinWindow& window() { return *window_; }
  int MissingGlyphs() const { return missingGlyphs_; }

 private:
  tunehaul::downloadtest::FakeService service_;
  uitest::DownloadParts parts_;
  uitest::RecordingHost host_;
  SkinUI::HeadlessBackend backend_;
  std::unique_ptr<BenchWindow> window_;
  int missingGlyphs_ = 0;
};

// --- The measurements ------------------------------------------------------------------------

// Heap and resident memory a row costs: the list with `count` rows against the list with none.
void MeasureMemory(Bench& bench, int count) {
  bench.Open();
  // The vector that hands the rows over is not the list's: it exists before the first reading.
  std::vector<std::unique_ptr<DownloadRow>> rows;
  rows.reserve(static_cast<size_t>(count));
  const long long heapEmpty = HeapBytes();
  const long rssEmpty = ResidentKiB();
  for (int i = 0; i < count; ++i) rows.push_back(std::make_unique<DownloadRow>(MakeRow(i)));
  const long long heapValues = HeapBytes();
  bench.Add(rows);
  bench.Frame();
  const long long heapFull = HeapBytes();
  const long rssFull = ResidentKiB();
  std::printf(
      "memory per row, %d rows against none: heap %.0f B (the row's values %.0f B, its UI row "
      "and the list's indexes %.0f B), resident %.0f B\n",
      count, static_cast<double>(heapFull - heapEmpty) / count,
      static_cast<double>(heapValues - heapEmpty) / count,
      static_cast<double>(heapFull - heapValues) / count,
      static_cast<double>(rssFull - rssEmpty) * 1024.0 / count);
  bench.Close();
}

struct ListFigures {
  std::vector<Sample> idle;
  std::vector<Sample> add;
  std::array<std::vector<Sample>, 3> filter;
  std::vector<Sample> pollFrame;
  std::vector<double> pollPerChangeUs;
  std::vector<double> pollWholeMs;
  std::vector<Sample> scroll;
  size_t pollMessages = 0;
};

constexpr std::array<const char16_t*, 3> kFilters = {
    tunehaul::ui::kFilterDownloading, tunehaul::ui::kFilterDownloaded, tunehaul::ui::kFilterAll};

ListFigures MeasureList(Bench& bench, int count, int rounds, int scrollFrames) {
  ListFigures figures;
  // Adding: a new window each round, the rows made beforehand (the song list makes them from its
  // records; the list's part is AddRow). One round more, unrecorded, warms the caches.
  for (int round = -1; round < rounds; ++round) {
    bench.Open();
    std::vector<std::unique_ptr<DownloadRow>> rows = MakeRows(count);
    const Sample sample = bench.Step([&] { bench.Add(rows); });
    if (round >= 0) figures.add.push_back(sample);
  }
  // The last window stays open with its rows, under "alldown". A frame with nothing to do is
  // the floor the steps below stand on.
  for (int round = -1; round < rounds; ++round) {
    const Sample sample = bench.Step([] {});
    if (round >= 0) figures.idle.push_back(sample);
  }
  for (int round = -1; round < rounds; ++round) {
    for (size_t f = 0; f < kFilters.size(); ++f) {
      const Sample sample = bench.Step([&] { bench.list().Filter(kFilters[f]); });
      if (round >= 0) figures.filter[f].push_back(sample);
    }
  }
  // The first poll: every row reported from another thread, then the UI thread's frame.
  for (int round = -1; round < rounds; ++round) {
    const std::vector<DownloadItem> items = PollItems(count, round + 1);
    double wholeMs = 0;
    std::thread scheduler([&] {
      const auto start = Clock::now();
      for (const DownloadItem& item : items) {
        DownloadRow* row = bench.list().FindRow(item.id);
        if (row == nullptr) continue;
        tunehaul::UpdateDownloadRow(*row, item);
        bench.list().RowChanged(row);
      }
      wholeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
    scheduler.join();
    size_t handled = 0;
    const Sample sample = bench.Step([] {}, &handled);
    if (round >= 0) {
      figures.pollFrame.push_back(sample);
      figures.pollWholeMs.push_back(wholeMs);
      figures.pollPerChangeUs.push_back(wholeMs * 1000.0 / count);
      figures.pollMessages = handled;
    }
  }
  // Scrolling: a few notches down a frame, back up from the end.
  int direction = -1;
  for (int frame = -5; frame < scrollFrames; ++frame) {
    const Sample sample = bench.Step([&] {
      if (!bench.Wheel(direction * kWheelNotches)) {
        direction = -direction;
        bench.Wheel(direction * kWheelNotches);
      }
    });
    if (frame >= 0) figures.scroll.push_back(sample);
  }
  return figures;
}

void PrintList(int count, const ListFigures& f) {
  PrintLine("frame, nothing changed", count, Summarise(f.idle));
  PrintLine("add rows (AddRow x N) + frame", count, Summarise(f.add));
  static constexpr const char* kNames[] = {
      "filter -> downloading + frame", "filter -> downloaded + frame", "filter -> alldown + frame"};
  for (size_t i = 0; i < kFilters.size(); ++i) PrintLine(kNames[i], count, Summarise(f.filter[i]));
  PrintLine("first poll: frame taking the changes", count, Summarise(f.pollFrame));
  PrintLine("scroll " + std::to_string(kWheelNotches) + " notches + frame", count,
            Summarise(f.scroll));
}

}  // namespace

int main(int argc, char** argv) {
  int largeRounds = 15;
  std::string png;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      largeRounds = std::max(3, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--png=", 6) == 0) {
      png = argv[i] + 6;
    } else {
      std::fprintf(stderr, "usage: %s [--rounds=N] [--png=FILE]\n", argv[0]);
      return 2;
    }
  }
#ifdef NDEBUG
  const char* build = "optimised";
#else
  const char* build = "NOT optimised (configure with -DCMAKE_BUILD_TYPE=Release for figures)";
#endif
  std::printf("lists_bench: the download list in a 1058 x 720 headless window, %s build\n", build);

  testsupport::Sandbox box;
  uitest::InstallSkin(box.root() / "res");
  std::ofstream(box.root() / "res" / "skin" / kSkinFile) << Skin();
  Bench bench(box.root());

  // Fonts, glyphs and images load once per process: a small list first.
  {
    bench.Open();
    std::vector<std::unique_ptr<DownloadRow>> rows = MakeRows(40);
    bench.Add(rows);
    for (int i = 0; i < 5; ++i) bench.Frame();
    bench.Close();
  }
  // Memory before the timed rounds, so that no freed round is reused in the figure.
  constexpr int kLarge = 10'000;
  MeasureMemory(bench, kLarge);

  const ListFigures small = MeasureList(bench, 40, 2 * largeRounds, 300);
  const ListFigures large = MeasureList(bench, kLarge, largeRounds, 300);
  if (!png.empty()) {
    if (platform::Status saved = SkinUI::HeadlessBackend::RenderToPng(bench.window(), png); !saved)
      std::fprintf(stderr, "%s\n", saved.error().message.c_str());
  }

  std::printf("\n");
  PrintHeader();
  PrintList(40, small);
  PrintList(kLarge, large);
  std::printf(
      "\nthe first poll's reporting thread (FindRow, the row's new values, RowChanged; not "
      "UI time):\n");
  for (const auto& [count, f] : {std::pair{40, &small}, std::pair{kLarge, &large}}) {
    std::printf(
        "  %5d rows: %.2f us a change (p95 %.2f), %.2f ms for the poll; its frame took %zu "
        "posted messages\n",
        count, Percentile(f->pollPerChangeUs, 50), Percentile(f->pollPerChangeUs, 95),
        Percentile(f->pollWholeMs, 50), f->pollMessages);
  }
  if (bench.MissingGlyphs() > 0)
    std::printf("warning: %d glyphs had no font (install fonts-wqy-microhei)\n",
                bench.MissingGlyphs());
  bench.Close();
  return 0;
}
