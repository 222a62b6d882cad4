// The eD2k engine ed2kdrv behind the core's engine interface.
#include "ed2kdrv/ed2kdrv.h"
#include "fetchhub/engines.h"

namespace fetchhub {
namespace {

// Each EMDriver call goes straight to the matching ed2kdrv function. The argument after the
// handle, and any extra ones, are fixed here, so callers through the interface cannot vary them.
class Ed2kDriver final : public EMDriver {
 public:
  // Reports true unconditionally. When the engine is absent from a build, that shows as a null em
  // slot in EngineSet, not as a false return here.
  bool Available() const override { return true; }
  bool Start(void* hwnd) override { return edStart(hwnd) != 0; }
  void Stop() override { edStop(); }
  // The engine's handle and "already existed" outputs are thrown away. Callers find the task
  // afterwards by link and directory with GetTaskByLink, as CEMHandle::Register does.
  int AddLink(const char16_t* link, const char16_t* dir) override {
    int handle = 0;
    int existed = 0;
    return trfsAddED2KLink(link, dir, &handle, &existed, 0, 0, 0);
  }
  int GetTaskByLink(const char16_t* link, const char16_t* dir, int* handle) override {
    return trfsGetTaskByLink(link, dir, handle);
  }
  int LoadHookedLink(const char16_t* dir, const char16_t* metFileName) override {
    return trfsLoadHookedLink(dir, metFileName, 0, 0, 0);
  }
  int TaskStart(int handle) override { return taskStart(handle, 1); }
  int TaskPause(int handle) override { return taskPause(handle, 0, 0); }
  int TaskStop(int handle) override { return taskStop(handle, 1, 0); }
  int GetItemInfo(int handle, ED2K_ITEM_INFO& info) override {
    return taskGetItemInfo(handle, &info);
  }
  // CEMHandle calls this first with a null buffer and 0 to learn the count, then again with a
  // buffer of that size or larger.
  int GetUserList(int handle, ED2K_USER_ITEM* users, int max) override {
    return taskGetUserList(handle, users, max);
  }
  int GetGapList(int handle, ED2K_RANGE_ITEM* gaps, int* count) override {
    return taskGetGapList(handle, gaps, count);
  }
  int GetRequestList(int handle, ED2K_RANGE_ITEM* requests, int* count) override {
    return taskGetRequestList(handle, requests, count);
  }
};

}  // namespace

// exports.cc puts this driver into the process manager's EngineSet.
std::unique_ptr<EMDriver> MakeEd2kDriver() {
  return std::make_unique<Ed2kDriver>();
}

}  // namespace fetchhub
