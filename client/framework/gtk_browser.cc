#include "client/framework/gtk_browser.h"

#include <algorithm>
#include <optional>
#include <string>

#include "client/framework/webkit_module.h"
#include "platform/folders.h"
#include "platform/loadable_module.h"

namespace SkinUI {
namespace {

namespace fs = std::filesystem;

using ModuleResult = platform::Result<const SkinWebViewModule*>;

// The first candidate that loads and offers this version of the interface.
ModuleResult LoadWebKitModule(const std::vector<fs::path>& candidates) {
  std::string tried;
  for (const fs::path& candidate : candidates) {
    if (!tried.empty()) tried += "; ";
    auto module = platform::LoadedModule::Load(candidate);
    if (!module) {
      tried += module.error().message;
      continue;
    }
    auto entry = reinterpret_cast<SkinWebViewEntry>(module->Find(SKIN_WEB_VIEW_ENTRY));
    if (const SkinWebViewModule* calls = entry ? entry(SKIN_WEB_VIEW_VERSION) : nullptr)
      return calls;
    tried += candidate.string() + ": not a browser engine module of version " +
             std::to_string(SKIN_WEB_VIEW_VERSION);
  }
  if (candidates.empty()) tried = "nowhere to look";
  return platform::Error{"the browser engine module cannot be loaded (" + tried + ")", 0};
}

// Where the module is looked for when the caller names no place (see gtk_browser.h).
std::vector<fs::path> DefaultModulePaths() {
  std::vector<fs::path> paths;
  const fs::path program = platform::ExecutablePath();
  if (!program.empty()) {
    const fs::path folder = program.parent_path();
    paths.push_back(folder / SKINUI_WEBKIT_MODULE_NAME);
    paths.push_back((folder / "../lib/tunehaul" / SKINUI_WEBKIT_MODULE_NAME).lexically_normal());
  }
  // The programs at the top of the build tree find it beside them already.
  const fs::path built = SKINUI_WEBKIT_MODULE_BUILD_PATH;
  if (std::find(paths.begin(), paths.end(), built) == paths.end()) paths.push_back(built);
  return paths;
}

// A control's engine: a view of the module, placed where the control lies.
class WebKitEngine : public IBrowserEngine {
 public:
  WebKitEngine(const SkinWebViewModule& module, CSkinBrowser& control)
      : module_(module), control_(control) {}

  ~WebKitEngine() override {
    if (view_) module_.destroy(view_);
  }

  WebKitEngine(const WebKitEngine&) = delete;
  WebKitEngine& operator=(const WebKitEngine&) = delete;

  Status Open(GtkWidget* layer) {
    const SkinWebViewCallbacks callbacks{this, Place, NavigateComplete, NavigateError, TitleChange};
    view_ = module_.create(layer, &callbacks);
    if (!view_) return platform::Error{"the browser engine cannot make a web view", 0};
    return {};
  }

  Status Navigate(const WString& url) override {
    std::string uri = platform::WideToUtf8(url);
    if (uri.empty()) return platform::Error{"empty address", 0};
    url_ = url;
    if (module_.navigate(view_, uri.c_str()) != 0)
      return platform::Error{"the browser engine refused the address", 0};
    return {};
  }

  WString GetUrl() const override { return url_; }

 private:
  static void Place(void* context, SkinWebViewPlace* place) {
    const CSkinBrowser& control = static_cast<WebKitEngine*>(context)->control_;
    const SkinRect pos = control.GetPos();
    place->shown = control.IsShown() && !pos.IsEmpty();
    place->x = pos.left;
    place->y = pos.top;
    place->width = pos.Width();
    place->height = pos.Height();
  }
  static void NavigateComplete(void* context, const char* url) {
    static_cast<WebKitEngine*>(context)->control_.OnNavigateComplete(platform::Utf8ToWide(url));
  }
  static void NavigateError(void* context, const char* url, int code) {
    static_cast<WebKitEngine*>(context)->control_.OnNavigateError(platform::Utf8ToWide(url), code);
  }
  static void TitleChange(void* context, const char* title) {
    static_cast<WebKitEngine*>(context)->control_.OnTitleChange(platform::Utf8ToWide(title));
  }

  const SkinWebViewModule& module_;
  CSkinBrowser& control_;
  SkinWebView* view_ = nullptr;
  WString url_;
};

}  // namespace

void InstallGtkBrowser(GtkBackend& backend) {
  InstallGtkBrowser(backend, DefaultModulePaths());
}

void InstallGtkBrowser(GtkBackend& backend, std::vector<fs::path> candidates) {
  // The module is looked for once, by the first control that creates its engine; the outcome,
  // loaded or not, holds for every later one.
  SetBrowserEngineFactory(
      [&backend, candidates = std::move(candidates), module = std::optional<ModuleResult>()](
          CSkinBrowser& control) mutable -> platform::Result<std::unique_ptr<IBrowserEngine>> {
        CSkinWindow* window = backend.FindWindowOf(control.GetManager());
        GtkWidget* layer = window ? backend.GetOverlayLayer(*window) : nullptr;
        if (!layer) return platform::Error{"the browser control is not in an open window", 0};
        if (!module) module = LoadWebKitModule(candidates);
        if (!module->ok()) return module->error();
        auto engine = std::make_unique<WebKitEngine>(*module->value(), control);
        if (Status opened = engine->Open(layer); !opened) return opened.error();
        return std::unique_ptr<IBrowserEngine>(std::move(engine));
      });
}

}  // namespace SkinUI

#if defined(__SANITIZE_ADDRESS__)
// Loaded as a module, WebKit and the libraries it brings keep their thread-local storage in
// blocks the loader allocates (dynamic TLS). The AddressSanitizer runtime of GCC 12 (and of LLVM
// up to 16) can misread such a block as glibc 2.19's and hand LeakSanitizer a bogus range, whose
// scan then crashes at exit ("Tracer caught signal 11"). So dynamic TLS is not followed: the
// program's own thread-local storage is static and still scanned. ASAN_OPTIONS still override.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
