/*
 * Splits URL text into scheme, user name, password, host, port, path and the rest that starts with
 * "?" or "#". It also escapes URL text three ways: catalogue queries (wide in and out, with
 * reserved marks optionally escaped), download paths (only bytes from 127 up) and request lines
 * (strict path, near-verbatim query, capped length). All three escapers write through
 * AppendPercent, and they escape non-ASCII text by its UTF-8 bytes. ParseUrl asks
 * DefaultPortForScheme only when the authority carried no port of its own.
 */
#include "client/web/url.h"

#include <array>
#include <cstdio>

namespace tunehaul {
namespace {

using platform::WString;
using platform::WStringView;

// EscapeQueryUrl keeps these marks literal unless escapeReserved is set, and '-' and '_' are among
// them, so with it they become %2D and %5F.
constexpr std::u16string_view kReserved = u"$&+,./:;=?@-_!*()'";
constexpr std::u16string_view kUnsafe = u" \"<>#{}|\\^~[]`";

bool IsAsciiAlnum(char32_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The mask keeps the value below 256, so the output is always '%' and two hex digits, which fits
// buf with its terminator: 0x2F gives "%2F" upper case or "%2f" lower. Callers here pass only
// ASCII code units or UTF-8 bytes.
void AppendPercent(WString& out, unsigned byte, bool upper) {
  char buf[4];
  std::snprintf(buf, sizeof(buf), upper ? "%%%02X" : "%%%02x", byte & 0xFF);
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<char16_t>(buf[i]));
}

void AppendPercent(std::string& out, unsigned byte, bool upper) {
  char buf[4];
  std::snprintf(buf, sizeof(buf), upper ? "%%%02X" : "%%%02x", byte & 0xFF);
  out.append(buf, 3);
}

// On failure `port` is left untouched and ParseUrl rejects the whole URL.
bool ParsePort(WStringView text, std::uint16_t& port) {
  const std::optional<std::uint16_t> value =
      platform::ParseDecimal<std::uint16_t>(text, {.maxDigits = 5});
  if (!value) return false;
  port = *value;
  return true;
}

}  // namespace

// Linear, case-insensitive lookup, so "HTTPS" gives 443; the file, mailto and news entries return
// 0 exactly like an unknown scheme.
std::uint16_t DefaultPortForScheme(WStringView scheme) {
  struct Known {
    const char16_t* name;
    std::uint16_t port;
  };
  static constexpr std::array<Known, 8> kKnown = {{{u"http", 80},
                                                   {u"https", 443},
                                                   {u"ftp", 21},
                                                   {u"gopher", 70},
                                                   {u"socks", 1080},
                                                   {u"file", 0},
                                                   {u"mailto", 0},
                                                   {u"news", 0}}};
  for (const auto& k : kKnown) {
    if (platform::EqualsIgnoreCase(scheme, k.name)) return k.port;
  }
  return 0;
}

std::optional<UrlParts> ParseUrl(WStringView text) {
  UrlParts url;
  const std::size_t colon = text.find(u':');
  // A text with no ':' or one that starts with ':' has no scheme and is rejected.
  if (colon == WStringView::npos || colon == 0) return std::nullopt;
  url.scheme = WString(text.substr(0, colon));
  if (url.scheme.size() > kUrlMaxScheme) return std::nullopt;
  for (char16_t c : url.scheme) {
    if (!IsAsciiAlnum(c) && c != u'+' && c != u'-' && c != u'.') return std::nullopt;
  }
  const bool isFile = platform::EqualsIgnoreCase(url.scheme, u"file");
  WStringView rest = text.substr(colon + 1);
  bool explicitPort = false;
  // The authority is parsed only after "//", so "mailto:x" keeps an empty host and gets path "x".
  // For file URLs the authority ends only at '/', and the path is later not split at '?' or '#'.
  if (rest.substr(0, 2) == u"//") {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of(isFile ? u"/" : u"/?#");
    if (end == WStringView::npos) end = rest.size();
    WStringView authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last '@' ends the user part and the first ':' inside it splits off the password, so '@'
    // may appear in the user part and ':' in the password.
    const std::size_t at = authority.rfind(u'@');
    if (at != WStringView::npos) {
      WStringView user = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      const std::size_t sep = user.find(u':');
      url.userName = WString(user.substr(0, sep));
      if (sep != WStringView::npos) url.password = WString(user.substr(sep + 1));
      if (url.userName.size() > kUrlMaxUserName || url.password.size() > kUrlMaxPassword) {
        return std::nullopt;
      }
    }
    const std::size_t portSep = authority.rfind(u':');
    if (portSep != WStringView::npos) {
      if (!ParsePort(authority.substr(portSep + 1), url.port)) return std::nullopt;
      explicitPort = true;
      authority = authority.substr(0, portSep);
    }
    url.host = WString(authority);
    if (url.host.size() > kUrlMaxHost) return std::nullopt;
  }
  std::size_t pathEnd = isFile ? WStringView::npos : rest.find_first_of(u"?#");
  if (pathEnd == WStringView::npos) pathEnd = rest.size();
  url.path = WString(rest.substr(0, pathEnd));
  url.extra = WString(rest.substr(pathEnd));
  if (url.path.empty()) url.path = u"/";
  if (url.path.size() > kUrlMaxPath || url.extra.size() > kUrlMaxExtra) return std::nullopt;
  if (!explicitPort) url.port = DefaultPortForScheme(url.scheme);
  return url;
}

WString EscapeQueryUrl(WStringView text, bool escapeReserved) {
  WString out;
  // Reserves room for the %XX case of each unit; longer UTF-8 escapes simply grow the string.
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool reserved = kReserved.find(c) != WStringView::npos;
    // '%' is tested first, so an existing escape is escaped again: "%41" becomes "%2541".
    if (c == u'%') {
      out += u"%25";
    } else if (escapeReserved && reserved) {
      AppendPercent(out, c, true);
    } else if (kUnsafe.find(c) != WStringView::npos || (c >= 1 && c <= 31) || c == 127) {
      AppendPercent(out, c, true);
    } else if (IsAsciiAlnum(c) || reserved) {
      out.push_back(c);
    } else {
      // A surrogate pair is one character: encode both halves together.
      std::size_t len = 1;
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        len = 2;
      }
      // Each UTF-8 byte is written as %XX, then i skips the low half of a pair: U+00E9 gives
      // "%C3%A9" and U+1F600 gives "%F0%9F%98%80".
      for (unsigned char b : platform::WideToUtf8(text.substr(i, len))) AppendPercent(out, b, true);
      i += len - 1;
    }
  }
  return out;
}

std::string EscapeNonAscii(WStringView text) {
  std::string out;
  for (unsigned char b : platform::WideToUtf8(text)) {
    // 127 is included, so DEL is escaped along with every byte of a multi-byte character: "a é"
    // becomes "a %C3%A9", with the blank kept.
    if (b >= 127) {
      AppendPercent(out, b, true);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

std::optional<std::string> EscapeRequestUrl(WStringView text) {
  // '%' is in the safe set, so escapes already in the path are not escaped again.
  static constexpr std::string_view kSafe = "!'()*-./:_~%";
  const std::string utf8 = platform::WideToUtf8(text);
  std::string out;
  bool inQuery = false;
  for (unsigned char b : utf8) {
    // The '?' or '#' that opens the query is kept, and every later byte follows the query rule:
    // "/a b?c d" becomes "/a%20b?c%20d", while non-ASCII bytes after it stay raw.
    if (!inQuery && (b == '?' || b == '#')) inQuery = true;
    if (inQuery) {
      if (b <= 0x20 || b == 0x7F) {
        AppendPercent(out, b, false);
      } else {
        out.push_back(static_cast<char>(b));
      }
    } else if (IsAsciiAlnum(b) || kSafe.find(static_cast<char>(b)) != std::string_view::npos) {
      out.push_back(static_cast<char>(b));
    } else {
      AppendPercent(out, b, false);
    }
    // Checked after every byte, so the work stops as soon as the output passes the limit instead
    // of after the whole input.
    if (out.size() > kUrlMaxEscaped) return std::nullopt;
  }
  return out;
}

}  // namespace tunehaul
