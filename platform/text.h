// Wide text: the system's wide type is UTF-16 (char16_t) everywhere inside the programs, so
// binary records keep 2-byte characters. Text becomes UTF-8 only at OS boundaries. The "ANSI"
// code page of the system is UTF-8, always, so stored data round-trips without loss.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using WString = std::u16string;
using WStringView = std::u16string_view;

// UTF-8 to UTF-16. Malformed sequences (overlong forms, surrogates, truncated sequences, bytes
// that cannot start a sequence) each become U+FFFD, as the system's converters do.
WString Utf8ToWide(std::string_view utf8);

// Strict UTF-8 to UTF-16: nullopt when the input is not well-formed UTF-8.
std::optional<WString> Utf8ToWideStrict(std::string_view utf8);

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string WideToUtf8(WStringView wide);

// The value of a hexadecimal digit (either letter case), or -1.
int HexDigitValue(char32_t c);

// Replaces every "%XX" (two hexadecimal digits) with the byte it names; a '%' without two
// digits stays as it is.
std::string PercentDecode(std::string_view text);

// The system "ANSI" code page is UTF-8; these names keep call sites honest about intent.
inline WString AnsiToWide(std::string_view ansi) {
  return Utf8ToWide(ansi);
}
inline std::string WideToAnsi(WStringView wide) {
  return WideToUtf8(wide);
}

// Decodes UTF-16 little-endian bytes (no byte-order mark expected); an odd trailing byte is
// ignored.
WString DecodeUtf16Le(std::string_view bytes);
// Encodes to UTF-16 little-endian bytes, without a byte-order mark.
std::string EncodeUtf16Le(WStringView wide);

// Simple case mapping of one UTF-16 unit (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic),
// the mapping file names, profile keys and registry names compare under.
char16_t ToUpper(char16_t c);
char16_t ToLower(char16_t c);
WString ToUpper(WStringView text);
WString ToLower(WStringView text);
bool EqualsIgnoreCase(WStringView a, WStringView b);

// Paths: wide text <-> filesystem path (UTF-8 on this platform).
std::filesystem::path ToPath(WStringView wide);
WString FromPath(const std::filesystem::path& path);

// Decimal text of an integer, as "%d" / "%u" / "%I64d" give it.
WString ToWideDecimal(std::int64_t value);
WString ToWideDecimal(std::uint64_t value);
inline WString ToWideDecimal(int value) {
  return ToWideDecimal(static_cast<std::int64_t>(value));
}
inline WString ToWideDecimal(unsigned value) {
  return ToWideDecimal(static_cast<std::uint64_t>(value));
}

// The C library's wide atol: skips leading blanks, takes an optional sign and the decimal digits
// that follow; text that is not a number gives 0. Values beyond the 32-bit range saturate.
std::int32_t WideAtol(WStringView text);

}  // namespace platform
