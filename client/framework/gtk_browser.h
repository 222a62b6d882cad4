// WebKitGTK as the browser engine of CSkinBrowser controls in windows of a GTK backend: the web
// view lies over the control's place in the window, load-finished reports navigate-complete and
// load-failed (or an HTTP error status) navigate-error. WebKit lives in a module of its own
// (webkit_module.h), loaded when the first control creates its engine, so a program that never
// shows a page does not load it.
#pragma once

#include <filesystem>
#include <vector>

#include "client/framework/gtk_backend.h"
#include "client/framework/skin_browser.h"

namespace SkinUI {

// Installs the WebKitGTK engine factory for controls in windows of `backend`. The module is
// looked for beside the running program, then in <program folder>/../lib/tunehaul/, then where
// the build put it.
void InstallGtkBrowser(GtkBackend& backend);
// The same, looking for the module at `candidates`, in order. The first control to create its
// engine loads the first candidate that loads; when none does, every control's engine is
// refused with an error naming each candidate and why it failed.
void InstallGtkBrowser(GtkBackend& backend, std::vector<std::filesystem::path> candidates);

}  // namespace SkinUI
