#include "client/framework/gtk_browser.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace SkinUI {
namespace {

class WebKitEngine : public IBrowserEngine {
 public:
  WebKitEngine(CSkinBrowser& control, GtkWidget* layer) : control_(control), layer_(layer) {
    view_ = webkit_web_view_new();
    g_object_ref_sink(view_);
    g_object_add_weak_pointer(G_OBJECT(layer_), reinterpret_cast<gpointer*>(&layer_));
    gtk_fixed_put(GTK_FIXED(layer_), view_, 0, 0);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(OnTitle), this);
    // Follows the control's place and visibility each time the window is drawn.
    g_signal_connect(layer_, "draw", G_CALLBACK(OnLayerDraw), this);
    Place();
  }

  ~WebKitEngine() override {
    g_signal_handlers_disconnect_by_data(view_, this);
    if (layer_) {
      g_signal_handlers_disconnect_by_data(layer_, this);
      g_object_remove_weak_pointer(G_OBJECT(layer_), reinterpret_cast<gpointer*>(&layer_));
      gtk_container_remove(GTK_CONTAINER(layer_), view_);
    }
    g_object_unref(view_);
  }

  Status Navigate(const WString& url) override {
    std::string uri = platform::WideToUtf8(url);
    if (uri.empty()) return platform::Error{"empty address", 0};
    url_ = url;
    failed_ = false;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri.c_str());
    return {};
  }

  WString GetUrl() const override { return url_; }

 private:
  void Place() {
    const bool shown = control_.IsShown() && !control_.GetPos().IsEmpty();
    if (!shown) {
      if (gtk_widget_get_visible(view_)) gtk_widget_hide(view_);
      return;
    }
    const SkinRect pos = control_.GetPos();
    if (pos.left != x_ || pos.top != y_) {
      x_ = pos.left;
      y_ = pos.top;
      gtk_fixed_move(GTK_FIXED(layer_), view_, x_, y_);
    }
    int w = 0, h = 0;
    gtk_widget_get_size_request(view_, &w, &h);
    if (w != pos.Width() || h != pos.Height())
      gtk_widget_set_size_request(view_, pos.Width(), pos.Height());
    if (!gtk_widget_get_visible(view_)) gtk_widget_show(view_);
  }

  static gboolean OnLayerDraw(GtkWidget*, cairo_t*, WebKitEngine* self) {
    self->Place();
    return FALSE;
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, WebKitEngine* self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // A load given up for a newer one still finishes: that is not the page being loaded now.
    if (self->cancelled_) {
      self->cancelled_ = false;
      return;
    }
    // After a failure WebKit still finishes the load (showing its error page): that is no
    // completion. The flag is cleared by the next navigation.
    if (self->failed_) return;
    WString uri =
        platform::Utf8ToWide(webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "");
    // A page the server answered with an error status did not arrive either.
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (status >= 400) {
      self->control_.OnNavigateError(uri, static_cast<int>(status));
      return;
    }
    self->control_.OnNavigateComplete(uri);
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error,
                               WebKitEngine* self) {
    // A load given up for a newer navigation is no error of the page being loaded now.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
      self->cancelled_ = true;
      return FALSE;
    }
    self->failed_ = true;
    self->control_.OnNavigateError(platform::Utf8ToWide(failingUri ? failingUri : ""),
                                   error ? error->code : 0);
    return FALSE;
  }

  static void OnTitle(WebKitWebView* view, GParamSpec*, WebKitEngine* self) {
    const gchar* title = webkit_web_view_get_title(view);
    self->control_.OnTitleChange(platform::Utf8ToWide(title ? title : ""));
  }

  CSkinBrowser& control_;
  GtkWidget* layer_;
  GtkWidget* view_ = nullptr;
  WString url_;
  bool failed_ = false;
  bool cancelled_ = false;  // the next load-finished belongs to a load given up
  int x_ = -1;
  int y_ = -1;
};

}  // namespace

void InstallGtkBrowser(GtkBackend& backend) {
  SetBrowserEngineFactory(
      [&backend](CSkinBrowser& control) -> platform::Result<std::unique_ptr<IBrowserEngine>> {
        CSkinWindow* window = backend.FindWindowOf(control.GetManager());
        GtkWidget* layer = window ? backend.GetOverlayLayer(*window) : nullptr;
        if (!layer) return platform::Error{"the browser control is not in an open window", 0};
        return std::unique_ptr<IBrowserEngine>(std::make_unique<WebKitEngine>(control, layer));
      });
}

}  // namespace SkinUI
