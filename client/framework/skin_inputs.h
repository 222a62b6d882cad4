// Input controls: edit (its text model; native text input plugs in per backend), combo box,
// progress bar and slider.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/framework/skin_buttons.h"
#include "client/framework/skin_combo.h"

namespace SkinUI {

// Single-line text entry. Typed characters go in at the caret; Backspace, Delete, Left and Right
// edit and move it; Return sends "return"; each change sends "textchanged".
class CSkinEdit : public CSkinLabel {
 public:
  CSkinEdit();
  std::string_view GetClass() const override { return "Edit"; }
  Status SetAttribute(std::string_view name, std::string_view value) override;
  void SetText(WString text) override;
  bool IsPasswordMode() const { return password_; }
  void SetPasswordMode(bool password);
  bool IsReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  int GetMaxChar() const { return maxChar_; }
  void SetMaxChar(int maxChar) { maxChar_ = maxChar; }
  size_t GetCaret() const { return caret_; }

  static constexpr char16_t kPasswordChar = u'*';

 protected:
  void DoEvent(const SkinEvent& event) override;
  void PaintText(SkinPainter& painter) override;
  WString DisplayText() const override;

 private:
  bool password_ = false;
  bool readOnly_ = false;
  int maxChar_ = 255;
  size_t caret_ = 0;
};

// A combo box: a list of item texts, one of them selected and shown. A press (or Space, or F4)
// opens the drop-down list, where the pointer or the keys choose; while it is closed Up and Down
// move the selection. A change by the user sends "selectchanged" and then "itemselect" (both
// with wParam the new index, lParam the old one).
class CSkinCombo : public CSkinLabel {
 public:
  CSkinCombo();
  ~CSkinCombo() override;
  std::string_view GetClass() const override { return "Combo"; }
  Status SetAttribute(std::string_view name, std::string_view value) override;
  WString GetText() const override;
  void AddItem(WString text);
  void RemoveAllItems();
  size_t GetCount() const { return items_.size(); }
  const WString& GetItemText(size_t index) const { return items_.at(index); }
  int GetCurSel() const { return curSel_; }
  // Selects item `index` (-1: none); false when there is no such item.
  bool SelectItem(int index, bool notify = true);

  // The drop-down list. Opening needs items and an enabled control in a window.
  bool ShowDropDown();
  void CloseDropDown();
  bool IsDroppedDown() const { return dropDown_ != nullptr; }
  CSkinComboDropDown* GetDropDown() const { return dropDown_.get(); }
  int GetDropHeight() const { return dropHeight_; }
  int GetDropItemHeight() const { return dropItemHeight_; }
  SkinColor GetDropBkColor() const { return dropBkColor_; }
  SkinColor GetDropBorderColor() const { return dropBorderColor_; }
  SkinColor GetDropHotColor() const { return dropHotColor_; }
  void SetManager(CSkinManager* manager, CSkinControl* parent) override;

 protected:
  void DoEvent(const SkinEvent& event) override;
  void PaintText(SkinPainter& painter) override;

 private:
  std::vector<WString> items_;
  int curSel_ = -1;
  int pendingSel_ = -1;  // "selectedid" before the items are added
  std::unique_ptr<CSkinComboDropDown> dropDown_;
  int dropHeight_ = 240;  // the most the open list may take
  int dropItemHeight_ = 28;
  SkinColor dropBkColor_ = 0xFFFFFFFFu;
  SkinColor dropBorderColor_ = 0xFFE1E5EBu;
  SkinColor dropHotColor_ = 0xFFEAF3FFu;
};

// A horizontal bar filled from the left to value / (max - min).
class CSkinProgress : public CSkinLabel {
 public:
  CSkinProgress() { align_ = TextAlign::Center; }
  std::string_view GetClass() const override { return "Progress"; }
  Status SetAttribute(std::string_view name, std::string_view value) override;
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  int GetValue() const { return value_; }
  void SetMinValue(int value);
  void SetMaxValue(int value);
  // Clamped to the range.
  void SetValue(int value);

 protected:
  void PaintStateImage(SkinPainter& painter) override;
  // The filled part of the control.
  SkinRect FilledRect() const;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  std::string foreImage_;
  std::optional<SkinColor> foreColor_;
};

// A progress bar the user drags: pressing or dragging sets the value from the pointer, Left
// and Right step it; a changed value sends "valuechanged" when the button is released or a key
// moved it.
class CSkinSlider : public CSkinProgress {
 public:
  CSkinSlider();
  std::string_view GetClass() const override { return "Slider"; }
  Status SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void DoEvent(const SkinEvent& event) override;
  void PaintStateImage(SkinPainter& painter) override;

 private:
  void SetValueFromX(int x);
  SkinRect ThumbRect() const;

  SkinSize thumbSize_{10, 10};
  int step_ = 1;
  int pressValue_ = 0;
  std::string thumbImage_;
  std::optional<SkinColor> thumbColor_;
};

}  // namespace SkinUI
