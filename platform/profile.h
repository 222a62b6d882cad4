// Profile (INI) files read and written with the private-profile semantics the programs rely on:
// case-insensitive sections and keys, defaults, buffer truncation, a per-file write cache and a
// flush call. The content rules (encodings, layout, trimming, quotes) are in profile_format.h.
//
// Every call may come from any thread: one process-wide cache of parsed files, guarded by a
// mutex. Writes are kept in memory per file until FlushPrivateProfile commits them by writing the
// whole file to a temporary file in the same folder and renaming it over the old one, so a crash
// mid-save leaves the old file whole. Files still holding unflushed writes at process exit are
// committed then too.
//
// Other writers: every call compares the file on disk with the one last read (IdentifyFile), and
// reads it again when it changed. The writes not yet flushed are kept as an ordered list and
// replayed onto the new content, so a file that a caller deleted and created anew (holding only
// FF FE) and then filled through these calls ends as those calls would have left it had each one
// gone to disk at once.
//
// Failures: a file larger than kMaxProfileFileBytes, or one that cannot be read (a directory, no
// permission), is not loaded: reads give the default and writes fail, so a file we could not read
// is never overwritten. A write fails too when the file could not be committed later: its folder
// is missing or not writable, or the file itself is read-only. A name or value that could not
// read back as written (a line break in any of them, ']' in a section, '=' in a key, a key
// starting with '[' or ';') is refused, since writing it would break the lines around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/profile_format.h"
#include "platform/result.h"
#include "platform/text.h"

namespace platform {

// Files above this size are not loaded (and never written).
inline constexpr std::uint64_t kMaxProfileFileBytes = 64ull << 20;

// Value of `key` in `section`, or `def` when the key is missing (trailing blanks of `def` are
// dropped). The value is trimmed of blanks and loses one pair of enclosing quotes. The result is
// cut to bufferChars-1 characters like the Windows buffer (bufferChars 0 gives empty). Sections
// and keys compare case-insensitively (platform::EqualsIgnoreCase) and are trimmed of blanks;
// the first matching section wins, and the first matching key in it.
WString GetPrivateProfileString(WStringView section, WStringView key, WStringView def,
                                size_t bufferChars, const std::filesystem::path& file);

// Sets key=value (adds the key at the end of the section, or the section with the key at the end
// of the file, when missing). Buffered: false when it cannot be written (see Failures above).
bool WritePrivateProfileString(WStringView section, WStringView key, WStringView value,
                               const std::filesystem::path& file);
// Removes every copy of the key from the first section of that name. True also when there was no
// such key, as long as the file could be written.
bool DeletePrivateProfileKey(WStringView section, WStringView key,
                             const std::filesystem::path& file);
// Removes every section of that name with its keys. True also when there was none, as long as
// the file could be written.
bool DeletePrivateProfileSection(WStringView section, const std::filesystem::path& file);

// Every key line of the first section of that name in file order, as the Windows function of
// that name returns them (a key given twice comes twice: GetPrivateProfileString reads the
// first), each value as GetPrivateProfileString(section, key, "", bufferChars, file) reads a
// value; nullopt when the file has no such section or cannot be read. One call reads a whole
// section, so a caller that wants every key of a large section does not pay a call per key.
std::optional<std::vector<std::pair<WString, WString>>> GetPrivateProfileSection(
    WStringView section, size_t bufferChars, const std::filesystem::path& file);

// Replaces every line of the first section of that name with these keys, in this order, or adds
// the section with them at the end of the file, as the Windows function of that name does.
// Buffered like WritePrivateProfileString, for all keys at once; false, changing nothing, when
// the file cannot be written or any name or value could not read back as written.
bool WritePrivateProfileSection(WStringView section, std::vector<std::pair<WString, WString>> keys,
                                const std::filesystem::path& file);

// Starts the file over as an empty UTF-16LE profile, as deleting it (read-only or not) and
// creating it holding only the byte-order mark FF FE would. Buffered like a write: the file on
// disk stays as it was until the flush replaces it in one step, so a save that crashes before its
// flush leaves the old file whole. Its old content need not be readable. False when the file
// could not be committed (folder missing or not writable, the path is a folder).
bool RecreatePrivateProfile(const std::filesystem::path& file);

// Commits the file's buffered writes (what WritePrivateProfileStringW(NULL,NULL,NULL,file) does).
// True when nothing was pending. False when the commit failed; the old file is then left in
// place and the writes stay pending for a later flush.
bool FlushPrivateProfile(const std::filesystem::path& file);
// The same, with the reason of a failure.
Status CommitPrivateProfile(const std::filesystem::path& file);

// Section names of the file in file order, each once; empty when the file cannot be read. Names
// are handed out as stored, except that bytes that were not UTF-8 show as U+FFFD.
std::vector<WString> GetPrivateProfileSectionNames(const std::filesystem::path& file);
// Keys of the first section of that name in file order, each once.
std::vector<WString> GetPrivateProfileKeyNames(WStringView section,
                                               const std::filesystem::path& file);

// Commits every file with pending writes; false when any commit failed. Runs at process exit.
bool FlushAllPrivateProfiles();

// A whole profile file read once, for a reader of thousands of keys in a row: each read answers
// as GetPrivateProfileString, GetPrivateProfileSectionNames and GetPrivateProfileKeyNames would
// for the file's bytes as read, without looking at the file again and without the process-wide
// cache keeping a copy. Writes buffered in that cache and not yet flushed are not seen.
class ProfileSnapshot {
 public:
  // The file's bytes as read (ReadFileBounded); empty bytes for a file that does not exist.
  static ProfileSnapshot Parse(std::string_view bytes);

  WString Get(WStringView section, WStringView key, WStringView def, size_t bufferChars) const;
  std::vector<WString> SectionNames() const;
  std::vector<WString> KeyNames(WStringView section) const;
  // The same reads of a section looked up once: its position (npos when there is none), then
  // reads at that position.
  size_t SectionPosition(WStringView section) const;
  WString Get(size_t position, WStringView key, WStringView def, size_t bufferChars) const;
  std::vector<WString> KeyNames(size_t position) const;
  const ProfileDocument& document() const { return doc_; }
  // The content, for a caller done reading.
  ProfileDocument TakeDocument() && { return std::move(doc_); }

 private:
  ProfileDocument doc_;
};

// Replaces the file with `bytes`, a whole profile file formatted by the caller (ProfileWriter), in
// one step and durably (WriteFileAtomically), after the checks a flush makes: the folder exists
// and may be written, the path is no folder, the file is not read-only. Writes buffered for the
// file stay pending and are replayed onto the new content, as for any other writer.
Status ReplacePrivateProfile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace platform
