// A backend with no display: windows exist only in memory. Tests drive them as a user would
// (pointer, keys, typed text), advance a virtual clock for timers, pump posted messages and
// render windows into images.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "client/framework/skin_window.h"

namespace SkinUI {

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct Rendering {
  SurfacePtr surface;  // ARGB32, the window's size
  PaintResult result;
};

class HeadlessBackend : public WindowBackend {
 public:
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
  // Shows the window, takes input away from its owner and then, until the window closes,
  // pumps its posted messages and lets the modal driver act as the user. When there is no
  // driver, or the driver returns false with the window still open, the loop gives up and
  // returns -1 with the window left open (a real loop would wait forever).
  int RunModal(CSkinWindow& window) override;

  using ModalDriver = std::function<bool(CSkinWindow& window)>;
  void SetModalDriver(ModalDriver driver) { modalDriver_ = std::move(driver); }
  void SetWorkArea(const SkinRect& area) { workArea_ = area; }
  CSkinWindow* GetActiveWindow() const { return active_; }
  // False while a modal window owned by `window` runs: it then takes no input.
  bool IsInputEnabled(const CSkinWindow& window) const { return disabled_.count(&window) == 0; }

  bool IsOpen(const CSkinWindow& window) const { return open_.count(&window) != 0; }
  int InvalidateCount() const { return invalidations_; }

  // Input is offered to the pre-translation hook first and ignored while the window takes no
  // input (a modal window it owns is running).
  // Presses and releases the pointer at the centre of the named control, as a user would: the
  // control must be visible and be what the pointer hits there. False when it is not.
  bool Click(CSkinWindow& window, WStringView name);
  void ClickAt(CSkinWindow& window, int x, int y);
  void MoveMouse(CSkinWindow& window, int x, int y);
  // Turns the wheel at (x, y) by `notches` (positive away from the user, towards the top of a
  // list); true when something scrolled.
  bool Wheel(CSkinWindow& window, int x, int y, int notches);
  // Key presses and typed text go to the focused control.
  void PressKey(CSkinWindow& window, std::uint32_t key);
  void TypeText(CSkinWindow& window, WStringView text);
  // Moves the window's clock on and fires the timers that came due, in order.
  void AdvanceTime(CSkinWindow& window, std::uint64_t ms);

  // Paints the window into a new image surface.
  static Rendering Render(CSkinWindow& window);
  static Status RenderToPng(CSkinWindow& window, const std::filesystem::path& file);

 private:
  struct Place {
    SkinPoint origin;
    bool visible = false;
    bool iconic = false;
    bool zoomed = false;
    bool topmost = false;
    SkinSize restoredSize;  // the size to return to when a maximised window is restored
  };
  bool TakesInput(CSkinWindow& window) const;

  std::set<const CSkinWindow*> open_;
  std::map<const CSkinWindow*, Place> places_;
  std::multiset<const CSkinWindow*> disabled_;
  SkinRect workArea_{0, 0, 1920, 1040};
  CSkinWindow* active_ = nullptr;
  ModalDriver modalDriver_;
  int invalidations_ = 0;
};

}  // namespace SkinUI
