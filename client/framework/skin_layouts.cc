/*
 * Holds the container classes: a plain container, linear layouts along one axis, and a tab layout
 * that shows one page. Children are owned in a vector of unique_ptr. Adding a child hands it the
 * manager and this container as parent, and removing one takes it out of the vector before passing
 * it to the manager's Dispose. SetPos is the only place layout runs: it works out the inner rect
 * from the inset, then calls the virtual LayoutChildren for in-flow children and LayoutFloating
 * for floating ones. Paint draws the background, then the children clipped to the container's
 * position, then the border.
 */
#include "client/framework/skin_layouts.h"

#include <algorithm>

#include "client/framework/skin_manager.h"
#include "client/framework/skin_painter.h"

namespace SkinUI {

// Both attributes mark the layout dirty. A value that fails to parse returns an error and leaves
// the field as it was. A negative childpadding is stored as 0, and any other name goes to the base
// control.
Status CSkinContainer::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "inset") {
    auto rect = ParseRect(value);
    if (!rect) return platform::Error{"attribute 'inset': " + rect.error().message, 0};
    inset_ = *rect;
    NeedLayout();
    return {};
  }
  if (name == "childpadding") {
    auto number = ParseInt(value);
    if (!number) return platform::Error{"attribute 'childpadding': " + number.error().message, 0};
    childPadding_ = std::max(0, *number);
    NeedLayout();
    return {};
  }
  return CSkinControl::SetAttribute(name, value);
}

CSkinControl* CSkinContainer::Add(std::unique_ptr<CSkinControl> control) {
  return AddAt(std::move(control), items_.size());
}

// An index past the end is clamped, so AddAt(c, 99) on three children appends. A null control
// returns nullptr with nothing changed. The returned pointer stays valid only while this container
// owns the child.
CSkinControl* CSkinContainer::AddAt(std::unique_ptr<CSkinControl> control, size_t index) {
  if (!control) return nullptr;
  CSkinControl* raw = control.get();
  // The manager and parent are set before the child is inserted, so a container child passes them
  // down to its own subtree.
  raw->SetManager(GetManager(), this);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())),
                std::move(control));
  NeedLayout();
  return raw;
}

// GetItemIndex gives -1 for a control that is not a direct child, which makes Remove return false.
bool CSkinContainer::Remove(CSkinControl* control) {
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(static_cast<size_t>(index));
}

bool CSkinContainer::RemoveAt(size_t index) {
  if (index >= items_.size()) return false;
  // Take the child out before destroying it, so nothing sees a half-removed tree.
  std::unique_ptr<CSkinControl> removed = std::move(items_[index]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  NeedLayout();
  // Without a manager, `removed` goes out of scope here and the child is destroyed when this
  // function returns.
  if (CSkinManager* manager = GetManager()) manager->Dispose(std::move(removed));
  return true;
}

// The children are swapped into a local vector first, so items_ is already empty while Dispose
// runs on each old child.
void CSkinContainer::RemoveAll() {
  std::vector<std::unique_ptr<CSkinControl>> removed;
  removed.swap(items_);
  NeedLayout();
  if (CSkinManager* manager = GetManager()) {
    for (auto& control : removed) manager->Dispose(std::move(control));
  }
}

// One pass moves every unique_ptr into either `removed` or `kept`, in order. The predicate sees
// each child once, and kept children keep their relative order. items_ is replaced before any
// disposal. When nothing matches, the layout is not marked dirty and 0 is returned.
size_t CSkinContainer::RemoveIf(const std::function<bool(const CSkinControl&)>& remove) {
  std::vector<std::unique_ptr<CSkinControl>> removed;
  std::vector<std::unique_ptr<CSkinControl>> kept;
  kept.reserve(items_.size());
  for (auto& item : items_) (remove(*item) ? removed : kept).push_back(std::move(item));
  items_.swap(kept);
  if (removed.empty()) return 0;
  NeedLayout();
  if (CSkinManager* manager = GetManager()) {
    for (auto& control : removed) manager->Dispose(std::move(control));
  }
  return removed.size();
}

CSkinControl* CSkinContainer::GetItemAt(size_t index) const {
  return index < items_.size() ? items_[index].get() : nullptr;
}

// This is a linear scan that compares pointers only.
int CSkinContainer::GetItemIndex(const CSkinControl* control) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == control) return static_cast<int>(i);
  }
  return -1;
}

// The manager is propagated down the whole subtree, and every direct child gets this container as
// its parent.
void CSkinContainer::SetManager(CSkinManager* manager, CSkinControl* parent) {
  CSkinControl::SetManager(manager, parent);
  for (auto& item : items_) item->SetManager(manager, this);
}

// The search is depth first and returns the first match: this control, then each child's subtree
// in order.
CSkinControl* CSkinContainer::FindControl(WStringView name) {
  if (CSkinControl* self = CSkinControl::FindControl(name)) return self;
  for (auto& item : items_) {
    if (CSkinControl* found = item->FindControl(name)) return found;
  }
  return nullptr;
}

// A hidden container, or a point outside its position, hits nothing. This holds even where a
// floating child reaches past the container's edges. When no child is hit, the base check for the
// container itself decides.
CSkinControl* CSkinContainer::FindControlAt(int x, int y) {
  if (!IsVisible() || !GetPos().Contains(x, y)) return nullptr;
  // Later children are painted on top, so they are hit first.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (CSkinControl* hit = (*it)->FindControlAt(x, y)) return hit;
  }
  return CSkinControl::FindControlAt(x, y);
}

// Pre-order: the container is visited before its children, and hidden children are visited too.
void CSkinContainer::ForEach(const std::function<void(CSkinControl&)>& visit) {
  visit(*this);
  for (auto& item : items_) item->ForEach(visit);
}

// For example, pos {0,0,100,50} with inset {10,5,10,5} gives {10,5,90,45}. When the insets exceed
// the size, right and bottom collapse onto left and top, so the width and height are 0, never
// negative.
SkinRect CSkinContainer::InnerRect() const {
  const SkinRect& pos = GetPos();
  SkinRect inner{pos.left + inset_.left, pos.top + inset_.top, pos.right - inset_.right,
                 pos.bottom - inset_.bottom};
  inner.right = std::max(inner.left, inner.right);
  inner.bottom = std::max(inner.top, inner.bottom);
  return inner;
}

void CSkinContainer::SetPos(const SkinRect& pos) {
  CSkinControl::SetPos(pos);
  SkinRect inner = InnerRect();
  // In-flow children are placed first and floating ones after. Both are measured from the same
  // inner rect.
  LayoutChildren(inner);
  LayoutFloating(inner);
}

// For example, cell {0,0,200,40} with padding {4,2,4,2} and fixed width 50 gives {4,2,54,38}. A
// fixed size can only shrink the rect, never grow it past the cell.
SkinRect PlaceInCell(const CSkinControl& item, const SkinRect& cell) {
  const SkinRect& pad = item.GetPadding();
  SkinRect rect{cell.left + pad.left, cell.top + pad.top, cell.right - pad.right,
                cell.bottom - pad.bottom};
  if (item.GetFixedWidth() > 0) rect.right = std::min(rect.right, rect.left + item.GetFixedWidth());
  if (item.GetFixedHeight() > 0) {
    rect.bottom = std::min(rect.bottom, rect.top + item.GetFixedHeight());
  }
  rect.right = std::max(rect.left, rect.right);
  rect.bottom = std::max(rect.top, rect.bottom);
  return rect;
}

// Every visible in-flow child gets the whole inner rect less its padding, so siblings overlap.
// Hidden children keep whatever position they had.
void CSkinContainer::LayoutChildren(const SkinRect& inner) {
  for (auto& item : items_) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    item->SetPos(PlaceInCell(*item, inner));
  }
}

// The float position is an offset from the inner rect's top-left corner. The size comes from the
// fixed width and height when they are set, otherwise from the float rect itself. The result is
// not clipped to the inner rect.
void CSkinContainer::LayoutFloating(const SkinRect& inner) {
  for (auto& item : items_) {
    if (!item->IsVisible() || !item->IsFloat()) continue;
    const SkinRect& at = item->GetFloatPos();
    int width = item->GetFixedWidth() > 0 ? item->GetFixedWidth() : std::max(0, at.Width());
    int height = item->GetFixedHeight() > 0 ? item->GetFixedHeight() : std::max(0, at.Height());
    item->SetPos(SkinRect{inner.left + at.left, inner.top + at.top, inner.left + at.left + width,
                          inner.top + at.top + height});
  }
}

void CSkinContainer::Paint(SkinPainter& painter) {
  if (!IsVisible() || GetPos().IsEmpty()) return;
  PaintBackground(painter);
  cairo_t* cr = painter.cr();
  // The children are clipped to the full position, not the inner rect. cairo_restore comes before
  // PaintBorder, so the border is drawn unclipped on top of the children.
  cairo_save(cr);
  const SkinRect& pos = GetPos();
  cairo_rectangle(cr, pos.left, pos.top, pos.Width(), pos.Height());
  cairo_clip(cr);
  for (auto& item : items_) {
    if (item->IsVisible()) item->Paint(painter);
  }
  cairo_restore(cr);
  PaintBorder(painter);
}

// Runs in two passes over the visible in-flow children. The first sums the paddings along the
// axis, the fixed sizes and the gaps between children, and counts the children with no fixed size.
// The second places them in order and splits what is left among those stretching children.
void CSkinLinearLayout::LayoutChildren(const SkinRect& inner) {
  const int along = vertical_ ? inner.Height() : inner.Width();
  const int across = vertical_ ? inner.Width() : inner.Height();
  auto fixedAlong = [&](const CSkinControl& c) {
    return vertical_ ? c.GetFixedHeight() : c.GetFixedWidth();
  };
  auto fixedAcross = [&](const CSkinControl& c) {
    return vertical_ ? c.GetFixedWidth() : c.GetFixedHeight();
  };
  auto padBefore = [&](const SkinRect& p) { return vertical_ ? p.top : p.left; };
  auto padAfter = [&](const SkinRect& p) { return vertical_ ? p.bottom : p.right; };
  auto padStart = [&](const SkinRect& p) { return vertical_ ? p.left : p.top; };
  auto padEnd = [&](const SkinRect& p) { return vertical_ ? p.right : p.bottom; };

  int used = 0, stretchers = 0, placed = 0;
  for (const auto& item : Items()) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    ++placed;
    used += padBefore(item->GetPadding()) + padAfter(item->GetPadding());
    if (fixedAlong(*item) > 0)
      used += fixedAlong(*item);
    else
      ++stretchers;
  }
  // There are n-1 gaps for n placed children. For example, three children give two childPadding
  // gaps.
  if (placed > 1) used += GetChildPadding() * (placed - 1);
  // Example: along 101, childPadding 4, one child fixed at 20 and two stretching. used = 20 + 8 =
  // 28, remaining = 73, share = 36, leftover = 1, so the second stretcher gets 37. When the fixed
  // sizes exceed `along`, remaining is 0, stretchers get 0, and the fixed children run past the
  // inner rect.
  const int remaining = std::max(0, along - used);
  const int share = stretchers > 0 ? remaining / stretchers : 0;
  const int leftover = stretchers > 0 ? remaining - share * stretchers : 0;

  int cursor = vertical_ ? inner.top : inner.left;
  for (const auto& item : Items()) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    const SkinRect& pad = item->GetPadding();
    cursor += padBefore(pad);
    int size = fixedAlong(*item);
    if (size <= 0) {
      size = share;
      if (--stretchers == 0) size += leftover;  // the last stretching child takes the rest
    }
    // The cross size is the space across the axis less the child's padding on both sides. A fixed
    // cross size can only shrink it.
    int room = std::max(0, across - padStart(pad) - padEnd(pad));
    int cross = fixedAcross(*item) > 0 ? std::min(room, fixedAcross(*item)) : room;
    int crossStart = (vertical_ ? inner.left : inner.top) + padStart(pad);
    SkinRect rect = vertical_ ? SkinRect{crossStart, cursor, crossStart + cross, cursor + size}
                              : SkinRect{cursor, crossStart, cursor + size, crossStart + cross};
    item->SetPos(rect);
    // The cursor moves past this child, its trailing padding and one gap. The gap after the last
    // child is never used.
    cursor += size + padAfter(pad) + GetChildPadding();
  }
}

Status CSkinTabLayout::SetAttribute(std::string_view name, std::string_view value) {
  // Any integer is stored as given. A value that matches no page leaves every page hidden, whereas
  // SelectItem refuses such a value.
  if (name == "selectedid") {
    auto index = ParseInt(value);
    if (!index) return platform::Error{"attribute 'selectedid': " + index.error().message, 0};
    current_ = *index;
    for (size_t i = 0; i < GetCount(); ++i) {
      GetItemAt(i)->SetVisible(static_cast<int>(i) == current_);
    }
    return {};
  }
  return CSkinContainer::SetAttribute(name, value);
}

CSkinControl* CSkinTabLayout::AddAt(std::unique_ptr<CSkinControl> control, size_t index) {
  CSkinControl* added = CSkinContainer::AddAt(std::move(control), index);
  if (added) {
    // current_ is an index, so visibility is recomputed by position. For example, with current_ 0,
    // inserting a new child at index 0 shows the new child and hides the old first page.
    for (size_t i = 0; i < GetCount(); ++i) {
      GetItemAt(i)->SetVisible(static_cast<int>(i) == current_);
    }
  }
  return added;
}

bool CSkinTabLayout::SelectItem(int index) {
  if (index < 0 || static_cast<size_t>(index) >= GetCount()) return false;
  current_ = index;
  for (size_t i = 0; i < GetCount(); ++i) {
    GetItemAt(i)->SetVisible(static_cast<int>(i) == current_);
  }
  // LayoutChildren skips hidden children, so the newly shown page has no current position until
  // layout runs again.
  NeedLayout();
  return true;
}

}  // namespace SkinUI
