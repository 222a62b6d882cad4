// The names and texts of the login, settings and notice windows.
#pragma once

namespace tunehaul::ui {

// Login window.
inline constexpr char16_t kLoginWindowClass[] = u"TunehaulLoginWndClass";
inline constexpr char kLoginSkinFile[] = "login.xml";
// Given by ClientDialogs::ShowLogin as the title when the login window is created over the main
// window.
inline constexpr char16_t kLoginWindowTitle[] = u"Login";
inline constexpr char16_t kUserEdit[] = u"usernameedit";
inline constexpr char16_t kPasswordEdit[] = u"passwordedit";
inline constexpr char16_t kVerifyEdit[] = u"verifyedit";
inline constexpr char16_t kRefreshVerifyButton[] = u"refreshverifycodebtn";
inline constexpr char16_t kRememberCheck[] = u"remembercheck";
inline constexpr char16_t kAutoLoginCheck[] = u"autologincheck";
inline constexpr char16_t kLoginTitle[] = u"title";
inline constexpr char16_t kRegisterLink[] = u"registerlink";
inline constexpr char16_t kVerifyHint[] = u"请输入验证码";
inline constexpr char16_t kEnterUserName[] = u"请输入用户名。";
inline constexpr char16_t kEnterPassword[] = u"请输入密码。";
inline constexpr char16_t kLoggingIn[] = u"正在登录";
inline constexpr char16_t kLoginSucceeded[] = u"登录成功";
inline constexpr char16_t kLogIn[] = u"登录";
inline constexpr char16_t kLoginFailed[] = u"登录失败，请稍后重试。";
// The caption of ClientDialogs::CannotOpen's box, shown when the login or settings window cannot
// be created.
inline constexpr char16_t kCaptionError[] = u"错误";
// The hint colour of an empty edit, and the text colour while one is typed into.
inline constexpr unsigned kHintColor = 0x999999;
inline constexpr unsigned kTypingColor = 0;

// Settings window.
inline constexpr char16_t kSettingWindowClass[] = u"TunehaulSettingWndClass";
inline constexpr char kSettingSkinFile[] = "setting.xml";
// Given by ClientDialogs::ShowSettings as the title when the settings window is created for its
// modal run.
inline constexpr char16_t kSettingWindowTitle[] = u"Setting";
inline constexpr char16_t kSettingPages[] = u"setoption";
inline constexpr char16_t kBasicTab[] = u"baseset";
inline constexpr char16_t kDownloadTab[] = u"downset";
inline constexpr char16_t kUpgradeTab[] = u"upgrageset";
inline constexpr char16_t kExitToTrayRadio[] = u"exittotrayrad";
inline constexpr char16_t kExitRadio[] = u"exitrad";
inline constexpr char16_t kAutoRunCheck[] = u"autorunbtn";
inline constexpr char16_t kFloatWindowCheck[] = u"showfloatwndbtn";
inline constexpr char16_t kAutoUpgradeCheck[] = u"autoupgradecheck";
inline constexpr char16_t kDownloadPathEdit[] = u"downpathedit";
inline constexpr char16_t kBrowseButton[] = u"browserbtn";
inline constexpr char16_t kSimultaneousCombo[] = u"synctaskcob";
inline constexpr char16_t kUpgradeButton[] = u"upgradebtn";
inline constexpr char16_t kVersionLabel[] = u"versionlbl";
inline constexpr char16_t kLatestVersion[] = u"当前已是最新版本。";
inline constexpr char16_t kChooseFolder[] = u"选择路径";
// ClientDialogs::CannotOpen appends the reason right after the colon, with no line break: this
// text followed by "no display" reads as one line.
inline constexpr char16_t kWindowCannotOpen[] = u"窗口无法打开：";
// Ends in two line breaks, like the start-up texts in app_texts.h that have a reason appended
// after them.
inline constexpr char16_t kSettingsNotSaved[] = u"设置无法保存，下次启动时仍是原来的设置。\n\n";

// Notice window.
inline constexpr char16_t kNoticeWindowClass[] = u"TunehaulMsgWndClass";
inline constexpr char kNoticeSkinFile[] = "msg.xml";
// The title of the notice window, which ShowNotice creates without an owner at the first notice.
inline constexpr char16_t kNoticeWindowTitle[] = u"Msg";
inline constexpr char16_t kNoticeBrowser[] = u"webbrowser";
inline constexpr char16_t kNoticeBackground[] = u"bkground";
inline constexpr char kNoticeBackgroundFirst[] = "image\\msg_bg1.png";
inline constexpr char kNoticeBackgroundOther[] = "image\\msg_bg2.png";

}  // namespace tunehaul::ui
