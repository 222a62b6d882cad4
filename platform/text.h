// Wide text: the system's wide type is UTF-16 (char16_t) everywhere inside the programs, so
// binary records keep 2-byte characters. Text becomes UTF-8 only at OS boundaries. The "ANSI"
// code page of the system is UTF-8, always, so stored data round-trips without loss.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The value of a hexadecimal digit (either letter case), or -1. Every reader of hexadecimal
// text in the system reads its digits through this.
int HexDigitValue(char32_t c);

// Blanks and tabs: what Trim takes off unless told otherwise.
inline constexpr std::string_view kBlanks = " \t";
inline constexpr WStringView kWideBlanks = u" \t";
// Blanks, tabs and the CR of a line read up to its LF (a CR LF line end).
inline constexpr std::string_view kBlanksAndCr = " \t\r";

// `text` without the characters of `front` at its start and those of `back` at its end.
std::string_view Trim(std::string_view text, std::string_view front = kBlanks,
                      std::string_view back = kBlanks);
WStringView Trim(WStringView text, WStringView front = kWideBlanks, WStringView back = kWideBlanks);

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

// How a decimal integer is written, for ParseDecimal. The default is the strictest: decimal
// digits only, the whole text, leading zeros allowed, a value out of range refused.
struct DecimalSyntax {
  enum class Blanks {
    kNone,
    kSpaceAndTab,  // " " and "\t"
    kCSpace,       // the C library's white space " \t\n\v\f\r", as atol and strtol skip it
  };
  Blanks leadingBlanks = Blanks::kNone;  // skipped before the sign and the digits
  bool plus = false;                     // a "+" may come before the digits
  bool minus = false;                    // a "-" may come before the digits
  bool leadingZeros = true;              // "0" may begin a number of two or more digits
  std::size_t maxDigits = 0;             // a longer run of digits is refused; 0: no limit
  // The number may be followed by anything: reading stops at the first character that is not
  // a digit. Otherwise nothing may follow the digits.
  bool prefix = false;
  // A value beyond the range becomes the nearer bound (as atol and strtol do) instead of being
  // refused.
  bool saturate = false;
};

namespace detail {
// The digits of a decimal integer as `syntax` reads them: its sign and magnitude, `overflow`
// when the magnitude does not fit 64 bits. nullopt when the text is not a number that way.
struct DecimalDigits {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
};
std::optional<DecimalDigits> ScanDecimal(std::string_view text, const DecimalSyntax& syntax);
std::optional<DecimalDigits> ScanDecimal(WStringView text, const DecimalSyntax& syntax);

template <class Int>
std::optional<Int> FitDecimal(const std::optional<DecimalDigits>& digits, bool saturate, Int min,
                              Int max) {
  if (!digits) return std::nullopt;
  bool below = false;
  bool above = false;
  if (digits->negative && digits->magnitude != 0) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
    if (digits->overflow || digits->magnitude > kMinMagnitude) {
      below = true;
    } else {
      const std::int64_t value = digits->magnitude == kMinMagnitude
                                     ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(digits->magnitude);
      below = std::cmp_less(value, min);
      above = std::cmp_greater(value, max);
      if (!below && !above) return static_cast<Int>(value);
    }
  } else {
    above = digits->overflow || std::cmp_greater(digits->magnitude, max);
    below = !above && std::cmp_less(digits->magnitude, min);
    if (!below && !above) return static_cast<Int>(digits->magnitude);
  }
  if (!saturate) return std::nullopt;
  return below ? min : max;
}
}  // namespace detail

// The decimal integer `text` holds, written as `syntax` says and within [min, max]; nullopt
// when the text is not such a number (no digit where one must be, something after the digits
// where the whole text must be the number, a refused sign, leading zero or length) or when the
// value is out of range and `syntax` does not saturate.
template <class Int>
std::optional<Int> ParseDecimal(std::string_view text, const DecimalSyntax& syntax = {},
                                Int min = std::numeric_limits<Int>::min(),
                                Int max = std::numeric_limits<Int>::max()) {
  return detail::FitDecimal<Int>(detail::ScanDecimal(text, syntax), syntax.saturate, min, max);
}
template <class Int>
std::optional<Int> ParseDecimal(WStringView text, const DecimalSyntax& syntax = {},
                                Int min = std::numeric_limits<Int>::min(),
                                Int max = std::numeric_limits<Int>::max()) {
  return detail::FitDecimal<Int>(detail::ScanDecimal(text, syntax), syntax.saturate, min, max);
}

// The syntax of the C library's atol: white space, a sign, the digits that follow and anything
// after them; values beyond the range saturate.
inline constexpr DecimalSyntax kAtolSyntax{.leadingBlanks = DecimalSyntax::Blanks::kCSpace,
                                           .plus = true,
                                           .minus = true,
                                           .prefix = true,
                                           .saturate = true};

// The syntax strtol and strtoll read a whole text in: white space, a sign, then digits to its end.
inline constexpr DecimalSyntax kStrtolSyntax{
    .leadingBlanks = DecimalSyntax::Blanks::kCSpace, .plus = true, .minus = true};

// The C library's wide atol: text that is not a number gives 0; values beyond the 32-bit range
// saturate.
inline std::int32_t WideAtol(WStringView text) {
  return ParseDecimal<std::int32_t>(text, kAtolSyntax).value_or(0);
}

}  // namespace platform
