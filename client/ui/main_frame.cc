/*
 * Runs the main window around the two song lists, which CreateControl builds from the skin's tags.
 * InitWindow connects the tray icon, the account's notices, the search notifier and the lists'
 * notifications, loads the songs and may start the automatic login. Work from other callers, such
 * as search rows, totals, failures, notices, update texts and problems, is pushed into queues, and
 * a registered message is posted. MessageFilter then drains those queues on the window's own
 * thread, and hands any message it does not know to the download list. Clicks, tray events and
 * menu choices all reach RunCommand, and the destructor detaches the notifiers before the lists
 * go.
 */
#include "client/ui/main_frame.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "client/framework/skin_buttons.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_layouts.h"
#include "client/framework/skin_names.h"
#include "client/ui/list_texts.h"
#include "client/ui/main_texts.h"
#include "client/web/web_texts.h"
#include "platform/text.h"

namespace tunehaul {

namespace {

using platform::WString;
using platform::WStringView;
using SkinUI::CSkinCheckBox;
using SkinUI::CSkinControl;

// The window's own posted messages, registered once by name. The tray's menu choice comes back
// to the window's loop as the tray's own message: the command in wParam, kTrayCommandMarker in
// lParam.
struct PostedMessages {
  // Each id is registered when Messages() first builds this struct.
  std::uint32_t search = SkinUI::RegisterSkinMessage("searchMsg");
  std::uint32_t searchFailed = SkinUI::RegisterSkinMessage("Tunehaul.SearchFailed");
  std::uint32_t tray = SkinUI::RegisterSkinMessage("TrayTaskbarNotifyMsg");
  std::uint32_t updateNotice = SkinUI::RegisterSkinMessage("Tunehaul.UpdateNotice");
  std::uint32_t bringToFront = SkinUI::RegisterSkinMessage("Tunehaul.BringToFront");
  std::uint32_t problem = SkinUI::RegisterSkinMessage("Tunehaul.Problem");
};

// A function-local static: it is built once, on first use, and every frame shares the same ids.
const PostedMessages& Messages() {
  static const PostedMessages messages;
  return messages;
}

// The lParam of a tray choice posted by OnTray. MessageFilter runs a command only when lParam
// holds this marker, so the same message arriving with another lParam is ignored.
constexpr std::intptr_t kTrayCommandMarker = SkinUI::kMsgSysCommand;

// The same four items serve the tray menu and the window's menu button.
std::vector<SkinUI::MenuItem> WindowMenu() {
  return {{ui::kMenuSettings, ui::kCommandSettings},
          {ui::kMenuLogin, ui::kCommandLogin},
          {ui::kMenuLogout, ui::kCommandLogout},
          {ui::kMenuExit, ui::kCommandExit}};
}

// The format with its "%d" replaced by the number.
WString WithNumber(WStringView format, long long number) {
  WString text(format);
  // Only the first "%d" is replaced, and a format without one is returned unchanged. For example,
  // "%d results" with 42 gives "42 results".
  const size_t at = text.find(u"%d");
  if (at != WString::npos) text.replace(at, 2, platform::ToWideDecimal(std::int64_t{number}));
  return text;
}

bool IsBlank(char16_t c) {
  // Space, tab through carriage return (tab, line feed, vertical tab, form feed, carriage return),
  // ideographic space and no-break space.
  return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u3000' || c == u'\u00A0';
}

WString Trimmed(WStringView text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return WString(text.substr(begin, end - begin));
}

}  // namespace

CMainFrame::CMainFrame(MainFrameParts parts) : parts_(std::move(parts)) {}

CMainFrame::~CMainFrame() {
  // Neither the search worker nor the notice poll reaches a window that is gone: both wait for a
  // call under way.
  parts_.search.SetNotifier(nullptr);
  parts_.account.SetNoticeSink(nullptr);
  // The lists have this frame as their host (the download list from the scheduler's thread):
  // they go while it is whole, the download list leaving the song list as it goes.
  DestroyControls();
  // Cleared so that nothing run after the controls are destroyed reads the old pointers.
  searchList_ = nullptr;
  downloadList_ = nullptr;
}

WString CMainFrame::GetWindowClassName() const {
  return ui::kMainWindowClass;
}

std::string CMainFrame::GetSkinFile() const {
  return ui::kMainSkinFile;
}

std::unique_ptr<CSkinControl> CMainFrame::CreateControl(std::string_view tag) {
  // The returned control goes to the framework, and the frame keeps a raw pointer to it. Any other
  // tag gives nullptr.
  if (tag == "SearchList") {
    auto list =
        std::make_unique<CSearchListCtrl>(parts_.songs, parts_.downloads, parts_.account, *this);
    searchList_ = list.get();
    return list;
  }
  if (tag == "DownloadList") {
    auto list = std::make_unique<CDownloadListCtrl>(parts_.songs, parts_.downloads, *this);
    downloadList_ = list.get();
    return list;
  }
  return nullptr;
}

void CMainFrame::InitWindow() {
  // The tray icon comes first. The notice sink and the search notifier are set before any login or
  // search starts here, so no early result misses the window.
  AddTrayIcon();
  parts_.account.SetNoticeSink(this);
  parts_.search.SetNotifier(this);
  parts_.search.SetSite(parts_.settings.SearchSite());
  if (searchList_) {
    // The search list's notifications keep the check-all box equal to "every row checked".
    searchList_->SubscribeNotify([this](SkinUI::SkinNotify&) {
      SetCheck(ui::kCheckAll, searchList_->AllChecked());
      return true;
    });
  }
  // Both edits share one key handler, which tells them apart by the captured name.
  for (const char16_t* name : {ui::kSearchEdit, ui::kPageEdit}) {
    if (CSkinControl* edit = FindControl(name)) {
      edit->SubscribeEvent(
          [this, name](const SkinUI::SkinEvent& event) { return OnEditKey(name, event); });
    }
  }
  if (downloadList_) {
    downloadList_->SubscribeNotify([this](SkinUI::SkinNotify&) {
      SetCheck(ui::kCheckAllDownloads, downloadList_->AllTicked());
      return true;
    });
    // The list is registered before LoadSongs, so it receives the songs that are loaded.
    parts_.songs.AddListener(downloadList_);
    parts_.songs.LoadSongs();
  }
  if (CSkinControl* edit = FindControl(ui::kSearchEdit)) edit->SetFocus();
  const WString user = parts_.settings.User();
  const WString password = parts_.settings.Password();
  // The automatic login needs the setting and both stored credentials.
  if (parts_.settings.AutoLogin() && !user.empty() && !password.empty()) {
    // The application may have begun it already, before its downloads were scheduled.
    if (parts_.account.State() == LoggedOut) {
      parts_.account.Login(platform::WideToUtf8(user), platform::WideToUtf8(password));
    }
    // The poll runs even when the application started the login, so the user area updates when it
    // ends.
    SetTimer(ui::kLoginTimer, ui::kLoginTimerMs);
  }
  RefreshUser();
  // Set before the user timer starts; until then OnSize leaves the logo alone.
  initialised_ = true;
  SetTimer(ui::kUserTimer, ui::kUserTimerMs);
}

void CMainFrame::AddTrayIcon() {
  // Without an icon file, no tray icon is made and no problem is recorded.
  if (parts_.trayIcon.empty()) return;
  SkinUI::TrayIconSpec spec;
  spec.iconFile = parts_.trayIcon;
  spec.tip = ui::kTrayTip;
  auto icon =
      parts_.desktop.AddTrayIcon(spec, [this](const SkinUI::TrayEvent& event) { OnTray(event); });
  if (!icon) {
    // The window works without one; the caller says why when it must (a start hidden to the tray).
    trayProblem_ = icon.error().message;
    return;
  }
  tray_ = std::move(*icon);
  tray_->SetMenu(WindowMenu());
}

std::uint64_t CMainFrame::Now() const {
  // An injected tick source (for tests) wins; otherwise the time is steady-clock milliseconds.
  if (parts_.tickCount) return parts_.tickCount();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void CMainFrame::OnTray(const SkinUI::TrayEvent& event) {
  switch (event.kind) {
    case SkinUI::TrayEventKind::LeftButtonDown: {
      // A second click within the double-click time is the second half of a double click: it
      // does not toggle the window back.
      const std::uint64_t now = Now();
      // For example, with a double-click time of 500: a click at 1000 toggles the window and
      // records 1000. A click at 1300 is within 500, so it only resets to 0. A click at 1400 then
      // sees 0 and toggles again.
      if (lastTrayClick_ == 0 || now - lastTrayClick_ > parts_.desktop.GetDoubleClickTime()) {
        ToggleShown();
        lastTrayClick_ = now;
      } else {
        lastTrayClick_ = 0;
      }
      break;
    }
    case SkinUI::TrayEventKind::RightButtonDown: {
      // The menu is shown now, and its choice travels like a Command event. RunCommand ignores
      // values it does not know.
      const unsigned command = TrackMenu(parts_.desktop.GetCursorPos(), 0);
      PostMessage(Messages().tray, command, kTrayCommandMarker);
      break;
    }
    case SkinUI::TrayEventKind::Command:
      PostMessage(Messages().tray, event.command, kTrayCommandMarker);
      break;
  }
}

void CMainFrame::ToggleShown() {
  const SkinUI::WindowPlacement placement = GetPlacement();
  // A hidden or minimised window is shown, then maximised if it was zoomed before, or else
  // restored, and then activated. A visible window is hidden.
  if (!placement.visible || placement.iconic) {
    ShowWindow(SkinUI::ShowCommand::Show);
    ShowWindow(placement.zoomed ? SkinUI::ShowCommand::Maximize : SkinUI::ShowCommand::Restore);
    Activate();
  } else {
    ShowWindow(SkinUI::ShowCommand::Hide);
  }
}

// Returns the command the desktop's popup menu reports for the chosen item.
unsigned CMainFrame::TrackMenu(SkinUI::SkinPoint at, int defaultItem) {
  SkinUI::PopupMenuRequest request;
  request.owner = this;
  request.items = WindowMenu();
  request.screenPoint = at;
  request.defaultItem = defaultItem;
  return parts_.desktop.TrackPopupMenu(request);
}

std::intptr_t CMainFrame::HandleMessage(std::uint32_t msg, std::intptr_t wParam,
                                        std::intptr_t lParam) {
  // Only system commands are examined. The zoomed state is read before and after the base window
  // handles the command.
  if (msg != SkinUI::kMsgSysCommand) return CSkinWindow::HandleMessage(msg, wParam, lParam);
  const bool wasZoomed = GetPlacement().zoomed;
  const std::intptr_t result = CSkinWindow::HandleMessage(msg, wParam, lParam);
  const bool zoomed = GetPlacement().zoomed;
  // The buttons are swapped only if the window is still open and its zoom state changed: the
  // maximise button shows when not zoomed, and the restore button when zoomed.
  if (IsOpen() && zoomed != wasZoomed) {
    Show(ui::kMaxButton, !zoomed);
    Show(ui::kRestoreButton, zoomed);
  }
  return result;
}

void CMainFrame::PostUpdateNotice(WString text) {
  // The text is queued before the message is posted, so the handler finds it. PostProblem and
  // OnNotice follow the same order.
  updateNotices_.Push(std::move(text));
  PostMessage(Messages().updateNotice);
}

void CMainFrame::PostBringToFront() {
  PostMessage(Messages().bringToFront);
}

// Unlike ToggleShown, this never hides the window: it shows a hidden window, restores a hidden or
// minimised one, and activates it.
void CMainFrame::BringToFront() {
  const SkinUI::WindowPlacement placement = GetPlacement();
  if (!placement.visible) ShowWindow(SkinUI::ShowCommand::Show);
  if (!placement.visible || placement.iconic) ShowWindow(SkinUI::ShowCommand::Restore);
  Activate();
}

void CMainFrame::PostProblem(WString text) {
  problems_.Push(std::move(text));
  PostMessage(Messages().problem);
}

void CMainFrame::ShowProblems() {
  // Each queued problem gets its own box, in the order it was queued.
  for (const WString& problem : problems_.TakeAll()) {
    ShowMessage(problem, ui::kCaptionTip, SkinUI::MessageBoxButtons::Ok, 0);
  }
}

void CMainFrame::OnClose() {
  CSkinWindow::OnClose();
  // The closed callback runs after the base window has closed.
  if (parts_.closed) parts_.closed();
}

void CMainFrame::OnNotice(std::unique_ptr<NoticeRecord> notice) {
  // A null notice is dropped without posting.
  if (!notice) return;
  notices_.Push(std::move(notice));
  PostMessage(ui::kNoticeMessage);
}

void CMainFrame::ShowNotices() {
  for (const auto& notice : notices_.TakeAll()) {
    // Without a showNotice callback, the notices are still taken from the queue and are lost.
    if (parts_.showNotice) parts_.showNotice(*this, *notice);
  }
}

void CMainFrame::OpenPage(WStringView path) {
  // Without a web server, no page is opened and nothing is shown.
  if (parts_.webServer.empty()) return;
  const std::string uri = platform::WideToUtf8(parts_.webServer + WString(path));
  if (const platform::Status opened = parts_.desktop.OpenUri(uri); !opened) {
    ShowMessage(WString(ui::kOpenPageFailed) + platform::Utf8ToWide(opened.error().message),
                ui::kCaptionTip, SkinUI::MessageBoxButtons::Ok, 0);
  }
}

void CMainFrame::SetText(WStringView name, WString text) {
  if (CSkinControl* control = FindControl(name)) control->SetText(std::move(text));
}

void CMainFrame::Show(WStringView name, bool visible) {
  if (CSkinControl* control = FindControl(name)) control->SetVisible(visible);
}

void CMainFrame::SetCheck(WStringView name, bool checked) {
  // The box is written only when its state differs.
  if (auto* check = FindControl<CSkinCheckBox>(name); check && check->GetCheck() != checked) {
    check->SetCheck(checked, false);
  }
}

bool CMainFrame::OnEditKey(WStringView edit, const SkinUI::SkinEvent& event) {
  // Return in the search edit searches its text; Return in the page edit jumps to the page it
  // names.
  if (event.type != SkinUI::EventType::KeyDown || event.key != SkinUI::kKeyReturn) return true;
  if (edit == ui::kSearchEdit) {
    if (CSkinControl* control = FindControl(ui::kSearchEdit)) StartSearch(control->GetText());
  } else {
    GotoPageFromEdit();
  }
  return true;
}

void CMainFrame::GotoPageFromEdit() {
  CSkinControl* edit = FindControl(ui::kPageEdit);
  // Nothing happens while the edit is empty or there are no results.
  if (!edit || edit->GetText().empty() || !parts_.search.HasResults()) return;
  // As atoi reads it: leading blanks, a sign, digits; anything else ends the number.
  const int n = std::atoi(platform::WideToUtf8(edit->GetText()).c_str());
  // The edit counts from 1 and the search from 0. Text that atoi reads as 0, such as "0" or "abc",
  // gives page 0. Negative numbers stay negative and are rejected below.
  const int page = n > 0 ? n - 1 : n;
  // A page that does not exist is not asked for: the rows and the count stay, and the box shows
  // the page that is shown again (emptying the list first would leave it empty, "searching").
  const PageInfo info = parts_.search.GetPageInfo();
  // For example, with a page size of 20 and a total of 45, last = 44 / 20 = 2. Then "3" goes to
  // page 2, while "4" (page 3) puts the current page back in the box.
  const int last = info.pageSize > 0 ? (info.total - 1) / info.pageSize : 0;
  if (page < 0 || page > last) {
    edit->SetText(platform::ToWideDecimal(std::int64_t{info.page} + 1));
    return;
  }
  // The list is emptied and "searching" is shown before the request, so the results message fills
  // a clean list.
  BeforePage();
  parts_.search.GotoPage(page);
  SetCheck(ui::kCheckAll, false);
}

void CMainFrame::StartSearch(WStringView keyword) {
  const WString trimmed = Trimmed(keyword);
  // A keyword of blanks starts nothing and leaves the list as it is.
  if (trimmed.empty()) return;
  // Switches to the music option and the first tab, so the results are visible.
  if (auto* music = FindControl<SkinUI::CSkinOption>(ui::kMusicOpt)) music->Selected(true, false);
  if (auto* pages = FindControl<SkinUI::CSkinTabLayout>(ui::kSwitch)) pages->SelectItem(0);
  if (searchList_) searchList_->RemoveAllItems();
  SetText(ui::kSearchCount, ui::kSearching);
  WString language;
  WString category;
  if (CSkinControl* combo = FindControl(ui::kLanguageCombo)) language = combo->GetText();
  if (CSkinControl* combo = FindControl(ui::kCategoryCombo)) category = combo->GetText();
  // The combos' "no language" and "no category" entries mean no filter, so they become empty
  // strings.
  if (language == ui::kNoLanguage) language.clear();
  if (category == ui::kNoCategory) category.clear();
  parts_.search.SetFilters(category, language);
  parts_.search.StartSearch(trimmed);
  SetCheck(ui::kCheckAll, false);
}

void CMainFrame::BeforePage() {
  if (searchList_) searchList_->RemoveAllItems();
  SetText(ui::kSearchCount, ui::kSearching);
}

void CMainFrame::OnSearchItem(std::unique_ptr<SongRecord> song) {
  // The row is only queued here; it reaches the list when the total's message arrives.
  pending_.Push(std::move(song));
}

void CMainFrame::OnSearchTotal(int total) {
  // The total travels in wParam, and ShowResults takes it back as an int.
  PostMessage(Messages().search, total);
}

void CMainFrame::OnSearchFailed() {
  PostMessage(Messages().searchFailed);
}

void CMainFrame::ShowResults(int total) {
  // Clears any failure reason left as the line's tooltip.
  SetText(ui::kSearchCount, WithNumber(ui::kResultCountFormat, total));
  if (CSkinControl* line = FindControl(ui::kSearchCount)) line->SetToolTip({});
  const PageInfo info = parts_.search.GetPageInfo();
  long long pages = 0;
  // Pages are rounded up. For example, a total of 45 with a page size of 20 gives (45 + 19) / 20 =
  // 3, and page index 0 shows as "1".
  if (info.pageSize > 0) pages = (info.total + info.pageSize - 1) / info.pageSize;
  SetText(ui::kTotalPages, WithNumber(ui::kPageCountFormat, pages));
  SetText(ui::kPageEdit, platform::ToWideDecimal(std::int64_t{info.page} + 1));
  // The queue is drained even without a list, so rows do not pile up.
  std::vector<std::unique_ptr<SongRecord>> songs = pending_.TakeAll();
  if (!searchList_) return;
  for (auto& song : songs) searchList_->AddItem(std::move(song));
  SetCheck(ui::kCheckAll, searchList_->AllChecked());
}

bool CMainFrame::MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
  const PostedMessages& posted = Messages();
  if (msg == posted.search) {
    ShowResults(static_cast<int>(wParam));
    return true;
  }
  if (msg == posted.searchFailed) {
    // Whatever the worker had queued for the failed request goes; the list keeps what it shows.
    pending_.TakeAll();
    SetText(ui::kSearchCount, ui::kSearchFailed);
    // The reason is the line's tooltip: the line itself is short.
    if (CSkinControl* line = FindControl(ui::kSearchCount)) {
      line->SetToolTip(platform::Utf8ToWide(parts_.search.LastFailure()));
    }
    return true;
  }
  if (msg == posted.updateNotice) {
    // The latest text counts.
    std::vector<WString> texts = updateNotices_.TakeAll();
    // Only the last text queued is shown; the earlier ones are dropped.
    if (!texts.empty()) SetText(ui::kUpdateLabel, std::move(texts.back()));
    return true;
  }
  if (msg == ui::kNoticeMessage) {
    ShowNotices();
    return true;
  }
  if (msg == posted.bringToFront) {
    BringToFront();
    return true;
  }
  if (msg == posted.problem) {
    ShowProblems();
    return true;
  }
  if (msg == posted.tray) {
    // A tray message without the marker is consumed but runs nothing.
    if (lParam == kTrayCommandMarker) RunCommand(static_cast<unsigned>(wParam));
    return true;
  }
  if (msg == SkinUI::kMsgTimer) {
    if (wParam == ui::kLoginTimer) {
      const LoginState state = parts_.account.State();
      // Only a finished login, successful or failed, stops the poll and refreshes the user area.
      if (state == LoggedIn || state == LoginFailed) {
        KillTimer(ui::kLoginTimer);
        RefreshUser();
      }
      return true;
    }
    if (wParam == ui::kUserTimer) {
      RefreshUser();
      return true;
    }
  }
  // Everything else goes to the download list; with no download list the message is not handled
  // here.
  return downloadList_ != nullptr && downloadList_->HandlePostedMessage(msg, wParam, lParam);
}

void CMainFrame::RefreshUser() {
  // When logged out, the login, register and prompt controls show and the user texts hide. When
  // logged in, those controls hide and the texts are filled only if the skin has them.
  const bool loggedIn = parts_.account.State() == LoggedIn;
  Show(ui::kLoginButton, !loggedIn);
  Show(ui::kRegisterButton, !loggedIn);
  Show(ui::kLoginLabel, !loggedIn);
  if (!loggedIn) {
    Show(ui::kUserInfoText, false);
    Show(ui::kAccountText, false);
    return;
  }
  const UserInfo info = parts_.account.GetUserInfo();
  if (FindControl(ui::kUserInfoText)) {
    SetText(ui::kUserInfoText, info.userName + ui::kWelcomeSuffix);
    Show(ui::kUserInfoText, true);
  }
  if (FindControl(ui::kAccountText)) {
    WString text = info.levelName;
    // Gold and diamond levels show their expiry date, the points level shows its points, and other
    // levels show only their name.
    if (info.levelName == web::kGoldLevel || info.levelName == web::kDiamondLevel) {
      text += ui::kExpirySuffix + info.expiryDate + u")";
    } else if (info.levelName == web::kPointsLevel) {
      text += ui::kPointsSuffix + info.points + u")";
    }
    SetText(ui::kAccountText, std::move(text));
    Show(ui::kAccountText, true);
  }
}

void CMainFrame::Notify(SkinUI::SkinNotify& notify) {
  // The window-init notification is stopped here and never reaches the base window.
  if (notify.type == SkinUI::kNotifyWindowInit) return;
  CSkinWindow::Notify(notify);
}

void CMainFrame::OnClick(SkinUI::SkinNotify& notify) {
  const WString& name = notify.sender->GetName();
  auto* pages = FindControl<SkinUI::CSkinTabLayout>(ui::kSwitch);
  if (name == ui::kMusicOpt) {
    if (pages) pages->SelectItem(0);
  } else if (name == ui::kDownloadOpt) {
    if (pages) pages->SelectItem(1);
  } else if (name == ui::kLoginButton) {
    RunCommand(ui::kCommandLogin);
  } else if (name == ui::kLogoutButton) {
    RunCommand(ui::kCommandLogout);
  } else if (name == ui::kHelpButton) {
    OpenPage(ui::kHelpPage);
  } else if (name == ui::kRegisterButton) {
    OpenPage(ui::kRegisterPage);
  } else if (name == ui::kMenuButton) {
    const SkinUI::SkinRect& at = notify.sender->GetPos();
    // The menu opens under the button, at its bottom-left corner moved down by the menu gap, with
    // default item -1.
    RunCommand(TrackMenu(ClientToScreen(at.left, at.bottom + ui::kMenuGap), -1));
  } else if (name == ui::kSettingsButton) {
    RunCommand(ui::kCommandSettings);
  } else if (name == ui::kCloseButton) {
    // With exit-to-tray set, the close button only hides the window.
    if (parts_.settings.ExitToTray())
      ShowWindow(SkinUI::ShowCommand::Hide);
    else
      Close();
  } else if (name == ui::kSearchButton) {
    if (CSkinControl* edit = FindControl(ui::kSearchEdit)) StartSearch(edit->GetText());
  } else if (name == ui::kFirstPage || name == ui::kPrevPage || name == ui::kNextPage ||
             name == ui::kLastPage) {
    // Paging buttons do nothing until a search has results.
    if (!parts_.search.HasResults()) return;
    BeforePage();
    if (name == ui::kFirstPage)
      parts_.search.GotoPage(0);
    else if (name == ui::kPrevPage)
      parts_.search.PrevPage();
    else if (name == ui::kNextPage)
      parts_.search.NextPage();
    else
      parts_.search.LastPage();
    SetCheck(ui::kCheckAll, false);
  } else if (name == ui::kFilterAll || name == ui::kFilterDownloading ||
             name == ui::kFilterDownloaded) {
    if (downloadList_) downloadList_->Filter(name);
  } else if (name == ui::kCheckAll) {
    // The click comes before the box changes: it says the state before the click.
    auto* check = dynamic_cast<CSkinCheckBox*>(notify.sender);
    if (searchList_ && check) searchList_->SetAllChecked(!check->GetCheck());
  } else if (name == ui::kCheckAllDownloads) {
    auto* check = dynamic_cast<CSkinCheckBox*>(notify.sender);
    if (downloadList_ && check) downloadList_->TickAll(!check->GetCheck());
  } else if (name == ui::kBatchDown) {
    BatchDownload();
  } else if (name == ui::kBatchDelete) {
    // The question's default button is 1. Only a Yes deletes the ticked rows.
    if (downloadList_ &&
        ShowMessage(ui::kBatchDeleteQuestion, ui::kCaptionTip, SkinUI::MessageBoxButtons::YesNo,
                    1) == SkinUI::MessageBoxResult::Yes) {
      downloadList_->DeleteTicked();
    }
  } else if (name == ui::kBatchPause) {
    if (downloadList_) downloadList_->PauseTicked();
  } else if (name == ui::kBatchStart) {
    if (downloadList_) downloadList_->StartTicked();
  } else if (name == ui::kPrior) {
    if (downloadList_) downloadList_->PrioritiseTicked();
  } else {
    // Names not listed here go to the base window.
    CSkinWindow::OnClick(notify);
  }
}

// The first pass looks for the first checked song that is not free. A logged-in paid member may
// download it, so the search goes on. Any other user gets a box (and, when logged out, the login
// window), and then no song that is not free starts. For example, with one free and one paid row
// checked while logged out, the login window opens and then only the free row starts.
void CMainFrame::BatchDownload() {
  if (!searchList_) return;
  const size_t count = searchList_->GetRecordCount();
  bool allowed = true;
  for (size_t i = 0; i < count; ++i) {
    const SongRecord* song = searchList_->GetRecord(i);
    if (!searchList_->IsChecked(i) || song->isFree) continue;
    if (parts_.account.State() == LoggedIn) {
      if (parts_.account.IsPaidMember()) continue;
      ShowMessage(ui::kBatchPaidNeedsUpgrade, ui::kCaptionTip, SkinUI::MessageBoxButtons::Ok, 0);
    } else {
      ShowMessage(ui::kBatchPaidNeedsLogin, ui::kCaptionTip, SkinUI::MessageBoxButtons::Ok, 0);
      RunCommand(ui::kCommandLogin);
    }
    allowed = false;
    break;
  }
  // The login window may have started a new search meanwhile: the rows are read again.
  for (size_t i = 0; i < searchList_->GetRecordCount(); ++i) {
    const SongRecord* song = searchList_->GetRecord(i);
    if (searchList_->IsChecked(i) && (song->isFree || allowed)) searchList_->StartDownload(i);
  }
}

void CMainFrame::RunCommand(unsigned command) {
  switch (command) {
    case ui::kCommandSettings:
      if (parts_.showSettings) parts_.showSettings(*this);
      break;
    case ui::kCommandLogin:
      // The login window is run before RefreshUser, so the user area shows the state it left.
      if (parts_.showLogin) parts_.showLogin(*this);
      RefreshUser();
      break;
    case ui::kCommandLogout:
      parts_.account.Logout();
      RefreshUser();
      break;
    case ui::kCommandExit:
      // Exit posts a close message, so the window closes from its loop after the current message.
      PostMessage(SkinUI::kMsgClose);
      break;
    default:
      break;
  }
}

void CMainFrame::ShowLoginWindow() {
  // The lists' host interface opens the login window the same way the menu does.
  RunCommand(ui::kCommandLogin);
}

SkinUI::MessageBoxResult CMainFrame::ShowMessage(WStringView text, WStringView caption,
                                                 SkinUI::MessageBoxButtons buttons,
                                                 int defaultButton) {
  return parts_.desktop.MessageBox(this, text, caption, buttons, defaultButton);
}

bool CMainFrame::PostToUi(std::uint32_t msg, std::intptr_t wParam) {
  // Returns false when the message could not be posted.
  return PostMessage(msg, wParam);
}

void CMainFrame::OnSize(int width, int height) {
  CSkinWindow::OnSize(width, height);
  // Nothing is moved before InitWindow has finished or while the width is 0 or less.
  if (!initialised_ || width <= 0) return;
  CSkinControl* logo = FindControl(ui::kLogoLabel);
  if (!logo || !logo->IsFloat() || logo->GetPos().IsEmpty()) return;
  SkinUI::SkinRect at = logo->GetFloatPos();
  const int labelWidth = logo->GetPos().Width();
  // Centres the floating logo. For example, a width of 800 and a label 200 wide give left 300 and
  // right 500.
  at.left = (width - labelWidth) / 2;
  at.right = at.left + labelWidth;
  logo->SetFloatPos(at);
}

}  // namespace tunehaul
