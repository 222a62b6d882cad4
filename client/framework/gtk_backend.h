// The GTK 3 backend: one toplevel GtkWindow per skin window, painted by the same code as the
// headless backend (Cairo on a GtkDrawingArea), with pointer and keys dispatched to the skin,
// window timers and posted messages run from the GLib main loop, nested loops for modal windows,
// and a native GtkEntry laid over the focused edit so that input methods and the clipboard work.
// Uses GTK's X11 backend, because windows are placed and raised by position.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "client/framework/headless_backend.h"
#include "client/framework/skin_window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GSource GSource;
typedef struct _GMainLoop GMainLoop;

namespace SkinUI {

class GtkBackend : public WindowBackend {
 public:
  // Initialises GTK once per process; an error when there is no display to open.
  static platform::Result<std::unique_ptr<GtkBackend>> Create();
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  Status Open(CSkinWindow& window, CSkinWindow* owner, const WString& title) override;
  void Close(CSkinWindow& window) override;
  void Invalidate(CSkinWindow& window) override;
  void WakeUp(CSkinWindow& window) override;
  void Show(CSkinWindow& window, ShowCommand command) override;
  WindowPlacement GetPlacement(const CSkinWindow& window) const override;
  void Move(CSkinWindow& window, int x, int y) override;
  SkinRect GetWorkArea(const CSkinWindow& window) const override;
  void SetTopmost(CSkinWindow& window, bool topmost) override;
  void Activate(CSkinWindow& window) override;
  int RunModal(CSkinWindow& window) override;

  // The application's message loop: runs until Quit; returns the code given to Quit.
  int Run();
  // Ends Run's loop; called before Run, it makes the next Run return at once.
  void Quit(int exitCode = 0);
  // Runs `onSignal` (with the signal) on the loop's thread when the process is asked to end
  // (SIGTERM, SIGINT, SIGHUP), instead of dying there: the application closes its windows in
  // order. A later call replaces the handler.
  void OnTerminationSignals(std::function<void(int signal)> onSignal);
  // Closes every window running modally (as its close button would), so that each modal run
  // returns: for a program asked to end.
  void CloseModalWindows();
  // Runs the main loop until `done` holds or `timeout` passes; true when `done` held.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // The toplevel of an open window, or nullptr (for dialogs owned by it).
  GtkWindow* GetNativeWindow(const CSkinWindow* window) const;
  // The layer above the skin in which native child widgets (entry, browser) are placed at
  // window coordinates.
  GtkWidget* GetOverlayLayer(const CSkinWindow& window) const;
  // The window whose control tree `manager` is, or nullptr.
  CSkinWindow* FindWindowOf(const CSkinManager* manager) const;
  // Times the window was painted, for callers waiting for a first frame.
  int GetPaintCount(const CSkinWindow& window) const;
  // What the window shows on screen now, read back from the display (ARGB32).
  platform::Result<SurfacePtr> CaptureWindow(const CSkinWindow& window) const;

  struct Native;

 private:
  GtkBackend();
  Native* Find(const CSkinWindow& window) const;
  std::uint64_t NowMs() const;
  void DispatchLoopWork();
  friend struct GtkBackendAccess;

  std::map<const CSkinWindow*, Native*> windows_;
  GSource* source_ = nullptr;
  std::int64_t startUs_ = 0;
  int exitCode_ = 0;
  GMainLoop* appLoop_ = nullptr;  // the loop of Run
  bool quitEarly_ = false;        // Quit came before Run
  std::function<void(int)> terminationHandler_;
  std::vector<unsigned> signalSources_;  // GLib sources of OnTerminationSignals
  std::atomic<bool> posted_{false};      // a message was posted to some window; any thread
};

// Maps a GDK key value to the key code the skin compares, or 0 for keys it does not name.
std::uint32_t SkinKeyFromGdk(unsigned int keyval);

}  // namespace SkinUI
