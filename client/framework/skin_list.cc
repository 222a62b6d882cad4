/*
 * Implements a scrolling list of equal-height row controls with an optional column header kept
 * apart from the rows. LayoutChildren splits the inner rect into a header strip, a body and an
 * optional scroll bar. LayoutRows then gives positions only to the rows in the visible range and
 * empties the positions of rows that scroll out, with laidOut_ tracking which rows currently hold
 * a place. The selection is an index kept in step on each insert and removal path. pressedRow_ and
 * laidOut_ hold raw pointers to children, so every removal path clears them before the row is
 * destroyed. CSkinListElement rows line their cells up under the header columns and report presses
 * and clicks back to the owning list. SendMouseWheel routes a wheel notch to an open drop-down or
 * to the nearest enabled list under the pointer.
 */
#include "client/framework/skin_list.h"

#include <algorithm>
#include <utility>

#include "client/framework/skin_combo.h"
#include "client/framework/skin_manager.h"
#include "client/framework/skin_names.h"
#include "client/framework/skin_painter.h"

namespace SkinUI {
namespace {

constexpr int kDefaultHeaderHeight = 32;
constexpr int kWheelRows = 3;  // rows one wheel notch scrolls
constexpr int kMinThumb = 16;
constexpr int kMaxItemHeight = 1024;
// For example, 1048576 rows times 1024 px is 2^30, which stays below the int maximum.
constexpr size_t kMaxRowsScrolled = size_t{1} << 20;  // times kMaxItemHeight fits an int

// Prefixes the attribute name to the message and keeps the original error code.
platform::Error Bad(std::string_view name, const platform::Error& error) {
  return platform::Error{"attribute '" + std::string(name) + "': " + error.message, error.code};
}

}  // namespace

// Returns null when the parent is not a list. An element placed elsewhere then lays out as a plain
// horizontal layout and ignores the list-only event handling.
CSkinList* CSkinListElement::GetOwnerList() const {
  return dynamic_cast<CSkinList*>(GetParent());
}

// The n-th in-flow child goes under the n-th header item, taking the column's left and right edges
// and the row's top and bottom. Hidden children still use up a column, so later cells stay
// aligned. A child whose column is missing or hidden gets an empty rect. Floating children are
// skipped here and placed by LayoutFloating afterwards.
void CSkinListElement::LayoutChildren(const SkinRect& inner) {
  CSkinList* list = GetOwnerList();
  CSkinListHeader* header = list ? list->GetHeader() : nullptr;
  if (!header || !header->IsVisible() || header->GetCount() == 0) {
    CSkinHorizontalLayout::LayoutChildren(inner);
    return;
  }
  size_t column = 0;
  for (const auto& item : Items()) {
    if (item->IsFloat()) continue;
    CSkinControl* title = header->GetItemAt(column++);
    if (!item->IsVisible()) continue;
    if (!title || !title->IsVisible()) {
      item->SetPos(SkinRect{});
      continue;
    }
    const SkinRect& col = title->GetPos();
    item->SetPos(PlaceInCell(*item, SkinRect{col.left, inner.top, col.right, inner.bottom}));
  }
}

void CSkinListElement::DoEvent(const SkinEvent& event) {
  CSkinList* list = GetOwnerList();
  if (list && event.type == EventType::ButtonDown && IsEnabled()) list->RowPressed();
  if (list && event.type == EventType::ButtonUp) {
    // The click is decided from pushed_ and the pointer position before the base handler sees the
    // release. It is reported to the list only after that handler has run.
    bool clicked = pushed_ && IsEnabled() && GetPos().Contains(event.x, event.y);
    CSkinHorizontalLayout::DoEvent(event);
    if (clicked) list->RowClicked(this);
    return;
  }
  CSkinHorizontalLayout::DoEvent(event);
}

CSkinList::CSkinList() {
  mouse_ = true;
  focusable_ = true;
}

CSkinList::~CSkinList() = default;

// Sizes must lie between 1 and 1024; anything else, or a value that does not parse, is an error.
// Colour attributes go through the lambda, which stores the colour and invalidates.
Status CSkinList::SetAttribute(std::string_view name, std::string_view value) {
  auto color = [&](std::optional<SkinColor>& target) -> Status {
    auto parsed = ParseColor(value);
    if (!parsed) return Bad(name, parsed.error());
    target = *parsed;
    Invalidate();
    return {};
  };
  if (name == "itemheight" || name == "scrollbarwidth") {
    auto number = ParseInt(value);
    if (!number || *number <= 0 || *number > kMaxItemHeight)
      return Bad(name, platform::Error{"expected a size from 1 to 1024", 0});
    if (name == "itemheight")
      SetItemHeight(*number);
    else
      scrollBarWidth_ = *number;
    NeedLayout();
    return {};
  }
  if (name == "itembkcolor") return color(itemBk_);
  if (name == "itemaltbkcolor") return color(itemAltBk_);
  if (name == "itemhotbkcolor") return color(itemHotBk_);
  if (name == "itemselectedbkcolor") return color(itemSelectedBk_);
  if (name == "itemlinecolor") return color(itemLine_);
  if (name == "scrolltrackcolor") return color(trackColor_);
  // The thumb colours are stored as plain values, so the colour is parsed into a temporary
  // optional first and then unwrapped.
  if (name == "scrollthumbcolor" || name == "scrollthumbhotcolor") {
    std::optional<SkinColor> parsed;
    if (Status status = color(parsed); !status) return status;
    (name == "scrollthumbcolor" ? thumbColor_ : thumbHotColor_) = *parsed;
    return {};
  }
  return CSkinContainer::SetAttribute(name, value);
}

// A header, found by dynamic type, becomes header_ instead of a row, so GetCount does not change.
// For rows, a selection at or after the insertion point moves down one so the same row stays
// selected. For example, with row 2 selected, inserting at 1 makes the selection 3.
CSkinControl* CSkinList::AddAt(std::unique_ptr<CSkinControl> control, size_t index) {
  if (auto* header = dynamic_cast<CSkinListHeader*>(control.get())) {
    control.release();
    SetHeader(std::unique_ptr<CSkinListHeader>(header));
    return header;
  }
  size_t at = std::min(index, GetCount());
  CSkinControl* added = CSkinContainer::AddAt(std::move(control), at);
  if (added && selected_ >= 0 && static_cast<size_t>(selected_) >= at) ++selected_;
  return added;
}

// Redirects to the list's RemoveAt so the selection and row pointers are adjusted. The header is
// not in the rows, so removing it this way returns false.
bool CSkinList::Remove(CSkinControl* control) {
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(static_cast<size_t>(index));
}

// The raw pointers to the row are cleared before the base class destroys it. For example, with row
// 5 selected, removing row 2 makes the selection 4.
bool CSkinList::RemoveAt(size_t index) {
  if (index >= GetCount()) return false;
  CSkinControl* row = GetItemAt(index);
  std::erase(laidOut_, row);
  if (pressedRow_ == row) pressedRow_ = nullptr;
  // Removing the selected row leaves no selection; rows below it move up one place.
  if (selected_ == static_cast<int>(index))
    selected_ = -1;
  else if (selected_ > static_cast<int>(index))
    --selected_;
  return CSkinContainer::RemoveAt(index);
}

// The selected row is remembered by pointer rather than index. After the removal its new index is
// looked up again. For example, with rows 0 to 4 and row 3 selected, removing row 1 makes the
// selection 2. When the selected row itself goes, the result is -1.
size_t CSkinList::RemoveIf(const std::function<bool(const CSkinControl&)>& remove) {
  CSkinControl* selected = GetCurSel() >= 0 ? GetItemAt(static_cast<size_t>(selected_)) : nullptr;
  std::vector<CSkinControl*> going;
  for (size_t i = 0; i < GetCount(); ++i) {
    if (remove(*GetItemAt(i))) going.push_back(GetItemAt(i));
  }
  if (going.empty()) return 0;
  // The pointers are sorted so that each membership test is a binary search rather than a linear
  // scan.
  std::sort(going.begin(), going.end());
  auto gone = [&](const CSkinControl* row) {
    return std::binary_search(going.begin(), going.end(), row);
  };
  std::erase_if(laidOut_, gone);
  if (pressedRow_ && gone(pressedRow_)) pressedRow_ = nullptr;
  if (selected && gone(selected)) selected = nullptr;
  ensureVisible_ = -1;
  size_t removed = CSkinContainer::RemoveIf([&](const CSkinControl& row) { return gone(&row); });
  selected_ = selected ? GetItemIndex(selected) : -1;
  return removed;
}

// Resets the selection, press, pending scroll target and scroll position. The header is not a row
// and stays.
void CSkinList::RemoveAll() {
  laidOut_.clear();
  ensureVisible_ = -1;
  pressedRow_ = nullptr;
  selected_ = -1;
  scrollPos_ = 0;
  CSkinContainer::RemoveAll();
}

// The new header is attached before the old one is disposed. Passing null removes the header.
void CSkinList::SetHeader(std::unique_ptr<CSkinListHeader> header) {
  std::unique_ptr<CSkinListHeader> old = std::move(header_);
  header_ = std::move(header);
  if (header_) header_->SetManager(GetManager(), this);
  if (old) {
    if (CSkinManager* manager = GetManager()) manager->Dispose(std::move(old));
  }
  NeedLayout();
}

void CSkinList::SetItemHeight(int height) {
  itemHeight_ = std::clamp(height, 1, kMaxItemHeight);
  NeedLayout();
}

// Returns -1 rather than a stored index that is out of range.
int CSkinList::GetCurSel() const {
  return selected_ >= 0 && static_cast<size_t>(selected_) < GetCount() ? selected_ : -1;
}

// Index -1 clears the selection. The view scrolls to a valid index even when it is already
// selected. The notification carries the new index and the old one, and is sent only on a change.
bool CSkinList::SelectItem(int index, bool notify) {
  if (index < -1 || index >= static_cast<int>(GetCount())) return false;
  if (index >= 0) EnsureVisible(index);
  int old = GetCurSel();
  if (index == old) return true;
  selected_ = index;
  Invalidate();
  if (notify) SendNotify(kNotifySelectChanged, index, old);
  return true;
}

// For example, 10 rows of 28 px give 280.
int CSkinList::ContentHeight() const {
  // Capped so that every row offset fits an int: rows past the cap cannot be scrolled to.
  return static_cast<int>(std::min<size_t>(GetCount(), kMaxRowsScrolled)) * itemHeight_;
}

int CSkinList::BodyHeight() const {
  return std::max(0, body_.Height());
}

// For example, 280 px of content in a 200 px body gives a range of 80.
int CSkinList::GetScrollRange() const {
  return std::max(0, ContentHeight() - BodyHeight());
}

// Only rows in view hold positions, so every scroll change lays the rows out again.
void CSkinList::SetScrollPos(int pos) {
  int clamped = std::clamp(pos, 0, GetScrollRange());
  if (clamped == scrollPos_) return;
  scrollPos_ = clamped;
  LayoutRows();
  Invalidate();
}

// Until the body has been laid out, the index is saved for LayoutChildren to apply. After that the
// view scrolls as little as possible. For example, with 28 px rows, a 200 px body and scroll 0,
// row 10 has top 280 and bottom 308, so the scroll becomes 108.
void CSkinList::EnsureVisible(int index) {
  if (index < 0 || static_cast<size_t>(index) >= GetCount()) return;
  index = std::min(index, static_cast<int>(kMaxRowsScrolled) - 1);
  if (body_.IsEmpty()) {
    ensureVisible_ = index;
    return;
  }
  int top = index * itemHeight_;
  int bottom = top + itemHeight_;
  if (top < scrollPos_)
    SetScrollPos(top);
  else if (bottom > scrollPos_ + BodyHeight())
    SetScrollPos(bottom - BodyHeight());
}

// Positive notches scroll up. For example, one notch with 28 px rows moves 84 px. Returns whether
// the position changed.
bool CSkinList::OnWheel(int notches) {
  int old = scrollPos_;
  SetScrollPos(scrollPos_ - notches * kWheelRows * itemHeight_);
  return scrollPos_ != old;
}

// The range is half-open, and `last` rounds up to include a partly shown row. For example, scroll
// 40, 28 px rows and a 100 px body give rows 1 to 4.
std::pair<size_t, size_t> CSkinList::GetVisibleRange() const {
  if (body_.IsEmpty() || GetCount() == 0) return {0, 0};
  size_t first = static_cast<size_t>(scrollPos_ / itemHeight_);
  size_t last = static_cast<size_t>((scrollPos_ + BodyHeight() + itemHeight_ - 1) / itemHeight_);
  first = std::min(first, GetCount());
  last = std::min(last, GetCount());
  return {first, last};
}

SkinRect CSkinList::GetBodyRect() const {
  return body_;
}

// The bar sits right of the body, which LayoutChildren has already narrowed by the bar width. It
// is empty when no bar is shown.
SkinRect CSkinList::GetScrollBarRect() const {
  if (!scrollBar_) return SkinRect{};
  return SkinRect{body_.right, body_.top, body_.right + scrollBarWidth_, body_.bottom};
}

// The thumb height is track squared over content, at least 16 and at most the track height. Its
// top moves in proportion to the scroll position. For example, a 200 px track and 1000 px of
// content give a 40 px thumb; at scroll 400 of a range of 800 it sits 80 px down. long long keeps
// the products from overflowing.
SkinRect CSkinList::GetThumbRect() const {
  SkinRect track = GetScrollBarRect();
  int content = ContentHeight();
  if (track.IsEmpty() || content <= 0) return SkinRect{};
  int height = std::max(kMinThumb, static_cast<int>(static_cast<long long>(track.Height()) *
                                                    track.Height() / content));
  height = std::min(height, track.Height());
  int range = GetScrollRange();
  int top = track.top + (range > 0 ? static_cast<int>(static_cast<long long>(scrollPos_) *
                                                      (track.Height() - height) / range)
                                   : 0);
  return SkinRect{track.left, top, track.right, top + height};
}

// The row is (y - body top + scroll) / item height. Points outside the body, including the scroll
// bar, give -1, as do points past the last row.
int CSkinList::RowAt(int x, int y) const {
  if (!body_.Contains(x, y)) return -1;
  long long index = (static_cast<long long>(y) - body_.top + scrollPos_) / itemHeight_;
  return index >= 0 && static_cast<size_t>(index) < GetCount() ? static_cast<int>(index) : -1;
}

// Walks up from the hot control to the ancestor whose parent is this list. The header also has
// this list as parent but is not a row, so hovering it gives -1.
int CSkinList::GetHotRow() const {
  CSkinManager* manager = GetManager();
  for (CSkinControl* c = manager ? manager->GetHot() : nullptr; c; c = c->GetParent()) {
    if (c->GetParent() == this) return GetItemIndex(c);
  }
  return -1;
}

// The header height is its fixed height, or 32 by default, capped at the inner height. A scroll
// bar appears only when the content is taller than the body and the body is wider than the bar.
// The header strip ends where the body ends, leaving the bar column free.
void CSkinList::LayoutChildren(const SkinRect& inner) {
  int headerHeight = 0;
  if (header_ && header_->IsVisible()) {
    headerHeight = header_->GetFixedHeight() > 0 ? header_->GetFixedHeight() : kDefaultHeaderHeight;
    headerHeight = std::min(headerHeight, inner.Height());
  }
  body_ = SkinRect{inner.left, inner.top + headerHeight, inner.right, inner.bottom};
  scrollBar_ = ContentHeight() > body_.Height() && body_.Width() > scrollBarWidth_;
  if (scrollBar_) body_.right -= scrollBarWidth_;
  headerRect_ = SkinRect{inner.left, inner.top, body_.right, inner.top + headerHeight};
  if (header_ && header_->IsVisible()) header_->SetPos(headerRect_);
  // A resize may shrink the range, so the position is clamped before it is used.
  scrollPos_ = std::clamp(scrollPos_, 0, GetScrollRange());
  // The pending row is applied straight to scrollPos_ rather than through SetScrollPos, so the
  // rows are laid out once below. The request is dropped even when the body is still empty.
  if (int pending = std::exchange(ensureVisible_, -1); pending >= 0 && !body_.IsEmpty()) {
    int top = pending * itemHeight_;
    if (top < scrollPos_) scrollPos_ = top;
    if (top + itemHeight_ > scrollPos_ + BodyHeight())
      scrollPos_ = top + itemHeight_ - BodyHeight();
    scrollPos_ = std::clamp(scrollPos_, 0, GetScrollRange());
  }
  LayoutRows();
}

// Rows in the visible range get body-relative positions and a RowEntersView call on every layout.
// For example, with body top 32, 28 px rows and scroll 40, row 3 starts at y 76. A partly shown
// row can start above the body and is clipped in Paint.
void CSkinList::LayoutRows() {
  auto [first, last] = GetVisibleRange();
  std::vector<CSkinControl*> placed;
  placed.reserve(last - first);
  for (size_t i = first; i < last; ++i) {
    CSkinControl* row = GetItemAt(i);
    RowEntersView(*row);
    int top = body_.top + static_cast<int>(i) * itemHeight_ - scrollPos_;
    row->SetPos(SkinRect{body_.left, top, body_.right, top + itemHeight_});
    placed.push_back(row);
  }
  // Rows that left the view lose their place, so nothing finds them where they were.
  for (CSkinControl* row : laidOut_) {
    // The GetItemIndex check skips a pointer that is no longer one of the rows.
    if (std::find(placed.begin(), placed.end(), row) == placed.end() && GetItemIndex(row) >= 0) {
      row->SetPos(SkinRect{});
      RowLeftView(*row);
    }
  }
  laidOut_ = std::move(placed);
}

// The header is not among the rows, so it is given the manager separately.
void CSkinList::SetManager(CSkinManager* manager, CSkinControl* parent) {
  CSkinContainer::SetManager(manager, parent);
  if (header_) header_->SetManager(manager, this);
}

// A match in the header wins over the list itself and its rows.
CSkinControl* CSkinList::FindControl(WStringView name) {
  if (header_) {
    if (CSkinControl* found = header_->FindControl(name)) return found;
  }
  return CSkinContainer::FindControl(name);
}

// Only the header strip and the single row under the pointer are tested, never rows out of view. A
// press on the scroll bar or on empty body falls through to the list when it takes the pointer.
CSkinControl* CSkinList::FindControlAt(int x, int y) {
  if (!IsVisible() || !GetPos().Contains(x, y)) return nullptr;
  if (header_ && header_->IsVisible() && headerRect_.Contains(x, y)) {
    if (CSkinControl* hit = header_->FindControlAt(x, y)) return hit;
  }
  int index = RowAt(x, y);
  if (index >= 0) {
    CSkinControl* row = GetItemAt(static_cast<size_t>(index));
    if (CSkinControl* hit = row->FindControlAt(x, y)) return hit;
  }
  return IsMouseEnabled() ? this : nullptr;
}

// The order is the list, then the header, then every row, including rows out of view.
void CSkinList::ForEach(const std::function<void(CSkinControl&)>& visit) {
  visit(*this);
  if (header_) header_->ForEach(visit);
  for (size_t i = 0; i < GetCount(); ++i) GetItemAt(i)->ForEach(visit);
}

// The outer clip covers the header and scroll bar. A nested clip to the body cuts partly shown
// rows. The background priority runs selected, then hot, then odd-index alternate, then the base
// colour. A colour whose top byte is zero is not drawn.
void CSkinList::Paint(SkinPainter& painter) {
  if (!IsVisible() || GetPos().IsEmpty()) return;
  PaintBackground(painter);
  cairo_t* cr = painter.cr();
  cairo_save(cr);
  const SkinRect& pos = GetPos();
  cairo_rectangle(cr, pos.left, pos.top, pos.Width(), pos.Height());
  cairo_clip(cr);
  if (header_ && header_->IsVisible()) header_->Paint(painter);

  cairo_save(cr);
  cairo_rectangle(cr, body_.left, body_.top, body_.Width(), body_.Height());
  cairo_clip(cr);
  auto [first, last] = GetVisibleRange();
  const int hot = GetHotRow();
  const int selected = GetCurSel();
  for (size_t i = first; i < last; ++i) {
    CSkinControl* row = GetItemAt(i);
    if (!row->IsVisible()) continue;
    const SkinRect& rect = row->GetPos();
    std::optional<SkinColor> fill = itemBk_;
    if (i % 2 == 1 && itemAltBk_) fill = itemAltBk_;
    if (static_cast<int>(i) == hot && itemHotBk_) fill = itemHotBk_;
    if (static_cast<int>(i) == selected && itemSelectedBk_) fill = itemSelectedBk_;
    if (fill && *fill >> 24) painter.FillRect(rect, 0, *fill);
    row->Paint(painter);
    if (itemLine_ && *itemLine_ >> 24) {
      painter.FillRect(SkinRect{rect.left, rect.bottom - 1, rect.right, rect.bottom}, 0,
                       *itemLine_);
    }
  }
  cairo_restore(cr);

  if (scrollBar_) {
    SkinRect track = GetScrollBarRect();
    if (trackColor_ && *trackColor_ >> 24) painter.FillRect(track, 0, *trackColor_);
    SkinRect thumb = GetThumbRect();
    bool hotThumb = dragging_ || (GetState() == ControlState::Hot && GetManager() &&
                                  GetManager()->GetHot() == this);
    // A slim rounded thumb, inset from the track's sides.
    SkinRect shown{thumb.left + 1, thumb.top + 1, thumb.right - 1, thumb.bottom - 1};
    // The radius is half the width, which rounds the thumb's ends.
    painter.FillRect(shown, std::max(0, shown.Width() / 2),
                     hotThumb ? thumbHotColor_ : thumbColor_);
  }
  cairo_restore(cr);
  PaintBorder(painter);
}

void CSkinList::RowPressed() {
  if (IsEnabled()) SetFocus();
}

// The item-click notification is sent on every click, even when the selection does not change and
// no select-changed was sent.
void CSkinList::RowClicked(CSkinControl* row) {
  int index = GetItemIndex(row);
  if (index < 0) return;
  SelectItem(index);
  SendNotify(kNotifyItemClick, index);
}

// A page is the number of whole rows that fit the body, at least 1. With no selection, Up and
// PageUp go to row 0 and Down goes to row 0. For example, with 50 rows and a page of 7, PageDown
// from 45 gives 52, clamped to 49.
void CSkinList::MoveSelection(std::uint32_t key) {
  int count = static_cast<int>(GetCount());
  if (count == 0) return;
  int page = std::max(1, BodyHeight() / itemHeight_);
  int current = GetCurSel();
  int next = current;
  switch (key) {
    case kKeyUp:
      next = current < 0 ? 0 : current - 1;
      break;
    case kKeyDown:
      next = current + 1;
      break;
    case kKeyPrior:
      next = current < 0 ? 0 : current - page;
      break;
    case kKeyNext:
      next = current + page;
      break;
    case kKeyHome:
      next = 0;
      break;
    case kKeyEnd:
      next = count - 1;
      break;
    default:
      return;
  }
  SelectItem(std::clamp(next, 0, count - 1));
}

// A disabled list passes every event to the base class. Otherwise a press takes the focus and
// checks, in order, the thumb, the track and then a row.
void CSkinList::DoEvent(const SkinEvent& event) {
  if (!IsEnabled()) {
    CSkinContainer::DoEvent(event);
    return;
  }
  switch (event.type) {
    case EventType::ButtonDown: {
      SetFocus();
      SkinRect thumb = GetThumbRect();
      if (thumb.Contains(event.x, event.y)) {
        dragging_ = true;
        // The offset keeps the thumb at the same point under the pointer while dragging.
        dragOffset_ = event.y - thumb.top;
      } else if (GetScrollBarRect().Contains(event.x, event.y)) {
        // A press on the track moves one page towards the pointer.
        int page = std::max(itemHeight_, BodyHeight() - itemHeight_);
        SetScrollPos(scrollPos_ + (event.y < thumb.top ? -page : page));
      } else if (int index = RowAt(event.x, event.y); index >= 0) {
        pressedRow_ = GetItemAt(static_cast<size_t>(index));
      }
      break;
    }
    case EventType::MouseMove:
      if (dragging_) {
        SkinRect track = GetScrollBarRect();
        SkinRect thumb = GetThumbRect();
        int travel = track.Height() - thumb.Height();
        if (travel > 0) {
          // The thumb top's place within its travel maps onto the scroll range. For example, 80 of
          // 160 px of travel with a range of 800 gives 400.
          long long offset = std::clamp(event.y - dragOffset_ - track.top, 0, travel);
          SetScrollPos(static_cast<int>(offset * GetScrollRange() / travel));
        }
      }
      break;
    case EventType::ButtonUp: {
      dragging_ = false;
      CSkinControl* pressed = pressedRow_;
      pressedRow_ = nullptr;
      // A click needs the release over the same row that was pressed. When that happens, the base
      // handler runs once and the function returns, so it is not called again at the end.
      int index = RowAt(event.x, event.y);
      // Rows that do not take the pointer themselves are clicked through the list.
      if (pressed && index >= 0 && GetItemAt(static_cast<size_t>(index)) == pressed) {
        CSkinContainer::DoEvent(event);
        RowClicked(pressed);
        return;
      }
      Invalidate();
      break;
    }
    case EventType::KeyDown:
      // These keys move the selection and are not passed on; any other key goes to the base
      // handler.
      if (event.key == kKeyUp || event.key == kKeyDown || event.key == kKeyPrior ||
          event.key == kKeyNext || event.key == kKeyHome || event.key == kKeyEnd) {
        MoveSelection(event.key);
        return;
      }
      break;
    default:
      break;
  }
  CSkinContainer::DoEvent(event);
}

// Layout runs first so that hit testing uses current positions. An open overlay drop-down under
// the pointer takes the wheel first. Otherwise the nearest enabled list above the hit control gets
// it, and disabled lists are skipped. That list's result is final even when it cannot scroll.
bool SendMouseWheel(CSkinManager& manager, int x, int y, int notches) {
  CSkinManager::DispatchScope scope(manager);
  manager.LayoutIfNeeded();
  if (notches == 0) return false;
  if (CSkinComboDropDown* dropDown = GetOpenDropDown(manager);
      dropDown && dropDown->IsOverlay() && dropDown->GetRect().Contains(x, y)) {
    return dropDown->Scroll(notches);
  }
  CSkinControl* hit = manager.GetRoot() ? manager.GetRoot()->FindControlAt(x, y) : nullptr;
  for (CSkinControl* c = hit; c; c = c->GetParent()) {
    auto* list = dynamic_cast<CSkinList*>(c);
    if (!list || !list->IsEnabled()) continue;
    bool moved = list->OnWheel(notches);
    // Other rows are under the pointer now.
    if (moved) manager.MouseMove(x, y);
    return moved;
  }
  return false;
}

}  // namespace SkinUI
