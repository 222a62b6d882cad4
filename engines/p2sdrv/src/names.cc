/*
 * Checks download links and derives file names from a Content-Disposition header or a URL path,
 * then turns any raw name into a single path component of bounded length. ResolveLink strips the
 * kZipfetchScheme prefix and accepts only http, https or ftp links with a host.
 * NameFromContentDisposition and NameFromUrl produce raw names; SafeFileName cleans one and
 * FirstSafeName takes the first candidate that survives cleaning. NumberedName builds the "(n)"
 * variants used when a name is taken.
 */
#include "engines/p2sdrv/src/names.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "engines/p2sdrv/src/constants.h"
#include "platform/text.h"

namespace p2sdrv {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One parameter value of a header ("name=value" or name="quoted"), empty when absent.
std::string HeaderParam(std::string_view header, std::string_view name, bool* found) {
  *found = false;
  std::size_t at = 0;
  // Each pass takes one ';'-separated part and returns the first part whose key matches `name`
  // case-insensitively and in full length.
  while (at < header.size()) {
    std::size_t semi = header.find(';', at);
    std::string_view part =
        header.substr(at, semi == std::string_view::npos ? header.npos : semi - at);
    at = semi == std::string_view::npos ? header.size() : semi + 1;
    part = platform::Trim(part, platform::kBlanks, "");
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = platform::Trim(part.substr(0, eq), "", platform::kBlanks);
    if (key.size() != name.size() || !StartsWithNoCase(key, name)) continue;
    std::string_view value = platform::Trim(part.substr(eq + 1), platform::kBlanks, "");
    std::string out;
    // With `attachment; filename="a;b.txt"` the part is only `filename="a`, so reading on from
    // after the quote in the whole header gives a;b.txt; a backslash keeps the next character
    // literally.
    if (!value.empty() && value.front() == '"') {
      // A quoted string may hold ';': read to the closing quote in the whole header.
      std::size_t start = static_cast<std::size_t>(value.data() - header.data()) + 1;
      std::size_t i = start;
      for (; i < header.size() && header[i] != '"'; ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        out.push_back(header[i]);
      }
      at = header.find(';', i);
      if (at == std::string_view::npos) at = header.size();
    } else {
      out.assign(platform::Trim(value, "", platform::kBlanks));
    }
    *found = true;
    return out;
  }
  return {};
}

}  // namespace

platform::Result<std::string> ResolveLink(std::string_view link) {
  std::string url(link);
  // The prefix is removed case-insensitively; sizeof minus one is its length without the
  // terminating null.
  if (StartsWithNoCase(url, kZipfetchScheme)) url.erase(0, sizeof kZipfetchScheme - 1);
  if (url.empty()) return platform::Error{"empty link"};
  // Control characters, DEL and spaces are refused before parsing, so a link is rejected rather
  // than altered.
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ')
      return platform::Error{"malformed link: control character or blank"};
  }
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return platform::Error{"out of memory"};
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return platform::Error{"malformed link: " + url};
  char* scheme = nullptr;
  char* host = nullptr;
  bool okScheme = false;
  bool okHost = false;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    std::string s(scheme);
    okScheme = s == "http" || s == "https" || s == "ftp";
  }
  // A link that parses but has an empty host, or no host part at all, fails the host check.
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) okHost = host[0] != 0;
  curl_free(scheme);
  curl_free(host);
  if (!okScheme) return platform::Error{"unsupported link (only http, https and ftp): " + url};
  if (!okHost) return platform::Error{"malformed link (no host): " + url};
  return url;
}

std::string NameFromContentDisposition(std::string_view header) {
  bool found = false;
  std::string ext = HeaderParam(header, "filename*", &found);
  if (found) {
    // charset'language'percent-encoded
    std::size_t q1 = ext.find('\'');
    std::size_t q2 = q1 == std::string::npos ? q1 : ext.find('\'', q1 + 1);
    // Only a UTF-8 extended value is used: `UTF-8''my%20file.txt` decodes the text after the
    // second quote to "my file.txt"; any other charset falls back to the plain filename parameter.
    if (q2 != std::string::npos && StartsWithNoCase(ext, "utf-8'")) {
      return platform::PercentDecode(std::string_view(ext).substr(q2 + 1));
    }
  }
  return HeaderParam(header, "filename", &found);
}

std::string NameFromUrl(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  std::size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};  // only a host
  rest = rest.substr(slash);
  std::size_t last = rest.rfind('/');
  return platform::PercentDecode(rest.substr(last + 1));
}

std::string SafeFileName(std::string_view raw) {
  // Only the text after the last '/' or '\\' is kept, so a name can never point into another
  // folder.
  std::size_t cut = raw.find_last_of("/\\");
  if (cut != std::string_view::npos) raw = raw.substr(cut + 1);
  // Round-trip through UTF-16 so that malformed UTF-8 becomes U+FFFD.
  platform::WString wide = platform::Utf8ToWide(raw);
  platform::WString clean;
  for (char16_t c : wide) {
    // Drops C0 controls, DEL and C1 controls.
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) continue;
    clean.push_back(c);
  }
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; };
  while (!clean.empty() && blank(clean.front())) clean.erase(0, 1);
  while (!clean.empty() && (blank(clean.back()) || clean.back() == u'.')) clean.pop_back();
  std::string name = platform::WideToUtf8(clean);
  // Names that are empty or refer to a folder itself are replaced by kFallbackName.
  if (name.empty() || name == "." || name == "..") return kFallbackName;
  if (name.size() > kMaxNameBytes) {
    std::size_t dot = name.rfind('.');
    // An extension of at most 32 bytes, with its dot not at the start, is kept whole and only the
    // stem is shortened.
    std::string ext =
        (dot != std::string::npos && dot > 0 && name.size() - dot <= 32) ? name.substr(dot) : "";
    std::string stem = name.substr(0, name.size() - ext.size());
    std::size_t keep = kMaxNameBytes - ext.size();
    // Cut at a UTF-8 character boundary.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
    // The cut may leave blanks (or, as the name's end, dots) behind: trimmed like the whole name.
    for (;;) {
      if (!stem.empty() && (stem.back() == ' ' || stem.back() == '\t' ||
                            (ext.empty() && stem.back() == '.'))) {
        stem.pop_back();
      } else if (stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "\xE3\x80\x80") == 0) {
        stem.resize(stem.size() - 3);  // U+3000, the ideographic blank
      } else {
        break;
      }
    }
    if (stem.empty()) return kFallbackName;
    name = stem + ext;
  }
  return name;
}

std::string FirstSafeName(std::initializer_list<std::string_view> candidates) {
  for (std::string_view raw : candidates) {
    std::string name = SafeFileName(raw);
    // A candidate that cleans down to kFallbackName is skipped unless it was the fallback name
    // itself; an empty list also gives the fallback.
    if (name != kFallbackName || raw == kFallbackName) return name;
  }
  return kFallbackName;
}

std::string NumberedName(const std::string& name, int n) {
  if (n <= 0) return name;
  std::size_t dot = name.rfind('.');
  // A name without a dot, or one whose only dot leads, gets the number at the end: ".hidden" with
  // 1 becomes ".hidden(1)".
  if (dot == std::string::npos || dot == 0) return name + "(" + std::to_string(n) + ")";
  // The number goes before the last dot: "archive.tar.gz" with 2 becomes "archive.tar(2).gz".
  return name.substr(0, dot) + "(" + std::to_string(n) + ")" + name.substr(dot);
}

}  // namespace p2sdrv
