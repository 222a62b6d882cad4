// Internal to the GTK backend: the native part of a window and the access its GTK callbacks
// have to the backend.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/framework/gtk_backend.h"
#include "client/framework/skin_inputs.h"

namespace SkinUI {

inline std::string ToUtf8(WStringView text) {
  return platform::WideToUtf8(WString(text));
}

// What the native entry of a window drives; shared with the subscribers it installs on edits,
// which may outlive the window's native part.
struct EntryState {
  CSkinEdit* edit = nullptr;  // the edit the entry stands in for, or nullptr
};

struct GtkBackend::Native {
  GtkBackend* backend = nullptr;
  CSkinWindow* skin = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GtkWidget* layer = nullptr;  // GtkFixed over the drawing area
  GtkWidget* entry = nullptr;
  GtkCssProvider* entryCss = nullptr;
  std::shared_ptr<EntryState> entryState = std::make_shared<EntryState>();
  std::set<const CSkinEdit*> subscribedEdits;
  bool syncingEntry = false;  // the entry's text is being set from the skin
  bool preedit = false;       // an input method is composing in the entry
  bool closed = false;
  // Handlers of this window on the stack (a nested loop may run inside one); a closed
  // window's native part is freed only when none is left.
  int depth = 0;
  bool freeScheduled = false;
  bool iconic = false;
  bool zoomed = false;
  bool topmost = false;
  SkinPoint requestedOrigin;
  int paints = 0;
  std::vector<GMainLoop*> modalLoops;
};

// Static callbacks reach the backend's private parts through this.
struct GtkBackendAccess {
  static bool Posted(const GtkBackend* backend) { return backend->posted_.load(); }
  static std::uint64_t Now(const GtkBackend* backend) { return backend->NowMs(); }
  static std::optional<std::uint64_t> NextTimerDue(const GtkBackend* backend) {
    std::optional<std::uint64_t> next;
    for (const auto& [skin, n] : backend->windows_) {
      if (n->closed) continue;
      auto due = n->skin->GetManager().NextTimerDue();
      if (due && (!next || *due < *next)) next = due;
    }
    return next;
  }
  static void ScheduleFree(GtkBackend::Native* n);
  static void AfterDispatch(GtkBackend::Native* n);
  static void SyncEntry(GtkBackend::Native* n);
  static void PlaceEntry(GtkBackend::Native* n);
  // Creates the window's native entry (hidden) in its overlay layer.
  static void CreateEntry(GtkBackend::Native* n);
  // Offers a key to the hook and the skin as a key-down and, for a printable key without
  // Control or Alt and when `withChar` is set, as a character.
  static void DispatchKey(GtkBackend::Native* n, GdkEventKey* event, bool withChar);
  static void SyncClock(GtkBackend::Native* n) {
    n->skin->GetManager().RunTimers(n->backend->NowMs(), CSkinManager::TimerCatchUp::Coalesce);
  }
};

using Native = GtkBackend::Native;

// Marks a handler of a window as running, for the length of the handler.
class HandlerScope {
 public:
  explicit HandlerScope(Native* n) : n_(n) { ++n_->depth; }
  ~HandlerScope() {
    if (--n_->depth == 0 && n_->closed) GtkBackendAccess::ScheduleFree(n_);
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  Native* n_;
};

}  // namespace SkinUI
