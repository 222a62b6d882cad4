/*
 * Checks at compile time that four interface types number their methods in order, builds the table
 * of all five interfaces once, and looks interfaces and methods up in it by linear search.
 */
#include "service/interfaces.h"

namespace zfps {

// EM, whose method list is empty, is not checked here.
static_assert(platform::RpcNumberedInOrder<DownCoreMgr>());
static_assert(platform::RpcNumberedInOrder<TaskReason>());
static_assert(platform::RpcNumberedInOrder<P4S>());
static_assert(platform::RpcNumberedInOrder<BT>());

const std::vector<InterfaceInfo>& Interfaces() {
  // Built on the first call; the pointers that the finders return into it stay valid for the rest
  // of the run.
  static const std::vector<InterfaceInfo> all{
      platform::DescribeRpcInterface<DownCoreMgr>(), platform::DescribeRpcInterface<P4S>(),
      platform::DescribeRpcInterface<BT>(), platform::DescribeRpcInterface<EM>(),
      platform::DescribeRpcInterface<TaskReason>()};
  return all;
}

const InterfaceInfo* FindInterface(std::string_view name) {
  for (const auto& itf : Interfaces()) {
    if (name == itf.name || name == itf.className) return &itf;
  }
  return nullptr;
}

const MethodInfo* FindMethod(const InterfaceInfo& itf, std::string_view name) {
  for (const auto& m : itf.methods) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

const MethodInfo* FindMethod(const InterfaceInfo& itf, std::int32_t dispId) {
  for (const auto& m : itf.methods) {
    if (m.dispId == dispId) return &m;
  }
  return nullptr;
}

std::vector<platform::RpcParamSpec> Signature(const MethodInfo& method) {
  std::vector<platform::RpcParamSpec> signature;
  signature.reserve(method.params.size());
  for (const auto& p : method.params) signature.push_back({p.direction, p.type});
  return signature;
}

}  // namespace zfps
