// What the client's two list files share: a UTF-16 profile file in the data folder's "dat"
// folder holding one section with "itemcount" and numbered records whose fields are joined with
// "|". The stores format and parse their own records; this reads and writes the values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace tunehaul::downloads {

// Large enough for any stored value; longer values would be cut, never overflow.
inline constexpr size_t kRecordValueChars = 1u << 16;

// <data folder>/dat/<fileName>; nullopt when the data folder cannot be computed.
std::optional<std::filesystem::path> DatFilePath(platform::WStringView fileName);

// The index a record key names ("记录12" names 12); nullopt for any other key, and for forms
// the list never writes (a sign, a leading zero).
std::optional<std::uint32_t> RecordKeyIndex(platform::WStringView key);

// The values of the record keys whose index is below the stored count, in index order; keys
// missing in between are skipped. Only the keys the section really holds are visited, so a
// huge count costs no more than the file itself; a missing file has none.
std::vector<platform::WString> ReadRecordValues(const std::filesystem::path& file,
                                                platform::WStringView section);

// Writes the count and every value in order. Nothing reaches the disk before the flush, which
// replaces the old file in one step; the "dat" folder is made when missing.
bool WriteRecordValues(const std::filesystem::path& file, platform::WStringView section,
                       const std::vector<platform::WString>& values);

// A record's fields, split at "|" (in the ANSI text the record is read as).
std::vector<std::string_view> SplitFields(std::string_view record);

// The C library's atol and _atoi64 on a field: leading blanks, an optional sign, the digits
// that follow; they saturate at their range.
std::int32_t ParseInt32(std::string_view text);
std::int64_t ParseInt64(std::string_view text);

}  // namespace tunehaul::downloads
