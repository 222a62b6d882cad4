// libFuzzer target for eD2k links: any text parses without a crash, and a link that parses has
// a plain file name, a size that is not negative and a 32-digit hexadecimal hash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fetchhub/em_handle.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes as UTF-16 units, and (for short ASCII-like inputs) as one unit each.
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  const std::u16string narrow(data, data + size);
  for (const std::u16string& link : {wide, narrow}) {
    const std::optional<fetchhub::Ed2kLink> parsed = fetchhub::ParseEd2kLink(link);
    if (!parsed) continue;
    Check(!parsed->name.empty() && parsed->name.find(u'/') == std::u16string::npos);
    Check(parsed->name != u"." && parsed->name != u"..");
    Check(parsed->size >= 0);
    Check(parsed->hash.size() == 32);
    for (char16_t c : parsed->hash) Check(IsHexDigit(c));
  }
  return 0;
}
