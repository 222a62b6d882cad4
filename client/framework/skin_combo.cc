/*
 * Drives the drop-down list of a combo box: its placement, scrolling, painting, hovering and
 * keyboard choice. A process-wide map records one open drop-down per manager. The constructor
 * closes any other list open in that window and registers itself, and the destructor removes its
 * own entry. hot_ is the highlighted index, or -1 for none, and top_ is the first visible row;
 * SetHotItem, EnsureVisible and Scroll keep both in range. Choosing closes the list, which
 * destroys this object, and only then selects in the combo.
 */
#include "client/framework/skin_combo.h"

#include <algorithm>
#include <map>

#include "client/framework/skin_inputs.h"
#include "client/framework/skin_list.h"
#include "client/framework/skin_manager.h"
#include "client/framework/skin_painter.h"

namespace SkinUI {
namespace {

// The open drop-down of each window (by its manager). UI thread only.
std::map<const CSkinManager*, CSkinComboDropDown*>& OpenDropDowns() {
  // A function-local static, built on first use and shared by all windows.
  static std::map<const CSkinManager*, CSkinComboDropDown*> open;
  return open;
}

DropDownHook& Hook() {
  static DropDownHook hook;
  return hook;
}

}  // namespace

CSkinComboDropDown* GetOpenDropDown(const CSkinManager& manager) {
  auto it = OpenDropDowns().find(&manager);
  return it == OpenDropDowns().end() ? nullptr : it->second;
}

void SetDropDownHook(DropDownHook hook) {
  Hook() = std::move(hook);
}

CSkinComboDropDown::CSkinComboDropDown(CSkinCombo& combo) : combo_(combo) {
  // The highlight starts on the combo's current selection, and EnsureVisible later scrolls it into
  // view.
  hot_ = combo.GetCurSel();
  if (CSkinManager* manager = combo.GetManager()) {
    // One list open per window: another combo's list closes first.
    if (CSkinComboDropDown* other = GetOpenDropDown(*manager)) other->GetCombo().CloseDropDown();
    OpenDropDowns()[manager] = this;
  }
  EnsureVisible(hot_);
}

CSkinComboDropDown::~CSkinComboDropDown() {
  // Entries are matched by pointer, so only an entry that still names this drop-down is removed.
  std::erase_if(OpenDropDowns(), [this](const auto& entry) { return entry.second == this; });
}

int CSkinComboDropDown::GetItemHeight() const {
  return combo_.GetDropItemHeight();
}

int CSkinComboDropDown::VisibleCount() const {
  // The rows that fit in the drop height minus 2 border pixels, at least 1 and at most the item
  // count. For example, a height of 200 with items 20 tall fits 9 rows, and a 5-item combo shows
  // 5.
  int fit = std::max(1, (combo_.GetDropHeight() - 2) / GetItemHeight());
  return std::min(static_cast<int>(combo_.GetCount()), fit);
}

SkinRect CSkinComboDropDown::GetRect() const {
  const SkinRect& pos = combo_.GetPos();
  int height = VisibleCount() * GetItemHeight() + 2;  // one pixel of border above and below
  int windowHeight = combo_.GetManager() ? combo_.GetManager()->GetSize().cy : 0;
  int below = windowHeight - pos.bottom;
  // The list opens above the combo only when the window height is known, the list does not fit
  // below and there is more room above. For example, in a window 300 tall, a combo spanning
  // 230..250 puts a 102-tall list at 128..230.
  if (windowHeight > 0 && below < height && pos.top > below) {
    return SkinRect{pos.left, std::max(0, pos.top - height), pos.right, pos.top};
  }
  return SkinRect{pos.left, pos.bottom, pos.right, pos.bottom + height};
}

int CSkinComboDropDown::ItemAt(int x, int y) const {
  SkinRect rect = GetRect();
  SkinRect inner{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
  if (!inner.Contains(x, y)) return -1;
  // Rows count from top_: with top_ 2, items 20 tall and inner.top 1, a y of 45 gives row 2, which
  // is item 4.
  int index = top_ + (y - inner.top) / GetItemHeight();
  return index < static_cast<int>(combo_.GetCount()) ? index : -1;
}

void CSkinComboDropDown::SetHotItem(int index) {
  // -1 clears the highlight; an out-of-range or unchanged index is ignored.
  if (index < -1 || index >= static_cast<int>(combo_.GetCount()) || index == hot_) return;
  hot_ = index;
  EnsureVisible(index);
  combo_.Invalidate();
}

void CSkinComboDropDown::EnsureVisible(int index) {
  if (index < 0) return;
  int shown = VisibleCount();
  if (index < top_) top_ = index;
  // For example, with 5 rows shown, 10 items, top_ 0 and index 7, top_ becomes 3; the clamp keeps
  // the last page full.
  if (index >= top_ + shown) top_ = index - shown + 1;
  top_ = std::clamp(top_, 0, std::max(0, static_cast<int>(combo_.GetCount()) - shown));
}

bool CSkinComboDropDown::Scroll(int notches) {
  int old = top_;
  int shown = VisibleCount();
  // Each notch moves three rows, and positive notches move toward the top; the result reports
  // whether the list moved.
  top_ =
      std::clamp(top_ - notches * 3, 0, std::max(0, static_cast<int>(combo_.GetCount()) - shown));
  if (top_ != old) combo_.Invalidate();
  return top_ != old;
}

void CSkinComboDropDown::Paint(SkinPainter& painter) {
  SkinRect rect = GetRect();
  painter.FillRect(rect, 0, combo_.GetDropBkColor());
  int height = GetItemHeight();
  int shown = VisibleCount();
  cairo_t* cr = painter.cr();
  cairo_save(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
  // Clipping to the list keeps item text inside it, and the save and restore around it leave later
  // drawing unclipped.
  cairo_clip(cr);
  for (int i = 0; i < shown && top_ + i < static_cast<int>(combo_.GetCount()); ++i) {
    int index = top_ + i;
    SkinRect item{rect.left + 1, rect.top + 1 + i * height, rect.right - 1,
                  rect.top + 1 + (i + 1) * height};
    if (index == hot_) painter.FillRect(item, 0, combo_.GetDropHotColor());
    const SkinRect& pad = combo_.GetTextPadding();
    // Text starts after the combo's left padding and stops 6 pixels before the right edge.
    painter.DrawText(SkinRect{item.left + pad.left, item.top, item.right - 6, item.bottom},
                     combo_.GetItemText(static_cast<size_t>(index)), combo_.GetFont(),
                     combo_.GetTextColor(), TextAlign::Left, false);
  }
  cairo_restore(cr);
  painter.StrokeRect(rect, 0, 1, combo_.GetDropBorderColor());
}

void CSkinComboDropDown::MouseMove(int x, int y) {
  int index = ItemAt(x, y);
  if (index >= 0) SetHotItem(index);
}

void CSkinComboDropDown::ButtonUp(int x, int y) {
  int index = ItemAt(x, y);
  if (index >= 0) Choose(index);
}

void CSkinComboDropDown::Choose(int index) {
  // Closing destroys this object: keep what is needed on the stack.
  CSkinCombo& combo = combo_;
  // The list closes first, and after that only the local reference is used.
  combo.CloseDropDown();
  combo.SelectItem(index);
}

bool CSkinComboDropDown::KeyDown(std::uint32_t key) {
  int count = static_cast<int>(combo_.GetCount());
  // Page keys move one row less than a screenful, and at least one row.
  int page = std::max(1, VisibleCount() - 1);
  switch (key) {
    case kKeyUp:
      // With no highlight (-1), Up lands on item 0.
      SetHotItem(std::max(0, hot_ - 1));
      return true;
    case kKeyDown:
      // With no items this asks for -1, which is either ignored or already the current value.
      SetHotItem(std::min(count - 1, hot_ + 1));
      return true;
    case kKeyPrior:
      SetHotItem(std::max(0, hot_ - page));
      return true;
    case kKeyNext:
      SetHotItem(std::min(count - 1, hot_ + page));
      return true;
    case kKeyHome:
      if (count > 0) SetHotItem(0);
      return true;
    case kKeyEnd:
      SetHotItem(count - 1);
      return true;
    case kKeyReturn:
    case kKeySpace:
      // Enter or Space with nothing highlighted just closes the list.
      if (hot_ >= 0)
        Choose(hot_);
      else
        combo_.CloseDropDown();
      return true;
    case kKeyEscape:
      combo_.CloseDropDown();
      return true;
    // Any other key returns false so the caller can handle it.
    default:
      return false;
  }
}

void NotifyDropDownHook(CSkinComboDropDown& dropDown, bool opened) {
  // Nothing is called until SetDropDownHook installs a hook; a later call replaces it for the
  // whole process.
  if (Hook()) Hook()(dropDown, opened);
}

}  // namespace SkinUI
