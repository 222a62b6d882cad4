/*
 * Builds and runs the main window's dialogs from one shared set of services. Attach stores
 * callbacks that capture this object in the main window's parts, so this object must outlive the
 * window; the client's teardown destroys the window before the dialogs. The login and settings
 * windows are stack objects that live only for one RunModal. The notice window is created once and
 * then reused. A window that cannot be created logs the reason and skips showing.
 */
#include "client/ui/client_dialogs.h"

#include "client/ui/dialog_texts.h"
#include "client/ui/list_texts.h"
#include "client/ui/login_frame.h"
#include "client/ui/setting_frame.h"
#include "platform/text.h"

namespace tunehaul {

using platform::WString;

ClientDialogs::ClientDialogs(ClientDialogsParts parts) : parts_(std::move(parts)) {}

ClientDialogs::~ClientDialogs() = default;

void ClientDialogs::Attach(MainFrameParts& parts) {
  parts.showLogin = [this](SkinUI::CSkinWindow& owner) { ShowLogin(owner); };
  parts.showSettings = [this](SkinUI::CSkinWindow& owner) { ShowSettings(owner); };
  // The owner is ignored here because the notice window is created without a parent.
  parts.showNotice = [this](SkinUI::CSkinWindow&, const NoticeRecord& notice) {
    ShowNotice(notice);
  };
}

void ClientDialogs::ShowLogin(SkinUI::CSkinWindow& owner) {
  // Created on the stack, so the login window and its controls exist only for this call.
  CLoginFrame login(LoginFrameParts{
      .account = parts_.account,
      .settings = parts_.settings,
      .desktop = parts_.desktop,
      .messageOwner = &owner,
      .webServer = parts_.webServer,
  });
  RunModal(login, owner, ui::kLoginWindowTitle);
}

void ClientDialogs::ShowSettings(SkinUI::CSkinWindow& owner) {
  // Applied when it goes, at the end of this scope.
  CSettingFrame setting(SettingFrameParts{
      .settings = parts_.settings,
      .desktop = parts_.desktop,
      .version = parts_.version,
  });
  RunModal(setting, owner, ui::kSettingWindowTitle);
}

void ClientDialogs::ShowNotice(const NoticeRecord& notice) {
  // A failed creation leaves notice_ empty, so the next notice tries to build the window again.
  if (!notice_) {
    auto window = std::make_unique<CMsgFrame>(MsgFrameParts{
        .settings = parts_.settings,
        .log = parts_.log,
    });
    if (const platform::Status created =
            window->Create(parts_.backend, nullptr, ui::kNoticeWindowTitle);
        !created) {
      // A notice is no error of the operator's: it is left out, and the reason logged.
      if (parts_.log) parts_.log("the notice window cannot open: " + created.error().message);
      return;
    }
    notice_ = std::move(window);
  }
  notice_->Show(notice);
}

void ClientDialogs::RunModal(SkinUI::CSkinWindow& window, SkinUI::CSkinWindow& owner,
                             const char16_t* title) {
  if (const platform::Status created = window.Create(parts_.backend, &owner, title); !created) {
    CannotOpen(owner, created.error().message);
    return;
  }
  window.CenterWindow();
  // The hook sees the window only between its creation and the end of its modal run. It is given
  // null before the caller's window object is destroyed.
  if (parts_.modalWindow) parts_.modalWindow(&window);
  window.ShowModal();
  if (parts_.modalWindow) parts_.modalWindow(nullptr);
}

void ClientDialogs::CannotOpen(SkinUI::CSkinWindow& owner, const std::string& why) {
  // The log line and the box carry the same reason. The box text is kWindowCannotOpen followed
  // directly by it, with kCaptionError as its caption.
  if (parts_.log) parts_.log("a window cannot open: " + why);
  parts_.desktop.MessageBox(&owner, WString(ui::kWindowCannotOpen) + platform::Utf8ToWide(why),
                            ui::kCaptionError);
}

}  // namespace tunehaul
