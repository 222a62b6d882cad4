// The login window: the account name and password with grey hints while empty, remember
// password and automatic login, and the progress of the login it starts (or finds under way),
// polled once a second. Closing it in any way keeps what it shows in the settings (in memory;
// the settings file is written by their next save). Run modally over the main window.
#pragma once

#include <cstdint>
#include <string>

#include "client/framework/dialogs.h"
#include "client/framework/skin_window.h"
#include "client/shell/app_settings.h"
#include "client/web/account_service.h"

namespace tunehaul {

struct LoginFrameParts {
  AccountService& account;
  CAppSettings& settings;
  SkinUI::IDesktop& desktop;
  // The window that owns the message boxes (the main window); may be null.
  const SkinUI::CSkinWindow* messageOwner = nullptr;
  // The song-library web server ("http://host[:port]"), for the register page; empty hides
  // nothing but opens nothing.
  platform::WString webServer;
};

class CLoginFrame : public SkinUI::CSkinWindow {
 public:
  explicit CLoginFrame(LoginFrameParts parts);
  ~CLoginFrame() override;

  platform::WString GetWindowClassName() const override;
  std::string GetSkinFile() const override;

 protected:
  void InitWindow() override;
  void OnClick(SkinUI::SkinNotify& notify) override;
  void OnClose() override;
  bool MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

 private:
  void Subscribe(const char16_t* name);
  bool OnEditNotify(const SkinUI::SkinNotify& notify);
  bool OnEditEvent(const char16_t* name, const SkinUI::SkinEvent& event);
  void StartLogin();
  void OnLoginTimer();
  void ShowBox(platform::WStringView text, platform::WStringView caption);
  platform::WString Text(platform::WStringView name) const;
  void SetText(platform::WStringView name, platform::WString text);
  bool IsChecked(platform::WStringView name) const;
  void SetChecked(platform::WStringView name, bool checked);
  void EnableLoginButton(bool enabled);

  LoginFrameParts parts_;
  std::string userHint_;      // the user edit's background image: a picture of its hint
  std::string passwordHint_;  // the password edit's
  int progressDots_ = 0;      // 0..3 full stops behind the progress text
};

}  // namespace tunehaul
