/*
 * Implements CIni, which reads and writes one INI file under a current section, resolving the file
 * against the executable's location and taking reads either from a borrowed snapshot or straight
 * from the platform's profile functions. Every typed reader goes through Read, passing its default
 * as text, and then parses the text that comes back. Every writer formats its value as text and
 * goes through WriteText, and the change stays buffered until Flush commits the file. SetSection
 * and ReadFrom keep sectionPosition_ matched to the current snapshot.
 */
#include "fetchhub/ini.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace fetchhub {
namespace {

constexpr std::u16string_view kDefaultSection = u"Console";

// For an executable at /opt/app/fetchhub: an empty name gives /opt/app/fetchhub.ini, "data.ini"
// gives /opt/app/data.ini, and an absolute path is kept as it is.
std::filesystem::path ResolveFile(const std::filesystem::path& file) {
  const std::filesystem::path exe = platform::ExecutablePath();
  if (file.empty()) {
    std::filesystem::path own = exe;
    return own.replace_extension(".ini");
  }
  if (file.is_relative()) return exe.parent_path() / file;
  return file;
}

}  // namespace

CIni::CIni(const std::filesystem::path& file, std::u16string_view section)
    : file_(ResolveFile(file)) {
  SetSection(section);
}

CIni::~CIni() = default;

void CIni::SetSection(std::u16string_view section) {
  section_ = section.empty() ? std::u16string(kDefaultSection) : std::u16string(section);
  // The position is only looked up while a snapshot is set; without one, Read goes to the file by
  // section name and ignores the position.
  if (snapshot_ != nullptr) sectionPosition_ = snapshot_->SectionPosition(section_);
}

void CIni::ReadFrom(const platform::ProfileSnapshot* snapshot) {
  snapshot_ = snapshot;
  // Re-applying the current section recomputes sectionPosition_ against the new snapshot; a null
  // snapshot sends reads back to the file.
  SetSection(section_);
}

std::u16string CIni::Read(std::u16string_view key, std::u16string_view def) const {
  // The snapshot path finds the section by the cached position, not by section_.
  if (snapshot_ != nullptr) return snapshot_->Get(sectionPosition_, key, def, kValueBufferChars);
  return platform::GetPrivateProfileString(section_, key, def, kValueBufferChars, file_);
}

std::vector<std::u16string> CIni::SectionNames() const {
  if (snapshot_ != nullptr) return snapshot_->SectionNames();
  return platform::GetPrivateProfileSectionNames(file_);
}

int CIni::ReadInt(std::u16string_view key, int def) const {
  // The default travels as decimal text, so a missing key read with def 7 comes back as "7" and
  // parses to 7.
  return platform::WideAtol(Read(key, platform::ToWideDecimal(def)));
}

bool CIni::ReadFlag(std::u16string_view key, bool def) const {
  return ReadInt(key, def ? 1 : 0) != 0;
}

int CIni::ReadUnsigned(std::u16string_view key) const {
  return platform::WideAtol(Read(key, u"0"));
}

std::uint64_t CIni::ReadUInt64(std::u16string_view key) const {
  return ParseUInt64(Read(key, u"0"));
}

double CIni::ReadReal(std::u16string_view key) const {
  // The default text is "%g" of 0.0. strtod leaving end at the start means no number was found.
  const std::string text = platform::WideToUtf8(Read(key, FormatReal(0.0)));
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // A number that is not finite (damaged file) reads as 0, like text that is not a number.
  return end == text.c_str() || !std::isfinite(value) ? 0.0 : value;
}

std::u16string CIni::ReadText(std::u16string_view key) const {
  return Read(key, u"");
}

std::vector<std::pair<std::u16string, std::u16string>> CIni::ReadSection() const {
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  // On the snapshot path both the key list and each value come from the same snapshot; otherwise
  // each value is a separate read of the file.
  const std::vector<std::u16string> keys =
      snapshot_ != nullptr ? snapshot_->KeyNames(sectionPosition_)
                           : platform::GetPrivateProfileKeyNames(section_, file_);
  for (const std::u16string& key : keys) {
    entries.emplace_back(key, Read(key, u""));
  }
  return entries;
}

bool CIni::WriteText(std::u16string_view key, std::u16string_view value) {
  return platform::WritePrivateProfileString(section_, key, value, file_);
}

bool CIni::WriteInt(std::u16string_view key, std::int64_t value) {
  return WriteText(key, platform::ToWideDecimal(value));
}

bool CIni::WriteUInt64(std::u16string_view key, std::uint64_t value) {
  return WriteText(key, platform::ToWideDecimal(value));
}

bool CIni::WriteReal(std::u16string_view key, double value) {
  return WriteText(key, FormatReal(value));
}

bool CIni::DeleteKey(std::u16string_view key) {
  return platform::DeletePrivateProfileKey(section_, key, file_);
}

platform::Status CIni::Flush() {
  return platform::CommitPrivateProfile(file_);
}

std::u16string FormatReal(double value) {
  char buffer[64];
  // "%g" keeps six significant digits, so 12.3456789 is written as 12.3457 and reads back rounded.
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return platform::Utf8ToWide(buffer);
}

std::uint64_t ParseUInt64(std::u16string_view text) {
  // Any parse that yields no value becomes 0, so an unreadable key and a stored 0 look the same.
  return platform::ParseDecimal<std::uint64_t>(
             text, {.leadingBlanks = platform::DecimalSyntax::Blanks::kSpaceAndTab,
                    .plus = true,
                    .prefix = true})
      .value_or(0);
}

}  // namespace fetchhub
