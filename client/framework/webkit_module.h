// The browser engine module (libskinui_webkit.so): WebKitGTK web views for the GTK backend's
// browser host. The backend loads it when the first browser control needs an engine, so a
// program that shows no page never loads WebKit. The module links GTK and WebKitGTK only, never
// the framework (which lives in the program), so the two meet through this C interface: the
// module exports one function, SKIN_WEB_VIEW_ENTRY, that hands out the table of calls below.
// Everything happens on the UI thread; strings are UTF-8 and valid during the call only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GtkWidget GtkWidget;

// The version of the interface a program asks for; a module of another version answers NULL.
#define SKIN_WEB_VIEW_VERSION 1
// The name of the module's one exported function, of type SkinWebViewEntry.
#define SKIN_WEB_VIEW_ENTRY "skinui_webkit_module"

// Where a view lies in its layer, in the layer's coordinates.
typedef struct SkinWebViewPlace {
  int shown;  // nonzero when the view is to be seen at all
  int x;
  int y;
  int width;
  int height;
} SkinWebViewPlace;

// What a view asks and tells its owner.
typedef struct SkinWebViewCallbacks {
  void* context;  // passed back to every call
  // Fills in where the view lies now: asked when the view is made and each time the layer is
  // drawn, so the view follows its control's place and visibility.
  void (*place)(void* context, SkinWebViewPlace* place);
  // The page loaded (once for each finished load that did not fail and was not given up for a
  // newer one).
  void (*navigate_complete)(void* context, const char* url);
  // The load failed: WebKit's error code, or the HTTP status (400 and up) the server answered.
  void (*navigate_error)(void* context, const char* url, int code);
  // The page's title changed (possibly to "").
  void (*title_change)(void* context, const char* title);
} SkinWebViewCallbacks;

typedef struct SkinWebView SkinWebView;

typedef struct SkinWebViewModule {
  // A web view in `layer` (a GtkFixed lying over a window's content); the callbacks are copied.
  // NULL when no view can be made.
  SkinWebView* (*create)(GtkWidget* layer, const SkinWebViewCallbacks* callbacks);
  // Starts loading `uri` in place of what the view loads or shows: 0, or -1 when `uri` is empty.
  int (*navigate)(SkinWebView* view, const char* uri);
  // Takes the view out of its layer and frees it; no callback comes after.
  void (*destroy)(SkinWebView* view);
} SkinWebViewModule;

typedef const SkinWebViewModule* (*SkinWebViewEntry)(int version);

#ifdef __cplusplus
}
#endif
