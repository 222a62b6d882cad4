// Repaint cost and memory of the skinned UI framework with a main-window-sized list, drawn the
// way the headless backend (and the GTK backend, through the same Paint) draws it:
//   - a 1058 x 720 window repainted whole with a 40-row download-style list in it;
//   - the same window with 500 rows, scrolled a little before every frame;
//   - the resident memory a window with that list adds.
// Prints frames per second and milliseconds per frame (median, 95th percentile).
//
//   skinui_list_bench [--frames=N] [--png=FILE]   (--png: saves the scrolled window's last frame)
#include <cairo.h>

#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_list.h"
#include "client/framework/skin_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace SkinUI;

// The main window's frame around the list: title bar, tabs, search row, list, paging row,
// status bar (heights as the product's main window has them).
constexpr const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="1058,720" caption="0,0,0,64" bkcolor="#FFFFFFFF">
  <Font name="WenQuanYi Micro Hei" size="12" default="true"/>
  <Font name="WenQuanYi Micro Hei" size="13"/>
  <Font name="WenQuanYi Micro Hei" size="14" bold="true"/>
  <Default control="Label" textcolor="#FF1D2433" font="1"/>
  <VerticalLayout name="root">
    <HorizontalLayout height="64" bkcolor="#FF1F2A3C" inset="16,0,16,0">
      <Label text="Songwarden" width="200" font="2" textcolor="#FFFFFFFF"/>
      <Label text="最近更新：2026-12-01" align="center" textcolor="#FFA9B4C6"/>
    </HorizontalLayout>
    <HorizontalLayout height="40" bkcolor="#FFF6F8FA">
      <Label text="歌曲搜索" width="100" align="center"/><Label text="下载管理" width="100" align="center"/>
    </HorizontalLayout>
    <HorizontalLayout height="48" inset="16,8,16,8" childpadding="8">
      <Edit bordersize="1" bordercolor="#FFE1E5EB" borderround="4"/>
      <Combo width="100" bordersize="1" bordercolor="#FFE1E5EB"><Item text="语言"/></Combo>
      <Button text="搜索" width="80" bkcolor="#FF12A37F" textcolor="#FFFFFFFF" borderround="4"/>
    </HorizontalLayout>
    <List name="list" itemheight="30" itemaltbkcolor="#FFF6F8FA" itemhotbkcolor="#FFEAF3FF"
          itemselectedbkcolor="#FFDCEBFF" itemlinecolor="#FFE1E5EB" padding="16,0,16,0">
      <ListHeader height="32" bkcolor="#FFF6F8FA">
        <ListHeaderItem text="歌名" width="200" font="2"/>
        <ListHeaderItem text="歌手" width="110" font="2" align="center"/>
        <ListHeaderItem text="语种" width="70" font="2" align="center"/>
        <ListHeaderItem text="大小" width="80" font="2" align="center"/>
        <ListHeaderItem text="进度" width="220" font="2" align="center"/>
        <ListHeaderItem text="速度" width="90" font="2" align="center"/>
        <ListHeaderItem text="操作" font="2" align="center"/>
      </ListHeader>
    </List>
    <HorizontalLayout height="44" bordersize="1" bordercolor="#FFE1E5EB">
      <Label text="共 500 条结果" align="center"/>
    </HorizontalLayout>
    <Label height="28" text="本次更新：37 条" bkcolor="#FFF6F8FA" textcolor="#FF5B6576"/>
  </VerticalLayout>
</Window>)";

void WritePng(const fs::path& file, int width, int height, double r, double g, double b,
              bool frame) {
  fs::create_directories(file.parent_path());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, r, g, b);
  if (frame) {
    cairo_set_line_width(cr, 1.5);
    cairo_rectangle(cr, 2, 2, width - 4, height - 4);
    cairo_stroke(cr);
  } else {
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
}

class BenchWindow : public CSkinWindow {
 public:
  WString GetWindowClassName() const override { return u"BenchWndClass"; }
  std::string GetSkinFile() const override { return "bench.xml"; }
};

WString Num(int i) {
  return platform::Utf8ToWide(std::to_string(i));
}

// A download-list row: check box, five text cells, a progress bar with its percent, speed, and
// four small image buttons.
std::unique_ptr<CSkinControl> MakeRow(int i) {
  auto row = std::make_unique<CSkinListElement>();
  row->SetTag(i);
  auto first = std::make_unique<CSkinHorizontalLayout>();
  auto check = std::make_unique<CSkinCheckBox>();
  (void)check->SetAttribute("normalimage", "file='image\\checkbox1.png' dest='0,6,18,24'");
  (void)check->SetAttribute("width", "26");
  first->Add(std::move(check));
  auto name = std::make_unique<CSkinLabel>();
  name->SetText(u"月亮代表我的心 第" + Num(i) + u"首");
  first->Add(std::move(name));
  row->Add(std::move(first));
  for (const char16_t* text : {u"邓丽君", u"国语", u"123.4 MB"}) {
    auto label = std::make_unique<CSkinLabel>();
    label->SetText(text);
    (void)label->SetAttribute("align", "center");
    row->Add(std::move(label));
  }
  auto progressCell = std::make_unique<CSkinContainer>();
  auto bar = std::make_unique<CSkinProgress>();
  (void)bar->SetAttribute("float", "true");
  bar->SetFloatPos(SkinRect{4, 12, 170, 17});
  bar->SetMaxValue(1000);
  bar->SetValue((i * 37) % 1000);
  (void)bar->SetAttribute("bkimage", "image\\slider_bkg.png");
  (void)bar->SetAttribute("foreimage", "image\\slider_pos.png");
  progressCell->Add(std::move(bar));
  auto percent = std::make_unique<CSkinLabel>();
  (void)percent->SetAttribute("float", "true");
  percent->SetFloatPos(SkinRect{175, 8, 218, 21});
  percent->SetText(Num((i * 37) % 1000 / 10) + u".0%");
  progressCell->Add(std::move(percent));
  row->Add(std::move(progressCell));
  auto speed = std::make_unique<CSkinLabel>();
  speed->SetText(u"1.2 MB/s");
  (void)speed->SetAttribute("align", "center");
  row->Add(std::move(speed));
  auto ops = std::make_unique<CSkinContainer>();
  const char* icons[] = {"op_pause", "op_open", "op_folder", "op_delete"};
  for (int b = 0; b < 4; ++b) {
    auto button = std::make_unique<CSkinButton>();
    (void)button->SetAttribute("float", "true");
    button->SetFloatPos(SkinRect{5 + 24 * b, 4, 27 + 24 * b, 26});
    (void)button->SetAttribute("normalimage", std::string("image\\") + icons[b] + ".png");
    button->SetTag(i);
    ops->Add(std::move(button));
  }
  row->Add(std::move(ops));
  return row;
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

// Bytes the allocator has handed out and not had back.
long HeapKiB() {
  return static_cast<long>(mallinfo2().uordblks / 1024);
}

struct Figures {
  double median = 0, p95 = 0, fps = 0;
};

Figures Measure(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Figures f;
  f.median = ms[ms.size() / 2];
  f.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  double total = 0;
  for (double m : ms) total += m;
  f.fps = 1000.0 * static_cast<double>(ms.size()) / total;
  return f;
}

// Opens the bench window with `rows` rows and lays it out once.
std::unique_ptr<BenchWindow> OpenWindow(HeadlessBackend& backend, int rows) {
  auto window = std::make_unique<BenchWindow>();
  Status created = window->Create(backend, nullptr, u"bench");
  if (!created) {
    std::fprintf(stderr, "cannot open the bench window: %s\n", created.error().message.c_str());
    std::exit(1);
  }
  auto* list = window->FindControl<CSkinList>(u"list");
  for (int i = 0; i < rows; ++i) list->Add(MakeRow(i));
  window->GetManager().LayoutIfNeeded();
  return window;
}

// Repaints the whole window `frames` times into one surface; `step` runs before each frame.
Figures Frames(BenchWindow& window, int frames, const std::function<void(int)>& step) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1058, 720);
  std::vector<double> ms;
  ms.reserve(static_cast<size_t>(frames));
  for (int i = -5; i < frames; ++i) {  // five frames of warm-up (font and glyph caches)
    step(i);
    auto start = Clock::now();
    cairo_t* cr = cairo_create(surface);
    window.Paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i >= 0) ms.push_back(elapsed);
  }
  cairo_surface_destroy(surface);
  return Measure(std::move(ms));
}

void Print(const char* what, const Figures& f) {
  std::printf("%-44s %8.1f fps   median %6.2f ms   p95 %6.2f ms\n", what, f.fps, f.median, f.p95);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 300;
  std::string png;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--frames=", 9) == 0) {
      frames = std::max(10, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--png=", 6) == 0) {
      png = argv[i] + 6;
    } else {
      std::fprintf(stderr, "usage: %s [--frames=N] [--png=FILE]\n", argv[0]);
      return 2;
    }
  }
#ifdef NDEBUG
  const char* build = "optimised";
#else
  const char* build = "NOT optimised (configure with -DCMAKE_BUILD_TYPE=Release for figures)";
#endif
  std::printf("skinui_list_bench: %d frames per figure, %s build\n", frames, build);

  std::random_device random;
  fs::path root = fs::temp_directory_path() / ("skinui-bench-" + std::to_string(random()));
  fs::path skin = root / "skin";
  fs::create_directories(skin);
  std::ofstream(skin / "bench.xml") << kSkin;
  WritePng(skin / "image/checkbox1.png", 18, 18, 0.76, 0.79, 0.83, true);
  WritePng(skin / "image/slider_bkg.png", 40, 5, 0.88, 0.90, 0.92, false);
  WritePng(skin / "image/slider_pos.png", 40, 5, 0.07, 0.64, 0.50, false);
  for (const char* icon : {"op_pause", "op_open", "op_folder", "op_delete"})
    WritePng(skin / "image" / (std::string(icon) + ".png"), 22, 22, 0.36, 0.40, 0.46, true);
  SetResourcePath(root);
  HeadlessBackend backend;

  {
    // Warm-up: fonts, fontconfig and Pango caches load once per process, not per window.
    auto warm = OpenWindow(backend, 2);
    Frames(*warm, 5, [](int) {});
  }

  // Memory. The frame buffer is allocated and touched before the first figure, and each window
  // stays open while the next is measured, so no window reuses memory another one gave back.
  // Counted: the window's controls, layout, image cache and what its first paint keeps.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1058, 720);
  {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  std::vector<std::unique_ptr<BenchWindow>> kept;
  for (int rows : {40, 500}) {
    long rssBefore = ResidentKiB(), heapBefore = HeapKiB();
    kept.push_back(OpenWindow(backend, rows));
    cairo_t* cr = cairo_create(surface);
    kept.back()->Paint(cr);
    cairo_destroy(cr);
    long rss = ResidentKiB() - rssBefore, heap = HeapKiB() - heapBefore;
    std::printf(
        "window with a %3d-row list: resident +%ld KiB, heap in use +%ld KiB "
        "(%.1f KiB a row)\n",
        rows, rss, heap, static_cast<double>(heap) / rows);
  }
  kept.clear();
  cairo_surface_destroy(surface);

  {
    auto window = OpenWindow(backend, 40);
    Print("full repaint, 40-row list", Frames(*window, frames, [](int) {}));
  }
  Figures scrolled;
  {
    auto window = OpenWindow(backend, 500);
    auto* list = window->FindControl<CSkinList>(u"list");
    Print("full repaint, 500-row list, no scrolling", Frames(*window, frames, [](int) {}));
    // Seven pixels a frame, down to the end and back: every frame shows other rows.
    scrolled = Frames(*window, frames, [&](int i) {
      int range = list->GetScrollRange();
      int at = (i + 5) * 7 % (2 * range);
      list->SetScrollPos(at <= range ? at : 2 * range - at);
    });
    Print("full repaint, 500-row list, scrolled", scrolled);
    if (!png.empty()) {
      if (Status saved = HeadlessBackend::RenderToPng(*window, png); !saved)
        std::fprintf(stderr, "%s\n", saved.error().message.c_str());
    }
  }

  SetResourcePath({});
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
