// Text and clickable controls: label, multi-line text, button, option button (with groups) and
// check box.
#pragma once

#include <string>

#include "client/framework/skin_control.h"

namespace SkinUI {

// One line of text (ellipsised) or, with wordwrap, wrapped text; takes no mouse input.
class CSkinLabel : public CSkinControl {
 public:
  std::string_view GetClass() const override { return "Label"; }

 protected:
  void PaintText(SkinPainter& painter) override;
  // The text as drawn (an edit in password mode masks it).
  virtual WString DisplayText() const { return text_; }
};

class CSkinText : public CSkinLabel {
 public:
  CSkinText() { wordWrap_ = true; }
  std::string_view GetClass() const override { return "Text"; }
};

// A push button with an image and a text colour per state (normal, hot, pushed, disabled).
class CSkinButton : public CSkinLabel {
 public:
  CSkinButton();
  std::string_view GetClass() const override { return "Button"; }
  Status SetAttribute(std::string_view name, std::string_view value) override;
  const std::string& GetStateImage(ControlState state) const {
    return images_[static_cast<size_t>(state)];
  }
  Status SetStateImage(ControlState state, std::string_view ref);
  // Does what a click does: the "click" notification (and, for options, the selection).
  virtual void Activate();

 protected:
  void DoEvent(const SkinEvent& event) override;
  void PaintStateImage(SkinPainter& painter) override;

 private:
  std::array<std::string, kStateCount> images_;
};

// A button that stays selected. Options sharing a group are exclusive: selecting one clears
// the others; an option in a group is not cleared by clicking it again. Without a group it
// toggles.
class CSkinOption : public CSkinButton {
 public:
  std::string_view GetClass() const override { return "Option"; }
  Status SetAttribute(std::string_view name, std::string_view value) override;
  bool IsSelected() const { return selected_; }
  // Changes the selection; sends "selectchanged" when it changes and `notify` is set.
  virtual void Selected(bool selected, bool notify = true);
  const WString& GetGroup() const { return group_; }
  void SetGroup(WString group) { group_ = std::move(group); }
  // "click" first (the handler sees the state before the click), then the new selection.
  void Activate() override;

 protected:
  void PaintBackground(SkinPainter& painter) override;
  void PaintStateImage(SkinPainter& painter) override;
  SkinColor CurrentTextColor() const;
  void PaintText(SkinPainter& painter) override;

 private:
  bool selected_ = false;
  WString group_;
  std::string selectedImage_;
  std::string selectedHotImage_;
  std::optional<SkinColor> selectedTextColor_;
  std::optional<SkinColor> selectedBkColor_;
};

// An option that always toggles and belongs to no group.
class CSkinCheckBox : public CSkinOption {
 public:
  std::string_view GetClass() const override { return "CheckBox"; }
  Status SetAttribute(std::string_view name, std::string_view value) override;
  bool GetCheck() const { return IsSelected(); }
  void SetCheck(bool check, bool notify = true) { Selected(check, notify); }
};

}  // namespace SkinUI
