/*
 * Splits an eD2k file link on '|' and checks the scheme, the "file" type, then the name, size and
 * hash fields in order, failing on the first bad one. DecodeName percent-decodes the name through
 * UTF-8 and rejects empty names, "." and "..", and any name holding a slash, backslash or NUL.
 */
#include "file_link.h"

#include <vector>

#include "platform/text.h"

namespace ed2kdrv {
namespace {

std::optional<std::u16string> DecodeName(std::u16string_view field) {
  std::optional<std::u16string> name =
      platform::Utf8ToWideStrict(platform::PercentDecode(platform::WideToUtf8(field)));
  if (!name || name->empty() || *name == u"." || *name == u"..") return std::nullopt;
  // The length 3 keeps the NUL in the set; a plain literal would end before it.
  if (name->find_first_of(std::u16string_view(u"/\\\0", 3)) != std::u16string::npos) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

std::optional<FileLink> ParseFileLink(std::u16string_view link) {
  std::vector<std::u16string_view> parts;
  size_t begin = 0;
  while (true) {
    const size_t bar = link.find(u'|', begin);
    parts.push_back(link.substr(begin, bar == std::u16string_view::npos ? bar : bar - begin));
    if (bar == std::u16string_view::npos) break;
    begin = bar + 1;
  }
  if (parts.size() < 5 || !platform::EqualsIgnoreCase(parts[0], u"ed2k://") ||
      parts[1] != u"file") {
    return std::nullopt;
  }
  FileLink out;
  std::optional<std::u16string> name = DecodeName(parts[2]);
  if (!name) return std::nullopt;
  out.name = std::move(*name);
  const std::optional<std::int64_t> size =
      platform::ParseDecimal<std::int64_t>(parts[3], {.maxDigits = 18});
  if (!size) return std::nullopt;
  out.size = *size;
  if (parts[4].size() != 32) return std::nullopt;
  for (char16_t c : parts[4]) {
    if (c > 0x7F || platform::HexDigitValue(c) < 0) return std::nullopt;
  }
  out.hash = platform::ToUpper(parts[4]);
  return out;
}

}  // namespace ed2kdrv
