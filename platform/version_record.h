// The version record each executable carries (string tables keyed by language and code page,
// such as "080404b0"), read back from the executable file on disk.
//
// The build places the record in the ELF section ".tunehaul.version" (see
// cmake/VersionRecord.cmake): "THVR1", then for each table its key and its name/value pairs, an
// empty string ending each table and another ending the record; every string is UTF-8 and
// NUL-terminated.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/text.h"

namespace platform {

struct VersionStringTable {
  std::string key;  // language and code page as 8 hexadecimal digits, "080404b0"
  std::vector<std::pair<std::string, std::string>> strings;
};

struct VersionRecord {
  std::vector<VersionStringTable> tables;

  // The value at "\StringFileInfo\<key>\<name>" (names and keys compare ignoring case), as the
  // version query of the system answers it; nullopt when there is none.
  std::optional<WString> Query(WStringView subBlock) const;
};

// Reads the record of an executable. Fails when the file cannot be read, is not a 64-bit
// little-endian ELF file, has no record, or the record is malformed.
Result<VersionRecord> ReadVersionRecord(const std::filesystem::path& executable);

// Parses the bytes of a record section.
Result<VersionRecord> ParseVersionRecord(std::string_view bytes);

}  // namespace platform
