// Containers: a plain container (children fill it), vertical and horizontal layouts (fixed and
// stretching sizes along one axis), and the tab layout (one visible page at a time). Floating
// children are placed at their own position inside any container.
#pragma once

#include <memory>
#include <vector>

#include "client/framework/skin_control.h"

namespace SkinUI {

// Where a child goes in a cell of its container: the cell less the child's padding, cut to the
// child's fixed width and height, never inside out.
SkinRect PlaceInCell(const CSkinControl& item, const SkinRect& cell);

class CSkinContainer : public CSkinControl {
 public:
  std::string_view GetClass() const override { return "Container"; }
  CSkinControl* GetInterface(std::string_view name) override {
    return name == "Container" ? this : CSkinControl::GetInterface(name);
  }
  Status SetAttribute(std::string_view name, std::string_view value) override;

  // Takes ownership; returns the added control. Add appends, AddAt inserts before `index`.
  CSkinControl* Add(std::unique_ptr<CSkinControl> control);
  virtual CSkinControl* AddAt(std::unique_ptr<CSkinControl> control, size_t index);
  // Destroys the child (false when it is not a child of this container).
  bool Remove(CSkinControl* control);
  bool RemoveAt(size_t index);
  void RemoveAll();
  // Destroys every child `remove` picks, in one pass; how many went.
  size_t RemoveIf(const std::function<bool(const CSkinControl&)>& remove);
  size_t GetCount() const { return items_.size(); }
  CSkinControl* GetItemAt(size_t index) const;
  // The child's position, or -1.
  int GetItemIndex(const CSkinControl* control) const;

  const SkinRect& GetInset() const { return inset_; }
  int GetChildPadding() const { return childPadding_; }

  void SetManager(CSkinManager* manager, CSkinControl* parent) override;
  CSkinControl* FindControl(WStringView name) override;
  CSkinControl* FindControlAt(int x, int y) override;
  void ForEach(const std::function<void(CSkinControl&)>& visit) override;
  void SetPos(const SkinRect& pos) override;
  void Paint(SkinPainter& painter) override;

 protected:
  // The rectangle children are laid out in: the position less the inset.
  SkinRect InnerRect() const;
  // Places the non-floating children; the plain container gives each the whole inner rect.
  virtual void LayoutChildren(const SkinRect& inner);
  void LayoutFloating(const SkinRect& inner);
  const std::vector<std::unique_ptr<CSkinControl>>& Items() const { return items_; }

 private:
  std::vector<std::unique_ptr<CSkinControl>> items_;
  SkinRect inset_;
  int childPadding_ = 0;
};

// Lays children out along one axis: fixed sizes first, the rest shared by the children without
// a fixed size; across the axis a child fills the container unless it has a fixed size.
class CSkinLinearLayout : public CSkinContainer {
 public:
  explicit CSkinLinearLayout(bool vertical) : vertical_(vertical) {}

 protected:
  void LayoutChildren(const SkinRect& inner) override;

 private:
  bool vertical_;
};

class CSkinVerticalLayout : public CSkinLinearLayout {
 public:
  CSkinVerticalLayout() : CSkinLinearLayout(true) {}
  std::string_view GetClass() const override { return "VerticalLayout"; }
};

class CSkinHorizontalLayout : public CSkinLinearLayout {
 public:
  CSkinHorizontalLayout() : CSkinLinearLayout(false) {}
  std::string_view GetClass() const override { return "HorizontalLayout"; }
};

class CSkinTabLayout : public CSkinContainer {
 public:
  std::string_view GetClass() const override { return "TabLayout"; }
  Status SetAttribute(std::string_view name, std::string_view value) override;
  CSkinControl* AddAt(std::unique_ptr<CSkinControl> control, size_t index) override;
  // Shows page `index` and hides the others; false (and no change) when there is no such page.
  bool SelectItem(int index);
  int GetCurSel() const { return current_; }

 private:
  int current_ = 0;
};

}  // namespace SkinUI
