/*
 * Turns operator actions into XTest input aimed at screen points worked out from the skinned
 * controls' client positions, and after each input lets the backend's loop run so the window can
 * react before the next step. Every wait goes through the backend's RunUntil; Settle is a wait
 * whose condition never holds, so it always runs its full time. PickComboItem combines all of
 * these in order: it opens the box, waits for the drop-down, scrolls with the Up key, clicks the
 * row's centre, then waits for the selection to match.
 */
#include "tools/songwarden-demo/window_operator.h"

#include <cairo.h>
#include <gdk/gdkkeysyms.h>

#include "client/framework/skin_combo.h"
#include "client/framework/skin_inputs.h"
#include "tools/songwarden-demo/x_input.h"

namespace songwarden_demo {

bool WindowOperator::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return backend_.RunUntil(done, timeout);
}

void WindowOperator::Settle(std::chrono::milliseconds time) {
  // A condition that never holds makes RunUntil spend the whole time running the loop.
  backend_.RunUntil([] { return false; }, time);
}

void WindowOperator::ClickScreen(int x, int y) {
  FakeMotion(x, y);
  // The pauses give the loop time to handle the motion before the press, and the click before
  // whatever comes next.
  Settle(std::chrono::milliseconds(30));
  FakeLeftClick();
  Settle(std::chrono::milliseconds(60));
}

bool WindowOperator::Click(SkinUI::WStringView name) {
  const SkinUI::CSkinControl* control = window_.FindControl(name);
  return control != nullptr && Click(*control);
}

bool WindowOperator::Click(const SkinUI::CSkinControl& control) {
  // An empty rectangle has no point to click, so it is treated like a hidden control.
  if (!control.IsVisible() || control.GetPos().IsEmpty()) return false;
  const SkinUI::SkinRect pos = control.GetPos();
  // The centre in client coordinates, mapped to the screen for XTest: pos (10,20)-(110,60) gives
  // client point (60,40).
  const SkinUI::SkinPoint at =
      window_.ClientToScreen(pos.left + pos.Width() / 2, pos.top + pos.Height() / 2);
  ClickScreen(at.x, at.y);
  return true;
}

void WindowOperator::PressKey(unsigned int keyval, unsigned int modifierKeyval) {
  FakeKey(keyval, modifierKeyval);
  Settle(std::chrono::milliseconds(30));
}

void WindowOperator::TypeAscii(const std::string& text) {
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') {
      // Capitals go as their character code with Left Shift held; other characters go as their
      // character code alone.
      PressKey(static_cast<unsigned char>(c), GDK_KEY_Shift_L);
    } else if (c == ' ') {
      PressKey(GDK_KEY_space);
    } else {
      PressKey(static_cast<unsigned char>(c));
    }
  }
}

bool WindowOperator::PickComboItem(SkinUI::WStringView name, int index) {
  auto* combo = window_.FindControl<SkinUI::CSkinCombo>(name);
  // An index out of range fails before anything is clicked.
  if (combo == nullptr || index < 0 || static_cast<size_t>(index) >= combo->GetCount())
    return false;
  // The box is clicked only when its list is not already open.
  if (!combo->IsDroppedDown() && !Click(*combo)) return false;
  if (!WaitFor([&] { return combo->IsDroppedDown(); }, std::chrono::seconds(3))) return false;
  SkinUI::CSkinComboDropDown* list = combo->GetDropDown();
  // Scrolled so that the item shows, then clicked where it is drawn.
  while (index < list->GetTopItem()) PressKey(GDK_KEY_Up);
  const SkinUI::SkinRect rect = list->GetRect();
  const int row = index - list->GetTopItem();
  const int height = list->GetItemHeight();
  // With 20-pixel items, row 4 needs (4+1)*20 = 100 pixels of list height; a shorter list fails
  // here.
  if ((row + 1) * height > rect.Height()) return false;
  const SkinUI::SkinPoint at =
      window_.ClientToScreen(rect.left + rect.Width() / 2, rect.top + row * height + height / 2);
  ClickScreen(at.x, at.y);
  // Success only once the list has closed and the selection is the clicked item.
  return WaitFor([&] { return !combo->IsDroppedDown() && combo->GetCurSel() == index; },
                 std::chrono::seconds(3));
}

platform::Status WindowOperator::Capture(const std::filesystem::path& file) const {
  auto shot = backend_.CaptureWindow(window_);
  if (!shot) return shot.error();
  // When cairo cannot write the PNG, the error names the file and carries code 1.
  if (cairo_surface_write_to_png(shot->get(), file.c_str()) != CAIRO_STATUS_SUCCESS) {
    return platform::Error{"cannot write " + file.string(), 1};
  }
  return {};
}

}  // namespace songwarden_demo
