// The service's path of bt_bench: the real ZFPlatformService in a sandbox of its own, pinned to
// 127.0.0.1, driven as its clients drive it.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "bench/bt/bt_bench.h"
#include "bench/service/sandbox.h"
#include "platform/rpc_client.h"
#include "platform/text.h"
#include "service/interfaces.h"
#include "service/names.h"

namespace bt_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zfps::ReportedState;

namespace {

// The service's peak resident memory and CPU time so far, from /proc (the service is a detached
// process, not this one's child, so the time(1) figures of a run do not include it).
void PrintServiceUse(pid_t pid) {
  // VmHWM is the peak resident set, in KiB.
  std::printf("service-peak-kib %ld\n", zfps_bench::ProcStatusKiB(pid, "VmHWM"));
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(std::min(text.rfind(')') + 2, text.size())));
  std::string field;
  double ticks = 0;
  // Fields are split at whitespace and counted from the one after the parenthesis; for example 250
  // and 50 ticks at 100 ticks a second print 3.00.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::atof(field.c_str());
  }
  std::printf("service-cpu-seconds %.2f\n", ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// Makes a task, polls GetTaskInfo every 5 ms until it is complete, failed or 900 s old, and
// returns 0 only when the file matches expect.
int Fetch(platform::RpcObject& service, const std::string& source, const fs::path& downloads,
          const fs::path& expect) {
  const platform::WString folder = platform::FromPath(downloads);
  const auto t0 = Clock::now();
  std::int32_t id = -1;
  platform::HRESULT hr;
  // The same prefix test as the bare peer: a magnet link goes to CreateBT2, anything else to
  // CreateBT, both with the downloads folder.
  if (source.rfind("magnet:", 0) == 0) {
    const auto created = platform::RpcCallMethod<zfps::DownCoreMgr::CreateBT2>(
        service, platform::Utf8ToWide(source), folder);
    hr = created.hr;
    // A missing out value becomes -1, and only a positive id counts as a task below.
    id = std::get<0>(created.outs).value_or(-1);
  } else {
    const auto created = platform::RpcCallMethod<zfps::DownCoreMgr::CreateBT>(
        service, platform::Utf8ToWide(source), folder);
    hr = created.hr;
    id = std::get<0>(created.outs).value_or(-1);
  }
  if (hr != platform::S_OK || id <= 0) {
    std::fprintf(stderr, "the service made no task of %s\n", source.c_str());
    return 1;
  }
  Phases phases;
  platform::WString path;
  for (;;) {
    const auto info = platform::RpcCallMethod<zfps::DownCoreMgr::GetTaskInfo>(service, id);
    const double at = std::chrono::duration<double>(Clock::now() - t0).count();
    if (info.hr != platform::S_OK) {
      std::fprintf(stderr, "GetTaskInfo failed\n");
      return 1;
    }
    const auto& [size, state, percent, filepath, speed] = info.outs;
    // A missing state becomes -1, which is neither complete nor error, so polling goes on.
    const auto reported = static_cast<ReportedState>(state.value_or(-1));
    if (std::getenv("BT_BENCH_TRACE") != nullptr) {  // each change of state or progress
      // Static, so it lasts across polls; starting at -2, which no reported state can equal, the
      // first poll always prints.
      static std::pair<int, float> last{-2, -1};
      const std::pair<int, float> now{state.value_or(-1), percent.value_or(-1)};
      if (now != last) std::printf("  %.3f s: state %d, %.2f %%\n", at, now.first, now.second);
      last = now;
    }
    // Metadata is taken as the first poll that reports a size above 0.
    if (phases.metadata < 0 && size.value_or(0) > 0) phases.metadata = at;
    // A task that completes between two polls without showing progress still gets a first-byte
    // time, equal to its done time.
    if (phases.firstByte < 0 && (percent.value_or(0) > 0 || reported == ReportedState::kComplete)) {
      phases.firstByte = at;
    }
    if (reported == ReportedState::kComplete) {
      phases.done = at;
      path = filepath.value_or(u"");
      break;
    }
    if (reported == ReportedState::kError) {
      std::fprintf(stderr, "the task failed\n");
      return 1;
    }
    if (at > 900) {
      std::fprintf(stderr, "not complete after 900 s (state %d)\n", state.value_or(-1));
      return 1;
    }
    // The 5 ms wait plus each call's round trip bounds how fine the phase times are.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  PrintPhases(phases);
  fs::path file = platform::ToPath(path);
  std::error_code ec;
  // The reported path may be the file or its folder; the error code keeps a failed check from
  // throwing and counts as not a file.
  if (!fs::is_regular_file(file, ec)) file /= kFileName;
  if (!SameBytes(file, expect)) {
    std::fprintf(stderr, "%s differs from %s\n", file.c_str(), expect.c_str());
    return 1;
  }
  (void)platform::RpcCallMethod<zfps::DownCoreMgr::DeleteTask>(service, id, std::int16_t{0});
  return 0;
}

}  // namespace

int FetchThroughService(const std::string& source, const fs::path& expect) {
  const auto root = zfps_bench::MakeServiceSandbox("bt-bench", ZFPS_SERVICE_PATH);
  if (!root) return 1;
  ::setenv("ZFPS_BT_INTERFACE", "127.0.0.1", 1);
  ::setenv(zfps::kShutdownPauseVariable, "0", 1);
  // Downloads go under the sandbox root, so remove_all below deletes them too.
  const fs::path downloads = *root / "downloads";
  fs::create_directories(downloads);
  int result = 1;
  // Stays -1 when the service did not start, and is still passed to EndProcess.
  pid_t server = -1;
  {
    // The two variables are set above, before the service is started here.
    auto service = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
    if (!service) {
      std::fprintf(stderr, "cannot start the service: %s\n", service.error().message.c_str());
    } else {
      server = service->ServerPid();
      // One call first: the download core is up before the clock starts.
      (void)platform::RpcCallMethod<zfps::DownCoreMgr::GetTaskInfo>(*service, 1);
      result = Fetch(*service, source, downloads, expect);
      // Read before Release and EndProcess, while /proc still has the process.
      PrintServiceUse(server);
      service->Release();
    }
  }
  zfps_bench::EndProcess(server, false);
  std::error_code ec;
  // The error code keeps a failed removal from throwing; the result does not depend on it.
  fs::remove_all(*root, ec);
  return result;
}

}  // namespace bt_bench
