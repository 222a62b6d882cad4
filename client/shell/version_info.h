// The version text of the running program, read from the version record the build embeds in
// the executable.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/hresult.h"
#include "platform/text.h"

namespace tunehaul {

// String-table language and code page: low 16 bits the language, high 16 bits the code page.
inline constexpr std::uint32_t kVersionLangChinesePrc = 0x0804 | (1200u << 16);
inline constexpr std::uint32_t kVersionLangEnglishUs = 0x0409 | (1200u << 16);

class CFileVersionInfo {
 public:
  // Reads the record of `executable`, or of the running program when it is empty.
  explicit CFileVersionInfo(std::filesystem::path executable = {});
  virtual ~CFileVersionInfo() = default;

  // Loads the twelve strings of the table for `langCodePage`. S_OK, or E_OUTOFMEMORY when the
  // executable's version record cannot be read at all. Strings the table lacks stay empty.
  platform::HRESULT Load(std::uint32_t langCodePage);

  const platform::WString& Comments() const { return comments_; }
  const platform::WString& CompanyName() const { return companyName_; }
  const platform::WString& FileDescription() const { return fileDescription_; }
  // With every "," turned into "." and spaces removed: "2, 0, 0, 0" reads "2.0.0.0".
  const platform::WString& FileVersion() const { return fileVersion_; }
  const platform::WString& InternalName() const { return internalName_; }
  const platform::WString& LegalCopyright() const { return legalCopyright_; }
  const platform::WString& LegalTrademarks() const { return legalTrademarks_; }
  const platform::WString& OriginalFilename() const { return originalFilename_; }
  const platform::WString& PrivateBuild() const { return privateBuild_; }
  const platform::WString& ProductName() const { return productName_; }
  const platform::WString& ProductVersion() const { return productVersion_; }
  const platform::WString& SpecialBuild() const { return specialBuild_; }

 private:
  std::filesystem::path executable_;
  platform::WString comments_;
  platform::WString companyName_;
  platform::WString fileDescription_;
  platform::WString fileVersion_;
  platform::WString internalName_;
  platform::WString legalCopyright_;
  platform::WString legalTrademarks_;
  platform::WString originalFilename_;
  platform::WString privateBuild_;
  platform::WString productName_;
  platform::WString productVersion_;
  platform::WString specialBuild_;
};

// The program's version text ("2.0.0.0"): the Chinese (PRC) table, or the English (US) one only
// when the record cannot be read at all. `buildNumber`, when given, receives the number after
// the last "." (0 when there is no "." past the second character).
platform::WString GetVersionText(int* buildNumber = nullptr,
                                 const std::filesystem::path& executable = {});

}  // namespace tunehaul
