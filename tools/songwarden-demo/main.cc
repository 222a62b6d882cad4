// songwarden-demo: the windowed client (the same application object as Tunehaul) on the X
// display, driven as an operator drives it: it waits for the automatic login, searches,
// filters by language, ticks songs, downloads them in one batch, switches to the download page
// and waits for them; it writes screenshots of both pages and says where the songs landed; then
// it waits for the song library's notice and takes its picture.
//
//   songwarden-demo --shots DIR [--keyword TEXT] [--language N] [--songs N] [--timeout SECONDS]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/framework/gtk_backend.h"
#include "client/framework/gtk_browser.h"
#include "client/framework/gtk_desktop.h"
#include "client/ui/client_app.h"
#include "client/ui/main_frame.h"
#include "client/ui/main_texts.h"
#include "client/ui/msg_frame.h"
#include "platform/text.h"
#include "tools/songwarden-demo/operator_steps.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Options {
  fs::path shots;
  std::string keyword = "e";
  int language = 4;  // 英语
  size_t songs = 3;
  int timeoutSeconds = 600;
};

bool ParseNumber(const std::string& text, long min, long max, long& out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "songwarden-demo: %s needs a value\n", arg.c_str());
      return false;
    }
    const std::string value = argv[++i];
    long number = 0;
    if (arg == "--shots") {
      options.shots = value;
    } else if (arg == "--keyword") {
      options.keyword = value;
    } else if (arg == "--language" && ParseNumber(value, 0, 6, number)) {
      options.language = static_cast<int>(number);
    } else if (arg == "--songs" && ParseNumber(value, 1, 40, number)) {
      options.songs = static_cast<size_t>(number);
    } else if (arg == "--timeout" && ParseNumber(value, 1, 86400, number)) {
      options.timeoutSeconds = static_cast<int>(number);
    } else {
      std::fprintf(stderr, "songwarden-demo: bad option or value: %s %s\n", arg.c_str(),
                   value.c_str());
      return false;
    }
  }
  if (options.shots.empty()) {
    std::fprintf(stderr, "songwarden-demo: --shots DIR is required\n");
    return false;
  }
  return true;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The whole session; false (having said why) when a step did not come about.
bool RunSession(SkinUI::GtkBackend& gtk, const tunehaul::CClientApp& app,
                tunehaul::CMainFrame& window, const Options& options) {
  songwarden_demo::WindowOperator op(gtk, window);
  songwarden_demo::OperatorSteps steps(op, window);
  const auto check = [](const platform::Status& status, const std::string& done) {
    if (!status) {
      std::fprintf(stderr, "songwarden-demo: %s\n", status.error().message.c_str());
      return false;
    }
    Say(done);
    return true;
  };
  if (!check(steps.WaitShown(), "Songwarden is on screen")) return false;
  if (!check(steps.WaitLoggedIn(), "logged in by automatic login")) return false;
  if (!check(steps.Search(options.keyword), "searched")) return false;
  Say("  \"" + options.keyword + "\": " + steps.ResultText());
  if (options.language > 0) {
    if (!check(steps.PickLanguage(options.language), "language filter")) return false;
    Say("  " + steps.ResultText());
  }
  if (!check(steps.TickRows(options.songs), "ticked " + std::to_string(options.songs) + " songs"))
    return false;
  const fs::path searchShot = options.shots / "songwarden-search.png";
  if (!check(op.Capture(searchShot), "screenshot: " + searchShot.string())) return false;
  if (!check(steps.BatchDownload(options.songs), "batch download started")) return false;
  if (!check(steps.ShowDownloads(), "download page")) return false;

  const fs::path runningShot = options.shots / "songwarden-downloading.png";
  auto rows = steps.WaitForDownloads(std::chrono::seconds(options.timeoutSeconds), [&] {
    op.Settle(1200ms);  // long enough for speed and time left to show
    if (op.Capture(runningShot)) Say("screenshot: " + runningShot.string());
  });
  if (!rows) {
    std::fprintf(stderr, "songwarden-demo: %s\n", rows.error().message.c_str());
    return false;
  }
  const fs::path downloadShot = options.shots / "songwarden-downloads.png";
  if (!check(op.Capture(downloadShot), "screenshot: " + downloadShot.string())) return false;
  Say("downloaded:");
  for (const tunehaul::DownloadRow& row : *rows) {
    Say("  " + platform::WideToUtf8(row.name) + " - " + platform::WideToUtf8(row.singer) +
        "  ->  " + platform::WideToUtf8(row.filePath));
  }

  // The song library's notice comes with the notice poll (its first about 10 s after start)
  // and shows in the screen's corner once its page has loaded.
  const auto noticeShown = [&] {
    return app.NoticeWindow() != nullptr && app.NoticeWindow()->IsVisible();
  };
  if (!op.WaitFor(noticeShown, 30s)) {
    Say("no notice was shown (the song library has none, or its page did not load)");
    return true;
  }
  songwarden_demo::WindowOperator noticeOp(gtk, *app.NoticeWindow());
  noticeOp.Settle(500ms);
  const fs::path noticeShot = options.shots / "songwarden-notice.png";
  if (!check(noticeOp.Capture(noticeShot), "notice shown; screenshot: " + noticeShot.string()))
    return false;
  noticeOp.Click(tunehaul::ui::kCloseButton);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  std::error_code error;
  fs::create_directories(options.shots, error);
  auto backend = SkinUI::GtkBackend::Create();
  if (!backend) {
    std::fprintf(stderr, "songwarden-demo: %s\n", backend.error().message.c_str());
    return 1;
  }
  SkinUI::GtkBackend& gtk = **backend;
  SkinUI::GtkDesktop desktop(gtk);
  // The notice window's pages, with WebKitGTK.
  SkinUI::InstallGtkBrowser(gtk);
  bool succeeded = false;
  tunehaul::ClientAppHost host(
      gtk, desktop, [&gtk] { gtk.Run(); }, [&gtk] { gtk.Quit(0); }, SONGWARDEN_RES_DIR);
  const tunehaul::CClientApp* running = nullptr;
  host.started = [&](tunehaul::CMainFrame& window) {
    succeeded = RunSession(gtk, *running, window, options);
    window.RunCommand(tunehaul::ui::kCommandExit);
  };
  tunehaul::CClientApp app(std::move(host));
  running = &app;
  const int code = app.Run({});
  return code != 0 ? code : (succeeded ? 0 : 1);
}
