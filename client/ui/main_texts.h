// The main window's names and texts.
#pragma once

namespace tunehaul::ui {

// The window class and the skin file of the main window; each control name below is looked up in
// that skin, and a name it lacks finds no control.
inline constexpr char16_t kMainWindowClass[] = u"TunehaulMainWndClass";
inline constexpr char kMainSkinFile[] = "skin.xml";

// Controls.
inline constexpr char16_t kSwitch[] = u"switch";
inline constexpr char16_t kMusicOpt[] = u"musicopt";
inline constexpr char16_t kDownloadOpt[] = u"downloadopt";
inline constexpr char16_t kSearchEdit[] = u"searchedit";
inline constexpr char16_t kSearchButton[] = u"searchbtn";
inline constexpr char16_t kLanguageCombo[] = u"langcob";
inline constexpr char16_t kCategoryCombo[] = u"catagorycob";
inline constexpr char16_t kSearchListName[] = u"searchlist";
inline constexpr char16_t kCheckAll[] = u"checkall";
inline constexpr char16_t kSearchCount[] = u"searchcount";
inline constexpr char16_t kTotalPages[] = u"totalpagelbl";
inline constexpr char16_t kPageEdit[] = u"pageedit";
inline constexpr char16_t kFirstPage[] = u"firstpagebtn";
inline constexpr char16_t kPrevPage[] = u"prepagebtn";
inline constexpr char16_t kNextPage[] = u"nextpagebtn";
inline constexpr char16_t kLastPage[] = u"lastpagebtn";
inline constexpr char16_t kBatchDown[] = u"batchdown";
inline constexpr char16_t kDownloadListName[] = u"downloadlist";
// The download page's check-all box, separate from the catalogue page's kCheckAll.
inline constexpr char16_t kCheckAllDownloads[] = u"checkall_2";
inline constexpr char16_t kBatchDelete[] = u"batchdelete";
inline constexpr char16_t kBatchPause[] = u"batchpausebtn";
inline constexpr char16_t kBatchStart[] = u"batchstartbtn";
inline constexpr char16_t kPrior[] = u"priorbtn";
inline constexpr char16_t kLoginButton[] = u"loginbtn";
inline constexpr char16_t kRegisterButton[] = u"registerbtn";
inline constexpr char16_t kLoginLabel[] = u"loginlabel";
inline constexpr char16_t kUserInfoText[] = u"userinfotext";
inline constexpr char16_t kAccountText[] = u"accounttext";
inline constexpr char16_t kLogoutButton[] = u"logoutbtn";
inline constexpr char16_t kSettingsButton[] = u"setbtn";
// The notice window also compares clicks against this name to hide itself, so its skin uses the
// same close button name.
inline constexpr char16_t kCloseButton[] = u"closebtn";
inline constexpr char16_t kLogoLabel[] = u"logolbl";
inline constexpr char16_t kUpdateLabel[] = u"updateinfolbl";
inline constexpr char16_t kMenuButton[] = u"menubtn";
inline constexpr char16_t kHelpButton[] = u"helpbtn";
inline constexpr char16_t kMaxButton[] = u"maxbtn";
inline constexpr char16_t kRestoreButton[] = u"restorebtn";

// The pages of the song-library web server the help and register buttons open.
inline constexpr char16_t kHelpPage[] = u"/services/help/#pay";
inline constexpr char16_t kRegisterPage[] = u"/user/register/";
// A notice of the download server reaches the window as this message.
inline constexpr unsigned kNoticeMessage = 1125;
// Ends in a colon, so the page or the reason follows it in the message.
inline constexpr char16_t kOpenPageFailed[] = u"无法打开网页：";

// Texts.
inline constexpr char16_t kSearching[] = u"搜索中……";
inline constexpr char16_t kSearchFailed[] = u"搜索失败";
// Each format takes one int, for example a total of 57 fills the %d with 57.
inline constexpr char16_t kResultCountFormat[] = u"共 %d 条结果";
inline constexpr char16_t kPageCountFormat[] = u"共 %d 页";
inline constexpr char16_t kNoLanguage[] = u"语言";
inline constexpr char16_t kNoCategory[] = u"类别";
inline constexpr char16_t kBatchDeleteQuestion[] = u"是否删除所选任务？";
// The batch download's counterparts of the paid-content verdicts a single row gets: an upgrade for
// a user who is logged in, a login for one who is not.
inline constexpr char16_t kBatchPaidNeedsUpgrade[] =
    u"当前下载包含收费内容，请升级为付费用户后下载。";
inline constexpr char16_t kBatchPaidNeedsLogin[] = u"当前下载包含收费内容，请登录后下载。";
// Appended after the user's name.
inline constexpr char16_t kWelcomeSuffix[] = u", 欢迎使用Lumadi歌库客户端(Songwarden)";
// Both open a parenthesis that the caller must close after the date or the count.
inline constexpr char16_t kExpirySuffix[] = u" (到期日期: ";
inline constexpr char16_t kPointsSuffix[] = u" (剩余点数: ";

// The tray icon's tip, and the menu of the window and the tray.
inline constexpr char16_t kTrayTip[] = u"Songwarden";
inline constexpr char16_t kMenuSettings[] = u"设置";
inline constexpr char16_t kMenuLogin[] = u"登录";
inline constexpr char16_t kMenuLogout[] = u"注销";
// The "&X" marks X as the item's access key.
inline constexpr char16_t kMenuExit[] = u"退出(&X)";
// The menu button's menu opens this far below the button.
inline constexpr int kMenuGap = 4;

// Timers: the automatic login's answer, and the user display's refresh.
inline constexpr unsigned kLoginTimer = 1;
// The timer ids only need to differ within one window; the notice window also uses 1 for its load
// timer. The waits are 1 s and 20 s.
inline constexpr unsigned kLoginTimerMs = 1000;
inline constexpr unsigned kUserTimer = 2;
inline constexpr unsigned kUserTimerMs = 20000;

// The menu's commands.
inline constexpr unsigned kCommandSettings = 32776;
// TrackMenu returns 0 when nothing is chosen, so no command here may be 0, and RunCommand must
// know each of them.
inline constexpr unsigned kCommandLogin = 32773;
inline constexpr unsigned kCommandLogout = 32777;
inline constexpr unsigned kCommandExit = 32774;

}  // namespace tunehaul::ui
