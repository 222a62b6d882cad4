// The content of one profile (INI) file: parsing the bytes of a file, looking values up, editing,
// and writing the content back as bytes. No file system access here; profile.h adds the files.
//
// Reading accepts CR LF, LF or CR line ends. A file that starts with FF FE is UTF-16LE and is
// written back as UTF-16LE with that byte-order mark; any other file is the "ANSI" charset,
// UTF-8, written back without a byte-order mark (a leading UTF-8 mark is skipped on reading).
// Bytes that are not valid UTF-8 are kept as escapes (U+DC80..U+DCFF, one per byte), so a rewrite
// gives them back unchanged; a value handed to a caller shows them as U+FFFD.
//
// Writing back follows one layout: lines before the first section as they were, then per section
// "[name]" and its lines, each ended by CR LF: "key=value" for keys, comment lines (';') and
// other lines that are not "key=value" as they were (trimmed of blanks); blank lines are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace platform {

enum class ProfileEncoding { kAnsi, kUtf16Le };

// Why a name or value cannot be stored: it would not read back as the same name or value.
enum class ProfileTextError {
  kNone,
  kLineBreak,          // CR or LF would split the line
  kBracketInSection,   // ']' ends a section header early
  kEqualsInKey,        // '=' ends a key early
  kKeyLooksLikeHeader  // a key starting with '[' or ';' reads back as a header or a comment
};

// Checks the texts of one write. Names are expected trimmed already (NormalizeProfileName).
ProfileTextError CheckProfileSection(WStringView section);
ProfileTextError CheckProfileKey(WStringView key);
ProfileTextError CheckProfileValue(WStringView value);
const char* DescribeProfileTextError(ProfileTextError error);

// A caller's name as the file holds it: cut at the first NUL (the end of a C string), unpaired
// surrogates replaced by U+FFFD, and blanks trimmed from both ends.
WString NormalizeProfileName(WStringView name);
// Whether NormalizeProfileName gives the name back unchanged (so it need not be called).
bool IsNormalProfileName(WStringView name);
// A caller's value as the file holds it: cut at the first NUL, unpaired surrogates replaced by
// U+FFFD; blanks are kept (a read trims them, as it trims every value).
WString NormalizeProfileValue(WStringView value);

// What a read returns for a stored value: blanks trimmed from both ends, then one pair of matching
// enclosing double or single quotes removed; cut at a NUL; escapes and unpaired surrogates shown
// as U+FFFD.
WString ProfileValueForRead(WStringView stored);

// Cuts text to bufferChars - 1 characters as a buffer of bufferChars characters would (0 gives
// empty), never keeping half of a surrogate pair.
WString CutToBuffer(WString text, size_t bufferChars);

// Text with each unpaired surrogate (and so each escaped byte) replaced by U+FFFD: the form in
// which names and values are handed to callers.
WString ReplaceUnpairedSurrogates(WStringView text);

// Text folded for case-insensitive comparison (the fold platform::EqualsIgnoreCase uses).
WString FoldProfileName(WStringView name);

class ProfileDocument {
 public:
  ProfileDocument() = default;
  explicit ProfileDocument(ProfileEncoding encoding) : encoding_(encoding) {}

  // Parses a whole file. Never fails: lines that are neither a section header nor "key=value"
  // are kept as other lines.
  static ProfileDocument Parse(std::string_view bytes);
  // The file's bytes in the layout above.
  std::string Serialize() const;

  ProfileEncoding encoding() const { return encoding_; }

  // The stored (untrimmed, unquoted-not-removed) value of `key` in the first section named
  // `section`, or nullptr when that section lacks the key. Names compare case-insensitively.
  const WString* Find(WStringView section, WStringView key) const;

  // The position of the first section named `section`, or npos: a reader of many keys of one
  // section looks it up once.
  size_t SectionPosition(WStringView section) const;
  // Find and KeyNames for the section at a position SectionPosition gave.
  const WString* FindAt(size_t position, WStringView key) const;
  std::vector<WString> KeyNamesAt(size_t position) const;

  // Sets key=value in the first section named `section`: replaces the value of its first such key
  // (the key keeps the spelling it has), or adds the key at the end of the section, or adds the
  // section with the key at the end of the content.
  void Set(WStringView section, WStringView key, WStringView value);
  // Removes every `key` line of the first section named `section`; false when there was none.
  bool DeleteKey(WStringView section, WStringView key);
  // Removes every section named `section` with its lines; false when there was none.
  bool DeleteSection(WStringView section);

  // Removes every section whose name (as stored) `drop` accepts, with its lines, in one pass.
  void EraseSectionsIf(const std::function<bool(WStringView name)>& drop);

  // Section names in file order, each name once (first spelling), as stored.
  std::vector<WString> SectionNames() const;
  // Keys of the first section named `section` in file order, each key once (first spelling), as
  // stored.
  std::vector<WString> KeyNames(WStringView section) const;
  // Every key line of the first section named `section` in file order (a key given twice comes
  // twice), with its stored value; nullopt when there is no such section. The views stay valid
  // until the document changes.
  std::optional<std::vector<std::pair<WStringView, WStringView>>> KeyValues(
      WStringView section) const;
  // Replaces every line of the first section named `section` with these keys in this order, or
  // adds the section with them at the end of the content. Keys and values as Set takes them.
  void ReplaceSection(WStringView section, const std::vector<std::pair<WString, WString>>& keys);

  // An upper bound of Serialize().size(), kept up to date with each edit.
  std::uint64_t SerializedSizeBound() const;

 private:
  struct Line {
    bool isKey = false;
    WString key;   // isKey: the key, trimmed
    WString text;  // isKey: the value; otherwise the whole line, trimmed
  };
  // A section of few lines is searched line by line; one of many lines gets an index of its keys
  // at its first look-up by key (a file of thousands of small sections then costs no index per
  // section, and a list of thousands of records that is only parsed, read whole or replaced whole
  // never builds one).
  static constexpr size_t kIndexedLines = 24;
  struct Section {
    WString name;
    std::vector<Line> lines;
    // Folded key -> index of its first line. Built on first use, also by const look-ups, so one
    // document serves one thread at a time (the profile cache's lock sees to that).
    mutable std::optional<std::unordered_map<WString, size_t>> keyIndex;
  };
  // The index of the first line of `key` in the section, or npos.
  static size_t FindKeyLine(const Section& section, WStringView key);

  Section* FindSection(WStringView name);
  const Section* FindSection(WStringView name) const;
  void AddSection(WString name);
  static void AddLine(Section& section, Line line);
  static void RebuildKeyIndex(Section& section);
  void RebuildSectionIndex();
  static std::uint64_t LineUnits(const Line& line);

  ProfileEncoding encoding_ = ProfileEncoding::kAnsi;
  std::vector<WString> preamble_;  // lines before the first section header
  std::vector<Section> sections_;
  std::unordered_map<WString, size_t> sectionIndex_;  // folded name -> index of its first section
  std::uint64_t units_ = 0;  // UTF-16 units of every line with its brackets, '=' and line end
};

// Writes a whole profile file straight into its bytes, section by section and key by key, in the
// layout Serialize writes, for a caller that writes thousands of keys at once: no document is
// built and nothing is looked up. Names and values are normalised and checked as a write through
// profile.h normalises and checks them.
class ProfileWriter {
 public:
  // Continues `start`, bytes of the same encoding (a serialised document with its byte-order mark
  // when it has one).
  ProfileWriter(ProfileEncoding encoding, std::string start);

  // "[name]". False, and nothing written, for a name that would not read back.
  bool Section(WStringView name);
  // "[<prefix><number>]", the number in decimal.
  bool Section(WStringView prefix, std::int64_t number);
  // "key=value". False, and nothing written, for a key or value that would not read back.
  bool Key(WStringView key, WStringView value);
  bool Key(WStringView key, std::int64_t value);
  bool Key(WStringView key, std::uint64_t value);
  bool Key(WStringView key, int value) { return Key(key, static_cast<std::int64_t>(value)); }
  // "key=value" with the value as printf's "%g" writes it.
  bool RealKey(WStringView key, double value);
  // One line kept as it was read (a stored "key=value" or comment), escapes given back as bytes.
  void Line(WStringView text);
  // Bytes an earlier writer of the same encoding made (whole lines).
  void Append(std::string_view bytes) { bytes_.append(bytes); }

  size_t size() const { return bytes_.size(); }
  void Reserve(size_t bytes) { bytes_.reserve(bytes); }
  std::string Take() && { return std::move(bytes_); }

 private:
  void Put(WStringView text);
  // Text of ASCII characters only.
  void PutAscii(std::string_view text);
  void PutPlain(WStringView ascii);
  // Writes "key=" for a key that reads back; false, nothing written, for one that would not.
  bool KeyStart(WStringView key);
  template <class Number>
  bool NumberKey(WStringView key, Number value);

  ProfileEncoding encoding_;
  std::string bytes_;
};

}  // namespace platform
