// The windowed client's start-up, memory and idle cost with a download list of 1,000 songs, on
// the X display it is run on (bench/client/start.sh gives it a virtual one):
//   - time from the start of the process to the first painted frame of the main window, the
//     1,000 rows loaded (goal: under 500 ms);
//   - resident memory of the running client two seconds later (goal: under 80 MiB; the browser
//     engine is not loaded until a notice needs it);
//   - CPU use and wake-ups per thread while the window sits hidden in the tray (goal: only the
//     timers the client has: the scheduler's pass, the one-second worker, the user display).
// Each run is a new process (this program with --child) started on the same prepared files:
// 1,000 songs whose tasks the real download service holds, paused, so the scheduler's first
// poll asks the service for every one of them and nothing downloads. The reference song library
// serves the deployment's servers. Figures are per run and the median.
//
//   start_bench [--runs=N] [--idle-seconds=N]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/service/sandbox.h"
#include "client/downloads/song_item_store.h"
#include "client/downloads/task_list_store.h"
#include "client/framework/gtk_backend.h"
#include "client/framework/gtk_desktop.h"
#include "client/shell/app_settings.h"
#include "client/ui/client_app.h"
#include "client/ui/main_frame.h"
#include "client/ui/main_texts.h"
#include "platform/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSongs = 1000;

double MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Context switches a thread made waiting (its wake-ups), by thread: name and count.
std::map<int, std::pair<std::string, long>> ThreadWakeups() {
  std::map<int, std::pair<std::string, long>> threads;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    const int tid = std::atoi(entry.path().filename().c_str());
    std::string name = ReadText(entry.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    std::istringstream status(ReadText(entry.path() / "status"));
    long wakeups = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) wakeups = std::atol(line.c_str() + 24);
    }
    threads[tid] = {name, wakeups};
  }
  return threads;
}

// Runs the GTK loop for `time` with no source of its own (RunUntil polls every 10 ms, which
// would be counted as the client's wake-ups).
void RunLoopFor(std::chrono::milliseconds time) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      static_cast<guint>(time.count()),
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// --child: one client, measured; prints "first-frame-at <monotonic ms>", "rss <KiB>",
// "idle-cpu <percent>", and a "wakeups" line per thread.
int RunChild(int idleSeconds) {
  auto backend = SkinUI::GtkBackend::Create();
  if (!backend) {
    std::fprintf(stderr, "start_bench: %s\n", backend.error().message.c_str());
    return 1;
  }
  SkinUI::GtkBackend& gtk = **backend;
  SkinUI::GtkDesktop desktop(gtk);
  bool measured = false;
  tunehaul::ClientAppHost host(
      gtk, desktop, [&gtk] { gtk.Run(); }, [&gtk] { gtk.Quit(0); }, TUNEHAUL_SKIN_RES_DIR);
  host.started = [&](tunehaul::CMainFrame& window) {
    if (!gtk.RunUntil([&] { return gtk.GetPaintCount(window) > 0; }, 30s)) return;
    const double firstFrame = MonotonicMs();
    const size_t rows = window.DownloadList() ? window.DownloadList()->RowCount() : 0;
    std::printf("first-frame-at %.3f\nrows %zu\n", firstFrame, rows);
    RunLoopFor(2s);
    std::printf("rss %ld\n", zfps_bench::ProcStatusKiB(getpid(), "VmRSS"));
    // In the tray: hidden, only its timers run.
    window.ShowWindow(SkinUI::ShowCommand::Hide);
    RunLoopFor(3s);
    const auto before = ThreadWakeups();
    const double cpuBefore = ProcessCpuMs();
    const double wallBefore = MonotonicMs();
    RunLoopFor(std::chrono::seconds(idleSeconds));
    const double wall = MonotonicMs() - wallBefore;
    const double cpu = ProcessCpuMs() - cpuBefore;
    std::printf("idle-cpu %.3f\n", 100.0 * cpu / wall);
    for (const auto& [tid, thread] : ThreadWakeups()) {
      const auto was = before.find(tid);
      const long count = thread.second - (was == before.end() ? 0 : was->second.second);
      std::printf("wakeups %d %s %.2f\n", tid, thread.first.c_str(), count * 1000.0 / wall);
    }
    std::fflush(stdout);
    measured = true;
    window.RunCommand(tunehaul::ui::kCommandExit);
  };
  tunehaul::CClientApp app(std::move(host));
  const int code = app.Run({});
  return code != 0 ? code : (measured ? 0 : 1);
}

struct RunFigures {
  double firstFrameMs = 0;
  size_t rows = 0;
  long rssKiB = 0;
  double idleCpu = 0;
  double wakeupsPerSecond = 0;
  std::vector<std::string> threads;
};

bool RunOnce(const std::string& self, int idleSeconds, RunFigures& figures) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string idle = "--idle-seconds=" + std::to_string(idleSeconds);
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>("--child"),
                             const_cast<char*>(idle.c_str()), nullptr};
  const double started = MonotonicMs();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return false;
  }
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "first-frame-at") {
      double at = 0;
      fields >> at;
      figures.firstFrameMs = at - started;
    } else if (key == "rows") {
      fields >> figures.rows;
    } else if (key == "rss") {
      fields >> figures.rssKiB;
    } else if (key == "idle-cpu") {
      fields >> figures.idleCpu;
    } else if (key == "wakeups") {
      int tid = 0;
      std::string name;
      double perSecond = 0;
      fields >> tid >> name >> perSecond;
      figures.wakeupsPerSecond += perSecond;
      char text[96];
      std::snprintf(text, sizeof text, "%s %.2f/s", name.c_str(), perSecond);
      figures.threads.push_back(text);
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && figures.firstFrameMs > 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The song list and task list of 1,000 songs whose tasks the service holds, paused; the
// server's pages for the deployment. False (having said why) when they cannot be made.
bool Prepare(const fs::path& root, pid_t& server) {
  const fs::path bin = BENCH_BUILD_DIR;
  const fs::path deployment = root / "deployment.ini";
  setenv("TUNEHAUL_DEPLOYMENT", deployment.c_str(), 1);
  const fs::path serverOut = root / "server.out";
  const std::string serverPath = (bin / "tools/songlib-server/songlib-server").string();
  const std::string deploymentText = deployment.string();
  std::vector<const char*> argv = {
      serverPath.c_str(),     "--port", "0", "--download-port", "0", "--quiet", "--deployment-out",
      deploymentText.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, serverOut.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = posix_spawn(&server, serverPath.c_str(), &actions, nullptr,
                                  const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "start_bench: cannot start %s\n", serverPath.c_str());
    return false;
  }
  for (int i = 0; i < 200 && ReadText(serverOut).find("ready") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  if (ReadText(serverOut).find("ready") == std::string::npos) {
    std::fprintf(stderr, "start_bench: the song library did not start\n");
    return false;
  }

  // The tasks are created by the service as the client creates them.
  const fs::path links = root / "links.txt";
  {
    std::ofstream file(links);
    for (int i = 1; i <= kSongs; ++i) {
      file << "http://127.0.0.1:9/songs/bench/" << i << ".mkv\tsongs\\bench\\" << i << ".mkv\t"
           << 1000000 + i << "\tBench song " << i << "\n";
    }
  }
  const std::string cli = (bin / "client/cli/tunehaul-cli").string();
  const std::string add =
      cli + " add --links " + links.string() + " > " + (root / "add.out").string() + " 2>&1";
  const double began = MonotonicMs();
  if (std::system(add.c_str()) != 0) {
    std::fprintf(stderr, "start_bench: adding the songs failed:\n%s\n",
                 ReadText(root / "add.out").c_str());
    return false;
  }
  std::printf("prepared %d songs through tunehaul-cli in %.1f s\n", kSongs,
              (MonotonicMs() - began) / 1000.0);
  // Paused: the client asks for their progress and starts none.
  const auto taskFile = tunehaul::TaskListFilePath();
  if (!taskFile) return false;
  auto tasks = tunehaul::LoadTaskList(*taskFile, nullptr);
  for (auto& task : tasks)
    task.clientState = static_cast<std::int32_t>(tunehaul::ClientTaskState::kPaused);
  if (tasks.size() != kSongs || !tunehaul::SaveTaskList(*taskFile, tasks)) {
    std::fprintf(stderr, "start_bench: the task list holds %zu tasks\n", tasks.size());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int idleSeconds = 10;
  bool child = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--child") {
      child = true;
    } else if (arg.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(arg.c_str() + 7));
    } else if (arg.rfind("--idle-seconds=", 0) == 0) {
      idleSeconds = std::max(1, std::atoi(arg.c_str() + 15));
    } else {
      std::fprintf(stderr, "usage: start_bench [--runs=N] [--idle-seconds=N]\n");
      return 2;
    }
  }
  if (child) return RunChild(idleSeconds);

#ifndef NDEBUG
  std::printf("note: built without optimisation; figures from a Release tree count\n");
#endif
  auto root = zfps_bench::MakeServiceSandbox("start_bench", BENCH_SERVICE_PATH);
  if (!root) return 1;
  pid_t server = -1;
  int code = 0;
  if (Prepare(*root, server)) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<double> frames, rss, cpu, wakeups;
    for (int run = 1; run <= runs; ++run) {
      RunFigures figures;
      if (!RunOnce(self, idleSeconds, figures)) {
        std::fprintf(stderr, "start_bench: run %d failed\n", run);
        code = 1;
        break;
      }
      std::printf(
          "run %d: first frame %.0f ms (%zu rows), RSS %.1f MiB, idle CPU %.3f%%, "
          "wake-ups %.1f/s:",
          run, figures.firstFrameMs, figures.rows, figures.rssKiB / 1024.0, figures.idleCpu,
          figures.wakeupsPerSecond);
      for (const std::string& thread : figures.threads) std::printf(" [%s]", thread.c_str());
      std::printf("\n");
      frames.push_back(figures.firstFrameMs);
      rss.push_back(figures.rssKiB / 1024.0);
      cpu.push_back(figures.idleCpu);
      wakeups.push_back(figures.wakeupsPerSecond);
    }
    if (code == 0) {
      std::printf("\nmedian of %d runs with %d songs:\n", runs, kSongs);
      std::printf("  first painted frame  %6.0f ms   (goal < 500 ms)\n", Median(frames));
      std::printf("  resident memory      %6.1f MiB  (goal < 80 MiB)\n", Median(rss));
      std::printf("  idle in the tray     %6.3f %% CPU, %.1f wake-ups/s in all\n", Median(cpu),
                  Median(wakeups));
    }
  } else {
    code = 1;
  }
  if (server > 0) zfps_bench::EndProcess(server, true);
  const std::string unregister = std::string(BENCH_SERVICE_PATH) + " -UnregServer > /dev/null 2>&1";
  (void)std::system(unregister.c_str());
  std::error_code error;
  fs::remove_all(*root, error);
  return code;
}
