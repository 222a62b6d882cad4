// A host of the download core for crash tests: starts the core, makes sure a task for the URL
// exists and runs, and waits for it to end. The test kills it with SIGKILL in the middle and
// runs it again.
//
//   fetchhub_crash_host <url> <folder>
// Prints "id=<task id>" once the task runs, then "complete" or "error" when it ends; exit code
// 0 when complete, 2 on a task error, 1 when the core does not start.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "fetchhub/fetchhub.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <url> <folder>\n", argv[0]);
    return 1;
  }
  const std::u16string url = platform::Utf8ToWide(argv[1]);
  const std::u16string folder = platform::Utf8ToWide(argv[2]);
  CDownloadMng manager;
  if (!manager.Init(nullptr)) {
    std::fprintf(stderr, "Init: %s\n", platform::WideToUtf8(zf_GetLastError()).c_str());
    return 1;
  }
  int id = -1;
  {
    TaskLock lock;
    CTaskBase* task = manager.FindByHash(url.c_str());
    if (task == nullptr) {
      task = CDownloadMng::CreateP2S(url.c_str(), folder.c_str(), false);
      if (task == nullptr || !manager.AddHandle(task)) {
        std::fprintf(stderr, "AddHandle: %s\n", platform::WideToUtf8(zf_GetLastError()).c_str());
        manager.Release();
        return 1;
      }
      task = manager.FindByHash(url.c_str());
    } else if (task->GetState() != kStateComplete && !task->Start()) {
      std::fprintf(stderr, "Start failed\n");
      manager.Release();
      return 1;
    }
    id = task->GetId();
  }
  std::printf("id=%d\n", id);
  std::fflush(stdout);

  int result = 1;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TaskLock lock;
    CTaskBase* task = manager.FindTaskById(id);
    if (task == nullptr) break;
    const int state = task->GetState();
    if (state == kStateComplete) {
      std::printf("complete\n");
      result = 0;
      break;
    }
    if (state == kStateError) {
      std::printf("error\n");
      result = 2;
      break;
    }
  }
  std::fflush(stdout);
  manager.Release();
  return result;
}
