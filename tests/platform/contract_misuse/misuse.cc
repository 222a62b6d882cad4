// Code written for another shape of a service method must not compile. Built once per CASE by
// the contract build checks (tests/platform/CMakeLists.txt): CASE 0 is correct code and must
// compile, so that the failures of the others are the shapes' and not a broken setup.
#include <cstdint>

#include "platform/rpc_contract.h"
#include "service/interfaces.h"

namespace {

using platform::RpcOut;
using platform::WString;
using zfps::DownCoreMgr;
using zfps::TaskReason;

[[maybe_unused]] void Client(platform::RpcObject& object) {
#if CASE == 0
  auto [fileSize, state, percent, path, speed] =
      platform::RpcCallMethod<DownCoreMgr::GetTaskInfo>(object, std::int32_t{1}).outs;
  (void)fileSize, (void)state, (void)percent, (void)path, (void)speed;
#elif CASE == 1
  // One in-value too many.
  platform::RpcCallMethod<DownCoreMgr::GetTaskInfo>(object, std::int32_t{1}, std::int32_t{2});
#elif CASE == 2
  // Four out-values bound where the method has five.
  auto [fileSize, state, percent, path] =
      platform::RpcCallMethod<DownCoreMgr::GetTaskInfo>(object, std::int32_t{1}).outs;
#elif CASE == 3
  // An in-value of another type (a text where the task id is a LONG).
  platform::RpcCallMethod<DownCoreMgr::StopTask>(object, WString(u"1"));
#else
  (void)object;
#endif
}

struct Server {
#if CASE == 4
  // A handler without the method's out-parameter.
  void operator()(TaskReason::GetTaskReason, std::int32_t) {}
#else
  void operator()(TaskReason::GetTaskReason, std::int32_t, RpcOut<WString>) {}
#endif
};

[[maybe_unused]] platform::HRESULT Serve(std::int32_t dispId, platform::RpcArgs& args) {
  return platform::RpcServe<TaskReason>(dispId, args, Server{});
}

}  // namespace
