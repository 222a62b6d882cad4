// The list control: a header of columns over rows built in code, each row a container whose
// cells line up under the header's columns. Rows share one fixed height, so the rows in view are
// found by arithmetic: only they are laid out, painted and hit, whatever the number of rows.
// One row may be selected; the list scrolls vertically (wheel, keys, a flat scroll bar).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "client/framework/skin_buttons.h"
#include "client/framework/skin_combo.h"
#include "client/framework/skin_layouts.h"

namespace SkinUI {

class CSkinList;

// One column title; its width (fixed, or stretching when it has none) is the column's width.
class CSkinListHeaderItem : public CSkinLabel {
 public:
  CSkinListHeaderItem() { textPadding_ = SkinRect{8, 0, 8, 0}; }
  std::string_view GetClass() const override { return "ListHeaderItem"; }
};

// The row of column titles, laid out as a horizontal layout (the last column without a width
// takes what is left).
class CSkinListHeader : public CSkinHorizontalLayout {
 public:
  std::string_view GetClass() const override { return "ListHeader"; }
};

// A row: its n-th cell is placed in the list's n-th column (cells beyond the columns get no
// room); without a header the cells are laid out as a horizontal layout. A row takes the
// pointer, so the list can show the row under it and select it on a click.
class CSkinListElement : public CSkinHorizontalLayout {
 public:
  CSkinListElement() { mouse_ = true; }
  std::string_view GetClass() const override { return "ListContainerElement"; }
  // The list holding this row, or nullptr.
  CSkinList* GetOwnerList() const;

 protected:
  void LayoutChildren(const SkinRect& inner) override;
  void DoEvent(const SkinEvent& event) override;
};

// The list. Its container interface (Add, AddAt, RemoveAt, GetCount, GetItemAt...) is about the
// rows; the header is held apart. A header added as a child (from the skin) becomes the header.
// Notifications: "selectchanged" (wParam new index, lParam old index, -1 for none) and
// "itemclick" (wParam the clicked row's index).
class CSkinList : public CSkinContainer {
 public:
  CSkinList();
  ~CSkinList() override;
  std::string_view GetClass() const override { return "List"; }
  CSkinControl* GetInterface(std::string_view name) override {
    return name == "List" ? this : CSkinContainer::GetInterface(name);
  }
  Status SetAttribute(std::string_view name, std::string_view value) override;

  // Rows. A header given here replaces the current header instead of becoming a row.
  CSkinControl* AddAt(std::unique_ptr<CSkinControl> control, size_t index) override;
  bool Remove(CSkinControl* control);
  bool RemoveAt(size_t index);
  void RemoveAll();
  // Removes every row `remove` picks in one pass (many rows at once cost one pass, not one each);
  // the selection follows its row, or is cleared when that row went. How many rows went.
  size_t RemoveIf(const std::function<bool(const CSkinControl&)>& remove);

  CSkinListHeader* GetHeader() const { return header_.get(); }
  void SetHeader(std::unique_ptr<CSkinListHeader> header);
  int GetItemHeight() const { return itemHeight_; }
  void SetItemHeight(int height);

  // Selection: the selected row's index, or -1.
  int GetCurSel() const;
  // Selects row `index` (-1: none) and scrolls it into view; false when there is no such row.
  bool SelectItem(int index, bool notify = true);

  // Scrolling, in pixels from the top of the first row.
  int GetScrollPos() const { return scrollPos_; }
  // The largest scroll position: the last row then ends at the bottom of the view.
  int GetScrollRange() const;
  void SetScrollPos(int pos);
  // Scrolls the least needed to show row `index` whole.
  void EnsureVisible(int index);
  // Wheel notches: positive moves towards the first row. False when the list did not move.
  bool OnWheel(int notches);

  // The rows currently in view, as [first, last).
  std::pair<size_t, size_t> GetVisibleRange() const;
  // The area the rows scroll in (below the header, left of the scroll bar).
  SkinRect GetBodyRect() const;
  // The scroll bar's track and thumb; empty when every row fits.
  SkinRect GetScrollBarRect() const;
  SkinRect GetThumbRect() const;
  // The row under (x, y), or -1.
  int RowAt(int x, int y) const;
  // The row under the pointer (or holding the control under it), or -1.
  int GetHotRow() const;

  void SetManager(CSkinManager* manager, CSkinControl* parent) override;
  CSkinControl* FindControl(WStringView name) override;
  CSkinControl* FindControlAt(int x, int y) override;
  void ForEach(const std::function<void(CSkinControl&)>& visit) override;
  void Paint(SkinPainter& painter) override;

 protected:
  void LayoutChildren(const SkinRect& inner) override;
  void DoEvent(const SkinEvent& event) override;
  // Called for each row about to take its place in view, before it is laid out, and for each row
  // that left the view: a list that builds the cells of only the rows in view builds and drops
  // them here.
  virtual void RowEntersView(CSkinControl& /*row*/) {}
  virtual void RowLeftView(CSkinControl& /*row*/) {}

 private:
  friend class CSkinListElement;

  void RowPressed();
  void RowClicked(CSkinControl* row);
  // Lays the rows in view out again (after a scroll) without a layout of the whole window.
  void LayoutRows();
  int ContentHeight() const;
  int BodyHeight() const;
  void MoveSelection(std::uint32_t key);

  std::unique_ptr<CSkinListHeader> header_;
  int itemHeight_ = 30;
  int selected_ = -1;
  int scrollPos_ = 0;
  // Geometry of the last layout.
  SkinRect headerRect_;
  SkinRect body_;
  bool scrollBar_ = false;
  std::vector<CSkinControl*> laidOut_;  // rows given a place by the last layout
  // Scroll-bar dragging.
  bool dragging_ = false;
  int dragOffset_ = 0;
  CSkinControl* pressedRow_ = nullptr;
  int ensureVisible_ = -1;  // a row to bring into view once the list has been laid out
  // Look.
  std::optional<SkinColor> itemBk_, itemAltBk_, itemHotBk_, itemSelectedBk_, itemLine_;
  int scrollBarWidth_ = 8;
  SkinColor thumbColor_ = 0xFFC3C9D4u;
  SkinColor thumbHotColor_ = 0xFF8A94A6u;
  std::optional<SkinColor> trackColor_;
};

// Delivers a wheel turn at (x, y) of a window's controls: to an open combo drop-down under the
// pointer, else to the innermost list holding the control there. Positive notches move towards
// the top. True when something scrolled. Backends call this for their wheel events.
bool SendMouseWheel(CSkinManager& manager, int x, int y, int notches);

}  // namespace SkinUI
