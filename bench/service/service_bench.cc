// Throughput of the download service through the local RPC, as its clients use it: complete
// create-call-release cycles per second (the client's pattern: one object per operation), and
// calls per second on one object. Runs the real ZFPlatformService in a temporary sandbox.
//
//   service_bench [--seconds=N] [--clients=N]
//   service_bench --scale[=0,1000,10000] [--runs=N] [--calls=N]
//     the service with that many stored tasks against aria2c with as many paused downloads
//     (bench/service/scale_bench.cc)
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/service/sandbox.h"
#include "bench/service/scale_bench.h"
#include "platform/rpc_client.h"
#include "service/interfaces.h"
#include "service/names.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::RpcArg;
using platform::RpcArgs;
using platform::RpcValue;

RpcArgs QueryArgs() {
  // GetTaskInfo on an id no task has: the cheapest full round trip through the core's lookup.
  return {RpcArg::In(RpcValue::Long(999999)), RpcArg::Out(RpcValue::LongLong(-1)),
          RpcArg::Out(RpcValue::Long(-1)),    RpcArg::Out(RpcValue::Float(-1)),
          RpcArg::Out(RpcValue::NullBstr()),  RpcArg::Out(RpcValue::Long(-1))};
}

struct Figure {
  long long operations = 0;
  long long failures = 0;
  double seconds = 0;
};

// With `socket` set, objects are created on the server's socket directly, without the class
// lookup activation makes: the difference between the two figures is the lookup's cost.
Figure Cycles(int clients, double seconds, const fs::path& socket = {}) {
  std::atomic<long long> ops{0}, failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      while (!stop) {
        auto object = socket.empty() ? platform::CoCreateInstance(zfps::kClsidDownCoreMgr,
                                                                  zfps::kIidDownCoreMgr)
                                     : platform::RpcObject::Create(socket, zfps::kClsidDownCoreMgr,
                                                                   zfps::kIidDownCoreMgr);
        RpcArgs args = QueryArgs();
        if (!object ||
            object->Call(zfps::DownCoreMgr::GetTaskInfo::kDispId, args) != platform::S_OK) {
          ++failures;
          continue;
        }
        object->Release();
        ++ops;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  return {ops, failures, std::chrono::duration<double>(Clock::now() - start).count()};
}

Figure CallsOnOneObject(double seconds) {
  auto object = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
  Figure f;
  if (!object) {
    f.failures = 1;
    return f;
  }
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    RpcArgs args = QueryArgs();
    if (object->Call(zfps::DownCoreMgr::GetTaskInfo::kDispId, args) == platform::S_OK) {
      ++f.operations;
    } else {
      ++f.failures;
    }
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return f;
}

void Print(const char* what, const Figure& f) {
  std::printf("%-44s %10.0f /s  (%lld in %.2f s, %lld failed)\n", what,
              f.seconds > 0 ? static_cast<double>(f.operations) / f.seconds : 0.0, f.operations,
              f.seconds, f.failures);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int clients = 4;
  std::vector<int> scaleCounts;
  int runs = 5;
  int calls = 15;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::atof(arg.c_str() + 10);
    } else if (arg.rfind("--clients=", 0) == 0) {
      clients = std::atoi(arg.c_str() + 10);
    } else if (arg == "--scale") {
      scaleCounts = {0, 1000, 10000};
    } else if (arg.rfind("--scale=", 0) == 0) {
      // Counts in any order; the empty database is measured first, as the others' base.
      scaleCounts = {0};
      std::string list = arg.substr(8);
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const int count = std::atoi(list.substr(at, comma - at).c_str());
        if (count > 0) scaleCounts.push_back(count);
        at = comma + 1;
      }
    } else if (arg.rfind("--runs=", 0) == 0) {
      runs = std::atoi(arg.c_str() + 7);
    } else if (arg.rfind("--calls=", 0) == 0) {
      calls = std::atoi(arg.c_str() + 8);
    } else {
      std::fprintf(stderr,
                   "usage: service_bench [--seconds=N] [--clients=N]\n"
                   "       service_bench --scale[=N,N,...] [--runs=N] [--calls=N]\n");
      return 2;
    }
  }
  if (seconds <= 0 || clients < 1 || runs < 1 || calls < 1) return 2;

  const auto sandbox = zfps_bench::MakeServiceSandbox("zfps-bench", ZFPS_SERVICE_PATH);
  if (!sandbox) return 1;
  const fs::path root = *sandbox;
  if (!scaleCounts.empty()) {
    const int result = zfps_bench::RunScaleBench(root, scaleCounts, runs, calls);
    std::error_code ec;
    fs::remove_all(root, ec);
    return result;
  }
  // The first object starts the service; keep one alive so every figure meets a running server.
  auto keeper = platform::CoCreateInstance(zfps::kClsidDownCoreMgr, zfps::kIidDownCoreMgr);
  if (!keeper) {
    std::fprintf(stderr, "cannot start the service: %s\n", keeper.error().message.c_str());
    return 1;
  }
  std::printf("ZFPlatformService through the local RPC, %.1f s per figure\n", seconds);
  Print("create-call-release cycles, 1 client", Cycles(1, seconds));
  char label[64];
  std::snprintf(label, sizeof label, "create-call-release cycles, %d clients", clients);
  Print(label, Cycles(clients, seconds));
  const fs::path socket = root / "run" / zfps::kServiceName / "rpc.sock";
  Print("cycles without the class lookup, 1 client", Cycles(1, seconds, socket));
  std::snprintf(label, sizeof label, "cycles without the class lookup, %d clients", clients);
  Print(label, Cycles(clients, seconds, socket));
  Print("calls on one object, 1 client", CallsOnOneObject(seconds));
  const pid_t server = keeper->ServerPid();
  keeper->Release();
  // Let the service end by itself (idle shutdown) before the sandbox goes.
  for (int i = 0; i < 200 && ::kill(server, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
