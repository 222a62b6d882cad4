/*
 * Keeps the client's settings in a profile file under the data folder's "dat" folder, with a
 * mutex-guarded copy of every value for other threads to read. The constructor fills the host
 * defaults and the program path, then calls Load. Load reads the file outside the lock, works out
 * which keys a damaged or truncated file lost, moves such a file aside and publishes all values
 * and a problem text in one locked step. Save snapshots the values under the lock and rewrites the
 * whole file. SetAutoRun and UpdateInstallKey keep the registry in step with the program's path
 * and version.
 */
#include "client/shell/app_settings.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/shell/settings_keys.h"
#include "client/shell/version_info.h"
#include "client/web/file_helpers.h"
#include "platform/cipherbox.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace tunehaul {
namespace fs = std::filesystem;
namespace keys = settings_keys;
using platform::WString;
using platform::WStringView;

namespace {

// Values are read through a buffer of this many characters.
constexpr size_t kReadBufferChars = 3000;
// Registry texts are read with room for the platform's longest path plus the quotes and option.
constexpr size_t kRegistryReadChars = 4096 + 64;

// Only slots the caller left empty are filled, so a test that supplies just versionText still gets
// the running executable's path and PickDownloadDrive.
AppSettingsHost WithDefaults(AppSettingsHost host) {
  if (host.programPath.empty()) host.programPath = platform::ExecutablePath();
  if (!host.downloadDrive) host.downloadDrive = [] { return PickDownloadDrive(); };
  if (!host.versionText) host.versionText = [] { return GetVersionText(); };
  return host;
}

// ReadBool takes a first letter of 'Y' as true and 'N' as false, so these two letters round-trip
// through Save and Load.
const char16_t* YesNo(bool value) {
  return value ? u"Y" : u"N";
}

}  // namespace

CAppSettings::CAppSettings() : CAppSettings(AppSettingsHost{}) {}

// host_ is set before the body runs, so programPath_ and DefaultCacheFolder can use it. The
// home-folder cacheDir_ stays only when Load finds no file.
CAppSettings::CAppSettings(AppSettingsHost host) : host_(WithDefaults(std::move(host))) {
  programPath_ = platform::FromPath(host_.programPath);
  programFolder_ = platform::FromPath(host_.programPath.parent_path());
  WString dataFolder;
  // When no data folder can be computed nothing is created, and SettingsFilePath later yields
  // nullopt, so Load and Save both return false.
  if (GetDataFolder(dataFolder)) {
    const WString dat = dataFolder + u"/" + keys::kDatFolder + u"/";
    std::error_code ec;
    if (!fs::exists(platform::ToPath(dat), ec)) CreateDirectoryChain(dat);
  }
  cacheDir_ = platform::FromPath(platform::HomeFolder() / "qzmpx");
  Load();
}

// A store whose damaged file could not be moved aside still calls Save, which then returns false
// without writing.
CAppSettings::~CAppSettings() {
  if (host_.saveOnDestroy) Save();
}

std::optional<fs::path> CAppSettings::SettingsFilePath() const {
  WString dataFolder;
  if (!GetDataFolder(dataFolder)) return std::nullopt;
  return platform::ToPath(dataFolder + u"/" + keys::kDatFolder + u"/" + keys::kFileName);
}

// A key Load has marked unread yields the default whatever the file holds. An empty stored value
// also yields the default, so an empty CacheDir becomes DefaultCacheFolder.
WString CAppSettings::ReadString(const fs::path& file, WStringView key, WStringView def) const {
  for (const WString& unread : unreadKeys_) {
    if (platform::EqualsIgnoreCase(unread, key)) return WString(def);
  }
  WString value =
      platform::GetPrivateProfileString(keys::kValueSection, key, u"", kReadBufferChars, file);
  return value.empty() ? WString(def) : value;
}

// Only the first letter counts, case-insensitively: "1", "on" and "yes" read true. Any other
// nonempty value, such as "N" or "0", reads false.
bool CAppSettings::ReadBool(const fs::path& file, WStringView key, bool def) const {
  const WString value = ReadString(file, key, u"");
  if (value.empty()) return def;
  const char16_t first = platform::ToUpper(value[0]);
  return first == u'1' || first == u'O' || first == u'Y';
}

// The default goes through the same decimal parse as a stored value, so a missing key with default
// 2 reads as "2" and then 2.
std::int32_t CAppSettings::ReadInt(const fs::path& file, WStringView key, std::int32_t def) const {
  return platform::WideAtol(ReadString(file, key, platform::ToWideDecimal(def)));
}

WString CAppSettings::DefaultCacheFolder() const {
  const WString root = host_.downloadDrive();
  // Without a qualifying drive the folder would be relative, and downloads would land in
  // whatever folder the program was started from; the built-in folder is used instead.
  if (root.empty()) return platform::FromPath(platform::HomeFolder() / "qzmpx");
  return root + keys::kCacheFolderName + u"/";
}

namespace {

// Every key a save writes, in its order; a file without one of them was cut short.
constexpr const char16_t* kSavedKeys[] = {
    keys::kExitToTray, keys::kAutoRun,    keys::kShowFloatWnd,   keys::kAutoUpgrade,
    keys::kCacheDir,   keys::kSearchSite, keys::kMaxDownCount,   keys::kUser,
    keys::kPwd,        keys::kAutoLogin,  keys::kRecommendUpdate};

// In UTF-16LE a line break is the byte pair '\n','\0'. At least four bytes are needed: the
// two-byte byte-order mark plus one code unit.
bool EndsWithLineBreak(const std::string& bytes, bool utf16) {
  if (utf16) return bytes.size() >= 4 && bytes.compare(bytes.size() - 2, 2, "\n\0", 2) == 0;
  return !bytes.empty() && bytes.back() == '\n';
}

// Whether the file's last line (the part after its last line break) holds a key, that is '='.
bool LastLineHoldsKey(const std::string& bytes, bool utf16) {
  // In an 8-bit file the last line starts after the last '\n', or at byte 0 when there is none.
  if (!utf16) {
    const size_t lineStart = bytes.find_last_of('\n');
    return bytes.find('=', lineStart == std::string::npos ? 0 : lineStart + 1) != std::string::npos;
  }
  // The scan starts after the byte-order mark and steps two bytes at a time, so it only matches
  // whole code units. A trailing odd byte is never looked at.
  size_t lineStart = 2;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] == '\n' && bytes[i + 1] == '\0') lineStart = i + 2;
  }
  for (size_t i = lineStart; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] == '=' && bytes[i + 1] == '\0') return true;
  }
  return false;
}

}  // namespace

std::string CAppSettings::LoadProblem() const {
  std::lock_guard lock(mutex_);
  return loadProblem_;
}

// Returns false with every field untouched when there is no file, so the built-in values from the
// header stay in force.
bool CAppSettings::Load() {
  const auto file = SettingsFilePath();
  std::error_code ec;
  if (!file || !fs::exists(*file, ec)) return false;

  // Whether the file can be read whole, and if not, which keys are lost.
  std::string damage;
  unreadKeys_.clear();
  // The read is bounded in size, and a failed read leaves its error message as the damage text.
  const auto bytes = platform::ReadFileBounded(*file, platform::kMaxProfileFileBytes);
  if (!bytes) {
    damage = bytes.error().message;
  } else if (bytes->empty()) {
    damage = "the file is empty";
  } else {
    // Only a little-endian byte-order mark marks UTF-16; any other file is scanned as 8-bit text.
    const bool utf16 = bytes->size() >= 2 && bytes->compare(0, 2, "\xFF\xFE", 2) == 0;
    std::vector<WString> present = platform::GetPrivateProfileKeyNames(keys::kValueSection, *file);
    const std::vector<WString> sections = platform::GetPrivateProfileSectionNames(*file);
    // A last line without its line break was cut: its value cannot be trusted.
    if (!EndsWithLineBreak(*bytes, utf16) || (utf16 && bytes->size() % 2 != 0)) {
      damage = "the file was cut short";
      // The last listed key is only dropped when the cut line holds '=' and the value section is
      // the file's last section. Example: a file ending in "AutoLogin=Y" with no line break marks
      // AutoLogin unread, and it reads false.
      if (LastLineHoldsKey(*bytes, utf16) && !present.empty() && !sections.empty() &&
          platform::EqualsIgnoreCase(sections.back(), keys::kValueSection)) {
        unreadKeys_.push_back(present.back());
        present.pop_back();
      }
    }
    // Every key a save writes that the file lacks is added once. Matching ignores case, so a key
    // already marked unread above is not added again.
    for (const char16_t* key : kSavedKeys) {
      const bool found = std::any_of(present.begin(), present.end(), [key](const WString& k) {
        return platform::EqualsIgnoreCase(k, key);
      });
      if (!found && std::none_of(unreadKeys_.begin(), unreadKeys_.end(), [key](const WString& k) {
            return platform::EqualsIgnoreCase(k, key);
          })) {
        unreadKeys_.emplace_back(key);
      }
    }
    // A file whose lines all end properly but that lacks a saved key is still reported as cut
    // short.
    if (damage.empty() && !unreadKeys_.empty()) damage = "the file was cut short";
  }
  // When the file could not be read at all, every saved key is marked unread, so only built-in
  // defaults are used.
  if (!damage.empty() && !bytes) {
    for (const char16_t* key : kSavedKeys) unreadKeys_.emplace_back(key);
  }

  // These defaults apply only to a file that exists but lacks the key. With no file, the header's
  // initial values stay instead, for example false for showFloatWnd_.
  const bool exitToTray = ReadBool(*file, keys::kExitToTray, true);
  const bool autoRun = ReadBool(*file, keys::kAutoRun, true);
  const bool showFloatWnd = ReadBool(*file, keys::kShowFloatWnd, true);
  const bool autoUpgrade = ReadBool(*file, keys::kAutoUpgrade, true);
  const WString cacheDir = ReadString(*file, keys::kCacheDir, DefaultCacheFolder());

  // The suffix is stripped first and then one trailing '/'. Example: "site/" followed by the
  // suffix becomes "site". A value ending in "//" keeps one slash.
  WString searchSite = ReadString(*file, keys::kSearchSite, u"");
  const WStringView suffix = keys::kSearchPageSuffix;
  if (searchSite.size() >= suffix.size() &&
      WStringView(searchSite).substr(searchSite.size() - suffix.size()) == suffix) {
    searchSite.resize(searchSite.size() - suffix.size());
  }
  if (!searchSite.empty() && searchSite.back() == u'/') searchSite.pop_back();

  // The value is not clamped until the lock is taken below.
  std::int32_t maxDownCount = ReadInt(*file, keys::kMaxDownCount, 2);
  const WString user = ReadString(*file, keys::kUser, u"");
  const WString storedPassword = ReadString(*file, keys::kPwd, u"");
  // A stored password that fails to decode gives an empty password, yet rememberPassword_ is still
  // set from the stored text not being empty.
  const WString password = storedPassword.empty() ? WString() : DecodePassword(storedPassword);
  const bool autoLogin = ReadBool(*file, keys::kAutoLogin, false);
  // The profile is flushed before the file may be moved aside below.
  platform::FlushPrivateProfile(*file);

  std::string problem;
  bool keepDamagedFile = false;
  if (!damage.empty()) {
    problem = platform::WideToUtf8(keys::kFileName) + " cannot be read whole (" + damage + ")";
    // On success the problem names the new path. On failure the error message is kept and the file
    // stays where it is.
    if (auto moved = platform::MoveFileAside(*file, keys::kDamagedLabel)) {
      problem += "; it was moved aside as " + moved->string();
    } else {
      problem += "; it could not be moved aside (" + moved.error().message +
                 "), so it is left as it is and not saved over";
      keepDamagedFile = true;
    }
    std::string lost;
    for (const WString& key : unreadKeys_) {
      // The last notice is never read back, so losing it loses nothing.
      if (platform::EqualsIgnoreCase(key, keys::kRecommendUpdate)) continue;
      lost += (lost.empty() ? "" : ", ") + platform::WideToUtf8(key);
    }
    problem += lost.empty() ? "; every setting was read"
                            : "; settings not read, built-in values used: " + lost;
  }
  // Unread keys are cleared before publishing, so no ReadString outside this Load sees them.
  unreadKeys_.clear();

  // Every value is published under one lock, so a reader sees either all old or all new settings.
  // Example for the clamp: 0 becomes 1, and 7 becomes 3.
  std::lock_guard lock(mutex_);
  loadProblem_ = std::move(problem);
  keepDamagedFile_ = keepDamagedFile;
  maxDownCount = std::clamp(maxDownCount, 1, maxDownCountLimit_);
  exitToTray_ = exitToTray;
  autoRun_ = autoRun;
  showFloatWnd_ = showFloatWnd;
  autoUpgrade_ = autoUpgrade;
  cacheDir_ = cacheDir;
  searchSite_ = std::move(searchSite);
  maxDownCount_ = maxDownCount;
  user_ = user;
  rememberPassword_ = !storedPassword.empty();
  password_ = password;
  autoLogin_ = autoLogin;
  // The last notice shown is not kept across runs.
  lastNotice_ = 0;
  return true;
}

// Values are copied under the lock and the file is written outside it, so readers are not held up
// by disk work.
bool CAppSettings::Save() {
  const auto file = SettingsFilePath();
  if (!file) return false;

  std::vector<std::pair<const char16_t*, WString>> values;
  {
    std::lock_guard lock(mutex_);
    // A damaged file that could not be moved aside is never written over.
    if (keepDamagedFile_) return false;
    // The password is written encoded only when it is remembered and not empty. An empty value
    // makes the next Load report it as not remembered.
    values = {
        {keys::kExitToTray, YesNo(exitToTray_)},
        {keys::kAutoRun, YesNo(autoRun_)},
        {keys::kShowFloatWnd, YesNo(showFloatWnd_)},
        {keys::kAutoUpgrade, YesNo(autoUpgrade_)},
        {keys::kCacheDir, cacheDir_},
        {keys::kSearchSite, searchSite_},
        {keys::kMaxDownCount, platform::ToWideDecimal(maxDownCount_)},
        {keys::kUser, user_},
        {keys::kPwd, rememberPassword_ && !password_.empty() ? EncodePassword(password_) : u""},
        {keys::kAutoLogin, YesNo(autoLogin_)},
        {keys::kRecommendUpdate, platform::ToWideDecimal(lastNotice_)},
    };
  }

  // The file starts over as an empty UTF-16 profile; nothing reaches the disk before the flush,
  // which replaces the old file in one step.
  bool ok = platform::RecreatePrivateProfile(*file);
  // The version head goes first, then the values in kSavedKeys order, matching what Load checks.
  // Once a write fails, the later ones are skipped.
  ok = ok && platform::WritePrivateProfileString(keys::kHeadSection, keys::kVersionKey,
                                                 keys::kVersionValue, *file);
  for (const auto& [key, value] : values) {
    ok = ok && platform::WritePrivateProfileString(keys::kValueSection, key, value, *file);
  }
  // The flush comes first in the expression, so it always runs, even after a failed write.
  return platform::FlushPrivateProfile(*file) && ok;
}

// The stored text is read as hex pairs, and a trailing odd character is ignored: 33 characters
// give 16 bytes. A bad hex string or a failed decryption gives an empty string.
WString CAppSettings::DecodePassword(WStringView stored) {
  const std::string hex = platform::WideToAnsi(stored);
  const size_t n = hex.size() / 2;
  std::vector<unsigned char> cipher(n, 0);
  if (platform::String2Digest(std::string_view(hex).substr(0, 2 * n), cipher.data(), n) < 0) {
    return {};
  }
  std::vector<unsigned char> plain(n, 0);
  size_t plainLength = n;
  if (!platform::symmetry_decrypt(cipher.data(), n, keys::kPasswordKey, plain.data(),
                                  &plainLength)) {
    return {};
  }
  const auto* text = reinterpret_cast<const char*>(plain.data());
  // The text ends at the first NUL within the decrypted length.
  return platform::AnsiToWide(std::string_view(text, strnlen(text, plainLength)));
}

// The buffer allows for the cipher's growth. A failed encryption gives an empty string, which Save
// writes as no password.
WString CAppSettings::EncodePassword(WStringView password) {
  const std::string plain = platform::WideToAnsi(password);
  std::vector<unsigned char> cipher(plain.size() + platform::kCipherMaxGrowth, 0);
  size_t cipherLength = cipher.size();
  if (!platform::symmetry_encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                                  plain.size(), keys::kPasswordKey, cipher.data(), &cipherLength)) {
    return {};
  }
  return platform::AnsiToWide(platform::Digest2String(cipher.data(), cipherLength));
}

// The flag is stored even when the registry key cannot be opened. The command is the quoted
// program path followed by the run arguments.
void CAppSettings::SetAutoRun(bool on) {
  WString command;
  {
    std::lock_guard lock(mutex_);
    autoRun_ = on;
    command = u"\"" + programPath_ + u"\"" + keys::kRunArguments;
  }
  auto key = platform::RegistryKey::Open(platform::RegistryHive::kCurrentUser, keys::kRunKey,
                                         platform::RegistryAccess::kReadWrite);
  if (!key) return;
  const auto existing = key->QueryString(keys::kRunValue, kRegistryReadChars);
  if (on) {
    // Rewritten only when missing, empty or different, ignoring case. When turning off, the value
    // is deleted only if it holds text.
    if (!existing || existing->empty() || !platform::EqualsIgnoreCase(*existing, command)) {
      key->SetString(keys::kRunValue, command);
    }
  } else if (existing && !existing->empty()) {
    key->DeleteValue(keys::kRunValue);
  }
}

// A key that cannot be opened is created and both values are written. An existing key keeps its
// missing values missing, and the version is compared case-sensitively.
void CAppSettings::UpdateInstallKey() {
  const WString folder = ProgramFolder();
  const WString version = host_.versionText();
  auto key = platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, keys::kInstallKey,
                                         platform::RegistryAccess::kReadWrite);
  if (!key) {
    key = platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine, keys::kInstallKey);
    if (!key) return;
    key->SetString(keys::kInstallPath, folder);
    key->SetString(keys::kInstallVersion, version);
    return;
  }
  // Only values that exist are corrected; a missing one is not created here.
  const auto path = key->QueryString(keys::kInstallPath, kRegistryReadChars);
  if (path && *path != folder) key->SetString(keys::kInstallPath, folder);
  const auto storedVersion = key->QueryString(keys::kInstallVersion, kRegistryReadChars);
  if (storedVersion && *storedVersion != version) key->SetString(keys::kInstallVersion, version);
}

// Each getter returns a copy taken under the lock. Setters for text take a view and store it into
// the owned string.
#define TUNEHAUL_SETTING_GET(Type, Name, field) \
  Type CAppSettings::Name() const {             \
    std::lock_guard lock(mutex_);               \
    return field;                               \
  }
#define TUNEHAUL_SETTING_SET(Type, Name, field) \
  void CAppSettings::Set##Name(Type value) {    \
    std::lock_guard lock(mutex_);               \
    field = value;                              \
  }

TUNEHAUL_SETTING_GET(WString, ProgramFolder, programFolder_)
TUNEHAUL_SETTING_GET(WString, ProgramPath, programPath_)
TUNEHAUL_SETTING_GET(bool, ExitToTray, exitToTray_)
TUNEHAUL_SETTING_SET(bool, ExitToTray, exitToTray_)
TUNEHAUL_SETTING_GET(bool, AutoRun, autoRun_)
TUNEHAUL_SETTING_GET(bool, ShowFloatWnd, showFloatWnd_)
TUNEHAUL_SETTING_SET(bool, ShowFloatWnd, showFloatWnd_)
TUNEHAUL_SETTING_GET(WString, CacheDir, cacheDir_)
TUNEHAUL_SETTING_SET(WStringView, CacheDir, cacheDir_)
TUNEHAUL_SETTING_GET(std::int32_t, MaxDownCount, maxDownCount_)
TUNEHAUL_SETTING_GET(bool, AutoUpgrade, autoUpgrade_)
TUNEHAUL_SETTING_SET(bool, AutoUpgrade, autoUpgrade_)
TUNEHAUL_SETTING_GET(WString, SearchSite, searchSite_)
TUNEHAUL_SETTING_SET(WStringView, SearchSite, searchSite_)
TUNEHAUL_SETTING_GET(WString, User, user_)
TUNEHAUL_SETTING_SET(WStringView, User, user_)
TUNEHAUL_SETTING_GET(WString, Password, password_)
TUNEHAUL_SETTING_SET(WStringView, Password, password_)
TUNEHAUL_SETTING_GET(bool, RememberPassword, rememberPassword_)
TUNEHAUL_SETTING_SET(bool, RememberPassword, rememberPassword_)
TUNEHAUL_SETTING_GET(bool, AutoLogin, autoLogin_)
TUNEHAUL_SETTING_SET(bool, AutoLogin, autoLogin_)
TUNEHAUL_SETTING_GET(std::int32_t, LastNotice, lastNotice_)
TUNEHAUL_SETTING_SET(std::int32_t, LastNotice, lastNotice_)

#undef TUNEHAUL_SETTING_GET
#undef TUNEHAUL_SETTING_SET

void CAppSettings::SetMaxDownCount(std::int32_t value) {
  // The clamp uses maxDownCountLimit_. Example: 0 becomes 1, and 5 becomes 3.
  std::lock_guard lock(mutex_);
  maxDownCount_ = std::clamp(value, 1, maxDownCountLimit_);
}

}  // namespace tunehaul
