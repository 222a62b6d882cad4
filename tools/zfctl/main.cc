// zfctl: calls any method of the download service's interfaces by name and prints what came back.
//
//   zfctl [--timeout=MS] [INTERFACE.]METHOD [ARGUMENT...]
//   zfctl [--timeout=MS] status TASKID...
//   zfctl --help
//
// INTERFACE is ICATL_DOWNCOREMGR (the default), IATL_P4S, IATL_BT, IATL_EM or ICATL_TASKREASON
// (or a class name such as ATL_P4S, which stands for the class's first interface). The arguments
// are the method's in- and in/out-parameters in order. Each out- and in/out-parameter is printed on
// its own line: "name=value" when the method wrote it, "name unwritten" when it did not. Texts are
// printed in double quotes with \\, \", \r, \n, \t and \uXXXX escapes; the null text as null. Exit
// code: 0 when the call succeeded, 1 when the service could not be reached or the call failed (its
// HRESULT on standard error), 2 for a bad command line.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rpc_client.h"
#include "platform/text.h"
#include "service/interfaces.h"
#include "tools/zfctl/task_status.h"

namespace {

using platform::RpcType;
using platform::RpcValue;

const char* DirectionName(platform::RpcDirection d) {
  switch (d) {
    case platform::RpcDirection::kIn:
      return "in";
    case platform::RpcDirection::kOut:
      return "out";
    case platform::RpcDirection::kInOut:
      return "in/out";
  }
  return "?";
}

void PrintHelp() {
  std::printf(
      "usage: zfctl [--timeout=MS] [INTERFACE.]METHOD [ARGUMENT...]\n"
      "       zfctl [--timeout=MS] status TASKID...\n"
      "status prints each task's state, progress, file and reason in one line.\n"
      "--timeout=MS bounds the wait for each answer (default 300000; 0 waits as long as the\n"
      "method runs).\n"
      "Calls a method of ZFPlatformService (started on demand) and prints its out-parameters:\n"
      "\"name=value\" when written, \"name unwritten\" when the method left it as preset.\n"
      "Arguments are the in- and in/out-parameters in order. LONG, ULONG, LONGLONG and\n"
      "OLE_HANDLE take decimal numbers, FLOAT a decimal number, VARIANT_BOOL true/false (or "
      "-1/0/1),\n"
      "BSTR any text (\"-null\" for the null text). INTERFACE defaults to ICATL_DOWNCOREMGR.\n"
      "Exit code: 0 success, 1 the service or the call failed, 2 bad command line.\n");
  for (const auto& itf : zfps::Interfaces()) {
    std::printf("\n%s (class %s %s, interface %s)\n", itf.name, itf.className,
                itf.clsid.ToString().c_str(), itf.iid.ToString().c_str());
    if (itf.methods.empty()) std::printf("  (no methods)\n");
    for (const auto& m : itf.methods) {
      std::printf("  %2d %s(", m.dispId, m.name);
      for (std::size_t i = 0; i < m.params.size(); ++i) {
        const auto& p = m.params[i];
        std::printf("%s%s %s %s", i ? ", " : "", DirectionName(p.direction),
                    platform::RpcTypeName(p.type), p.name);
      }
      std::printf(")\n");
    }
  }
}

// A whole argument read as strtoll reads it (white space and a sign before the digits).
std::optional<std::int64_t> ParseInteger(const std::string& text, std::int64_t lo,
                                         std::int64_t hi) {
  return platform::ParseDecimal<std::int64_t>(text, platform::kStrtolSyntax, lo, hi);
}

std::optional<RpcValue> ParseValue(RpcType type, const std::string& text) {
  switch (type) {
    case RpcType::kLong:
    case RpcType::kOleHandle: {
      auto v = ParseInteger(text, INT32_MIN, INT32_MAX);
      if (!v) return std::nullopt;
      return type == RpcType::kLong ? RpcValue::Long(static_cast<std::int32_t>(*v))
                                    : RpcValue::OleHandle(static_cast<std::int32_t>(*v));
    }
    case RpcType::kUlong: {
      auto v = ParseInteger(text, 0, UINT32_MAX);
      if (!v) return std::nullopt;
      return RpcValue::Ulong(static_cast<std::uint32_t>(*v));
    }
    case RpcType::kLongLong: {
      auto v = ParseInteger(text, INT64_MIN, INT64_MAX);
      if (!v) return std::nullopt;
      return RpcValue::LongLong(*v);
    }
    case RpcType::kFloat: {
      if (text.empty()) return std::nullopt;
      char* end = nullptr;
      errno = 0;
      const float v = std::strtof(text.c_str(), &end);
      if (errno != 0 || *end != 0) return std::nullopt;
      return RpcValue::Float(v);
    }
    case RpcType::kVariantBool:
      if (text == "true" || text == "-1" || text == "1") return RpcValue::Bool(true);
      if (text == "false" || text == "0") return RpcValue::Bool(false);
      return std::nullopt;
    case RpcType::kBstr:
      if (text == "-null") return RpcValue::NullBstr();
      if (auto wide = platform::Utf8ToWideStrict(text)) return RpcValue::Bstr(*wide);
      return std::nullopt;
  }
  return std::nullopt;
}

std::string Format(const RpcValue& v) {
  switch (v.type) {
    case RpcType::kLong:
    case RpcType::kOleHandle:
    case RpcType::kUlong:
    case RpcType::kLongLong:
    case RpcType::kVariantBool:
      return std::to_string(v.integer);
    case RpcType::kFloat: {
      char text[64];
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v.real));
      return text;
    }
    case RpcType::kBstr:
      return v.text ? zfctl::Quote(*v.text) : "null";
  }
  return "?";
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "zfctl: %s (zfctl --help lists the methods)\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  platform::RpcActivationOptions options;
  // A service that stopped answering fails the call instead of holding a script for ever.
  options.callTimeout = std::chrono::minutes(5);
  std::size_t pos = 0;
  for (; pos < args.size() && args[pos].rfind("--", 0) == 0; ++pos) {
    if (args[pos] == "--help") {
      PrintHelp();
      return 0;
    }
    if (args[pos].rfind("--timeout=", 0) == 0) {
      auto ms = ParseInteger(args[pos].substr(10), 0, 86400000);
      if (!ms) return Usage("bad timeout: " + args[pos]);
      options.callTimeout = std::chrono::milliseconds(*ms);
      continue;
    }
    return Usage("unknown option: " + args[pos]);
  }
  if (pos >= args.size()) return Usage("no method given");
  if (args[pos] == "status") {
    std::vector<std::int32_t> ids;
    for (std::size_t i = pos + 1; i < args.size(); ++i) {
      auto id = ParseInteger(args[i], 1, INT32_MAX);
      if (!id) return Usage("bad task id: " + args[i]);
      ids.push_back(static_cast<std::int32_t>(*id));
    }
    if (ids.empty()) return Usage("status needs one or more task ids");
    return zfctl::PrintTaskStatus(options, ids);
  }

  std::string target = args[pos++];
  const zfps::InterfaceInfo* itf = zfps::FindInterface("ICATL_DOWNCOREMGR");
  if (const auto dot = target.find('.'); dot != std::string::npos) {
    itf = zfps::FindInterface(target.substr(0, dot));
    if (!itf) return Usage("unknown interface: " + target.substr(0, dot));
    target = target.substr(dot + 1);
  }
  const zfps::MethodInfo* method = zfps::FindMethod(*itf, target);
  if (!method) return Usage(std::string("no method ") + target + " in " + itf->name);

  platform::RpcArgs callArgs;
  for (const auto& p : method->params) {
    if (!platform::HasIn(p.direction)) {
      callArgs.push_back(platform::RpcArg::Out(RpcValue::Zero(p.type)));
      continue;
    }
    if (pos >= args.size()) return Usage(std::string("missing argument ") + p.name);
    auto value = ParseValue(p.type, args[pos]);
    if (!value) {
      return Usage(std::string("bad ") + platform::RpcTypeName(p.type) + " for " + p.name + ": " +
                   args[pos]);
    }
    ++pos;
    callArgs.push_back(p.direction == platform::RpcDirection::kIn
                           ? platform::RpcArg::In(*value)
                           : platform::RpcArg::InOut(*value));
  }
  if (pos != args.size()) return Usage("too many arguments for " + std::string(method->name));

  auto object = platform::CoCreateInstance(itf->clsid, itf->iid, options);
  if (!object) {
    std::fprintf(stderr, "zfctl: cannot create %s: hr = 0x%08X (%s)\n", itf->className,
                 static_cast<unsigned>(object.error().code), object.error().message.c_str());
    return 1;
  }
  const platform::HRESULT hr = object->Call(method->dispId, callArgs);
  object->Release();
  if (platform::Failed(hr)) {
    std::fprintf(stderr, "zfctl: %s failed: hr = 0x%08X\n", method->name,
                 static_cast<unsigned>(hr));
    return 1;
  }
  for (std::size_t i = 0; i < method->params.size(); ++i) {
    if (!platform::HasOut(method->params[i].direction)) continue;
    if (callArgs[i].written) {
      std::printf("%s=%s\n", method->params[i].name, Format(callArgs[i].value).c_str());
    } else {
      std::printf("%s unwritten\n", method->params[i].name);
    }
  }
  return 0;
}
