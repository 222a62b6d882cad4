// The names the settings store promises: its file, sections, keys, registry entries and key.
#pragma once

namespace tunehaul::settings_keys {

inline constexpr char16_t kDatFolder[] = u"dat";
inline constexpr char16_t kFileName[] = u"Appsetting.cfg";

inline constexpr char16_t kHeadSection[] = u"Tunehaul Setting Head";
inline constexpr char16_t kVersionKey[] = u"version";
inline constexpr char16_t kVersionValue[] = u"1";

inline constexpr char16_t kValueSection[] = u"Tunehaul Setting Value";
inline constexpr char16_t kExitToTray[] = u"ExitToTray";
inline constexpr char16_t kAutoRun[] = u"AutoRun";
inline constexpr char16_t kShowFloatWnd[] = u"ShowFloatWnd";
inline constexpr char16_t kAutoUpgrade[] = u"AutoUpgrade";
inline constexpr char16_t kCacheDir[] = u"CacheDir";
inline constexpr char16_t kSearchSite[] = u"SearchSite";
inline constexpr char16_t kMaxDownCount[] = u"MaxDownCount";
inline constexpr char16_t kUser[] = u"User";
inline constexpr char16_t kPwd[] = u"Pwd";
inline constexpr char16_t kAutoLogin[] = u"AutoLogin";
inline constexpr char16_t kRecommendUpdate[] = u"RecommendUpdate";

// A settings file that cannot be read whole is moved aside as "Appsetting.cfg.damaged-<time>".
inline constexpr char kDamagedLabel[] = "damaged";

// The password's cipher key.
inline constexpr char kPasswordKey[] = "CCVZ420499316323";

// The per-user entry that starts the client minimised at logon.
inline constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\";
inline constexpr char16_t kRunValue[] = u"Tunehaul 1.0";
inline constexpr char16_t kRunArguments[] = u" -minimize";

// The per-machine key that records the program folder and version.
inline constexpr char16_t kInstallKey[] = u"Software\\Tunehaul";
inline constexpr char16_t kInstallPath[] = u"Path";
inline constexpr char16_t kInstallVersion[] = u"Version";

// Cache folder: the built-in one below the home folder, and the one placed on the chosen drive.
inline constexpr char16_t kCacheFolderName[] = u"qzmpx";

// A SearchSite ending in this loses it on load.
inline constexpr char16_t kSearchPageSuffix[] = u"/index.php?";

}  // namespace tunehaul::settings_keys
