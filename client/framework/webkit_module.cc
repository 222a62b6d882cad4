// The browser engine module: a WebKitGTK web view over a browser control's place in its window.
// load-finished reports navigate-complete, load-failed (or an HTTP error status) navigate-error.
#include "client/framework/webkit_module.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// The view behind the interface's opaque SkinWebView.
struct SkinWebView {
  SkinWebView(GtkWidget* layer, const SkinWebViewCallbacks& callbacks)
      : callbacks_(callbacks), layer_(layer) {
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

  ~SkinWebView() {
    g_signal_handlers_disconnect_by_data(view_, this);
    if (layer_) {
      g_signal_handlers_disconnect_by_data(layer_, this);
      g_object_remove_weak_pointer(G_OBJECT(layer_), reinterpret_cast<gpointer*>(&layer_));
      gtk_container_remove(GTK_CONTAINER(layer_), view_);
    }
    g_object_unref(view_);
  }

  SkinWebView(const SkinWebView&) = delete;
  SkinWebView& operator=(const SkinWebView&) = delete;

  int Navigate(const char* uri) {
    if (!uri || !*uri) return -1;
    failed_ = false;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri);
    return 0;
  }

 private:
  void Place() {
    SkinWebViewPlace place{};
    callbacks_.place(callbacks_.context, &place);
    if (!place.shown || place.width <= 0 || place.height <= 0) {
      if (gtk_widget_get_visible(view_)) gtk_widget_hide(view_);
      return;
    }
    if (place.x != x_ || place.y != y_) {
      x_ = place.x;
      y_ = place.y;
      gtk_fixed_move(GTK_FIXED(layer_), view_, x_, y_);
    }
    int w = 0, h = 0;
    gtk_widget_get_size_request(view_, &w, &h);
    if (w != place.width || h != place.height)
      gtk_widget_set_size_request(view_, place.width, place.height);
    if (!gtk_widget_get_visible(view_)) gtk_widget_show(view_);
  }

  static gboolean OnLayerDraw(GtkWidget*, cairo_t*, SkinWebView* self) {
    self->Place();
    return FALSE;
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, SkinWebView* self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // A load given up for a newer one still finishes: that is not the page being loaded now.
    if (self->cancelled_) {
      self->cancelled_ = false;
      return;
    }
    // After a failure WebKit still finishes the load (showing its error page): that is no
    // completion. The flag is cleared by the next navigation.
    if (self->failed_) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    if (!uri) uri = "";
    // A page the server answered with an error status did not arrive either.
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (status >= 400) {
      self->callbacks_.navigate_error(self->callbacks_.context, uri, static_cast<int>(status));
      return;
    }
    self->callbacks_.navigate_complete(self->callbacks_.context, uri);
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error,
                               SkinWebView* self) {
    // A load given up for a newer navigation is no error of the page being loaded now.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
      self->cancelled_ = true;
      return FALSE;
    }
    self->failed_ = true;
    self->callbacks_.navigate_error(self->callbacks_.context, failingUri ? failingUri : "",
                                    error ? error->code : 0);
    return FALSE;
  }

  static void OnTitle(WebKitWebView* view, GParamSpec*, SkinWebView* self) {
    const gchar* title = webkit_web_view_get_title(view);
    self->callbacks_.title_change(self->callbacks_.context, title ? title : "");
  }

  SkinWebViewCallbacks callbacks_;
  GtkWidget* layer_;
  GtkWidget* view_ = nullptr;
  bool failed_ = false;
  bool cancelled_ = false;  // the next load-finished belongs to a load given up
  int x_ = -1;
  int y_ = -1;
};

namespace {

SkinWebView* Create(GtkWidget* layer, const SkinWebViewCallbacks* callbacks) {
  if (!GTK_IS_FIXED(layer) || !callbacks) return nullptr;
  return new SkinWebView(layer, *callbacks);
}

int Navigate(SkinWebView* view, const char* uri) {
  return view->Navigate(uri);
}

void Destroy(SkinWebView* view) {
  delete view;
}

constexpr SkinWebViewModule kModule = {Create, Navigate, Destroy};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SkinWebViewModule* skinui_webkit_module(
    int version) {
  return version == SKIN_WEB_VIEW_VERSION ? &kModule : nullptr;
}
