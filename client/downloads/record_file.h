// What the client's two list files share: a UTF-16 profile file in the data folder's "dat"
// folder holding one section with "itemcount" and numbered records whose fields are joined with
// "|". The stores format and parse their own records; this reads and writes the values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// What a list file held: the values of the record keys whose index is below the stored count,
// in index order (keys missing in between are skipped; only the keys the section really holds
// are visited, so a huge count costs no more than the file itself), and whether the file could
// be read whole.
struct RecordFileContent {
  std::vector<platform::WString> values;
  // Empty when the file was read whole or does not exist. Otherwise why it cannot be read: it
  // is empty, lacks the byte-order mark every save writes, lacks the list's section, has no
  // "itemcount" that reads as a number of records, holds fewer records than that count claims,
  // or cannot be opened at all. The values read are still handed out.
  std::string damage;
};
RecordFileContent ReadRecordFile(const std::filesystem::path& file, platform::WStringView section);

// A list file that cannot be read whole is never overwritten: it is moved aside
// (platform::MoveFileAside, "<name>.damaged-<date-time>") before anything is saved.
inline constexpr char kDamagedLabel[] = "damaged";

// A list file found damaged at load, and what became of it.
struct ListDamage {
  std::filesystem::path file;
  std::string reason;  // why it cannot be read whole (RecordFileContent::damage)
  // Where it was moved; empty when it could not be moved (moveError says why), in which case it
  // stays where it is and this run never saves over it.
  std::filesystem::path movedTo;
  std::string moveError;

  bool movedAside() const { return !movedTo.empty(); }
  // One line for people: the file, why, and where it went.
  std::string Describe() const;
};

// Moves a damaged list file aside; `reason` is why it cannot be read whole.
ListDamage SetDamagedFileAside(const std::filesystem::path& file, std::string reason);

// Writes the count and every value in order. Nothing reaches the disk before the flush, which
// replaces the old file in one step; the "dat" folder is made when missing.
bool WriteRecordValues(const std::filesystem::path& file, platform::WStringView section,
                       std::vector<platform::WString> values);

// A record's fields, split at "|". A record is read as ANSI text; the ANSI code page is UTF-8,
// so these are the fields of that text once each one's unpaired surrogates are replaced
// (AnsiField), without converting the whole record there and back.
std::vector<platform::WStringView> SplitFields(platform::WStringView record);
// A field as the round trip through the ANSI text gives it back.
platform::WString AnsiField(platform::WStringView field);

// The C library's atol and _atoi64 on a field: leading blanks, an optional sign, the digits
// that follow; they saturate at their range.
std::int32_t ParseInt32(platform::WStringView text);
std::int64_t ParseInt64(platform::WStringView text);

}  // namespace tunehaul::downloads
