/*
 * Converts between UTF-8, UTF-16 code units and UTF-16LE bytes, maps letter case one unit at a
 * time, trims and percent-decodes text, and scans decimal integers for the header's ParseDecimal
 * templates. Every UTF-8 reader goes through DecodeOne, which consumes at least one byte per call,
 * so the conversion loops always end; the lenient converter substitutes U+FFFD where the strict
 * one gives up. Trim and ScanDecimal instantiate one template each for narrow and wide text.
 */
#include "platform/text.h"

#include <limits>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Values from 0x10000 up are split into a surrogate pair: U+1F600 becomes 0xF600 after the
// subtraction, giving high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(WString& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Picks 1 to 4 bytes by range; U+20AC, below 0x10000, takes three: 0xE2, 0x82, 0xAC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `pos`; advances `pos` past it (or past the single offending
// byte) and returns nullopt when the sequence is malformed.
std::optional<char32_t> DecodeOne(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  // The lead byte fixes the length, its payload bits and the smallest value that length may carry;
  // continuation bytes 0x80 to 0xBF and bytes from 0xF8 up fall to the else branch and cost one
  // byte.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  size_t i = 1;
  for (; i < static_cast<size_t>(len); ++i) {
    if (pos + i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  // E2 82 41 stops at i = 2, so pos moves by two and the 0x41 is decoded on its own by the next
  // call.
  if (i < static_cast<size_t>(len)) {
    pos += i;  // skip the lead byte and the valid continuation bytes seen so far
    return std::nullopt;
  }
  pos += len;
  // Overlong forms fail the minimum (C0 80 decodes to 0, below 0x80), F4 90 80 80 exceeds
  // 0x10FFFF, and encoded surrogates are refused; all of them have already consumed their bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

}  // namespace

WString Utf8ToWide(std::string_view utf8) {
  WString out;
  // One UTF-8 byte never yields more than one UTF-16 unit, so this reserve is an upper bound.
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    AppendUtf16(out, DecodeOne(utf8, pos).value_or(kReplacement));
  }
  return out;
}

std::optional<WString> Utf8ToWideStrict(std::string_view utf8) {
  WString out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    auto cp = DecodeOne(utf8, pos);
    if (!cp) return std::nullopt;
    AppendUtf16(out, *cp);
  }
  return out;
}

int HexDigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it: "%%41" copies the first '%' and then decodes "%41" to
    // the byte 0x41, while "%4G" is copied through one character at a time.
    const int hi = text[i] == '%' && i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigitValue(text[i + 2]) : -1;
    if (lo >= 0) {
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

std::string WideToUtf8(WStringView wide) {
  std::string out;
  // A unit yields at most three bytes and a surrogate pair four bytes for two units, so three per
  // unit covers every input.
  out.reserve(wide.size() * 3);
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    // A high surrogate joins only a low one right after it: D83D DE00 becomes 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600; any other surrogate becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

WString DecodeUtf16Le(std::string_view bytes) {
  WString out;
  out.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // Low byte first, then high: bytes 0x41 0x00 give u'A'.
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

std::string EncodeUtf16Le(WStringView wide) {
  std::string out;
  out.resize(wide.size() * 2);
  for (size_t i = 0; i < wide.size(); ++i) {
    out[2 * i] = static_cast<char>(wide[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(wide[i] >> 8);
  }
  return out;
}

char16_t ToUpper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  // Latin-1: à..þ except ÷ map down by 32; ÿ maps to Ÿ.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: pairs with the capital on the even (or odd) code point.
  if (c >= 0x100 && c <= 0x17F) {
    // In these two runs the capital is the odd code point, so an even one maps down by one;
    // elsewhere in the block the capital is even and an odd one maps down, except the four listed
    // code points, which stay.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
      return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
    }
    if (c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F && c % 2 == 1) {
      return static_cast<char16_t>(c - 1);
    }
    return c;
  }
  // Greek and Cyrillic.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  // Cyrillic U+0450 to U+045F sit 80 above their capitals: U+0451 maps to U+0401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  // Fullwidth Latin letters.
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);
  return c;
}

char16_t ToLower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
      return (c % 2 == 1) ? static_cast<char16_t>(c + 1) : c;
    }
    if (c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F && c % 2 == 0) {
      return static_cast<char16_t>(c + 1);
    }
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 32);
  return c;
}

WString ToUpper(WStringView text) {
  WString out(text);
  for (auto& c : out) c = ToUpper(c);
  return out;
}

WString ToLower(WStringView text) {
  WString out(text);
  for (auto& c : out) c = ToLower(c);
  return out;
}

bool EqualsIgnoreCase(WStringView a, WStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Equal units skip the mapping; the size test can come first because mapping keeps one unit
    // per unit.
    if (a[i] != b[i] && ToUpper(a[i]) != ToUpper(b[i])) return false;
  }
  return true;
}

std::filesystem::path ToPath(WStringView wide) {
  return std::filesystem::path(WideToUtf8(wide));
}

WString FromPath(const std::filesystem::path& path) {
  // path.native() is the byte string here; bytes that are not UTF-8 come back as U+FFFD.
  return Utf8ToWide(path.native());
}

WString ToWideDecimal(std::int64_t value) {
  const std::string s = std::to_string(value);
  return WString(s.begin(), s.end());
}

WString ToWideDecimal(std::uint64_t value) {
  const std::string s = std::to_string(value);
  return WString(s.begin(), s.end());
}

namespace {

template <class Char>
std::basic_string_view<Char> TrimOf(std::basic_string_view<Char> text,
                                    std::basic_string_view<Char> front,
                                    std::basic_string_view<Char> back) {
  const std::size_t begin = text.find_first_not_of(front);
  // Text made only of front characters becomes an empty view at its end, still inside text.
  if (begin == std::basic_string_view<Char>::npos) return text.substr(text.size());
  text.remove_prefix(begin);
  const std::size_t last = text.find_last_not_of(back);
  // npos here means every remaining character is in back: front " " and back "x" on "x" give an
  // empty view.
  return text.substr(0, last == std::basic_string_view<Char>::npos ? 0 : last + 1);
}

template <class Char>
bool IsLeadingBlank(Char c, DecimalSyntax::Blanks blanks) {
  switch (blanks) {
    case DecimalSyntax::Blanks::kNone:
      return false;
    case DecimalSyntax::Blanks::kSpaceAndTab:
      return c == Char(' ') || c == Char('\t');
    case DecimalSyntax::Blanks::kCSpace:
      return c == Char(' ') || (c >= Char('\t') && c <= Char('\r'));
  }
  return false;
}

template <class Char>
std::optional<detail::DecimalDigits> ScanDecimalOf(std::basic_string_view<Char> text,
                                                   const DecimalSyntax& syntax) {
  std::size_t i = 0;
  while (i < text.size() && IsLeadingBlank(text[i], syntax.leadingBlanks)) ++i;
  detail::DecimalDigits digits;
  if (i < text.size() &&
      ((syntax.plus && text[i] == Char('+')) || (syntax.minus && text[i] == Char('-')))) {
    digits.negative = text[i] == Char('-');
    ++i;
  }
  const std::size_t first = i;
  for (; i < text.size() && text[i] >= Char('0') && text[i] <= Char('9'); ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - Char('0'));
    // The test comes before multiplying so magnitude never wraps: 1844674407370955161 followed by
    // 5 gives 18446744073709551615, the largest value, while followed by 6 it sets overflow.
    if (digits.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      digits.overflow = true;
    }
    // After overflow the digits are still counted, so the maxDigits, leading-zero and prefix
    // checks see the whole run.
    if (!digits.overflow) digits.magnitude = digits.magnitude * 10 + digit;
  }
  const std::size_t count = i - first;
  if (count == 0) return std::nullopt;
  if (syntax.maxDigits != 0 && count > syntax.maxDigits) return std::nullopt;
  // A single "0" always passes; "007" is refused when leadingZeros is false.
  if (!syntax.leadingZeros && count > 1 && text[first] == Char('0')) return std::nullopt;
  if (!syntax.prefix && i != text.size()) return std::nullopt;
  return digits;
}

}  // namespace

std::string_view Trim(std::string_view text, std::string_view front, std::string_view back) {
  return TrimOf(text, front, back);
}

WStringView Trim(WStringView text, WStringView front, WStringView back) {
  return TrimOf(text, front, back);
}

namespace detail {

std::optional<DecimalDigits> ScanDecimal(std::string_view text, const DecimalSyntax& syntax) {
  return ScanDecimalOf(text, syntax);
}

std::optional<DecimalDigits> ScanDecimal(WStringView text, const DecimalSyntax& syntax) {
  return ScanDecimalOf(text, syntax);
}

}  // namespace detail

}  // namespace platform
