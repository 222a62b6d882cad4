// The client's user settings: loaded from "Appsetting.cfg" in the data folder when the
// application object is built, written back when the settings window closes, when a notice is
// shown and at exit; plus the per-user autostart entry and the per-machine install key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace tunehaul {

// What the store takes from its surroundings; tests replace these.
struct AppSettingsHost {
  std::filesystem::path programPath;                 // default: the running executable
  std::function<platform::WString()> downloadDrive;  // default: PickDownloadDrive
  std::function<platform::WString()> versionText;    // default: GetVersionText
  // The client writes its settings when the store goes away; a read-only front end does not.
  bool saveOnDestroy = true;
};

class CAppSettings {
 public:
  static constexpr std::int32_t kMaxDownloadsLimit = 3;

  // Fills the program folder and path, makes sure the "dat" folder exists, sets the built-in
  // values and loads the settings file.
  CAppSettings();
  explicit CAppSettings(AppSettingsHost host);
  // Writes the settings file (unless the host says otherwise).
  ~CAppSettings();
  CAppSettings(const CAppSettings&) = delete;
  CAppSettings& operator=(const CAppSettings&) = delete;

  // False, changing nothing, when the data folder cannot be computed or there is no file.
  // A file that cannot be read whole (it cannot be opened, is empty, or was cut short: a key
  // every save writes is missing, or its last line has no line break) is moved aside as
  // "Appsetting.cfg.damaged-<date-time>"; the settings that were read are used, the others keep
  // their built-in values, and LoadProblem() tells which. When it cannot be moved aside, Save
  // never writes over it.
  bool Load();
  // Rewrites the settings file; false when the data folder cannot be computed or the file
  // cannot be written (the old file then stays whole).
  bool Save();
  // Empty when the last Load read the file whole; otherwise, for people, what was wrong with
  // it, where it went and which settings were not read.
  std::string LoadProblem() const;
  // Stores the flag and adds or removes the autostart entry.
  void SetAutoRun(bool on);
  // Creates or corrects the per-machine key with the program folder and version.
  void UpdateInstallKey();

  // The settings file's path; nullopt when the data folder cannot be computed.
  std::optional<std::filesystem::path> SettingsFilePath() const;

  // Every accessor copies under the store's lock, so other threads read consistent values
  // while the UI thread changes them.
  platform::WString ProgramFolder() const;
  platform::WString ProgramPath() const;
  bool ExitToTray() const;
  void SetExitToTray(bool value);
  bool AutoRun() const;
  bool ShowFloatWnd() const;
  void SetShowFloatWnd(bool value);
  platform::WString CacheDir() const;
  void SetCacheDir(platform::WStringView value);
  std::int32_t MaxDownCount() const;
  // Clamped to 1..kMaxDownloadsLimit.
  void SetMaxDownCount(std::int32_t value);
  bool AutoUpgrade() const;
  void SetAutoUpgrade(bool value);
  platform::WString SearchSite() const;
  void SetSearchSite(platform::WStringView value);
  platform::WString User() const;
  void SetUser(platform::WStringView value);
  platform::WString Password() const;
  void SetPassword(platform::WStringView value);
  bool RememberPassword() const;
  void SetRememberPassword(bool value);
  bool AutoLogin() const;
  void SetAutoLogin(bool value);
  std::int32_t LastNotice() const;
  void SetLastNotice(std::int32_t value);

 private:
  platform::WString ReadString(const std::filesystem::path& file, platform::WStringView key,
                               platform::WStringView def) const;
  bool ReadBool(const std::filesystem::path& file, platform::WStringView key, bool def) const;
  std::int32_t ReadInt(const std::filesystem::path& file, platform::WStringView key,
                       std::int32_t def) const;
  platform::WString DefaultCacheFolder() const;
  static platform::WString DecodePassword(platform::WStringView stored);
  static platform::WString EncodePassword(platform::WStringView password);

  AppSettingsHost host_;
  // Keys the running Load treats as missing (cut off); used by Load only, on its thread.
  std::vector<platform::WString> unreadKeys_;

  mutable std::mutex mutex_;  // guards every field below
  platform::WString programFolder_;
  platform::WString programPath_;
  bool exitToTray_ = true;
  bool autoRun_ = true;
  bool showFloatWnd_ = false;
  platform::WString cacheDir_;
  std::int32_t maxDownCount_ = 2;
  bool autoUpgrade_ = false;
  platform::WString searchSite_;
  platform::WString user_;
  platform::WString password_;
  bool rememberPassword_ = false;
  bool autoLogin_ = false;
  std::int32_t lastNotice_ = 0;
  std::int32_t maxDownCountLimit_ = kMaxDownloadsLimit;
  std::string loadProblem_;
  // The damaged file could not be moved aside: it must not be saved over.
  bool keepDamagedFile_ = false;
};

}  // namespace tunehaul
