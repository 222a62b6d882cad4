// A process that downloads one URL with the engine and exits: tests kill it mid-transfer. With
// P2SDRV_FETCH_KILL_ON_FINISH set it kills itself (SIGKILL) the moment the finish is reported.
// Usage: p2sdrv_fetch <url> <folder> [file name]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "tests/engines/p2sdrv/test_util.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: p2sdrv_fetch <url> <folder> [file name]\n");
    return 2;
  }
  auto params = p2sdrvtest::Params(argv[1], argv[2], argc > 3 ? argv[3] : "");
  P2SP engine;
  if (!engine.Start(*params)) return 1;
  st_TASK_INFO info = p2sdrvtest::WaitDone(engine, std::chrono::minutes(10));
  if (info.status == kP2SStatusFinished && std::getenv("P2SDRV_FETCH_KILL_ON_FINISH"))
    ::kill(::getpid(), SIGKILL);
  return info.status == kP2SStatusFinished ? 0 : 1;
}
