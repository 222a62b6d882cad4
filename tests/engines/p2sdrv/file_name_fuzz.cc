// libFuzzer target for the names a server or a link gives a download: Content-Disposition
// headers, URLs and links are read safely, and what SafeFileName makes of any of them stays a
// plain name inside the target folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/p2sdrv/src/constants.h"
#include "engines/p2sdrv/src/names.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckSafe(const std::string& name) {
  Check(!name.empty() && name.size() <= p2sdrv::kMaxNameBytes);
  Check(name != "." && name != "..");
  Check(name.front() != ' ' && name.back() != ' ');
  for (const char c : name) {
    Check(c != '/' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string fromHeader = p2sdrv::NameFromContentDisposition(text);
  const std::string fromUrl = p2sdrv::NameFromUrl(text);
  CheckSafe(p2sdrv::SafeFileName(text));
  CheckSafe(p2sdrv::SafeFileName(fromHeader));
  CheckSafe(p2sdrv::SafeFileName(fromUrl));
  CheckSafe(p2sdrv::FirstSafeName({fromHeader, fromUrl, text}));
  if (const auto url = p2sdrv::ResolveLink(text)) Check(!url->empty());
  return 0;
}
