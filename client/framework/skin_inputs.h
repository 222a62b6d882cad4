// Input controls: edit (its text model; native text input plugs in per backend), combo box,
// progress bar and slider.
#pragma once

#include <string>
#include <vector>

#include "client/framework/skin_buttons.h"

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

// A closed combo box: a list of item texts, one of them selected and shown. Up and Down move
// the selection; a change sends "itemselect" (wParam new index, lParam old index).
class CSkinCombo : public CSkinLabel {
 public:
  CSkinCombo();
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

 protected:
  void DoEvent(const SkinEvent& event) override;
  void PaintText(SkinPainter& painter) override;

 private:
  std::vector<WString> items_;
  int curSel_ = -1;
  int pendingSel_ = -1;  // "selectedid" before the items are added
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
