// The settings window: what the close button does, start at logon, the two stored-only
// options, the download folder and the number of simultaneous downloads, and the program's
// version. There is no cancel: everything shown is applied, and the settings file written, when
// the window object is destroyed, however the window was closed.
#pragma once

#include <string>

#include "client/framework/dialogs.h"
#include "client/framework/skin_window.h"
#include "client/shell/app_settings.h"

namespace tunehaul {

struct SettingFrameParts {
  CAppSettings& settings;
  SkinUI::IDesktop& desktop;
  // The program's version text.
  platform::WString version;
};

class CSettingFrame : public SkinUI::CSkinWindow {
 public:
  explicit CSettingFrame(SettingFrameParts parts);
  // Applies and saves (when the window was built).
  ~CSettingFrame() override;

  platform::WString GetWindowClassName() const override;
  std::string GetSkinFile() const override;

 protected:
  void InitWindow() override;
  void OnClick(SkinUI::SkinNotify& notify) override;

 private:
  void Apply();
  void SelectDownloadCount();
  void BrowseForFolder();
  void ShowBox(platform::WStringView text);
  bool IsSelected(platform::WStringView name) const;
  void Select(platform::WStringView name, bool selected);
  void ShowPage(int page);

  SettingFrameParts parts_;
  bool initialised_ = false;  // InitWindow showed the settings
};

}  // namespace tunehaul
