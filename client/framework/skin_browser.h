// The web browser host control: a place in the skin where a browser engine shows pages. The
// engine comes from the backend (WebKitGTK on screen, a recording one in tests); the control
// forwards navigation and reports its outcome to an event handler and as notifications.
#pragma once

#include <functional>
#include <memory>

#include "client/framework/skin_control.h"

namespace SkinUI {

// Browser events a window may override; each default does nothing. Slots in this order:
// before-navigate, navigate-error, navigate-complete, title-change.
class CBrowserEventHandler {
 public:
  virtual ~CBrowserEventHandler() = default;
  virtual void BeforeNavigate(const WString& url) { (void)url; }
  virtual void NavigateError(const WString& url, int code) {
    (void)url;
    (void)code;
  }
  // May come more than once for one page (its frames).
  virtual void NavigateComplete(const WString& url) { (void)url; }
  virtual void TitleChange(const WString& title) { (void)title; }
};

class CSkinBrowser;

// What a backend's browser does for one control.
class IBrowserEngine {
 public:
  virtual ~IBrowserEngine() = default;
  virtual Status Navigate(const WString& url) = 0;
  virtual WString GetUrl() const = 0;
};

using BrowserEngineFactory =
    std::function<platform::Result<std::unique_ptr<IBrowserEngine>>(CSkinBrowser& control)>;
// The process-wide source of browser engines, installed by the backend in use. UI thread.
void SetBrowserEngineFactory(BrowserEngineFactory factory);

class CSkinBrowser : public CSkinControl {
 public:
  CSkinBrowser();
  ~CSkinBrowser() override;
  std::string_view GetClass() const override { return "WebBrowser"; }
  Status SetAttribute(std::string_view name, std::string_view value) override;

  // Creates the engine now (otherwise the first navigation does); an error when no backend
  // offers one.
  Status CreateBrowser();
  bool HasBrowser() const { return engine_ != nullptr; }
  Status Navigate(const WString& url);
  WString GetUrl() const;
  // The handler is borrowed; nullptr removes it.
  void SetEventHandler(CBrowserEventHandler* handler) { handler_ = handler; }
  CBrowserEventHandler* GetEventHandler() const { return handler_; }

  // Called by the engine on the UI thread.
  void OnNavigateComplete(const WString& url);
  void OnNavigateError(const WString& url, int code);
  void OnTitleChange(const WString& title);

 private:
  std::unique_ptr<IBrowserEngine> engine_;
  CBrowserEventHandler* handler_ = nullptr;
  WString homePage_;
};

// A browser for tests: it records navigations and reports their outcome when told to.
class HeadlessBrowserHost {
 public:
  // Installs itself as the engine factory until destroyed.
  HeadlessBrowserHost();
  ~HeadlessBrowserHost();
  HeadlessBrowserHost(const HeadlessBrowserHost&) = delete;
  HeadlessBrowserHost& operator=(const HeadlessBrowserHost&) = delete;

  // Every URL navigated to, in order, by any control.
  const std::vector<WString>& Navigations() const { return navigations_; }
  // Reports the last navigation of `control` as loaded or failed; false when it has none.
  bool Complete(CSkinBrowser& control);
  bool Fail(CSkinBrowser& control, int code);

 private:
  class Engine;
  std::vector<WString> navigations_;
};

}  // namespace SkinUI
