/*
 * Reads the string table of an executable's embedded version record for one language and code page
 * into twelve fields, and turns its FileVersion into the program's dotted version text and build
 * number. Load picks the table from the packed language and code-page value, queries each named
 * string, then rewrites FileVersion; GetVersionText runs Load on a fresh object and derives the
 * build number from the result.
 */
#include "client/shell/version_info.h"

#include <cstdio>
#include <utility>

#include "platform/folders.h"
#include "platform/version_record.h"

namespace tunehaul {

CFileVersionInfo::CFileVersionInfo(std::filesystem::path executable)
    : executable_(std::move(executable)) {}

// Strings are only ever assigned, never cleared: a second Load on the same object keeps any string
// the new table lacks from the earlier one.
platform::HRESULT CFileVersionInfo::Load(std::uint32_t langCodePage) {
  const std::filesystem::path exe = executable_.empty() ? platform::ExecutablePath() : executable_;
  auto record = platform::ReadVersionRecord(exe);
  if (!record.ok()) return platform::E_OUTOFMEMORY;

  char table[16];
  // The language comes first, then the code page, each as four lowercase hex digits:
  // kVersionLangChinesePrc (language 0x0804, code page 1200) gives "080404b0".
  std::snprintf(table, sizeof table, "%04x%04x", langCodePage & 0xFFFF, langCodePage >> 16);
  const platform::WString prefix = u"\\StringFileInfo\\" + platform::Utf8ToWide(table) + u"\\";
  const std::pair<const char16_t*, platform::WString*> fields[] = {
      {u"Comments", &comments_},
      {u"CompanyName", &companyName_},
      {u"FileDescription", &fileDescription_},
      {u"FileVersion", &fileVersion_},
      {u"InternalName", &internalName_},
      {u"LegalCopyright", &legalCopyright_},
      {u"LegalTrademarks", &legalTrademarks_},
      {u"OriginalFilename", &originalFilename_},
      {u"PrivateBuild", &privateBuild_},
      {u"ProductName", &productName_},
      {u"ProductVersion", &productVersion_},
      {u"SpecialBuild", &specialBuild_},
  };
  for (const auto& [name, field] : fields) {
    if (auto value = record->Query(prefix + name)) *field = std::move(*value);
  }

  // This also runs when no FileVersion was found, and an empty one stays empty.
  platform::WString normalised;
  for (char16_t c : fileVersion_) {
    if (c == u' ') continue;
    normalised.push_back(c == u',' ? u'.' : c);
  }
  fileVersion_ = std::move(normalised);
  return platform::S_OK;
}

platform::WString GetVersionText(int* buildNumber, const std::filesystem::path& executable) {
  CFileVersionInfo info(executable);
  if (platform::Failed(info.Load(kVersionLangChinesePrc))) info.Load(kVersionLangEnglishUs);
  const platform::WString& version = info.FileVersion();
  if (buildNumber != nullptr) {
    // "2.0.0.1234" has its last "." at index 5 and yields 1234; "1.5" has it at index 1 and yields
    // 0.
    const size_t dot = version.rfind(u'.');
    *buildNumber = (dot != platform::WString::npos && dot > 1)
                       ? platform::WideAtol(version.substr(dot + 1))
                       : 0;
  }
  return version;
}

}  // namespace tunehaul
