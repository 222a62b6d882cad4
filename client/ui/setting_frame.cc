/*
 * Implements the settings window. InitWindow copies each stored setting into its control and marks
 * the window as initialised, and only then does the destructor run Apply, which reads the controls
 * back into CAppSettings and saves the file. Clicks on the three tabs switch pages of the tab
 * layout, the browse button puts a chosen folder into the path edit, and other clicks go to the
 * base window. Controls are looked up by name on every use, so a control missing from the skin is
 * skipped when showing and reads as unselected or unchanged when applying.
 */
#include "client/ui/setting_frame.h"

#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_layouts.h"
#include "client/ui/dialog_texts.h"
#include "client/ui/list_texts.h"
#include "client/ui/main_texts.h"
#include "platform/text.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
using SkinUI::CSkinControl;

}  // namespace

CSettingFrame::CSettingFrame(SettingFrameParts parts) : parts_(std::move(parts)) {}

CSettingFrame::~CSettingFrame() {
  // Only a window that showed the settings applies them: one whose skin never loaded would
  // turn every option off.
  if (initialised_) Apply();
}

WString CSettingFrame::GetWindowClassName() const {
  return ui::kSettingWindowClass;
}

std::string CSettingFrame::GetSkinFile() const {
  return ui::kSettingSkinFile;
}

void CSettingFrame::InitWindow() {
  const CAppSettings& settings = parts_.settings;
  // Only the radio that matches the stored choice is ticked, and Apply reads the tray radio alone,
  // so an unticked tray radio means a plain exit.
  Select(settings.ExitToTray() ? ui::kExitToTrayRadio : ui::kExitRadio, true);
  Select(ui::kAutoRunCheck, settings.AutoRun());
  Select(ui::kFloatWindowCheck, settings.ShowFloatWnd());
  Select(ui::kAutoUpgradeCheck, settings.AutoUpgrade());
  if (CSkinControl* path = FindControl(ui::kDownloadPathEdit)) path->SetText(settings.CacheDir());
  if (CSkinControl* version = FindControl(ui::kVersionLabel)) version->SetText(parts_.version);
  SelectDownloadCount();
  initialised_ = true;
}

void CSettingFrame::SelectDownloadCount() {
  // Item i stands for 3 - i simultaneous downloads.
  if (auto* combo = FindControl<SkinUI::CSkinCombo>(ui::kSimultaneousCombo)) {
    // With a stored count of 2, this selects item 1.
    combo->SelectItem(CAppSettings::kMaxDownloadsLimit - parts_.settings.MaxDownCount(), false);
  }
}

void CSettingFrame::OnClick(SkinUI::SkinNotify& notify) {
  const WString& name = notify.sender->GetName();
  if (name == ui::kBasicTab) {
    ShowPage(0);
  } else if (name == ui::kDownloadTab) {
    ShowPage(1);
    SelectDownloadCount();
  } else if (name == ui::kUpgradeTab) {
    ShowPage(2);
  } else if (name == ui::kUpgradeButton) {
    ShowBox(ui::kLatestVersion);
  } else if (name == ui::kBrowseButton) {
    BrowseForFolder();
  } else {
    CSkinWindow::OnClick(notify);
  }
}

void CSettingFrame::ShowPage(int page) {
  if (auto* pages = FindControl<SkinUI::CSkinTabLayout>(ui::kSettingPages)) pages->SelectItem(page);
}

void CSettingFrame::BrowseForFolder() {
  const std::optional<WString> folder =
      parts_.desktop.BrowseForFolder(this, WString(ui::kChooseFolder));
  // A cancelled chooser or an empty answer leaves the path edit as it was.
  if (!folder || folder->empty()) return;
  if (CSkinControl* path = FindControl(ui::kDownloadPathEdit)) path->SetText(*folder);
}

void CSettingFrame::Apply() {
  CAppSettings& settings = parts_.settings;
  settings.SetExitToTray(IsSelected(ui::kExitToTrayRadio));
  // The auto-run choice is read here with the other options but stored only after the download
  // count, just before UpdateInstallKey.
  const bool autoRun = IsSelected(ui::kAutoRunCheck);
  settings.SetShowFloatWnd(IsSelected(ui::kFloatWindowCheck));
  settings.SetAutoUpgrade(IsSelected(ui::kAutoUpgradeCheck));
  // Taken as typed: a folder that cannot be written makes the next download fail, with that
  // reason, where every download's reason shows.
  if (const CSkinControl* path = FindControl(ui::kDownloadPathEdit))
    settings.SetCacheDir(path->GetText());
  const auto* combo = FindControl<SkinUI::CSkinCombo>(ui::kSimultaneousCombo);
  // No selection counts as one past the first item: the limit.
  const int index = combo ? combo->GetCurSel() : -1;
  // This inverts SelectDownloadCount, so item 1 gives a count of 2.
  settings.SetMaxDownCount(CAppSettings::kMaxDownloadsLimit - index);
  settings.SetAutoRun(autoRun);
  settings.UpdateInstallKey();
  // When saving fails, the message adds the settings file's path if one is known, and otherwise
  // shows the text alone.
  if (!settings.Save()) {
    const auto file = settings.SettingsFilePath();
    ShowBox(WString(ui::kSettingsNotSaved) +
            (file ? platform::Utf8ToWide(file->string()) : WString()));
  }
}

void CSettingFrame::ShowBox(WStringView text) {
  // Apply runs from the destructor, when the window may already be closed, so the box is then
  // parented to the owner.
  parts_.desktop.MessageBox(IsOpen() ? this : GetOwner(), text, ui::kCaptionTip);
}

bool CSettingFrame::IsSelected(WStringView name) const {
  const auto* option = FindControl<SkinUI::CSkinOption>(name);
  return option && option->IsSelected();
}

void CSettingFrame::Select(WStringView name, bool selected) {
  if (auto* option = FindControl<SkinUI::CSkinOption>(name)) option->Selected(selected, false);
}

}  // namespace tunehaul
