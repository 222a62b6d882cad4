// libFuzzer target for zipped skins: any bytes given as "skin.zip" are opened or refused
// safely, and every entry an accepted archive lists is read within the limits or refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/framework/skin_archive.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

const std::filesystem::path& ArchivePath() {
  static const std::filesystem::path path = [] {
    char folder[] = "/tmp/skin-archive-fuzz-XXXXXX";
    Check(::mkdtemp(folder) != nullptr);
    return std::filesystem::path(folder) / "skin.zip";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(ArchivePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  SkinUI::SkinArchiveLimits limits;
  limits.maxEntries = 64;
  limits.maxEntryBytes = 1 << 20;
  limits.maxTotalBytes = 4 << 20;
  auto archive = SkinUI::SkinArchive::Open(ArchivePath(), limits);
  if (!archive) return 0;
  Check(archive->Entries().size() <= limits.maxEntries);
  for (const auto& entry : archive->Entries()) {
    // A listed name stays inside the skin folder: relative, no ".." part.
    Check(!entry.name.empty() && entry.name.front() != '/');
    Check(("/" + entry.name + "/").find("/../") == std::string::npos);
    if (entry.folder) continue;
    const auto bytes = archive->Read(entry.name);
    if (bytes) Check(bytes->size() <= limits.maxEntryBytes && bytes->size() == entry.size);
  }
  return 0;
}
