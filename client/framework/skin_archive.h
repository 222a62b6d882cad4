// Zipped skins: a "skin.zip" in place of the "skin" folder. The archive is read through minizip
// and checked against limits (entry count, sizes, names that would leave the skin folder), then
// unpacked once per process into a private temporary folder that the skin loader and the image
// cache read as they read a skin folder. The folder is removed when the process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace SkinUI {

struct SkinArchiveLimits {
  size_t maxEntries = 4096;
  std::uint64_t maxEntryBytes = 32u << 20;   // one file, unpacked
  std::uint64_t maxTotalBytes = 256u << 20;  // every file, unpacked
};

// The suffix that turns a skin folder's name into its archive's name.
inline constexpr std::string_view kSkinArchiveSuffix = ".zip";

// One entry of the archive, as its central directory lists it.
struct SkinArchiveEntry {
  std::string name;  // relative, with '/' separators; a folder ends with '/'
  std::uint64_t size = 0;
  bool folder = false;
};

class SkinArchive {
 public:
  ~SkinArchive();
  SkinArchive(SkinArchive&&) noexcept;
  SkinArchive& operator=(SkinArchive&&) noexcept;

  // Opens the archive and checks its directory: a missing, truncated or non-zip file, too many
  // entries, an entry larger than the limits, an encrypted or oddly compressed entry, a name
  // that is absolute, climbs out with "..", or appears twice are errors.
  static platform::Result<SkinArchive> Open(const std::filesystem::path& file,
                                            const SkinArchiveLimits& limits = {});

  const std::vector<SkinArchiveEntry>& Entries() const { return entries_; }
  // The unpacked bytes of the entry `name` ('\' accepted as a separator). An entry that is not
  // there, whose data is corrupt, fails its checksum or unpacks to more than it declared is an
  // error.
  platform::Result<std::string> Read(std::string_view name) const;
  // Unpacks every entry below `folder` (which must exist).
  platform::Status ExtractTo(const std::filesystem::path& folder) const;

 private:
  SkinArchive() = default;
  std::string Describe() const;

  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::filesystem::path file_;
  SkinArchiveLimits limits_;
  std::vector<SkinArchiveEntry> entries_;
};

// The folder a window's skin is read from: `resourcePath`/`folderName` when that folder exists,
// otherwise the archive `resourcePath`/`folderName`.zip unpacked (once per process and archive
// version) into a private temporary folder. Neither present, or a bad archive, is an error.
platform::Result<std::filesystem::path> ResolveSkinFolder(const std::filesystem::path& resourcePath,
                                                          std::string_view folderName);

}  // namespace SkinUI
