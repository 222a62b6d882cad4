// Opens the main window's dialogs: the login and settings windows, each built for one modal
// run over the main window, and the notice window, built hidden at the first notice (which is
// when the browser engine is loaded) and kept for the rest of the run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/framework/dialogs.h"
#include "client/framework/skin_window.h"
#include "client/shell/app_settings.h"
#include "client/ui/main_frame.h"
#include "client/ui/msg_frame.h"
#include "client/web/account_service.h"

namespace tunehaul {

struct ClientDialogsParts {
  SkinUI::WindowBackend& backend;
  SkinUI::IDesktop& desktop;
  AccountService& account;
  CAppSettings& settings;
  // The song-library web server, for the login window's register page.
  platform::WString webServer;
  // The program's version text, shown by the settings window.
  platform::WString version;
  // For the client log: why a window could not open or a notice not show (may be empty).
  std::function<void(const std::string&)> log;
  // Told of the login or settings window when its modal run begins, and given null when it
  // ended (a scripted operator drives it from here); may be empty.
  std::function<void(SkinUI::CSkinWindow*)> modalWindow;
};

class ClientDialogs {
 public:
  explicit ClientDialogs(ClientDialogsParts parts);
  ~ClientDialogs();
  ClientDialogs(const ClientDialogs&) = delete;
  ClientDialogs& operator=(const ClientDialogs&) = delete;

  // Runs the login window modally over `owner`.
  void ShowLogin(SkinUI::CSkinWindow& owner);
  // Runs the settings window modally over `owner`; its settings are applied when it goes.
  void ShowSettings(SkinUI::CSkinWindow& owner);
  // Hands a notice to the notice window, building it at the first one.
  void ShowNotice(const NoticeRecord& notice);
  // The notice window, or null before the first notice.
  CMsgFrame* NoticeWindow() const { return notice_.get(); }

  // Lets the main window open these dialogs.
  void Attach(MainFrameParts& parts);

 private:
  // Builds the window over `owner` and runs it modally; one that cannot be built says why.
  void RunModal(SkinUI::CSkinWindow& window, SkinUI::CSkinWindow& owner, const char16_t* title);
  // A window that cannot be built says why over its owner.
  void CannotOpen(SkinUI::CSkinWindow& owner, const std::string& why);

  ClientDialogsParts parts_;
  std::unique_ptr<CMsgFrame> notice_;
};

}  // namespace tunehaul
