// The service with many stored tasks, against aria2c with as many paused downloads: start to the
// first answer of a call, resident memory per stored task that is not running, and the latency
// of one CreateP2SWithoutStart (aria2c: one aria2.addUri of a paused download, which it does not
// store durably). Each run starts a fresh server on a fresh task database (written directly, in
// the layout of the task database), and the two tools take turns run by run.
#include "bench/service/scale_bench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/service/sandbox.h"
#include "platform/rpc_client.h"
#include "platform/rpc_contract.h"
#include "platform/text.h"
#include "service/interfaces.h"

// Passed to posix_spawnp so aria2c inherits the sandbox variables this process has set.
extern char** environ;

namespace zfps_bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds how long RunAria2 polls aria2c's RPC port; past it, that run has no start, memory or
// create figures.
constexpr auto kStartLimit = std::chrono::seconds(60);
// How long a started server is left before its memory is read: the worker's first pass and
// save are behind it.
constexpr auto kSettle = std::chrono::milliseconds(1500);

// Fractional milliseconds: 1234 µs gives 1.234.
double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts a copy; an even count averages the middle pair, so {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
// An empty list gives 0, which Ratio shows as "-".
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The stored tasks: HTTP downloads part way through, none running.
void WriteServiceDatabase(const fs::path& file, int tasks, const fs::path& downloads) {
  // The header gives ItemCount and TaskIndex equal to the task count, with CRLF line ends
  // throughout.
  std::string text =
      "[Database]\r\nItemCount=" + std::to_string(tasks) +
      "\r\nTaskIndex=" + std::to_string(tasks) +
      "\r\nenable_p2s=1\r\nenable_p2p=1\r\nenable_bt=1\r\nenable_resume=1\r\n"
      "enable_repeat=0\r\nenable_addshare=1\r\ntitle=DownloadMng\r\nTabPercent=40\r\n";
  // Item i becomes section Item_i with TaskIndex i + 1, a link to the same host and port the
  // create calls use, FileSize 5242880 and Percent 37.5 while Completed=0.
  for (int i = 0; i < tasks; ++i) {
    const std::string n = std::to_string(i);
    text += "[Item_" + n + "]\r\nLink=http://127.0.0.1:9/songs/song" + n +
            ".mp3\r\nReferer=\r\nRename=\r\nPath=" + downloads.string() +
            "\r\nTaskIndex=" + std::to_string(i + 1) +
            "\r\nHandleID=0\r\nIndexBeg=0\r\nIndexEnd=0\r\nFilename=song" + n +
            ".mp3\r\nFileSize=5242880\r\nDownloaded=0\r\nPercent=37.5\r\nCompleted=0\r\n"
            "Error=0\r\n";
  }
  // The temporary stream writes the whole text and closes before the server is activated.
  std::ofstream(file, std::ios::binary) << text;
}

// Each URL line is followed by an indented out= option, so aria2c's file names match the service's
// song<i>.mp3.
void WriteAria2Input(const fs::path& file, int tasks) {
  std::ofstream out(file);
  for (int i = 0; i < tasks; ++i) {
    out << "http://127.0.0.1:9/songs/song" << i << ".mp3\n  out=song" << i << ".mp3\n";
  }
}

// A value of -1 means not measured; Summarise leaves such runs out.
struct Run {
  double startMs = -1;
  long rssKiB = -1;
  std::vector<double> createMs;  // one per call
};

// Writes a fresh database into a state folder for this run and points ZFPS_STATE_DIR at it before
// activation. The start figure is activation plus the first answered GetTaskInfo. After kSettle it
// reads VmRSS and then times each create call.
Run RunService(const fs::path& root, int tasks, int calls, int runNo) {
  Run run;
  // The task count and run number in the name, as in svc-state-1000-3, keep each run's state
  // apart.
  const fs::path state =
      root / ("svc-state-" + std::to_string(tasks) + "-" + std::to_string(runNo));
  const fs::path downloads = root / "downloads";
  fs::create_directories(state);
  fs::create_directories(downloads);
  WriteServiceDatabase(state / "database.ini", tasks, downloads);
  ::setenv("ZFPS_STATE_DIR", state.c_str(), 1);  // the activated server inherits it

  const auto t0 = Clock::now();
  auto object = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
  if (!object) {
    std::fprintf(stderr, "service did not start: %s\n", object.error().message.c_str());
    return run;
  }
  // If this first call is not answered with S_OK, the run returns with every figure still -1.
  if (platform::RpcCallMethod<zfps::DownCoreMgr::GetTaskInfo>(*object, 1).hr != platform::S_OK) {
    return run;
  }
  // Covers launching the server, loading the database and one round trip.
  run.startMs = Ms(Clock::now() - t0);
  // The pid is kept for reading memory and for ending the server after the object is released.
  const pid_t server = object->ServerPid();

  std::this_thread::sleep_for(kSettle);
  run.rssKiB = ProcStatusKiB(server, "VmRSS");
  for (int i = 0; i < calls; ++i) {
    const platform::WString link = platform::Utf8ToWide(
        "http://127.0.0.1:9/new/r" + std::to_string(runNo) + "-" + std::to_string(i) + ".mp3");
    const platform::WString folder = platform::Utf8ToWide(downloads.string());
    const auto c0 = Clock::now();
    const auto created =
        platform::RpcCallMethod<zfps::DownCoreMgr::CreateP2SWithoutStart>(*object, link, folder);
    const double ms = Ms(Clock::now() - c0);
    // Only calls that return S_OK with a true first output are kept; a failed call leaves one
    // sample fewer rather than a wrong time.
    if (created.hr == platform::S_OK && std::get<0>(created.outs)) run.createMs.push_back(ms);
  }
  object->Release();
  // Passed as not a child, so EndProcess polls with kill(pid, 0) instead of waitpid.
  EndProcess(server, false);
  std::error_code ec;
  fs::remove_all(state, ec);
  return run;
}

// Binding loopback with port 0 (from the zeroed address) lets the kernel choose a free port, which
// is read back and released for aria2c to bind. Gives -1 if bind or getsockname fails.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// One JSON-RPC call to aria2c over HTTP; the reply body, or nothing when it could not connect.
std::optional<std::string> Aria2Call(int port, const std::string& body) {
  // Opens a fresh connection per call; with Connection: close, reading until recv returns 0
  // collects the whole reply.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string request =
      "POST /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return std::nullopt;
  }
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
    reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // Any reply not starting with "HTTP/1.1 200" counts like a failed connect, so the start poll
  // keeps trying. A reply without a blank line gives an empty body, which still counts as an
  // answer.
  if (reply.rfind("HTTP/1.1 200", 0) != 0) return std::nullopt;
  const size_t bodyAt = reply.find("\r\n\r\n");
  return bodyAt == std::string::npos ? std::string() : reply.substr(bodyAt + 4);
}

// Spawns aria2c with every input download paused on a fresh port and polls getGlobalStat until the
// first 200 reply or kStartLimit. After that it measures memory and create calls as RunService
// does.
Run RunAria2(const fs::path& root, int tasks, int calls, int runNo) {
  Run run;
  const fs::path dir = root / ("aria2-" + std::to_string(tasks) + "-" + std::to_string(runNo));
  fs::create_directories(dir);
  const fs::path input = dir / "session.txt";
  WriteAria2Input(input, tasks);
  const int port = FreePort();
  std::vector<std::string> argv = {"aria2c",
                                   "--no-conf",
                                   "--quiet",
                                   "--enable-rpc",
                                   "--rpc-listen-port=" + std::to_string(port),
                                   "--pause=true",
                                   "--disable-ipv6",
                                   "--dir=" + dir.string(),
                                   "--input-file=" + input.string()};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  // The char pointers point into the `argv` strings, which must outlive the spawn call; the list
  // must end with nullptr.
  args.push_back(nullptr);

  const auto t0 = Clock::now();
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "aria2c", nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "aria2c did not start\n");
    return run;
  }
  const std::string stat = R"({"jsonrpc":"2.0","id":"1","method":"aria2.getGlobalStat"})";
  std::optional<std::string> answer;
  // Retries every 0.5 ms, so the start figure includes process launch and reading the input file.
  while (!(answer = Aria2Call(port, stat)) && Clock::now() - t0 < kStartLimit) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (answer) {
    run.startMs = Ms(Clock::now() - t0);
    // Checks that the pause took effect; it only warns, and the figures are still recorded.
    if (answer->find("\"numActive\":\"0\"") == std::string::npos) {
      std::fprintf(stderr, "aria2c runs downloads that should be paused: %s\n", answer->c_str());
    }
    std::this_thread::sleep_for(kSettle);
    run.rssKiB = ProcStatusKiB(pid, "VmRSS");
    for (int i = 0; i < calls; ++i) {
      const std::string add =
          R"({"jsonrpc":"2.0","id":"2","method":"aria2.addUri","params":[["http://127.0.0.1:9/new/r)" +
          std::to_string(runNo) + "-" + std::to_string(i) + R"(.mp3"],{"pause":"true"}]})";
      const auto c0 = Clock::now();
      // A call counts once a 200 reply arrives; the JSON body is not checked for an RPC error.
      if (Aria2Call(port, add)) run.createMs.push_back(Ms(Clock::now() - c0));
    }
  }
  // aria2c was spawned here, so it is a child and gets reaped.
  EndProcess(pid, true);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return run;
}

struct Summary {
  double startMs = 0;
  double rssKiB = 0;
  double createMs = 0;
};

// Start and memory contribute one value per run, while every create latency of every run is pooled
// into one median; -1 values are dropped.
Summary Summarise(const std::vector<Run>& runs) {
  std::vector<double> starts, rss, creates;
  for (const Run& r : runs) {
    if (r.startMs >= 0) starts.push_back(r.startMs);
    if (r.rssKiB >= 0) rss.push_back(static_cast<double>(r.rssKiB));
    creates.insert(creates.end(), r.createMs.begin(), r.createMs.end());
  }
  return {Median(starts), Median(rss), Median(creates)};
}

// Divides the service's figure by aria2c's: 3.0 and 1.5 give "2.00x". Gives "-" when aria2c's
// figure is 0 or missing.
std::string Ratio(double ours, double theirs) {
  if (theirs <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ours / theirs);
  return text;
}

}  // namespace

// Counts are measured in the given order, and both tools get `runs` runs each before one count's
// lines are printed.
int RunScaleBench(const fs::path& root, const std::vector<int>& counts, int runs, int calls) {
  std::printf(
      "stored tasks: medians of %d runs per tool (tools alternate run by run), "
      "%d create calls per run\n",
      runs, calls);
  std::printf("%8s  %-28s %12s %12s %8s\n", "tasks", "figure", "service", "aria2c", "ratio");
  Summary svcEmpty, ariaEmpty;
  bool haveEmpty = false;
  for (int tasks : counts) {
    std::vector<Run> svc, aria;
    for (int r = 0; r < runs; ++r) {
      // Each run of one tool is followed by a run of the other, the order swapping every run.
      if (r % 2 == 0) {
        svc.push_back(RunService(root, tasks, calls, r));
        aria.push_back(RunAria2(root, tasks, calls, r));
      } else {
        aria.push_back(RunAria2(root, tasks, calls, r));
        svc.push_back(RunService(root, tasks, calls, r));
      }
    }
    const Summary s = Summarise(svc);
    const Summary a = Summarise(aria);
    // The count-0 summaries become the base for the per-task lines; a count listed before 0 gets
    // no such lines.
    if (tasks == 0) {
      svcEmpty = s;
      ariaEmpty = a;
      haveEmpty = true;
    }
    std::printf("%8d  %-28s %9.2f ms %9.2f ms %8s\n", tasks, "start to first answer", s.startMs,
                a.startMs, Ratio(s.startMs, a.startMs).c_str());
    std::printf("%8d  %-28s %9.3f ms %9.3f ms %8s\n", tasks, "create one task (median)", s.createMs,
                a.createMs, Ratio(s.createMs, a.createMs).c_str());
    std::printf("%8d  %-28s %8.0f KiB %8.0f KiB %8s\n", tasks, "resident memory", s.rssKiB,
                a.rssKiB, Ratio(s.rssKiB, a.rssKiB).c_str());
    if (haveEmpty && tasks > 0) {
      // (RSS at N − RSS empty) / N; for example, 30000 KiB at 1000 tasks against 20000 KiB empty
      // gives 10 KiB per task.
      const double svcPer = (s.rssKiB - svcEmpty.rssKiB) / tasks;
      const double ariaPer = (a.rssKiB - ariaEmpty.rssKiB) / tasks;
      std::printf("%8d  %-28s %8.2f KiB %8.2f KiB %8s\n", tasks, "memory per stored task", svcPer,
                  ariaPer, Ratio(svcPer, ariaPer).c_str());
      // Growth relative to the empty database; 1.00x means the stored tasks changed nothing.
      std::printf("%8d  %-28s %11.2fx %11.2fx\n", tasks, "start / empty start",
                  s.startMs / svcEmpty.startMs, a.startMs / ariaEmpty.startMs);
      std::printf("%8d  %-28s %11.2fx %11.2fx\n", tasks, "create / empty create",
                  s.createMs / svcEmpty.createMs, a.createMs / ariaEmpty.createMs);
    }
    // Flushes after each count so its lines appear while later, slower counts still run.
    std::fflush(stdout);
  }
  std::printf(
      "service: CreateP2SWithoutStart, stored durably before it returns; aria2c: "
      "aria2.addUri of a paused download, kept in memory only\n");
  return 0;
}

}  // namespace zfps_bench
