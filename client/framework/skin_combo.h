// The open list of a combo box. In a window with no popup windows of its own (headless) it is an
// overlay drawn over the window's controls and given the pointer first; a backend that shows it
// as a popup window of its own marks it so (SetOverlay(false)) and forwards the popup's pointer
// input to it, translating nothing: every rectangle here is in the owner window's coordinates.
#pragma once

#include <cstdint>
#include <functional>

#include "client/framework/skin_values.h"

namespace SkinUI {

class CSkinCombo;
class CSkinManager;
class SkinPainter;

// Key codes of the keys that move through lists and open a combo box's list.
enum : std::uint32_t { kKeyPrior = 33, kKeyNext = 34, kKeyEnd = 35, kKeyHome = 36, kKeyF4 = 115 };

class CSkinComboDropDown {
 public:
  explicit CSkinComboDropDown(CSkinCombo& combo);
  ~CSkinComboDropDown();
  CSkinComboDropDown(const CSkinComboDropDown&) = delete;
  CSkinComboDropDown& operator=(const CSkinComboDropDown&) = delete;

  CSkinCombo& GetCombo() const { return combo_; }
  // Where the list shows: under the combo box, or above it when the window has more room there;
  // as wide as the combo box.
  SkinRect GetRect() const;
  int GetItemHeight() const;
  // The highlighted item (pointer or keys), or -1.
  int GetHotItem() const { return hot_; }
  void SetHotItem(int index);
  // The first item shown (the list scrolls when it holds more items than fit).
  int GetTopItem() const { return top_; }
  int ItemAt(int x, int y) const;

  bool IsOverlay() const { return overlay_; }
  void SetOverlay(bool overlay) { overlay_ = overlay; }

  void Paint(SkinPainter& painter);
  // Pointer input inside the list: moving highlights, releasing over an item chooses it (and
  // closes the list, destroying this object).
  void MouseMove(int x, int y);
  void ButtonUp(int x, int y);
  // Positive notches move towards the first item; false when nothing moved.
  bool Scroll(int notches);
  // Keys while open: Up/Down/Home/End/PageUp/PageDown move the highlight, Return or Space
  // chooses it, Escape closes. False for other keys.
  bool KeyDown(std::uint32_t key);

 private:
  int VisibleCount() const;
  void EnsureVisible(int index);
  void Choose(int index);

  CSkinCombo& combo_;
  int hot_ = -1;
  int top_ = 0;
  bool overlay_ = true;
};

// The open drop-down among the controls of `manager`'s window, or nullptr.
CSkinComboDropDown* GetOpenDropDown(const CSkinManager& manager);

// Called after a drop-down opens (opened true) and before it closes, for a backend that shows
// it as a popup window of its own. One hook per process; an empty function removes it.
using DropDownHook = std::function<void(CSkinComboDropDown& dropDown, bool opened)>;
void SetDropDownHook(DropDownHook hook);
// Calls the hook, if one is set (the combo box does, on opening and closing).
void NotifyDropDownHook(CSkinComboDropDown& dropDown, bool opened);

}  // namespace SkinUI
