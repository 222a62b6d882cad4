// URLs of the web exchanges: parsing into parts, and the three escaping rules the requests use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/text.h"

namespace tunehaul {

// A parsed URL; every part is wide text.
struct UrlParts {
  platform::WString scheme;    // at most 32 characters, as written
  platform::WString host;      // at most 256
  platform::WString userName;  // at most 128, before "@"
  platform::WString password;  // at most 128, after the user name and ":"
  std::uint16_t port = 0;      // explicit, else the scheme's default; 0 when there is none
  platform::WString path;      // from the first "/" after the host up to "?" or "#"; "/" if empty
  platform::WString extra;     // the rest, starting with "?" or "#"; at most 2048 like the path
};

// Limits of the parts; a longer part makes the parse fail.
inline constexpr std::size_t kUrlMaxScheme = 32;
inline constexpr std::size_t kUrlMaxHost = 256;
inline constexpr std::size_t kUrlMaxUserName = 128;
inline constexpr std::size_t kUrlMaxPassword = 128;
inline constexpr std::size_t kUrlMaxPath = 2048;
inline constexpr std::size_t kUrlMaxExtra = 2048;
// The longest URL text a request accepts after escaping.
inline constexpr std::size_t kUrlMaxEscaped = 2083;

// The default port of a scheme (http 80, https 443, ftp 21, gopher 70, socks 1080), 0 for one
// without (file, mailto, news and unknown words). Compared without regard to letter case.
std::uint16_t DefaultPortForScheme(platform::WStringView scheme);

// Parses `text`; nullopt when it has no scheme, a part is too long or the port is not a 16-bit
// decimal number.
std::optional<UrlParts> ParseUrl(platform::WStringView text);

// The escaping of catalogue-search and update-notice URLs: "%" first becomes %25; with
// `escapeReserved`, each of $&+,./:;=?@-_!*()' becomes %XX; then the unsafe characters (blank
// " < > # { } | \ ^ ~ [ ] `), controls 1-31 and 127 likewise; finally every other character
// that is not an ASCII letter or digit (every non-ASCII one) becomes its UTF-8 bytes as %XX.
// Hex digits are upper case.
platform::WString EscapeQueryUrl(platform::WStringView text, bool escapeReserved);

// The escaping of download paths: the UTF-8 bytes of value 127 and above become %XX (upper-case
// hex); every other byte stays as it is.
std::string EscapeNonAscii(platform::WStringView text);

// The escaping a request applies to a URL text: UTF-8 bytes before the first "?" or "#" that are
// not ASCII letters, digits or !'()*-./:_~ (and not "%") become %xx in lower case; the query part
// is kept as it is, except that blanks, controls and 127, which would break the request line,
// become %xx too. nullopt when the result would exceed kUrlMaxEscaped bytes.
std::optional<std::string> EscapeRequestUrl(platform::WStringView text);

}  // namespace tunehaul
