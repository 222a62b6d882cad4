// CIni: the small INI class the task database reads and writes through. It works on one file
// and one current section, over the platform's profile functions (whose writes are buffered
// until Flush).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {
class ProfileSnapshot;
}

namespace fetchhub {

class CIni {
 public:
  // Characters a read keeps, like the value buffer of the system's profile read (one of them is
  // the terminator).
  static constexpr size_t kValueBufferChars = 2048;

  // `file` empty: the executable's name with ".ini", beside it; a relative path resolves against
  // the executable's folder. `section` empty: "Console".
  CIni(const std::filesystem::path& file, std::u16string_view section);
  virtual ~CIni();
  CIni(const CIni&) = delete;
  CIni& operator=(const CIni&) = delete;

  // Reads from now on come from `snapshot`, the file read once (borrowed: it outlives the reads),
  // rather than from the file at each read: a reader of thousands of keys looks at the file once.
  void ReadFrom(const platform::ProfileSnapshot* snapshot);
  // The item sections and other sections of the file, in file order.
  std::vector<std::u16string> SectionNames() const;

  void SetSection(std::u16string_view section);
  const std::u16string& section() const { return section_; }
  const std::filesystem::path& file() const { return file_; }

  int ReadInt(std::u16string_view key, int def) const;
  bool ReadFlag(std::u16string_view key, bool def) const;
  int ReadUnsigned(std::u16string_view key) const;
  std::uint64_t ReadUInt64(std::u16string_view key) const;
  double ReadReal(std::u16string_view key) const;
  std::u16string ReadText(std::u16string_view key) const;
  // Every key of the current section in file order, with its value.
  std::vector<std::pair<std::u16string, std::u16string>> ReadSection() const;

  // Writes are buffered; false when the file cannot be written.
  bool WriteText(std::u16string_view key, std::u16string_view value);
  bool WriteInt(std::u16string_view key, std::int64_t value);
  bool WriteUInt64(std::u16string_view key, std::uint64_t value);
  bool WriteReal(std::u16string_view key, double value);
  // Removes the key from the current section (buffered like a write).
  bool DeleteKey(std::u16string_view key);
  // Commits the buffered writes by replacing the file in one step.
  platform::Status Flush();

 private:
  std::u16string Read(std::u16string_view key, std::u16string_view def) const;

  std::filesystem::path file_;
  std::u16string section_;
  const platform::ProfileSnapshot* snapshot_ = nullptr;
  size_t sectionPosition_ = 0;  // of section_ in snapshot_, looked up once per section
};

// "%g" of a double, as the database writes "Percent".
std::u16string FormatReal(double value);
// "%I64u": the decimal digits of an unsigned 64-bit value; 0 when the text does not start with a
// number (blanks skipped; a value past 64 bits reads as 0 too).
std::uint64_t ParseUInt64(std::u16string_view text);

}  // namespace fetchhub
