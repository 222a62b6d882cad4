#include "client/ui/msg_frame.h"

#include "client/ui/dialog_texts.h"
#include "client/ui/main_texts.h"
#include "platform/text.h"

namespace tunehaul {

namespace {

using platform::WString;

constexpr std::uint32_t kLoadTimer = 1;
// How long a page may load before it counts as failed.
constexpr std::uint32_t kLoadTimeoutSeconds = 30;

// Only web pages are shown: an address of a file, a program or a script is not a notice.
bool IsWebAddress(const WString& url) {
  for (const platform::WStringView scheme : {u"http://", u"https://"}) {
    if (url.size() > scheme.size() &&
        platform::EqualsIgnoreCase(platform::WStringView(url).substr(0, scheme.size()), scheme))
      return true;
  }
  return false;
}

}  // namespace

CMsgFrame::CMsgFrame(MsgFrameParts parts) : parts_(std::move(parts)) {}

CMsgFrame::~CMsgFrame() {
  if (browser_) browser_->SetEventHandler(nullptr);
  DestroyControls();
  browser_ = nullptr;
}

WString CMsgFrame::GetWindowClassName() const {
  return ui::kNoticeWindowClass;
}

std::string CMsgFrame::GetSkinFile() const {
  return ui::kNoticeSkinFile;
}

void CMsgFrame::InitWindow() {
  browser_ = FindControl<SkinUI::CSkinBrowser>(ui::kNoticeBrowser);
  if (!browser_) return;
  // The browser engine is loaded here, with the first notice, and not before.
  if (const platform::Status created = browser_->CreateBrowser(); !created && parts_.log) {
    parts_.log("the notice window has no browser: " + created.error().message);
  }
  browser_->SetEventHandler(this);
}

void CMsgFrame::Show(const NoticeRecord& notice) {
  noticeId_ = notice.time;
  navigationFailed_ = false;
  KillTimer(kLoadTimer);
  if (SkinUI::CSkinControl* background = FindControl(ui::kNoticeBackground)) {
    (void)background->SetBkImage(notice.urlType == 0 ? ui::kNoticeBackgroundFirst
                                                     : ui::kNoticeBackgroundOther);
  }
  if (!IsWebAddress(notice.urlAddr)) {
    Fail("the notice's address is not a web page: " + platform::WideToUtf8(notice.urlAddr));
    return;
  }
  if (!browser_) {
    Fail("the notice window has no browser control");
    return;
  }
  if (const platform::Status navigated = browser_->Navigate(notice.urlAddr); !navigated) {
    Fail("the notice page cannot be loaded: " + navigated.error().message);
    return;
  }
  SetTimer(kLoadTimer, kLoadTimeoutSeconds * 1000);
}

void CMsgFrame::NavigateError(const WString& url, int code) {
  Fail("the notice page " + platform::WideToUtf8(url) + " failed to load (" + std::to_string(code) +
       ")");
}

void CMsgFrame::NavigateComplete(const WString&) {
  if (navigationFailed_) return;
  KillTimer(kLoadTimer);
  const SkinUI::SkinRect area = GetWorkArea();
  const SkinUI::WindowPlacement placement = GetPlacement();
  MoveWindow(area.right - placement.rect.Width(), area.bottom - placement.rect.Height());
  SetTopmost(true);
  ShowWindow(SkinUI::ShowCommand::Show);
  Activate();
  parts_.settings.SetLastNotice(noticeId_);
  if (!parts_.settings.Save() && parts_.log) {
    parts_.log("the settings file could not be written after a notice was shown");
  }
}

void CMsgFrame::Fail(const std::string& why) {
  // A notice that cannot be shown whole is not shown at all, nor is the one before it left up
  // as if it were the new one. Its number is not kept, so it may come again.
  navigationFailed_ = true;
  KillTimer(kLoadTimer);
  ShowWindow(SkinUI::ShowCommand::Hide);
  if (parts_.log) parts_.log(why);
}

void CMsgFrame::OnClick(SkinUI::SkinNotify& notify) {
  if (notify.sender->GetName() == ui::kCloseButton) ShowWindow(SkinUI::ShowCommand::Hide);
}

bool CMsgFrame::MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
  if (msg == SkinUI::kMsgTimer && wParam == kLoadTimer) {
    if (!navigationFailed_)
      Fail("the notice page was still loading after " + std::to_string(kLoadTimeoutSeconds) + " s");
    return true;
  }
  return CSkinWindow::MessageFilter(msg, wParam, lParam);
}

}  // namespace tunehaul
