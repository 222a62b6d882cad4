// The values the local RPC carries: class and interface ids (GUIDs), the parameter types of the
// automation interfaces (LONG, ULONG, LONGLONG, FLOAT, VARIANT_BOOL, BSTR, OLE_HANDLE), parameter
// directions, and the HRESULT codes the RPC itself reports. docs/rpc-protocol.md describes how
// they cross the wire.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/text.h"

namespace platform {

// HRESULT codes of activation, calls and the transport, with the values COM gives them.
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002U);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFU);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005U);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111U);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154U);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005U);
inline constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80080008U);
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108U);
inline constexpr HRESULT RPC_E_INVALID_DATA = static_cast<HRESULT>(0x8001010FU);
inline constexpr HRESULT RPC_E_VERSION_MISMATCH = static_cast<HRESULT>(0x80010110U);
inline constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011FU);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003U);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005U);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000EU);

// A class or interface id, in the field layout of a Windows GUID.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  // "{216310D9-4849-4FD7-8381-5EC235E6206D}" (braces optional, hex digits in either case);
  // nullopt for anything else.
  static std::optional<Guid> Parse(std::string_view text);
  static std::optional<Guid> Parse(WStringView text);
  // The registry form: upper-case hex digits in braces.
  std::string ToString() const;
  WString ToWide() const;

  bool operator==(const Guid&) const = default;
  auto operator<=>(const Guid&) const = default;
};

// Parameter types, numbered as their VARTYPE (the number is also their tag on the wire).
enum class RpcType : std::uint8_t {
  kLong = 3,          // LONG: int32
  kFloat = 4,         // FLOAT: IEEE 754 binary32
  kBstr = 8,          // BSTR: UTF-16 text, or the null BSTR
  kVariantBool = 11,  // VARIANT_BOOL: int16, -1 true, 0 false
  kUlong = 19,        // ULONG: uint32
  kLongLong = 20,     // LONGLONG: int64
  kOleHandle = 22,    // OLE_HANDLE: int32
};

// True for the tags above.
bool IsRpcType(std::uint8_t tag);
const char* RpcTypeName(RpcType type);

// "RPC_E_TIMEOUT 0x8001011F": the name of a code that activation, a call or the transport
// reports, with its value; the value alone for a code without a name here.
std::string HresultText(HRESULT hr);

inline constexpr std::int16_t VARIANT_TRUE = -1;
inline constexpr std::int16_t VARIANT_FALSE = 0;

// One value of one of the types above. Integer types share `integer`; a BSTR is `text`, whose
// absence is the null BSTR (distinct from an empty one).
struct RpcValue {
  RpcType type = RpcType::kLong;
  std::int64_t integer = 0;
  float real = 0;
  std::optional<WString> text;

  static RpcValue Long(std::int32_t v) { return Integer(RpcType::kLong, v); }
  static RpcValue Ulong(std::uint32_t v) { return Integer(RpcType::kUlong, v); }
  static RpcValue LongLong(std::int64_t v) { return Integer(RpcType::kLongLong, v); }
  static RpcValue VariantBool(std::int16_t v) { return Integer(RpcType::kVariantBool, v); }
  static RpcValue Bool(bool v) { return VariantBool(v ? VARIANT_TRUE : VARIANT_FALSE); }
  static RpcValue OleHandle(std::int32_t v) { return Integer(RpcType::kOleHandle, v); }
  static RpcValue Float(float v);
  static RpcValue Bstr(std::optional<WString> v);
  static RpcValue NullBstr() { return Bstr(std::nullopt); }
  // The zero value of a type (null for a BSTR).
  static RpcValue Zero(RpcType type);

  std::int32_t AsLong() const { return static_cast<std::int32_t>(integer); }
  std::uint32_t AsUlong() const { return static_cast<std::uint32_t>(integer); }
  std::int64_t AsLongLong() const { return integer; }
  std::int16_t AsVariantBool() const { return static_cast<std::int16_t>(integer); }
  std::int32_t AsOleHandle() const { return static_cast<std::int32_t>(integer); }
  float AsFloat() const { return real; }
  // The BSTR's text; empty for the null BSTR.
  WString AsText() const { return text.value_or(WString()); }
  bool IsNullBstr() const { return type == RpcType::kBstr && !text; }

  bool operator==(const RpcValue& other) const;

 private:
  static RpcValue Integer(RpcType type, std::int64_t v);
};

// A number as a value of integer type `type` (cut to the type's width).
RpcValue ToRpcValue(RpcType type, std::int64_t v);

enum class RpcDirection : std::uint8_t { kIn = 1, kOut = 2, kInOut = 3 };

constexpr bool HasIn(RpcDirection d) {
  return d == RpcDirection::kIn || d == RpcDirection::kInOut;
}
constexpr bool HasOut(RpcDirection d) {
  return d == RpcDirection::kOut || d == RpcDirection::kInOut;
}

// One parameter of a call. On the caller's side `value` holds the in-value, or for an
// out-parameter the preset that stays when the method does not write it; after the call
// `written` tells whether the method wrote it. On the server's side an out-parameter starts as
// the zero value of its type, unwritten.
struct RpcArg {
  RpcDirection direction = RpcDirection::kIn;
  RpcValue value;
  bool written = false;

  static RpcArg In(RpcValue v) { return {RpcDirection::kIn, std::move(v), false}; }
  static RpcArg Out(RpcValue preset) { return {RpcDirection::kOut, std::move(preset), false}; }
  static RpcArg InOut(RpcValue v) { return {RpcDirection::kInOut, std::move(v), false}; }

  // A method writes an out-parameter through this; the value must have the parameter's type.
  void Set(RpcValue v) {
    value = std::move(v);
    written = true;
  }
};

using RpcArgs = std::vector<RpcArg>;

// What a method expects at one position.
struct RpcParamSpec {
  RpcDirection direction;
  RpcType type;
};

// Checks a call's parameters against a method's signature: DISP_E_BADPARAMCOUNT when the count
// differs, DISP_E_TYPEMISMATCH when a direction or type differs, else S_OK.
HRESULT CheckSignature(const RpcArgs& args, const std::vector<RpcParamSpec>& signature);

}  // namespace platform
