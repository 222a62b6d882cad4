/*
 * Simulates a window system in memory for tests. Each window is keyed by its address in an open
 * set and a placement map. Open fills both and Close clears them, so Show, Move, SetTopmost and
 * GetPlacement silently ignore a window that was never opened. Input methods first check that the
 * window is loaded and not disabled by a running modal child. They then offer the event to
 * PreTranslateMessage and pass it to the window's manager only when that hook declines it.
 * RunModal loops through a caller-supplied driver, and Render paints a window into a Cairo image
 * of its manager's size.
 */
#include "client/framework/headless_backend.h"

#include "client/framework/skin_list.h"

namespace SkinUI {

Status HeadlessBackend::Open(CSkinWindow& window, CSkinWindow*, const WString&) {
  open_.insert(&window);
  // Opening the same window again resets its placement to hidden, not minimised, not maximised, at
  // the origin.
  places_[&window] = Place{};
  return {};
}

void HeadlessBackend::Close(CSkinWindow& window) {
  open_.erase(&window);
  places_.erase(&window);
  // The active window is cleared only when it is the one closing, so another active window keeps
  // that status.
  if (active_ == &window) active_ = nullptr;
}

void HeadlessBackend::Show(CSkinWindow& window, ShowCommand command) {
  auto it = places_.find(&window);
  if (it == places_.end()) return;
  Place& place = it->second;
  // Captured before the switch because Restore must know whether the window was minimised before
  // this command cleared the flag.
  const bool wasIconic = place.iconic;
  auto maximize = [&] {
    // Only the first maximise records the size; otherwise maximising an already zoomed window
    // would save the work-area size as the size to restore to.
    if (!place.zoomed) place.restoredSize = window.GetManager().GetSize();
    place.zoomed = true;
    place.origin = SkinPoint{workArea_.left, workArea_.top};
    window.Resize(SkinSize{workArea_.Width(), workArea_.Height()});
  };
  switch (command) {
    case ShowCommand::Hide:
      place.visible = false;
      break;
    case ShowCommand::Show:
      place.visible = true;
      break;
    case ShowCommand::Minimize:
      place.visible = place.iconic = true;
      break;
    case ShowCommand::Maximize:
      place.visible = true;
      place.iconic = false;
      maximize();
      break;
    case ShowCommand::Restore:
      // A minimised window comes back as it was (maximised or not); a maximised one returns
      // to its size from before.
      place.visible = true;
      place.iconic = false;
      if (!wasIconic && place.zoomed) {
        place.zoomed = false;
        // Only the size goes back; the origin stays at the work area's corner where maximise put
        // it.
        window.Resize(place.restoredSize);
      }
      break;
  }
}

WindowPlacement HeadlessBackend::GetPlacement(const CSkinWindow& window) const {
  auto it = places_.find(&window);
  if (it == places_.end()) return {};
  const Place& place = it->second;
  // The manager is only read here.
  SkinSize size =
      window.IsLoaded() ? const_cast<CSkinWindow&>(window).GetManager().GetSize() : SkinSize{};
  // The size comes from the manager, not from the stored place. For example, origin (10,20) and
  // size 300x200 give {10,20,310,220}, and an unloaded window gives an empty rectangle at its
  // origin.
  return WindowPlacement{
      place.visible, place.iconic, place.zoomed, place.topmost,
      SkinRect{place.origin.x, place.origin.y, place.origin.x + size.cx, place.origin.y + size.cy}};
}

void HeadlessBackend::Move(CSkinWindow& window, int x, int y) {
  if (auto it = places_.find(&window); it != places_.end()) it->second.origin = SkinPoint{x, y};
}

SkinRect HeadlessBackend::GetWorkArea(const CSkinWindow&) const {
  return workArea_;
}

void HeadlessBackend::SetTopmost(CSkinWindow& window, bool topmost) {
  if (auto it = places_.find(&window); it != places_.end()) it->second.topmost = topmost;
}

void HeadlessBackend::Activate(CSkinWindow& window) {
  // Activating a window this backend does not know is ignored and leaves the previous active
  // window.
  if (places_.count(&window)) active_ = &window;
}

int HeadlessBackend::RunModal(CSkinWindow& window) {
  // -1 is also the answer for a window not opened through this backend.
  if (!IsOpen(window)) return -1;
  Show(window, ShowCommand::Show);
  CSkinWindow* owner = window.GetOwner();
  // disabled_ is a multiset, so an owner with two nested modal children stays disabled until both
  // have finished.
  if (owner) disabled_.insert(owner);
  while (window.IsOpen()) {
    window.PumpMessages();
    // The driver runs after each pump. When there is no driver, or it returns false, the loop ends
    // even though the window is still open.
    if (!window.IsOpen() || !modalDriver_ || !modalDriver_(window)) break;
  }
  // Erasing through find removes a single count, so the owner stays disabled for any other modal
  // window it still owns.
  if (owner) disabled_.erase(disabled_.find(owner));
  return window.IsOpen() ? -1 : window.GetCloseResult();
}

bool HeadlessBackend::TakesInput(CSkinWindow& window) const {
  return window.IsLoaded() && IsInputEnabled(window);
}

void HeadlessBackend::Invalidate(CSkinWindow&) {
  // Only counts requests; nothing is painted until Render is called.
  ++invalidations_;
}

// Posted messages wait in the window's queue until the test pumps them.
void HeadlessBackend::WakeUp(CSkinWindow&) {}

bool HeadlessBackend::Click(CSkinWindow& window, WStringView name) {
  if (!TakesInput(window)) return false;
  CSkinManager& manager = window.GetManager();
  manager.LayoutIfNeeded();
  CSkinControl* control = manager.FindControl(name);
  if (!control) return false;
  const SkinRect& pos = control->GetPos();
  // The centre of the control: a control at {10,20,110,60} is clicked at (60,40).
  int x = pos.left + pos.Width() / 2, y = pos.top + pos.Height() / 2;
  // Refuses a zero-size control, or one covered by another control at that point, so a test cannot
  // click what a user could not hit.
  if (pos.IsEmpty() || manager.GetRoot()->FindControlAt(x, y) != control) return false;
  ClickAt(window, x, y);
  return true;
}

void HeadlessBackend::ClickAt(CSkinWindow& window, int x, int y) {
  if (!TakesInput(window)) return;
  // Down and up go to the hook separately; a hook that swallows only the down still lets the up
  // reach the manager.
  if (!PreTranslateMessage(window, kMsgLButtonDown, 0, MakePointParam(x, y)))
    window.GetManager().ButtonDown(x, y);
  if (!PreTranslateMessage(window, kMsgLButtonUp, 0, MakePointParam(x, y)))
    window.GetManager().ButtonUp(x, y);
}

void HeadlessBackend::MoveMouse(CSkinWindow& window, int x, int y) {
  if (!TakesInput(window)) return;
  if (PreTranslateMessage(window, kMsgMouseMove, 0, MakePointParam(x, y))) return;
  window.GetManager().MouseMove(x, y);
}

bool HeadlessBackend::Wheel(CSkinWindow& window, int x, int y, int notches) {
  if (!TakesInput(window)) return false;
  // A wheel event taken by the hook reports false, as if nothing scrolled.
  if (PreTranslateMessage(window, kMsgMouseWheel, notches, MakePointParam(x, y))) return false;
  return SendMouseWheel(window.GetManager(), x, y, notches);
}

void HeadlessBackend::PressKey(CSkinWindow& window, std::uint32_t key) {
  if (!TakesInput(window)) return;
  if (PreTranslateMessage(window, kMsgKeyDown, key, 0)) return;
  window.GetManager().KeyDown(key);
}

void HeadlessBackend::TypeText(CSkinWindow& window, WStringView text) {
  if (!TakesInput(window)) return;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t ch = text[i];
    // A high surrogate followed by a low one is joined into one code point: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate is sent as it stands.
    if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ch = 0x10000 + ((ch - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (!PreTranslateMessage(window, kMsgChar, static_cast<std::intptr_t>(ch), 0))
      window.GetManager().Char(ch);
  }
}

void HeadlessBackend::AdvanceTime(CSkinWindow& window, std::uint64_t ms) {
  // An unloaded window has no manager, so its clock does not move.
  if (!window.IsLoaded()) return;
  CSkinManager& manager = window.GetManager();
  // The target is relative to the manager's own clock, so repeated calls add up.
  manager.RunTimers(manager.Now() + ms);
}

Rendering HeadlessBackend::Render(CSkinWindow& window) {
  SkinSize size = window.IsLoaded() ? window.GetManager().GetSize() : SkinSize{};
  Rendering rendering;
  rendering.surface.reset(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, size.cx), std::max(1, size.cy)));
  cairo_t* cr = cairo_create(rendering.surface.get());
  rendering.result = window.Paint(cr);
  // The context is destroyed right after painting, while the surface stays owned by
  // rendering.surface.
  cairo_destroy(cr);
  cairo_surface_flush(rendering.surface.get());
  return rendering;
}

Status HeadlessBackend::RenderToPng(CSkinWindow& window, const std::filesystem::path& file) {
  Rendering rendering = Render(window);
  // Paints anew on every call; nothing is cached between renders.
  cairo_status_t status = cairo_surface_write_to_png(rendering.surface.get(), file.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    return platform::Error{
        "cannot write '" + file.string() + "': " + cairo_status_to_string(status), 0};
  }
  return {};
}

}  // namespace SkinUI
