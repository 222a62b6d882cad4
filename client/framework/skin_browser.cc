/*
 * Connects browser controls to a pluggable engine through a process-wide factory. CSkinBrowser
 * creates its engine lazily on first navigation, then passes engine events to an optional handler
 * and on to skin notifications. HeadlessBrowserHost installs a factory whose engines only record
 * URLs, and lets tests complete or fail a navigation by hand.
 */
#include "client/framework/skin_browser.h"

#include "client/framework/skin_names.h"

namespace SkinUI {
namespace {

BrowserEngineFactory& Factory() {
  // One factory for the process; replacing it affects only browsers that create their engine
  // afterwards.
  static BrowserEngineFactory factory;
  return factory;
}

}  // namespace

void SetBrowserEngineFactory(BrowserEngineFactory factory) {
  Factory() = std::move(factory);
}

CSkinBrowser::CSkinBrowser() = default;
CSkinBrowser::~CSkinBrowser() = default;

Status CSkinBrowser::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "homepage") {
    homePage_ = platform::Utf8ToWide(value);
    return {};
  }
  return CSkinControl::SetAttribute(name, value);
}

Status CSkinBrowser::CreateBrowser() {
  // Once an engine exists the factory is not asked again, so each control asks it at most once
  // after a success.
  if (engine_) return {};
  if (!Factory()) return platform::Error{"no browser engine is available", 0};
  auto engine = Factory()(*this);
  if (!engine) return engine.error();
  engine_ = std::move(*engine);
  // A control with a home page that is created by Navigate goes to the home page first and then to
  // the requested URL, so the engine records both.
  if (!homePage_.empty()) return engine_->Navigate(homePage_);
  return {};
}

Status CSkinBrowser::Navigate(const WString& url) {
  if (Status created = CreateBrowser(); !created) return created;
  // The handler hears of the URL before the engine is asked, so it is told even when the engine's
  // navigation then fails.
  if (handler_) handler_->BeforeNavigate(url);
  return engine_->Navigate(url);
}

WString CSkinBrowser::GetUrl() const {
  return engine_ ? engine_->GetUrl() : WString();
}

void CSkinBrowser::OnNavigateComplete(const WString& url) {
  if (handler_) handler_->NavigateComplete(url);
  SendNotify(kNotifyNavigateComplete);
}

void CSkinBrowser::OnNavigateError(const WString& url, int code) {
  if (handler_) handler_->NavigateError(url, code);
  SendNotify(kNotifyNavigateError, code);
}

void CSkinBrowser::OnTitleChange(const WString& title) {
  if (handler_) handler_->TitleChange(title);
}

class HeadlessBrowserHost::Engine : public IBrowserEngine {
 public:
  explicit Engine(HeadlessBrowserHost& host) : host_(host) {}
  Status Navigate(const WString& url) override {
    url_ = url;
    // Appended in order to the host's list, home pages included, so tests can check every
    // navigation.
    host_.navigations_.push_back(url);
    pending_ = true;
    return {};
  }
  WString GetUrl() const override { return url_; }
  bool pending_ = false;

 private:
  HeadlessBrowserHost& host_;
  WString url_;
};

HeadlessBrowserHost::HeadlessBrowserHost() {
  // The factory captures this host, so the host must outlive its engines; the destructor removes
  // the factory, after which new browsers fail to create an engine.
  SetBrowserEngineFactory(
      [this](CSkinBrowser&) -> platform::Result<std::unique_ptr<IBrowserEngine>> {
        return std::unique_ptr<IBrowserEngine>(std::make_unique<Engine>(*this));
      });
}

HeadlessBrowserHost::~HeadlessBrowserHost() {
  SetBrowserEngineFactory(nullptr);
}

bool HeadlessBrowserHost::Complete(CSkinBrowser& control) {
  // Before any navigation has given the engine a URL there is nothing to complete, so this reports
  // false.
  if (control.GetUrl().empty()) return false;
  control.OnNavigateComplete(control.GetUrl());
  return true;
}

bool HeadlessBrowserHost::Fail(CSkinBrowser& control, int code) {
  if (control.GetUrl().empty()) return false;
  control.OnNavigateError(control.GetUrl(), code);
  return true;
}

}  // namespace SkinUI
