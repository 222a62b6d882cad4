// A backend with no display: windows exist only in memory. Tests drive them as a user would
// (pointer, keys, typed text), advance a virtual clock for timers, pump posted messages and
// render windows into images.
#pragma once

#include <cairo.h>

#include <filesystem>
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

  bool IsOpen(const CSkinWindow& window) const { return open_.count(&window) != 0; }
  int InvalidateCount() const { return invalidations_; }

  // Presses and releases the pointer at the centre of the named control, as a user would: the
  // control must be visible and be what the pointer hits there. False when it is not.
  bool Click(CSkinWindow& window, WStringView name);
  void ClickAt(CSkinWindow& window, int x, int y);
  void MoveMouse(CSkinWindow& window, int x, int y);
  // Key presses and typed text go to the focused control.
  void PressKey(CSkinWindow& window, std::uint32_t key);
  void TypeText(CSkinWindow& window, WStringView text);
  // Moves the window's clock on and fires the timers that came due, in order.
  void AdvanceTime(CSkinWindow& window, std::uint64_t ms);

  // Paints the window into a new image surface.
  static Rendering Render(CSkinWindow& window);
  static Status RenderToPng(CSkinWindow& window, const std::filesystem::path& file);

 private:
  std::set<const CSkinWindow*> open_;
  int invalidations_ = 0;
};

}  // namespace SkinUI
