#include "client/framework/gtk_backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "client/framework/gtk_native.h"
#include "client/framework/skin_list.h"

namespace SkinUI {
namespace {

using Native = GtkBackend::Native;

// The GLib source that runs window timers and posted messages. It is asked before every poll
// when the next timer is due, so a timer set anywhere on the UI thread is seen at once.
struct LoopSource {
  GSource source;
  GtkBackend* backend;
};

gboolean SourcePrepare(GSource* source, gint* timeout) {
  GtkBackend* backend = reinterpret_cast<LoopSource*>(source)->backend;
  *timeout = -1;
  if (GtkBackendAccess::Posted(backend)) return TRUE;
  std::optional<std::uint64_t> due = GtkBackendAccess::NextTimerDue(backend);
  if (!due) return FALSE;
  std::uint64_t now = GtkBackendAccess::Now(backend);
  if (*due <= now) return TRUE;
  *timeout = static_cast<gint>(std::min<std::uint64_t>(*due - now, 60000));
  return FALSE;
}

gboolean SourceCheck(GSource* source) {
  gint timeout = 0;
  return SourcePrepare(source, &timeout);
}

gboolean SourceDispatch(GSource*, GSourceFunc callback, gpointer data) {
  return callback ? callback(data) : G_SOURCE_CONTINUE;
}

GSourceFuncs g_sourceFuncs = {SourcePrepare, SourceCheck, SourceDispatch,
                              nullptr,       nullptr,     nullptr};

int PointerX(double x) {
  return static_cast<int>(x);
}

gboolean OnDraw(GtkWidget*, cairo_t* cr, Native* n) {
  HandlerScope scope(n);
  if (n->closed) return FALSE;
  n->skin->Paint(cr);
  ++n->paints;
  GtkBackendAccess::PlaceEntry(n);
  return TRUE;
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, Native* n) {
  HandlerScope scope(n);
  if (n->closed || event->button != 1) return TRUE;
  int x = PointerX(event->x), y = PointerX(event->y);
  if (event->type == GDK_2BUTTON_PRESS) {
    // A double click on the caption of a resizable window maximises or restores it.
    if (n->skin->IsInCaption(x, y) && n->skin->GetInfo().minSize.cx > 0)
      n->skin->SendMessage(kMsgSysCommand, n->zoomed ? kScRestore : kScMaximize);
    return TRUE;
  }
  if (event->type != GDK_BUTTON_PRESS) return TRUE;
  gtk_widget_grab_focus(n->area);
  GtkBackendAccess::SyncClock(n);
  if (n->skin->IsInCaption(x, y)) {
    gtk_window_begin_move_drag(GTK_WINDOW(n->window), 1, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
    return TRUE;
  }
  if (!PreTranslateMessage(*n->skin, kMsgLButtonDown, 0, MakePointParam(x, y)))
    n->skin->GetManager().ButtonDown(x, y);
  GtkBackendAccess::AfterDispatch(n);
  return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, Native* n) {
  HandlerScope scope(n);
  if (n->closed || event->button != 1) return TRUE;
  GtkBackendAccess::SyncClock(n);
  int x = PointerX(event->x), y = PointerX(event->y);
  if (!PreTranslateMessage(*n->skin, kMsgLButtonUp, 0, MakePointParam(x, y)))
    n->skin->GetManager().ButtonUp(x, y);
  GtkBackendAccess::AfterDispatch(n);
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* event, Native* n) {
  HandlerScope scope(n);
  if (n->closed) return TRUE;
  int x = PointerX(event->x), y = PointerX(event->y);
  if (!PreTranslateMessage(*n->skin, kMsgMouseMove, 0, MakePointParam(x, y)))
    n->skin->GetManager().MouseMove(x, y);
  GtkBackendAccess::AfterDispatch(n);
  return TRUE;
}

// The tooltip of the control under the pointer, shown by GTK after the usual hover delay.
gboolean OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                        Native* n) {
  HandlerScope scope(n);
  if (n->closed || keyboard || !n->skin->IsLoaded()) return FALSE;
  const CSkinControl* control = n->skin->GetManager().ToolTipAt(x, y);
  if (control == nullptr) return FALSE;
  gtk_tooltip_set_text(tooltip, platform::WideToUtf8(control->GetToolTip()).c_str());
  // Asked again once the pointer leaves the control, so the next control's tip shows.
  const SkinRect pos = control->GetPos();
  GdkRectangle area{pos.left, pos.top, pos.Width(), pos.Height()};
  gtk_tooltip_set_tip_area(tooltip, &area);
  return TRUE;
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, Native* n) {
  HandlerScope scope(n);
  // A grab (the pointer held down) keeps the hot control; leaving for good clears it.
  if (n->closed || event->mode != GDK_CROSSING_NORMAL) return FALSE;
  n->skin->GetManager().MouseMove(-1, -1);
  GtkBackendAccess::AfterDispatch(n);
  return FALSE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* event, Native* n) {
  HandlerScope scope(n);
  if (n->closed) return TRUE;
  // One notch per step; up (away from the user) is positive.
  int notches = event->direction == GDK_SCROLL_UP     ? 1
                : event->direction == GDK_SCROLL_DOWN ? -1
                                                      : 0;
  if (notches == 0) return FALSE;
  GtkBackendAccess::SyncClock(n);
  int x = PointerX(event->x), y = PointerX(event->y);
  if (!PreTranslateMessage(*n->skin, kMsgMouseWheel, notches, MakePointParam(x, y)))
    SendMouseWheel(n->skin->GetManager(), x, y, notches);
  GtkBackendAccess::AfterDispatch(n);
  return TRUE;
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, Native* n) {
  HandlerScope scope(n);
  if (n->closed) return TRUE;
  GtkBackendAccess::DispatchKey(n, event, true);
  GtkBackendAccess::AfterDispatch(n);
  return TRUE;
}

void OnSizeAllocate(GtkWidget*, GdkRectangle* rect, Native* n) {
  HandlerScope scope(n);
  if (n->closed) return;
  SkinSize size{rect->width, rect->height};
  if (size == n->skin->GetManager().GetSize()) return;
  n->skin->Resize(size);
  GtkBackendAccess::AfterDispatch(n);
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, Native* n) {
  if (n->closed) return FALSE;
  n->iconic = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  n->zoomed = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, Native* n) {
  HandlerScope scope(n);
  // The system close reaches the window as a close message; the skin window decides.
  if (!n->closed) n->skin->SendMessage(kMsgClose);
  return TRUE;
}

}  // namespace

// Offers a key to the hook and the skin as a key-down and, for a printable key without
// Control or Alt, as a character. The window may close meanwhile.
void GtkBackendAccess::DispatchKey(Native* n, GdkEventKey* event, bool withChar) {
  GtkBackendAccess::SyncClock(n);
  std::uint32_t key = SkinKeyFromGdk(event->keyval);
  if (key && !PreTranslateMessage(*n->skin, kMsgKeyDown, key, 0))
    n->skin->GetManager().KeyDown(key);
  if (n->closed || !withChar) return;
  guint32 ch = gdk_keyval_to_unicode(event->keyval);
  if (ch >= 0x20 && ch != 0x7F && !(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
    if (!PreTranslateMessage(*n->skin, kMsgChar, static_cast<std::intptr_t>(ch), 0))
      n->skin->GetManager().Char(ch);
  }
}

void GtkBackendAccess::AfterDispatch(Native* n) {
  if (n->closed) return;
  SyncEntry(n);
}

GtkBackend::GtkBackend() : startUs_(g_get_monotonic_time()) {}

platform::Result<std::unique_ptr<GtkBackend>> GtkBackend::Create() {
  static bool initialised = false;
  if (!initialised) {
    gdk_set_allowed_backends("x11");
    // Windows are painted with Cairo in memory; GDK's OpenGL set-up at display opening would
    // only load the GL driver (tens of MiB resident, with its compiler) for nothing. A setting
    // the user made stands.
    g_setenv("GDK_GL", "disable", FALSE);
    if (!gtk_init_check(nullptr, nullptr))
      return platform::Error{"cannot open the X11 display (is DISPLAY set?)", 0};
    initialised = true;
  }
  std::unique_ptr<GtkBackend> backend(new GtkBackend());
  GSource* source = g_source_new(&g_sourceFuncs, sizeof(LoopSource));
  GtkBackend* self = backend.get();
  reinterpret_cast<LoopSource*>(source)->backend = self;
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        static_cast<GtkBackend*>(data)->DispatchLoopWork();
        return G_SOURCE_CONTINUE;
      },
      self, nullptr);
  // A modal loop run from a timer or a message handler still delivers timers and messages,
  // as a nested loop does on other desktops.
  g_source_set_can_recurse(source, TRUE);
  g_source_attach(source, nullptr);
  backend->source_ = source;
  return backend;
}

GtkBackend::~GtkBackend() {
  // Windows still open are closed, so none keeps a pointer to this backend.
  std::vector<CSkinWindow*> open;
  for (auto& [skin, n] : windows_) open.push_back(n->skin);
  for (CSkinWindow* window : open) window->Close();
  for (unsigned id : signalSources_) g_source_remove(id);
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  // Natives of closed windows are freed once no handler of theirs can run any more.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::uint64_t GtkBackend::NowMs() const {
  // Never 0, so the first timers of a window are due after their full period.
  return static_cast<std::uint64_t>((g_get_monotonic_time() - startUs_) / 1000) + 1;
}

void GtkBackend::DispatchLoopWork() {
  std::vector<Native*> natives;
  for (const auto& [skin, n] : windows_) natives.push_back(n);
  const bool posted = posted_.exchange(false);
  for (Native* n : natives) {
    // A handler may close (and free) other windows: only those still registered are served.
    if (std::none_of(windows_.begin(), windows_.end(),
                     [n](const auto& entry) { return entry.second == n; }) ||
        n->closed)
      continue;
    HandlerScope scope(n);
    if (posted) n->skin->PumpMessages();
    if (n->closed) continue;
    GtkBackendAccess::SyncClock(n);
    GtkBackendAccess::AfterDispatch(n);
  }
}

GtkBackend::Native* GtkBackend::Find(const CSkinWindow& window) const {
  auto it = windows_.find(&window);
  return it == windows_.end() ? nullptr : it->second;
}

Status GtkBackend::Open(CSkinWindow& window, CSkinWindow* owner, const WString& title) {
  if (Find(window)) return platform::Error{"the window is already open", 0};
  auto* n = new Native();
  n->backend = this;
  n->skin = &window;
  SkinSize size = window.GetManager().GetSize();
  const SkinWindowInfo& info = window.GetInfo();

  n->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(n->window);
  std::string className = ToUtf8(window.GetWindowClassName());
  gtk_window_set_title(gw, ToUtf8(title).c_str());
  gtk_window_set_role(gw, className.c_str());
  gtk_widget_set_name(n->window, className.c_str());
  // The skin draws the caption and the window buttons.
  gtk_window_set_decorated(gw, FALSE);
  gtk_window_set_default_size(gw, size.cx, size.cy);
  GdkGeometry hints{};
  hints.min_width = info.minSize.cx > 0 ? info.minSize.cx : size.cx;
  hints.min_height = info.minSize.cy > 0 ? info.minSize.cy : size.cy;
  gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GtkWindow* ownerWindow = GetNativeWindow(owner))
    gtk_window_set_transient_for(gw, ownerWindow);
  if (info.roundCorner > 0) {
    // Outside rounded corners the window is see-through where the screen can compose.
    GdkScreen* screen = gtk_widget_get_screen(n->window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        rgba && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(n->window, rgba);
      gtk_widget_set_app_paintable(n->window, TRUE);
    }
  }

  GtkWidget* overlay = gtk_overlay_new();
  n->area = gtk_drawing_area_new();
  gtk_widget_set_size_request(n->area, 1, 1);
  gtk_widget_set_can_focus(n->area, TRUE);
  gtk_widget_add_events(n->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK);
  n->layer = gtk_fixed_new();
  GtkBackendAccess::CreateEntry(n);
  gtk_container_add(GTK_CONTAINER(overlay), n->area);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), n->layer);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), n->layer, TRUE);
  gtk_container_add(GTK_CONTAINER(n->window), overlay);

  g_signal_connect(n->area, "draw", G_CALLBACK(OnDraw), n);
  g_signal_connect(n->area, "button-press-event", G_CALLBACK(OnButtonPress), n);
  g_signal_connect(n->area, "button-release-event", G_CALLBACK(OnButtonRelease), n);
  g_signal_connect(n->area, "motion-notify-event", G_CALLBACK(OnMotion), n);
  g_signal_connect(n->area, "leave-notify-event", G_CALLBACK(OnLeave), n);
  gtk_widget_set_has_tooltip(n->area, TRUE);
  g_signal_connect(n->area, "query-tooltip", G_CALLBACK(OnQueryTooltip), n);
  g_signal_connect(n->area, "key-press-event", G_CALLBACK(OnKeyPress), n);
  g_signal_connect(n->area, "scroll-event", G_CALLBACK(OnScroll), n);
  g_signal_connect(n->area, "size-allocate", G_CALLBACK(OnSizeAllocate), n);
  g_signal_connect(n->window, "window-state-event", G_CALLBACK(OnWindowState), n);
  g_signal_connect(n->window, "delete-event", G_CALLBACK(OnDelete), n);

  gtk_widget_show(n->area);
  gtk_widget_show(n->layer);
  gtk_widget_show(overlay);
  gtk_widget_realize(n->window);
  windows_[&window] = n;
  // The window's clock starts now, so timers set while it initialises count from here.
  window.GetManager().RunTimers(NowMs(), CSkinManager::TimerCatchUp::Coalesce);
  return {};
}

void GtkBackend::Close(CSkinWindow& window) {
  Native* n = Find(window);
  if (!n) return;
  windows_.erase(&window);
  n->closed = true;
  for (GMainLoop* loop : n->modalLoops) g_main_loop_quit(loop);
  gtk_widget_destroy(n->window);
  if (n->depth == 0) GtkBackendAccess::ScheduleFree(n);
}

void GtkBackendAccess::ScheduleFree(Native* n) {
  if (n->freeScheduled) return;
  n->freeScheduled = true;
  // Freed from the loop: signals already queued for the destroyed widgets may still arrive.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* native = static_cast<Native*>(data);
        g_object_unref(native->entryCss);
        delete native;
        return G_SOURCE_REMOVE;
      },
      n);
}

void GtkBackend::Invalidate(CSkinWindow& window) {
  if (Native* n = Find(window)) gtk_widget_queue_draw(n->area);
}

void GtkBackend::WakeUp(CSkinWindow&) {
  // Any thread: the loop source serves every window's queue on its next pass.
  posted_.store(true);
  g_main_context_wakeup(nullptr);
}

void GtkBackend::Show(CSkinWindow& window, ShowCommand command) {
  Native* n = Find(window);
  if (!n) return;
  GtkWindow* gw = GTK_WINDOW(n->window);
  switch (command) {
    case ShowCommand::Hide:
      gtk_widget_hide(n->window);
      return;
    case ShowCommand::Show:
      gtk_widget_show(n->window);
      break;
    case ShowCommand::Minimize:
      gtk_widget_show(n->window);
      gtk_window_iconify(gw);
      break;
    case ShowCommand::Maximize:
      gtk_widget_show(n->window);
      gtk_window_deiconify(gw);
      gtk_window_maximize(gw);
      break;
    case ShowCommand::Restore:
      gtk_widget_show(n->window);
      if (n->iconic)
        gtk_window_deiconify(gw);
      else
        gtk_window_unmaximize(gw);
      break;
  }
  GtkBackendAccess::SyncEntry(n);
}

WindowPlacement GtkBackend::GetPlacement(const CSkinWindow& window) const {
  Native* n = Find(window);
  if (!n) return {};
  WindowPlacement place;
  place.visible = gtk_widget_get_visible(n->window);
  place.iconic = n->iconic;
  place.zoomed = n->zoomed;
  place.topmost = n->topmost;
  SkinSize size = n->skin->GetManager().GetSize();
  int x = n->requestedOrigin.x, y = n->requestedOrigin.y;
  if (GdkWindow* gdk = gtk_widget_get_window(n->area); gdk && place.visible)
    gdk_window_get_origin(gdk, &x, &y);
  place.rect = SkinRect{x, y, x + size.cx, y + size.cy};
  return place;
}

void GtkBackend::Move(CSkinWindow& window, int x, int y) {
  if (Native* n = Find(window)) {
    n->requestedOrigin = SkinPoint{x, y};
    gtk_window_move(GTK_WINDOW(n->window), x, y);
  }
}

SkinRect GtkBackend::GetWorkArea(const CSkinWindow& window) const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (Native* n = Find(window); n && gtk_widget_get_window(n->window))
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(n->window));
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return SkinRect{area.x, area.y, area.x + area.width, area.y + area.height};
}

void GtkBackend::SetTopmost(CSkinWindow& window, bool topmost) {
  if (Native* n = Find(window)) {
    n->topmost = topmost;
    gtk_window_set_keep_above(GTK_WINDOW(n->window), topmost);
  }
}

void GtkBackend::Activate(CSkinWindow& window) {
  // Raises and focuses a shown window; a hidden one stays hidden.
  Native* n = Find(window);
  if (n && gtk_widget_get_visible(n->window)) gtk_window_present(GTK_WINDOW(n->window));
}

int GtkBackend::RunModal(CSkinWindow& window) {
  Native* n = Find(window);
  if (!n || !window.IsOpen()) return -1;
  // Modal with respect to the whole program: other windows take no input until it closes.
  gtk_window_set_modal(GTK_WINDOW(n->window), TRUE);
  gtk_widget_show(n->window);
  gtk_window_present(GTK_WINDOW(n->window));
  GtkBackendAccess::SyncEntry(n);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  n->modalLoops.push_back(loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // `n` may be gone: a loop nested deeper (a message box of the dialog) may have run the idle
  // that frees a closed window's native part. It is looked up again.
  if (Native* still = Find(window)) std::erase(still->modalLoops, loop);
  return window.IsOpen() ? -1 : window.GetCloseResult();
}

void GtkBackend::CloseModalWindows() {
  std::vector<CSkinWindow*> modal;
  for (const auto& [skin, n] : windows_) {
    if (!n->closed && !n->modalLoops.empty()) modal.push_back(n->skin);
  }
  for (CSkinWindow* window : modal) window->Close();
}

int GtkBackend::Run() {
  // Quit before the loop ran (the window closed while it was being set up): nothing to run.
  if (std::exchange(quitEarly_, false)) return exitCode_;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  appLoop_ = loop;
  exitCode_ = 0;
  g_main_loop_run(loop);
  appLoop_ = nullptr;
  g_main_loop_unref(loop);
  return exitCode_;
}

void GtkBackend::Quit(int exitCode) {
  exitCode_ = exitCode;
  if (appLoop_)
    g_main_loop_quit(appLoop_);
  else
    quitEarly_ = true;
}

void GtkBackend::OnTerminationSignals(std::function<void(int signal)> onSignal) {
  terminationHandler_ = std::move(onSignal);
  if (!signalSources_.empty()) return;
  struct Watch {
    GtkBackend* backend;
    int signal;
  };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signalSources_.push_back(g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal,
        [](gpointer data) -> gboolean {
          const auto* watch = static_cast<Watch*>(data);
          if (watch->backend->terminationHandler_) {
            watch->backend->terminationHandler_(watch->signal);
          }
          return G_SOURCE_CONTINUE;
        },
        new Watch{this, signal}, [](gpointer data) { delete static_cast<Watch*>(data); }));
  }
}

bool GtkBackend::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const std::int64_t end = g_get_monotonic_time() + timeout.count() * 1000;
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = done();
  while (!reached && g_get_monotonic_time() < end) {
    g_main_context_iteration(nullptr, TRUE);
    reached = done();
  }
  g_source_remove(tick);
  return reached;
}

GtkWindow* GtkBackend::GetNativeWindow(const CSkinWindow* window) const {
  Native* n = window ? Find(*window) : nullptr;
  return n ? GTK_WINDOW(n->window) : nullptr;
}

GtkWidget* GtkBackend::GetOverlayLayer(const CSkinWindow& window) const {
  Native* n = Find(window);
  return n ? n->layer : nullptr;
}

CSkinWindow* GtkBackend::FindWindowOf(const CSkinManager* manager) const {
  for (const auto& [skin, n] : windows_) {
    if (n->skin->IsLoaded() && &n->skin->GetManager() == manager) return n->skin;
  }
  return nullptr;
}

int GtkBackend::GetPaintCount(const CSkinWindow& window) const {
  Native* n = Find(window);
  return n ? n->paints : 0;
}

platform::Result<SurfacePtr> GtkBackend::CaptureWindow(const CSkinWindow& window) const {
  Native* n = Find(window);
  GdkWindow* gdk = n ? gtk_widget_get_window(n->area) : nullptr;
  if (!gdk || !gtk_widget_get_visible(n->window))
    return platform::Error{"the window is not shown", 0};
  gdk_display_sync(gdk_display_get_default());
  int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, width, height);
  if (!pixbuf) return platform::Error{"cannot read the window back from the display", 0};
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(surface.get());
  gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  g_object_unref(pixbuf);
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace SkinUI
