/*
 * Paints the text and button controls and handles their input. A button keeps one image reference
 * per state and falls back to slot 0 when its current state has none; both mouse clicks and Space
 * or Enter go through Activate. An option adds a selected flag, and selecting one in a named group
 * walks every control of the manager to clear the other selected options of that group. A check
 * box is an option that refuses a group, so its Activate always toggles it.
 */
#include "client/framework/skin_buttons.h"

#include "client/framework/skin_manager.h"
#include "client/framework/skin_names.h"
#include "client/framework/skin_painter.h"

namespace SkinUI {
namespace {

// Shrinks a rect by a padding given per side; for example {0,0,100,30} shrunk by {4,2,4,2} gives
// {4,2,96,28}.
SkinRect Deflate(const SkinRect& rect, const SkinRect& by) {
  return SkinRect{rect.left + by.left, rect.top + by.top, rect.right - by.right,
                  rect.bottom - by.bottom};
}

}  // namespace

void CSkinLabel::PaintText(SkinPainter& painter) {
  WString shown = DisplayText();
  painter.DrawText(Deflate(GetPos(), textPadding_), shown, font_, GetTextColor(GetState()), align_,
                   wordWrap_);
}

CSkinButton::CSkinButton() {
  mouse_ = true;
  focusable_ = true;
  align_ = TextAlign::Center;
}

// The control is invalidated even when storing the image fails; the failure is only returned.
Status CSkinButton::SetStateImage(ControlState state, std::string_view ref) {
  Status status = StoreImage(ref, images_[static_cast<size_t>(state)]);
  Invalidate();
  return status;
}

Status CSkinButton::SetAttribute(std::string_view name, std::string_view value) {
  std::optional<ControlState> state;
  if (name == "normalimage")
    state = ControlState::Normal;
  else if (name == "hotimage")
    state = ControlState::Hot;
  else if (name == "pushedimage")
    state = ControlState::Pushed;
  else if (name == "disabledimage")
    state = ControlState::Disabled;
  // Any name other than the four state images falls through to the label's attributes.
  if (!state) return CSkinLabel::SetAttribute(name, value);
  Status status = SetStateImage(*state, value);
  if (!status)
    return platform::Error{"attribute '" + std::string(name) + "': " + status.error().message, 0};
  return {};
}

void CSkinButton::Activate() {
  SendNotify(kNotifyClick);
}

void CSkinButton::DoEvent(const SkinEvent& event) {
  // A focused button is pressed from the keyboard with Space or Enter.
  if (event.type == EventType::KeyDown && IsEnabled() &&
      (event.key == kKeySpace || event.key == kKeyReturn)) {
    // The key is consumed here and not passed on to the label.
    Activate();
    return;
  }
  if (event.type == EventType::ButtonUp) {
    // This is worked out before the event is passed on, so it uses pushed_ as it stood at release.
    // The pointer must also still be inside the button, so pressing and then releasing outside it
    // does not click.
    bool clicked = pushed_ && IsEnabled() && GetPos().Contains(event.x, event.y);
    CSkinLabel::DoEvent(event);
    if (clicked) Activate();
    return;
  }
  CSkinLabel::DoEvent(event);
}

void CSkinButton::PaintStateImage(SkinPainter& painter) {
  const std::string& own = images_[static_cast<size_t>(GetState())];
  // A state with no image of its own uses slot 0's image; when that is empty too, nothing is
  // drawn.
  const std::string& image = own.empty() ? images_[0] : own;
  if (!image.empty()) painter.DrawImage(image, GetPos());
}

Status CSkinOption::SetAttribute(std::string_view name, std::string_view value) {
  Status status;
  if (name == "group") {
    group_ = platform::Utf8ToWide(value);
  } else if (name == "selected") {
    // The value is applied without a notification. Attributes are set in order, so a 'group' that
    // comes after 'selected' does not clear the group's other options at load.
    auto selected = ParseBool(value);
    if (!selected)
      status = selected.error();
    else
      Selected(*selected, false);
  } else if (name == "selectedimage") {
    status = StoreImage(value, selectedImage_);
  } else if (name == "selectedhotimage") {
    status = StoreImage(value, selectedHotImage_);
  } else if (name == "selectedtextcolor" || name == "selectedbkcolor") {
    auto color = ParseColor(value);
    if (!color)
      status = color.error();
    else
      (name == "selectedtextcolor" ? selectedTextColor_ : selectedBkColor_) = *color;
  } else {
    return CSkinButton::SetAttribute(name, value);
  }
  if (!status)
    return platform::Error{"attribute '" + std::string(name) + "': " + status.error().message, 0};
  Invalidate();
  return {};
}

void CSkinOption::Selected(bool selected, bool notify) {
  // An unchanged value returns at once and sends nothing, so a peer that is already cleared does
  // not start another walk.
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  // Only selecting walks the tree. Peers are collected first and cleared after ForEachControl
  // returns, each through Selected(false, notify), so their "selectchanged" notifications come
  // before this option's.
  if (selected && !group_.empty() && GetManager()) {
    std::vector<CSkinOption*> peers;
    GetManager()->ForEachControl([&](CSkinControl& control) {
      auto* option = dynamic_cast<CSkinOption*>(&control);
      if (option && option != this && option->selected_ && option->group_ == group_) {
        peers.push_back(option);
      }
    });
    for (CSkinOption* peer : peers) peer->Selected(false, notify);
  }
  if (notify) SendNotify(kNotifySelectChanged);
}

void CSkinOption::Activate() {
  SendNotify(kNotifyClick);
  // In a group a click only selects, so clicking an option that is already selected changes
  // nothing; without a group it flips.
  if (group_.empty())
    Selected(!selected_);
  else
    Selected(true);
}

void CSkinOption::PaintBackground(SkinPainter& painter) {
  CSkinButton::PaintBackground(painter);
  // The fill is drawn only when a selected colour is set and its top byte is nonzero.
  if (selected_ && selectedBkColor_ && *selectedBkColor_ >> 24) {
    painter.FillRect(GetPos(), 0, *selectedBkColor_);
  }
}

void CSkinOption::PaintStateImage(SkinPainter& painter) {
  if (selected_ && !selectedImage_.empty()) {
    bool hot = GetState() == ControlState::Hot && !selectedHotImage_.empty();
    painter.DrawImage(hot ? selectedHotImage_ : selectedImage_, GetPos());
    return;
  }
  CSkinButton::PaintStateImage(painter);
}

SkinColor CSkinOption::CurrentTextColor() const {
  // While the option is selected and enabled, the selected text colour wins with its top byte
  // forced to 0xFF; a disabled option uses its state colour.
  if (selected_ && selectedTextColor_ && IsEnabled()) return *selectedTextColor_ | 0xFF000000u;
  return GetTextColor(GetState());
}

void CSkinOption::PaintText(SkinPainter& painter) {
  painter.DrawText(Deflate(GetPos(), textPadding_), DisplayText(), font_, CurrentTextColor(),
                   align_, wordWrap_);
}

Status CSkinCheckBox::SetAttribute(std::string_view name, std::string_view value) {
  // Refusing 'group' keeps the check box out of every group, so Activate always toggles it.
  if (name == "group") return platform::Error{"a check box belongs to no group", 0};
  return CSkinOption::SetAttribute(name, value);
}

}  // namespace SkinUI
