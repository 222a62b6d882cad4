/*
 * Runs the login window. InitWindow fills the edits and check boxes from the settings, keeps each
 * edit's hint image, and subscribes the three edits for hint handling and Tab moves. StartLogin
 * checks the two fields, starts the account's login and a one-second timer. MessageFilter sends
 * that timer to OnLoginTimer, which polls the account's state to animate the title, close on
 * success or report a failure. OnClose writes the check boxes and the edits' texts back to the
 * settings, whichever way the window closes.
 */
#include "client/ui/login_frame.h"

#include <array>

#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_names.h"
#include "client/ui/app_texts.h"
#include "client/ui/dialog_texts.h"
#include "client/ui/list_texts.h"
#include "client/ui/main_texts.h"
#include "platform/text.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
using SkinUI::CSkinControl;

// The window's only timer; MessageFilter passes every other timer to the base window.
constexpr std::uint32_t kLoginTimer = 1;
// The poll interval, which is also the rate at which the progress dots change.
constexpr std::uint32_t kTimerMs = 1000;

// Where Tab moves the focus from each of the edits and the controls after them.
constexpr std::array<const char16_t*, 7> kTabRing = {
    ui::kUserEdit,      ui::kPasswordEdit,   ui::kVerifyEdit, ui::kRefreshVerifyButton,
    ui::kRememberCheck, ui::kAutoLoginCheck, ui::kLoginButton};

}  // namespace

CLoginFrame::CLoginFrame(LoginFrameParts parts) : parts_(std::move(parts)) {}

CLoginFrame::~CLoginFrame() = default;

WString CLoginFrame::GetWindowClassName() const {
  return ui::kLoginWindowClass;
}

std::string CLoginFrame::GetSkinFile() const {
  return ui::kLoginSkinFile;
}

// A missing control is skipped. The lambda keeps the `name` pointer, so it must outlive the
// window, as the constant names do.
void CLoginFrame::Subscribe(const char16_t* name) {
  CSkinControl* edit = FindControl(name);
  if (!edit) return;
  edit->SubscribeNotify([this](SkinUI::SkinNotify& notify) { return OnEditNotify(notify); });
  edit->SubscribeEvent(
      [this, name](const SkinUI::SkinEvent& event) { return OnEditEvent(name, event); });
}

void CLoginFrame::InitWindow() {
  Subscribe(ui::kUserEdit);
  Subscribe(ui::kPasswordEdit);
  Subscribe(ui::kVerifyEdit);
  if (CSkinControl* user = FindControl(ui::kUserEdit)) {
    // The hint image is kept before it can be cleared, so that losing the focus while empty can
    // restore it.
    userHint_ = user->GetBkImage();
    // A stored user name replaces the hint picture, so the picture is cleared before the text is
    // set.
    if (const WString name = parts_.settings.User(); !name.empty()) {
      (void)user->SetBkImage({});
      user->SetText(name);
    }
    user->SetFocus();
  }
  if (auto* password = FindControl<SkinUI::CSkinEdit>(ui::kPasswordEdit)) {
    passwordHint_ = password->GetBkImage();
    // Password mode is set here whatever the skin says.
    password->SetPasswordMode(true);
    const WString stored = parts_.settings.Password();
    // A stored password is shown only when remembering is on, even if the settings hold one.
    if (parts_.settings.RememberPassword() && !stored.empty()) {
      (void)password->SetBkImage({});
      password->SetText(stored);
    }
  }
  SetChecked(ui::kRememberCheck, parts_.settings.RememberPassword());
  SetChecked(ui::kAutoLoginCheck, parts_.settings.AutoLogin());
  // Opened while a login runs (the automatic login at start): its progress shows at once.
  if (parts_.account.State() == LoginPending) {
    // The same three steps as StartLogin, so a login found under way looks like one started here.
    SetTimer(kLoginTimer, kTimerMs);
    EnableLoginButton(false);
    progressDots_ = 0;
  }
}

// On focus, the verify edit's hint is text, which is cleared only while it still equals the hint.
// The other two edits carry their hint as a background image, which is removed. On losing the
// focus with an empty text, each edit gets its own hint back.
bool CLoginFrame::OnEditNotify(const SkinUI::SkinNotify& notify) {
  CSkinControl* edit = notify.sender;
  const WString& name = edit->GetName();
  if (notify.type == SkinUI::kNotifySetFocus) {
    if (name == ui::kVerifyEdit) {
      if (edit->GetText() == ui::kVerifyHint) edit->SetText({});
    } else {
      (void)edit->SetBkImage({});
    }
    edit->SetTextColor(ui::kTypingColor);
  } else if (notify.type == SkinUI::kNotifyKillFocus && edit->GetText().empty()) {
    edit->SetTextColor(ui::kHintColor);
    if (name == ui::kPasswordEdit) {
      (void)edit->SetBkImage(passwordHint_);
    } else if (name == ui::kUserEdit) {
      (void)edit->SetBkImage(userHint_);
    } else if (name == ui::kVerifyEdit) {
      edit->SetText(ui::kVerifyHint);
    }
  }
  return true;
}

bool CLoginFrame::OnEditEvent(const char16_t* name, const SkinUI::SkinEvent& event) {
  // Only a Tab key-down moves the focus. Only the three edits subscribe, so the search always
  // matches one of the first three entries. For example, Tab in the password edit (index 1)
  // focuses the verify edit (index 2). The modulo would take the last entry back to the user edit.
  if (event.type != SkinUI::EventType::KeyDown || event.key != SkinUI::kKeyTab) return true;
  for (size_t i = 0; i < kTabRing.size(); ++i) {
    if (WStringView(kTabRing[i]) != name) continue;
    // If the next control is missing, the focus stays where it is.
    if (CSkinControl* next = FindControl(kTabRing[(i + 1) % kTabRing.size()])) next->SetFocus();
    break;
  }
  return true;
}

void CLoginFrame::OnClick(SkinUI::SkinNotify& notify) {
  const WString& name = notify.sender->GetName();
  if (name == ui::kLoginButton) {
    StartLogin();
  } else if (name == ui::kRefreshVerifyButton) {
    // No code picture is fetched: the button stays disabled while the window is open. (Nothing
    // polls for a refresh that never comes.)
    notify.sender->SetEnabled(false);
  } else if (name == ui::kCloseButton) {
    Close();
  } else if (name == ui::kAutoLoginCheck) {
    // The check box changes after this notification: an automatic login needs the password.
    if (!IsChecked(ui::kAutoLoginCheck)) SetChecked(ui::kRememberCheck, true);
  } else if (name == ui::kRememberCheck) {
    // The click comes before the change, so a checked box here is being unchecked: forgetting the
    // password also turns off the automatic login.
    if (IsChecked(ui::kRememberCheck)) SetChecked(ui::kAutoLoginCheck, false);
  } else if (name == ui::kRegisterLink && !parts_.webServer.empty()) {
    const std::string uri = platform::WideToUtf8(parts_.webServer + ui::kRegisterPage);
    // A failed open shows the desktop's reason after the fixed text.
    if (const platform::Status opened = parts_.desktop.OpenUri(uri); !opened) {
      ShowBox(WString(ui::kOpenPageFailed) + platform::Utf8ToWide(opened.error().message),
              ui::kCaptionTip);
    }
  }
}

// The user name is checked before the password, so with both empty only the user name is asked
// for. Either failure returns before any timer starts or the button is disabled.
void CLoginFrame::StartLogin() {
  const WString user = Text(ui::kUserEdit);
  const WString password = Text(ui::kPasswordEdit);
  if (user.empty()) {
    ShowBox(ui::kEnterUserName, ui::kCaptionTip);
    return;
  }
  if (password.empty()) {
    ShowBox(ui::kEnterPassword, ui::kCaptionTip);
    return;
  }
  // The timer and the disabled button come before Login, so the first tick reads whatever state
  // Login has reached by then.
  SetTimer(kLoginTimer, kTimerMs);
  EnableLoginButton(false);
  progressDots_ = 0;
  // The verification code is not sent: the song library asks for none.
  parts_.account.Login(platform::WideToUtf8(user), platform::WideToUtf8(password));
}

void CLoginFrame::OnLoginTimer() {
  switch (parts_.account.State()) {
    case LoginPending: {
      // Cycles 0, 1, 2, 3, 0: from 3, 3 + 1 > 3 gives 0.
      progressDots_ = progressDots_ + 1 > 3 ? 0 : progressDots_ + 1;
      // The title is the progress text followed by that many full stops, for example two stops
      // when progressDots_ is 2.
      SetText(ui::kLoginTitle, WString(ui::kLoggingIn) + WString(progressDots_, u'.'));
      break;
    }
    case LoggedIn:
      // Success stops the polling and closes the window; the settings are saved by OnClose.
      SetText(ui::kLoginTitle, ui::kLoginSucceeded);
      KillTimer(kLoginTimer);
      Close();
      break;
    case LoginFailed: {
      // Failure restores the title and the button and stops the polling before the box is shown,
      // so no tick arrives while the box is open.
      SetText(ui::kLoginTitle, ui::kLogIn);
      EnableLoginButton(true);
      KillTimer(kLoginTimer);
      WString message(ui::kLoginFailed);
      // The reason is added only when the account gives one.
      if (const std::string reason = parts_.account.LastLoginProblemText(); !reason.empty())
        message += ui::kReasonLead + platform::Utf8ToWide(reason);
      ShowBox(message, ui::kCaptionError);
      break;
    }
    case LoggedOut:
      // A logged-out state changes nothing; the timer keeps running.
      break;
  }
}

bool CLoginFrame::MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
  if (msg == SkinUI::kMsgTimer) {
    // Only this window's timer is taken here; every other message goes to the base window.
    if (wParam == kLoginTimer) {
      OnLoginTimer();
      return true;
    }
  }
  return CSkinWindow::MessageFilter(msg, wParam, lParam);
}

void CLoginFrame::OnClose() {
  // Kept however the window closes; the settings file gets them at its next save, the password
  // only when it is to be remembered.
  parts_.settings.SetRememberPassword(IsChecked(ui::kRememberCheck));
  parts_.settings.SetAutoLogin(IsChecked(ui::kAutoLoginCheck));
  parts_.settings.SetUser(Text(ui::kUserEdit));
  parts_.settings.SetPassword(Text(ui::kPasswordEdit));
  CSkinWindow::OnClose();
}

// Message boxes are owned by the given owner window, or by this window when there is none.
void CLoginFrame::ShowBox(WStringView text, WStringView caption) {
  parts_.desktop.MessageBox(parts_.messageOwner ? parts_.messageOwner : this, text, caption);
}

// Gives an empty text when the control is missing.
WString CLoginFrame::Text(WStringView name) const {
  const CSkinControl* control = FindControl(name);
  return control ? control->GetText() : WString();
}

void CLoginFrame::SetText(WStringView name, WString text) {
  if (CSkinControl* control = FindControl(name)) control->SetText(std::move(text));
}

bool CLoginFrame::IsChecked(WStringView name) const {
  // False when the control is missing or is not a check box.
  const auto* check = FindControl<SkinUI::CSkinCheckBox>(name);
  return check && check->GetCheck();
}

void CLoginFrame::SetChecked(WStringView name, bool checked) {
  if (auto* check = FindControl<SkinUI::CSkinCheckBox>(name)) check->SetCheck(checked, false);
}

void CLoginFrame::EnableLoginButton(bool enabled) {
  if (CSkinControl* button = FindControl(ui::kLoginButton)) button->SetEnabled(enabled);
}

}  // namespace tunehaul
