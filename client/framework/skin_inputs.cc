/*
 * Implements the edit box, combo box, progress bar and slider on top of the label control; each
 * adds its own attributes, key and pointer handling, and painting. The edit box keeps its text as
 * UTF-16 with a caret index in code units, and steps over a surrogate pair as one character. The
 * combo box owns its open list as a CSkinComboDropDown, created by ShowDropDown and destroyed by
 * CloseDropDown, and it reports selection changes as notifications. The slider is a progress bar
 * whose value is set by the pointer or arrow keys, while the progress setters keep min_ <= value_
 * <= max_.
 */
#include "client/framework/skin_inputs.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "client/framework/skin_manager.h"
#include "client/framework/skin_names.h"
#include "client/framework/skin_painter.h"

namespace SkinUI {
namespace {

// Prefixes a value error with the attribute's name, keeping its code.
platform::Error Bad(std::string_view name, const platform::Error& error) {
  return platform::Error{"attribute '" + std::string(name) + "': " + error.message, error.code};
}

// One unit below 0x10000, otherwise a pair; e.g. 0x1F600 minus 0x10000 is 0xF600, giving
// 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
WString ToUtf16(char32_t ch) {
  if (ch < 0x10000) return WString(1, static_cast<char16_t>(ch));
  ch -= 0x10000;
  return WString{static_cast<char16_t>(0xD800 + (ch >> 10)),
                 static_cast<char16_t>(0xDC00 + (ch & 0x3FF))};
}

// The second unit of a pair; caret movement and deletion check for it so a pair is never split.
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

CSkinEdit::CSkinEdit() {
  mouse_ = true;
  focusable_ = true;
  textPadding_ = SkinRect{4, 0, 4, 0};
}

Status CSkinEdit::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "password" || name == "readonly") {
    auto flag = ParseBool(value);
    if (!flag) return Bad(name, flag.error());
    if (name == "password")
      SetPasswordMode(*flag);
    else
      readOnly_ = *flag;
    return {};
  }
  if (name == "maxchar") {
    auto number = ParseInt(value);
    if (!number || *number < 0) return Bad(name, platform::Error{"expected a count", 0});
    maxChar_ = *number;
    return {};
  }
  // All other names go to CSkinLabel, which handles the label's and base control's attributes.
  return CSkinLabel::SetAttribute(name, value);
}

// The caret moves to the end of the new text, so typing after SetText appends.
void CSkinEdit::SetText(WString text) {
  CSkinLabel::SetText(std::move(text));
  caret_ = text_.size();
}

void CSkinEdit::SetPasswordMode(bool password) {
  password_ = password;
  Invalidate();
}

// Password mode shows one kPasswordChar per code point because low surrogates are not counted; "a"
// followed by a surrogate pair (three units) shows two mask characters.
WString CSkinEdit::DisplayText() const {
  if (!password_) return text_;
  size_t count = 0;
  for (char16_t c : text_) count += IsLowSurrogate(c) ? 0 : 1;
  return WString(count, kPasswordChar);
}

void CSkinEdit::DoEvent(const SkinEvent& event) {
  // A press focuses the edit box, so later Char and KeyDown events reach it.
  if (event.type == EventType::ButtonDown && IsEnabled()) SetFocus();
  if (event.type == EventType::Char && IsEnabled() && !readOnly_) {
    char32_t ch = event.key;
    // Drops control characters, DEL, values beyond Unicode and lone surrogate values, so only
    // whole code points are inserted.
    if (ch < 0x20 || ch == 0x7F || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return;
    WString units = ToUtf16(ch);
    // The limit counts UTF-16 units, so with one unit left a character needing a pair is rejected
    // whole.
    if (text_.size() + units.size() > static_cast<size_t>(maxChar_)) return;
    text_.insert(caret_, units);
    caret_ += units.size();
    Invalidate();
    SendNotify(kNotifyTextChanged);
    return;
  }
  if (event.type == EventType::KeyDown && IsEnabled()) {
    switch (event.key) {
      // Return is reported even when read-only, since it changes no text.
      case kKeyReturn:
        SendNotify(kNotifyReturn);
        return;
      case kKeyBack:
      case kKeyDelete: {
        if (readOnly_) return;
        size_t at = caret_;
        // Backspace first moves to the start of the character before the caret, two units back
        // when that character ends in a low surrogate. Delete starts at the caret. Both then erase
        // one or two units from at.
        if (event.key == kKeyBack) {
          if (at == 0) return;
          at -= (at >= 2 && IsLowSurrogate(text_[at - 1])) ? 2 : 1;
        } else if (at >= text_.size()) {
          return;
        }
        size_t count = (at + 1 < text_.size() && IsLowSurrogate(text_[at + 1])) ? 2 : 1;
        text_.erase(at, count);
        caret_ = at;
        Invalidate();
        SendNotify(kNotifyTextChanged);
        return;
      }
      case kKeyLeft:
        // Moves by whole code points; Left and Right still repaint when the caret is already at an
        // end.
        if (caret_ > 0) caret_ -= (caret_ >= 2 && IsLowSurrogate(text_[caret_ - 1])) ? 2 : 1;
        Invalidate();
        return;
      case kKeyRight:
        if (caret_ < text_.size())
          caret_ += (caret_ + 1 < text_.size() && IsLowSurrogate(text_[caret_ + 1])) ? 2 : 1;
        Invalidate();
        return;
      default:
        break;
    }
  }
  // Unhandled events and keys still go to CSkinLabel::DoEvent.
  CSkinLabel::DoEvent(event);
}

void CSkinEdit::PaintText(SkinPainter& painter) {
  CSkinLabel::PaintText(painter);
  if (!IsFocused()) return;
  // The caret: a thin line after the shown text up to the caret position.
  WString shown = DisplayText();
  // The caret's x is the pixel width of the text before it, measured with the control's font in a
  // temporary Pango layout; in password mode the masked text is measured. x is capped at the inner
  // right edge. The caret is the text height plus 2 but at most the control height minus 4,
  // centred: height 30 with text 17 gives 19 pixels starting 5 below the top.
  WString before =
      password_ ? shown.substr(0, std::min(shown.size(), caret_)) : text_.substr(0, caret_);
  std::string utf8 = platform::WideToUtf8(before);
  PangoLayout* layout = pango_cairo_create_layout(painter.cr());
  pango_layout_set_font_description(layout, GetManager()->GetFontDescription(font_));
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  const SkinRect& pos = GetPos();
  int x = std::min(pos.right - textPadding_.right, pos.left + textPadding_.left + width);
  int lineHeight = std::min(pos.Height() - 4, height + 2);
  int top = pos.top + (pos.Height() - lineHeight) / 2;
  painter.FillRect(SkinRect{x, top, x + 1, top + lineHeight}, 0, GetTextColor(GetState()));
}

CSkinCombo::CSkinCombo() {
  mouse_ = true;
  focusable_ = true;
  // The 22-pixel right inset keeps text clear of the arrow painted 12 pixels in from the right
  // edge.
  textPadding_ = SkinRect{6, 0, 22, 0};
}

CSkinCombo::~CSkinCombo() {
  // Closing here runs the close hook while the combo still exists.
  CloseDropDown();
}

Status CSkinCombo::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selectedid") {
    auto index = ParseInt(value);
    if (!index) return Bad(name, index.error());
    // Before the items exist the index waits in pendingSel_, and each AddItem retries it, so
    // selectedid 2 takes effect when the third item is added. Selection set this way never
    // notifies.
    if (!SelectItem(*index, false)) pendingSel_ = *index;
    return {};
  }
  if (name == "dropheight" || name == "itemheight") {
    auto number = ParseInt(value);
    // Sizes must lie between 1 and 4096.
    if (!number || *number <= 0 || *number > 4096)
      return Bad(name, platform::Error{"expected a positive size", 0});
    (name == "dropheight" ? dropHeight_ : dropItemHeight_) = *number;
    return {};
  }
  if (name == "dropbkcolor" || name == "dropbordercolor" || name == "itemhotbkcolor") {
    auto color = ParseColor(value);
    if (!color) return Bad(name, color.error());
    (name == "dropbkcolor"       ? dropBkColor_
     : name == "dropbordercolor" ? dropBorderColor_
                                 : dropHotColor_) = *color;
    return {};
  }
  return CSkinLabel::SetAttribute(name, value);
}

void CSkinCombo::SetManager(CSkinManager* manager, CSkinControl* parent) {
  // A list open in one window does not follow the control elsewhere (or out of the tree).
  if (manager != GetManager()) CloseDropDown();
  CSkinLabel::SetManager(manager, parent);
}

bool CSkinCombo::ShowDropDown() {
  // An already open list counts as success. Opening needs items, an enabled and shown control, and
  // a manager; the hook is told only after the list exists.
  if (dropDown_) return true;
  if (items_.empty() || !IsEnabled() || !IsShown() || !GetManager()) return false;
  dropDown_ = std::make_unique<CSkinComboDropDown>(*this);
  Invalidate();
  NotifyDropDownHook(*dropDown_, true);
  return true;
}

void CSkinCombo::CloseDropDown() {
  if (!dropDown_) return;
  // The hook hears of the close while the list still exists.
  NotifyDropDownHook(*dropDown_, false);
  // Out of the member first, so a re-entrant call finds the list already closed.
  std::unique_ptr<CSkinComboDropDown> closing = std::move(dropDown_);
  closing.reset();
  Invalidate();
}

WString CSkinCombo::GetText() const {
  // The shown text is the selected item's, or empty while nothing is selected; text_ is not used.
  return curSel_ >= 0 ? items_[static_cast<size_t>(curSel_)] : WString();
}

void CSkinCombo::AddItem(WString text) {
  items_.push_back(std::move(text));
  // The pending index is dropped once it selects, so later items do not reselect it.
  if (pendingSel_ >= 0 && SelectItem(pendingSel_, false)) pendingSel_ = -1;
  Invalidate();
}

void CSkinCombo::RemoveAllItems() {
  // The list is closed before the items and selection are cleared.
  CloseDropDown();
  items_.clear();
  curSel_ = -1;
  Invalidate();
}

bool CSkinCombo::SelectItem(int index, bool notify) {
  // -1 is valid and clears the selection; out-of-range indexes return false. Reselecting the
  // current item returns true without notifying. Both notifications carry the new index in wParam
  // and the previous one in lParam.
  if (index < -1 || index >= static_cast<int>(items_.size())) return false;
  if (index == curSel_) return true;
  int old = curSel_;
  curSel_ = index;
  Invalidate();
  if (notify) {
    SendNotify(kNotifySelectChanged, index, old);
    SendNotify(kNotifyItemSelect, index, old);
  }
  return true;
}

void CSkinCombo::DoEvent(const SkinEvent& event) {
  if (event.type == EventType::ButtonDown && IsEnabled()) {
    SetFocus();
    // The window closes an open list on a press outside it, so a press here opens it.
    if (!dropDown_) ShowDropDown();
  }
  // Losing focus closes the list.
  if (event.type == EventType::KillFocus) CloseDropDown();
  // An open list sees keys first; only keys it declines reach the combo's own handling.
  if (event.type == EventType::KeyDown && dropDown_ && dropDown_->KeyDown(event.key)) return;
  if (event.type == EventType::KeyDown && IsEnabled() && !dropDown_ &&
      (event.key == kKeySpace || event.key == kKeyF4)) {
    ShowDropDown();
    return;
  }
  // With the list closed, Up and Down change the selection directly, clamped to the ends. From no
  // selection (-1), Down gives min(0, n-1) and Up gives max(-2, 0), so both select the first item.
  // SelectItem is called with its default notify argument.
  if (event.type == EventType::KeyDown && IsEnabled() && !items_.empty()) {
    if (event.key == kKeyDown) {
      SelectItem(std::min(curSel_ + 1, static_cast<int>(items_.size()) - 1));
      return;
    }
    if (event.key == kKeyUp) {
      SelectItem(std::max(curSel_ - 1, 0));
      return;
    }
  }
  CSkinLabel::DoEvent(event);
}

void CSkinCombo::PaintText(SkinPainter& painter) {
  const SkinRect& pos = GetPos();
  painter.DrawText(SkinRect{pos.left + textPadding_.left, pos.top + textPadding_.top,
                            pos.right - textPadding_.right, pos.bottom - textPadding_.bottom},
                   GetText(), font_, GetTextColor(GetState()), align_, false);
  // The drop-down arrow: a small triangle in the text colour.
  SkinColor color = GetTextColor(GetState());
  // The arrow is a filled triangle 8 wide and 5 tall, centred 12 pixels in from the right edge, in
  // the state's text colour without alpha. The save and restore pair keeps that source colour out
  // of later painting.
  cairo_t* cr = painter.cr();
  double cx = pos.right - 12, cy = pos.top + pos.Height() / 2.0;
  cairo_save(cr);
  cairo_set_source_rgb(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                       (color & 0xFF) / 255.0);
  cairo_move_to(cr, cx - 4, cy - 2);
  cairo_line_to(cr, cx + 4, cy - 2);
  cairo_line_to(cr, cx, cy + 3);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

Status CSkinProgress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min" || name == "max" || name == "value") {
    auto number = ParseInt(value);
    if (!number) return Bad(name, number.error());
    if (name == "min")
      SetMinValue(*number);
    else if (name == "max")
      SetMaxValue(*number);
    else
      SetValue(*number);
    return {};
  }
  if (name == "foreimage") {
    Status status = StoreImage(value, foreImage_);
    if (!status) return Bad(name, status.error());
    return {};
  }
  if (name == "forecolor") {
    auto color = ParseColor(value);
    if (!color) return Bad(name, color.error());
    foreColor_ = *color;
    return {};
  }
  return CSkinLabel::SetAttribute(name, value);
}

// Raising min above max drags max with it and clamps the value: min 0, max 10, value 5 and then
// SetMinValue(20) leaves all three at 20. SetMaxValue mirrors this downwards.
void CSkinProgress::SetMinValue(int value) {
  min_ = value;
  max_ = std::max(max_, min_);
  value_ = std::clamp(value_, min_, max_);
  Invalidate();
}

void CSkinProgress::SetMaxValue(int value) {
  max_ = value;
  min_ = std::min(max_, min_);
  value_ = std::clamp(value_, min_, max_);
  Invalidate();
}

void CSkinProgress::SetValue(int value) {
  value_ = std::clamp(value, min_, max_);
  Invalidate();
}

// Width scales with the value's share of the range, rounded; range 0..200, value 50 and width 101
// give 25.25, so right = left + 25. An empty range gives a zero-width rectangle.
SkinRect CSkinProgress::FilledRect() const {
  SkinRect rect = GetPos();
  if (max_ <= min_) return SkinRect{rect.left, rect.top, rect.left, rect.bottom};
  double fraction = static_cast<double>(value_ - min_) / (max_ - min_);
  rect.right = rect.left + static_cast<int>(rect.Width() * fraction + 0.5);
  return rect;
}

void CSkinProgress::PaintStateImage(SkinPainter& painter) {
  SkinRect filled = FilledRect();
  // Nothing is drawn while the value equals min.
  if (filled.IsEmpty()) return;
  cairo_t* cr = painter.cr();
  cairo_save(cr);
  cairo_rectangle(cr, filled.left, filled.top, filled.Width(), filled.Height());
  cairo_clip(cr);
  // The fill is drawn over the whole bar and clipped, so rounded ends keep their shape.
  if (foreColor_ && *foreColor_ >> 24)
    painter.FillRect(GetPos(), GetPos().Height() / 2, *foreColor_);
  if (!foreImage_.empty()) painter.DrawImage(foreImage_, GetPos());
  cairo_restore(cr);
}

CSkinSlider::CSkinSlider() {
  mouse_ = true;
  focusable_ = true;
}

Status CSkinSlider::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "thumbsize") {
    auto size = ParseSize(value);
    if (!size) return Bad(name, size.error());
    thumbSize_ = *size;
    return {};
  }
  if (name == "step") {
    auto number = ParseInt(value);
    if (!number || *number <= 0) return Bad(name, platform::Error{"expected a positive step", 0});
    step_ = *number;
    return {};
  }
  if (name == "thumbimage") {
    Status status = StoreImage(value, thumbImage_);
    if (!status) return Bad(name, status.error());
    return {};
  }
  if (name == "thumbcolor") {
    auto color = ParseColor(value);
    if (!color) return Bad(name, color.error());
    thumbColor_ = *color;
    return {};
  }
  // Other names fall through to the progress bar, so min, max, value, forecolor and foreimage also
  // work on a slider.
  return CSkinProgress::SetAttribute(name, value);
}

void CSkinSlider::SetValueFromX(int x) {
  const SkinRect& pos = GetPos();
  // track is the span the thumb's left edge can cover, and the pointer is taken as the thumb's
  // centre. With left 0, width 110 and thumb width 10, track is 100; x 55 gives (55-5)/100 = 0.5,
  // which is 10 in a 0..20 range. A slider too narrow for its thumb ignores the pointer.
  int track = pos.Width() - thumbSize_.cx;
  if (track <= 0) return;
  double fraction =
      std::clamp(static_cast<double>(x - pos.left - thumbSize_.cx / 2) / track, 0.0, 1.0);
  SetValue(GetMinValue() + static_cast<int>(fraction * (GetMaxValue() - GetMinValue()) + 0.5));
}

void CSkinSlider::DoEvent(const SkinEvent& event) {
  // A disabled slider gets only the progress bar's handling.
  if (!IsEnabled()) {
    CSkinProgress::DoEvent(event);
    return;
  }
  switch (event.type) {
    case EventType::ButtonDown:
      SetFocus();
      // The value at press is remembered, so the release sends one notification for the whole drag
      // rather than one per move.
      pressValue_ = GetValue();
      SetValueFromX(event.x);
      break;
    case EventType::MouseMove:
      if (pushed_) SetValueFromX(event.x);
      break;
    case EventType::ButtonUp:
      if (pushed_) {
        // The release position sets the final value, the base handling runs, and a notification
        // goes out only if the value differs from the one at press.
        SetValueFromX(event.x);
        CSkinProgress::DoEvent(event);
        if (GetValue() != pressValue_) SendNotify(kNotifyValueChanged);
        return;
      }
      break;
    case EventType::KeyDown:
      // Steps by step_ and is clamped, so no notification goes out when the value is already at
      // that end.
      if (event.key == kKeyLeft || event.key == kKeyRight) {
        int old = GetValue();
        SetValue(old + (event.key == kKeyLeft ? -step_ : step_));
        if (GetValue() != old) SendNotify(kNotifyValueChanged);
        return;
      }
      break;
    default:
      break;
  }
  CSkinProgress::DoEvent(event);
}

// The inverse of SetValueFromX: value 10 in 0..20 with track 100 gives offset 50. The thumb is
// centred vertically.
SkinRect CSkinSlider::ThumbRect() const {
  const SkinRect& pos = GetPos();
  int track = std::max(0, pos.Width() - thumbSize_.cx);
  int range = GetMaxValue() - GetMinValue();
  int offset =
      range > 0
          ? static_cast<int>(static_cast<double>(GetValue() - GetMinValue()) * track / range + 0.5)
          : 0;
  int top = pos.top + (pos.Height() - thumbSize_.cy) / 2;
  return SkinRect{pos.left + offset, top, pos.left + offset + thumbSize_.cx, top + thumbSize_.cy};
}

void CSkinSlider::PaintStateImage(SkinPainter& painter) {
  CSkinProgress::PaintStateImage(painter);
  SkinRect thumb = ThumbRect();
  // The radius is half the thumb width, so a square thumb is drawn as a circle; the image is drawn
  // over the colour.
  if (thumbColor_ && *thumbColor_ >> 24) painter.FillRect(thumb, thumb.Width() / 2, *thumbColor_);
  if (!thumbImage_.empty()) painter.DrawImage(thumbImage_, thumb);
}

}  // namespace SkinUI
