/*
 * Implements the RPC's value helpers: parsing GUID text into its fields and printing it back in
 * braced upper-case form, checking and naming one-byte type tags, building RpcValue instances
 * whose type decides which field counts, comparing them, checking call arguments against a
 * method's signature, and naming HRESULT codes. Guid::Parse on narrow text widens it and defers to
 * the wide parser. ToRpcValue narrows a 64-bit number to each integer type.
 */
#include "platform/rpc_types.h"

#include <cstdio>

namespace platform {
namespace {

// Reads `digits` hex digits at `pos`; nullopt when one is not a hex digit.
std::optional<std::uint64_t> ReadHex(WStringView text, size_t pos, size_t digits) {
  // The callers keep pos + digits inside the text they already checked to be 36 characters long.
  std::uint64_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigitValue(text[pos + i]);
    if (d < 0) return std::nullopt;
    // Accumulates most significant digit first, so "3F" gives 0x3F.
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

}  // namespace

std::optional<Guid> Guid::Parse(std::string_view text) {
  WString wide(text.begin(), text.end());
  for (char c : text) {
    // Rejects any non-ASCII byte, so only ASCII text reaches the wide parser.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  return Parse(WStringView(wide));
}

std::optional<Guid> Guid::Parse(WStringView text) {
  if (text.size() == 38) {
    if (text.front() != u'{' || text.back() != u'}') return std::nullopt;
    // A 38-character string must be braced; the braces are dropped, leaving 36.
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  for (size_t dash : {8u, 13u, 18u, 23u}) {
    if (text[dash] != u'-') return std::nullopt;
  }
  Guid g;
  auto d1 = ReadHex(text, 0, 8);
  auto d2 = ReadHex(text, 9, 4);
  auto d3 = ReadHex(text, 14, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.data1 = static_cast<std::uint32_t>(*d1);
  g.data2 = static_cast<std::uint16_t>(*d2);
  g.data3 = static_cast<std::uint16_t>(*d3);
  // The fourth group (positions 19–22) gives data4[0..1], and the fifth (24–35) gives data4[2..7].
  // "{216310D9-4849-4FD7-8381-...}" yields data1 0x216310D9, data2 0x4849, data3 0x4FD7, data4[0]
  // 0x83.
  const size_t bytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    auto b = ReadHex(text, bytePos[i], 2);
    if (!b) return std::nullopt;
    g.data4[i] = static_cast<std::uint8_t>(*b);
  }
  return g;
}

std::string Guid::ToString() const {
  // 38 characters plus the NUL fit in 40. The output parses back to an equal Guid.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2,
                data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
                data4[7]);
  return buf;
}

WString Guid::ToWide() const {
  const std::string s = ToString();
  return WString(s.begin(), s.end());
}

bool IsRpcType(std::uint8_t tag) {
  // The enum's underlying type is uint8_t, so any byte may be cast. Tags missing from the list,
  // such as 5, fall through to false.
  switch (static_cast<RpcType>(tag)) {
    case RpcType::kLong:
    case RpcType::kFloat:
    case RpcType::kBstr:
    case RpcType::kVariantBool:
    case RpcType::kUlong:
    case RpcType::kLongLong:
    case RpcType::kOleHandle:
      return true;
  }
  return false;
}

const char* RpcTypeName(RpcType type) {
  switch (type) {
    case RpcType::kLong:
      return "LONG";
    case RpcType::kFloat:
      return "FLOAT";
    case RpcType::kBstr:
      return "BSTR";
    case RpcType::kVariantBool:
      return "VARIANT_BOOL";
    case RpcType::kUlong:
      return "ULONG";
    case RpcType::kLongLong:
      return "LONGLONG";
    case RpcType::kOleHandle:
      return "OLE_HANDLE";
  }
  // Reached for a value outside the enumerators.
  return "?";
}

RpcValue RpcValue::Integer(RpcType type, std::int64_t v) {
  RpcValue value;
  value.type = type;
  value.integer = v;
  return value;
}

RpcValue RpcValue::Float(float v) {
  RpcValue value;
  value.type = RpcType::kFloat;
  value.real = v;
  return value;
}

RpcValue RpcValue::Bstr(std::optional<WString> v) {
  RpcValue value;
  value.type = RpcType::kBstr;
  value.text = std::move(v);
  return value;
}

RpcValue RpcValue::Zero(RpcType type) {
  // BSTR gives the null BSTR, not an empty one. Every integer type keeps its type with 0.
  switch (type) {
    case RpcType::kFloat:
      return Float(0);
    case RpcType::kBstr:
      return NullBstr();
    default:
      return Integer(type, 0);
  }
}

// Truncates by cast: kUlong with -1 stores 4294967295, kVariantBool with 65535 stores -1. kBstr
// ignores the number and gives an empty, non-null text.
RpcValue ToRpcValue(RpcType type, std::int64_t v) {
  switch (type) {
    case RpcType::kUlong:
      return RpcValue::Ulong(static_cast<std::uint32_t>(v));
    case RpcType::kLongLong:
      return RpcValue::LongLong(v);
    case RpcType::kVariantBool:
      return RpcValue::VariantBool(static_cast<std::int16_t>(v));
    case RpcType::kOleHandle:
      return RpcValue::OleHandle(static_cast<std::int32_t>(v));
    case RpcType::kFloat:
      return RpcValue::Float(static_cast<float>(v));
    case RpcType::kBstr:
      return RpcValue::Bstr(WString());
    case RpcType::kLong:
      break;
  }
  return RpcValue::Long(static_cast<std::int32_t>(v));
}

bool RpcValue::operator==(const RpcValue& other) const {
  if (type != other.type) return false;
  switch (type) {
    case RpcType::kFloat:
      // Bitwise, so that NaN payloads and signed zeros compare as what crossed the wire.
      return __builtin_memcmp(&real, &other.real, sizeof real) == 0;
    case RpcType::kBstr:
      return text == other.text;
    default:
      // Integer types compare only `integer`; `real` and `text` are ignored for them.
      return integer == other.integer;
  }
}

HRESULT CheckSignature(const RpcArgs& args, const std::vector<RpcParamSpec>& signature) {
  // The count is checked first. Then the first position whose direction or type differs decides,
  // and the values themselves are never examined.
  if (args.size() != signature.size()) return DISP_E_BADPARAMCOUNT;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].direction != signature[i].direction || args[i].value.type != signature[i].type) {
      return DISP_E_TYPEMISMATCH;
    }
  }
  return S_OK;
}

std::string HresultText(HRESULT hr) {
  static constexpr std::pair<HRESULT, const char*> kNames[] = {
      {S_FALSE, "S_FALSE"},
      {E_FAIL, "E_FAIL"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {CO_E_SERVER_EXEC_FAILURE, "CO_E_SERVER_EXEC_FAILURE"},
      {CO_E_SERVER_STOPPING, "CO_E_SERVER_STOPPING"},
      {RPC_E_DISCONNECTED, "RPC_E_DISCONNECTED"},
      {RPC_E_INVALID_DATA, "RPC_E_INVALID_DATA"},
      {RPC_E_VERSION_MISMATCH, "RPC_E_VERSION_MISMATCH"},
      {RPC_E_TIMEOUT, "RPC_E_TIMEOUT"},
      {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
  };
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", static_cast<unsigned>(hr));
  for (const auto& [code, name] : kNames) {
    // A listed code gives "RPC_E_TIMEOUT 0x8001011F". An unlisted one, such as S_OK, gives only
    // the hex, e.g. "0x00000000".
    if (code == hr) return std::string(name) + " " + value;
  }
  return value;
}

}  // namespace platform
