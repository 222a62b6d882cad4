// The notice window: a small pop-up that loads a notice's page and, once the page has arrived
// whole, shows itself in the bottom-right corner of the work area above other windows and
// remembers the notice in the settings. A page that fails, an address that is not a web page,
// or a page still loading after 30 s shows nothing (and hides a notice shown before). Created
// hidden at the first notice, and kept for the rest of the run; its close button only hides it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/framework/skin_browser.h"
#include "client/framework/skin_window.h"
#include "client/shell/app_settings.h"
#include "client/web/account_service.h"

namespace tunehaul {

struct MsgFrameParts {
  CAppSettings& settings;
  // Why a notice could not be shown, for the client log (may be empty).
  std::function<void(const std::string&)> log;
};

class CMsgFrame : public SkinUI::CSkinWindow, public SkinUI::CBrowserEventHandler {
 public:
  explicit CMsgFrame(MsgFrameParts parts);
  ~CMsgFrame() override;

  platform::WString GetWindowClassName() const override;
  std::string GetSkinFile() const override;

  // Loads the notice's page; the window shows when it has loaded.
  void Show(const NoticeRecord& notice);

  bool NavigationFailed() const { return navigationFailed_; }
  int NoticeId() const { return noticeId_; }

  // CBrowserEventHandler.
  void NavigateError(const platform::WString& url, int code) override;
  void NavigateComplete(const platform::WString& url) override;

 protected:
  void InitWindow() override;
  void OnClick(SkinUI::SkinNotify& notify) override;
  bool MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

 private:
  void Fail(const std::string& why);

  MsgFrameParts parts_;
  SkinUI::CSkinBrowser* browser_ = nullptr;
  bool navigationFailed_ = false;
  int noticeId_ = 0;
};

}  // namespace tunehaul
