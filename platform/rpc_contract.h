// Typed descriptions of RPC interfaces. Each method's dispatch id, name and parameters (name,
// direction, wire type) are written once, as a type; from it a caller builds its calls
// (RpcCallMethod), a server unpacks the calls it receives (RpcServe), and tools read a table of every
// method (DescribeRpcInterface). A caller that passes other in-values, or binds another number of
// out-values, and a server whose handler takes another parameter list, do not compile.
//
//   struct Store {
//     static constexpr const char* kName = "ISTORE";
//     static constexpr const char* kClassName = "STORE";
//     static constexpr Guid kClsid{...}, kIid{...};
//     using Put = RpcMethod<Store, 1, "Put", rpc::In<"key", RpcType::kBstr>,
//                           rpc::Out<"ok", RpcType::kLong>>;
//     using Methods = RpcMethodList<Put>;
//   };
//
//   auto [hr, outs] = RpcCallMethod<Store::Put>(object, u"song");        // outs: tuple<optional<int32>>
//   RpcServe<Store>(dispId, args, handler);   // handler(Store::Put, WString key, RpcOut<int32> ok)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rpc_client.h"
#include "platform/rpc_types.h"

namespace platform {

// A name given as a template argument ("GetTaskInfo").
template <std::size_t N>
struct RpcName {
  char text[N]{};
  constexpr RpcName(const char (&s)[N]) {  // NOLINT: implicit, so that a literal is the argument
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// The C++ type of a parameter of each wire type. A BSTR is a WString (the null BSTR reads as
// empty) unless the parameter is declared nullable, which keeps null apart from empty.
template <RpcType T, bool Nullable>
struct RpcCppType;
template <>
struct RpcCppType<RpcType::kLong, false> {
  using type = std::int32_t;
};
template <>
struct RpcCppType<RpcType::kUlong, false> {
  using type = std::uint32_t;
};
template <>
struct RpcCppType<RpcType::kLongLong, false> {
  using type = std::int64_t;
};
template <>
struct RpcCppType<RpcType::kFloat, false> {
  using type = float;
};
template <>
struct RpcCppType<RpcType::kVariantBool, false> {
  using type = std::int16_t;  // VARIANT_TRUE (-1) or VARIANT_FALSE (0); other values pass as sent
};
template <>
struct RpcCppType<RpcType::kOleHandle, false> {
  using type = std::int32_t;
};
template <>
struct RpcCppType<RpcType::kBstr, false> {
  using type = WString;
};
template <>
struct RpcCppType<RpcType::kBstr, true> {
  using type = std::optional<WString>;
};

// One parameter.
template <RpcName N, RpcDirection D, RpcType T, bool Nullable = false>
struct RpcParam {
  static constexpr const char* kName = N.text;
  static constexpr RpcDirection kDirection = D;
  static constexpr RpcType kType = T;
  using Type = typename RpcCppType<T, Nullable>::type;
};

namespace rpc {
template <RpcName N, RpcType T>
using In = RpcParam<N, RpcDirection::kIn, T>;
template <RpcName N, RpcType T>
using Out = RpcParam<N, RpcDirection::kOut, T>;
template <RpcName N, RpcType T>
using InOut = RpcParam<N, RpcDirection::kInOut, T>;
// A BSTR in-parameter whose null value means something else than the empty text.
template <RpcName N>
using InNullableText = RpcParam<N, RpcDirection::kIn, RpcType::kBstr, true>;
}  // namespace rpc

// Wire values from and to the C++ types above (numbers: ToRpcValue in rpc_types.h).
inline RpcValue ToRpcValue(RpcType, float v) {
  return RpcValue::Float(v);
}
inline RpcValue ToRpcValue(RpcType, const WString& v) {
  return RpcValue::Bstr(v);
}
inline RpcValue ToRpcValue(RpcType, const std::optional<WString>& v) {
  return RpcValue::Bstr(v);
}

template <class T>
T FromRpcValue(const RpcValue& v) {
  if constexpr (std::is_same_v<T, float>) {
    return v.AsFloat();
  } else if constexpr (std::is_same_v<T, WString>) {
    return v.AsText();
  } else if constexpr (std::is_same_v<T, std::optional<WString>>) {
    return v.text;
  } else {
    static_assert(std::is_integral_v<T>);
    return static_cast<T>(v.integer);
  }
}

// An out- or in/out-parameter as a server's handler receives it: the handler writes it with Set;
// one it does not write goes back unwritten (the caller keeps its preset).
template <class T>
class RpcOut {
 public:
  RpcOut(RpcArg& arg, RpcType type) : arg_(&arg), type_(type) {}
  void Set(const T& v) {
    if constexpr (std::is_integral_v<T>) {
      arg_->Set(ToRpcValue(type_, static_cast<std::int64_t>(v)));
    } else {
      arg_->Set(ToRpcValue(type_, v));
    }
  }
  // The value now held: the caller's for an in/out-parameter, zero for an out-parameter the
  // handler has not written.
  T Get() const { return FromRpcValue<T>(arg_->value); }

 private:
  RpcArg* arg_;
  RpcType type_;
};

namespace rpc_detail {

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// For each parameter, its position among the parameters that `take` selects (kNone if not).
template <bool (*Take)(RpcDirection), class... Ps>
constexpr std::array<std::size_t, sizeof...(Ps)> Positions() {
  std::array<std::size_t, sizeof...(Ps)> at{};
  std::size_t i = 0, n = 0;
  ((at[i++] = Take(Ps::kDirection) ? n++ : kNone), ...);
  return at;
}

template <class P>
using InSlot = std::conditional_t<HasIn(P::kDirection), std::tuple<typename P::Type>, std::tuple<>>;
template <class P>
using OutSlot = std::conditional_t<HasOut(P::kDirection),
                                   std::tuple<std::optional<typename P::Type>>, std::tuple<>>;

// A caller's in-value fits a parameter when it has the parameter's type exactly; texts may be
// given as anything a WString is made from (a literal, a view).
template <class T, class A>
constexpr bool kInFits = std::is_same_v<T, std::remove_cvref_t<A>> ||
                         ((std::is_same_v<T, WString> ||
                           std::is_same_v<T, std::optional<WString>>)&&std::is_constructible_v<T, A>);

template <class T>
struct IsTuple : std::false_type {};
template <class... Ts>
struct IsTuple<std::tuple<Ts...>> : std::true_type {};

}  // namespace rpc_detail

// One method of interface `Itf`: dispatch id `Id` (its position in the interface, from 1),
// name, parameters in order.
template <class Itf, std::int32_t Id, RpcName N, class... Ps>
struct RpcMethod {
  using Interface = Itf;
  static constexpr std::int32_t kDispId = Id;
  static constexpr const char* kName = N.text;
  using Params = std::tuple<Ps...>;
  // The values a caller passes: the in- and in/out-parameters' types in order.
  using Ins = decltype(std::tuple_cat(std::declval<rpc_detail::InSlot<Ps>>()...));
  // What a caller gets back: each out- and in/out-parameter in order, nullopt when unwritten.
  using Outs = decltype(std::tuple_cat(std::declval<rpc_detail::OutSlot<Ps>>()...));

  static std::vector<RpcParamSpec> Signature() { return {RpcParamSpec{Ps::kDirection, Ps::kType}...}; }

  // The call's arguments: in-values from `ins`, out-parameters preset to their type's zero.
  static RpcArgs MakeArgs(const Ins& ins) {
    RpcArgs args;
    args.reserve(sizeof...(Ps));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (args.push_back(MakeArg<I>(ins)), ...);
    }(std::index_sequence_for<Ps...>{});
    return args;
  }

  static Outs ReadOuts(const RpcArgs& args) {
    Outs outs;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (ReadOut<I>(args, outs), ...);
    }(std::index_sequence_for<Ps...>{});
    return outs;
  }

  // Calls `handler(RpcMethod{}, values...)`: each in-parameter as its value, each out- and
  // in/out-parameter as an RpcOut. The handler's result (an HRESULT, or S_OK for void).
  template <class Handler>
  static HRESULT Serve(RpcArgs& args, Handler& handler) {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->HRESULT {
      using R = decltype(handler(RpcMethod{}, ServerArg<I>(args)...));
      if constexpr (std::is_void_v<R>) {
        handler(RpcMethod{}, ServerArg<I>(args)...);
        return S_OK;
      } else {
        return handler(RpcMethod{}, ServerArg<I>(args)...);
      }
    }(std::index_sequence_for<Ps...>{});
  }

 private:
  static constexpr auto kInAt = rpc_detail::Positions<HasIn, Ps...>();
  static constexpr auto kOutAt = rpc_detail::Positions<HasOut, Ps...>();

  template <std::size_t I>
  static RpcArg MakeArg(const Ins& ins) {
    using P = std::tuple_element_t<I, Params>;
    if constexpr (HasIn(P::kDirection)) {
      const auto& v = std::get<kInAt[I]>(ins);
      if constexpr (std::is_integral_v<typename P::Type>) {
        return RpcArg{P::kDirection, ToRpcValue(P::kType, static_cast<std::int64_t>(v)), false};
      } else {
        return RpcArg{P::kDirection, ToRpcValue(P::kType, v), false};
      }
    } else {
      return RpcArg::Out(RpcValue::Zero(P::kType));
    }
  }

  template <std::size_t I>
  static void ReadOut(const RpcArgs& args, Outs& outs) {
    using P = std::tuple_element_t<I, Params>;
    if constexpr (HasOut(P::kDirection)) {
      if (I < args.size() && args[I].written) {
        std::get<kOutAt[I]>(outs) = FromRpcValue<typename P::Type>(args[I].value);
      }
    }
  }

  template <std::size_t I>
  static auto ServerArg(RpcArgs& args) {
    using P = std::tuple_element_t<I, Params>;
    if constexpr (P::kDirection == RpcDirection::kIn) {
      return FromRpcValue<typename P::Type>(args[I].value);
    } else {
      return RpcOut<typename P::Type>(args[I], P::kType);
    }
  }
};

template <class... Ms>
struct RpcMethodList {};

// Creates an object of interface Itf's class for Itf (CoCreateInstance).
template <class Itf>
Result<RpcObject> CreateRpcObject(const RpcActivationOptions& options) {
  return CoCreateInstance(Itf::kClsid, Itf::kIid, options);
}

// What a caller gets from RpcCallMethod: the call's HRESULT (the method's, or the RPC's own failure)
// and the out-values.
template <class M>
struct RpcCallResult {
  HRESULT hr = S_OK;
  typename M::Outs outs;
};

// Calls method M on `object` (created for M's interface) with its in-values in order.
template <class M, class... A>
RpcCallResult<M> RpcCallMethod(RpcObject& object, A&&... ins) {
  using Ins = typename M::Ins;
  static_assert(sizeof...(A) == std::tuple_size_v<Ins>,
                "the method takes another number of in-parameters");
  if constexpr (sizeof...(A) == std::tuple_size_v<Ins>) {
    static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
      return (rpc_detail::kInFits<std::tuple_element_t<I, Ins>, A> && ...);
    }(std::index_sequence_for<A...>{}),
                  "an in-value does not have its parameter's type");
    RpcArgs args = M::MakeArgs(Ins(std::forward<A>(ins)...));
    RpcCallResult<M> result;
    result.hr = object.Call(M::kDispId, args);
    result.outs = M::ReadOuts(args);
    return result;
  } else {
    return {};
  }
}

namespace rpc_detail {
template <class... Ms>
constexpr bool NumberedInOrder(RpcMethodList<Ms...>) {
  std::int32_t next = 1;
  return ((Ms::kDispId == next++) && ...);
}

template <class Handler, class... Ms>
HRESULT ServeOne(RpcMethodList<Ms...>, std::int32_t dispId, RpcArgs& args, Handler& handler) {
  (void)dispId, (void)args, (void)handler;  // an interface without methods uses none of them
  HRESULT hr = DISP_E_MEMBERNOTFOUND;
  (void)((Ms::kDispId == dispId
              ? (hr = CheckSignature(args, Ms::Signature()),
                 hr == S_OK ? (hr = Ms::Serve(args, handler)) : hr, true)
              : false) ||
         ...);
  return hr;
}
}  // namespace rpc_detail

// True when the interface's methods are numbered 1, 2, ... in the order listed.
template <class Itf>
constexpr bool RpcNumberedInOrder() {
  return rpc_detail::NumberedInOrder(typename Itf::Methods{});
}

// Serves a call on interface Itf: checks the arguments against the method's signature
// (DISP_E_MEMBERNOTFOUND for an unknown id, DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH) and calls
// the handler's overload for the method. Every method of Itf needs one.
template <class Itf, class Handler>
HRESULT RpcServe(std::int32_t dispId, RpcArgs& args, Handler&& handler) {
  static_assert(RpcNumberedInOrder<Itf>(), "dispatch ids must be 1, 2, ... in the listed order");
  return rpc_detail::ServeOne(typename Itf::Methods{}, dispId, args, handler);
}

// The interfaces as a table, for tools that call methods by name and for checks at run time.
struct RpcParamInfo {
  const char* name;
  RpcDirection direction;
  RpcType type;
};

struct RpcMethodInfo {
  const char* name;
  std::int32_t dispId;
  std::vector<RpcParamInfo> params;
};

struct RpcInterfaceInfo {
  const char* name;
  const char* className;
  Guid clsid;
  Guid iid;
  std::vector<RpcMethodInfo> methods;
};

namespace rpc_detail {
template <class M>
struct Describe;
template <class Itf, std::int32_t Id, RpcName N, class... Ps>
struct Describe<RpcMethod<Itf, Id, N, Ps...>> {
  static RpcMethodInfo Info() {
    return {N.text, Id, {RpcParamInfo{Ps::kName, Ps::kDirection, Ps::kType}...}};
  }
};
template <class... Ms>
std::vector<RpcMethodInfo> DescribeAll(RpcMethodList<Ms...>) {
  return {Describe<Ms>::Info()...};
}
}  // namespace rpc_detail

template <class Itf>
RpcInterfaceInfo DescribeRpcInterface() {
  return {Itf::kName, Itf::kClassName, Itf::kClsid, Itf::kIid,
          rpc_detail::DescribeAll(typename Itf::Methods{})};
}

}  // namespace platform
