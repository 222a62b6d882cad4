// WebKitGTK as the browser engine of CSkinBrowser controls in windows of a GTK backend: the web
// view lies over the control's place in the window, load-finished reports navigate-complete and
// load-failed (or an HTTP error status) navigate-error.
#pragma once

#include "client/framework/gtk_backend.h"
#include "client/framework/skin_browser.h"

namespace SkinUI {

// Installs the WebKitGTK engine factory for controls in windows of `backend`.
void InstallGtkBrowser(GtkBackend& backend);

}  // namespace SkinUI
