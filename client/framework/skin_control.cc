/*
 * Implements the base control: turning skin attributes into geometry, per-state colours and flags,
 * dispatching events and notifications, and painting background and border. A control holds a
 * non-owning pointer to its manager, and nearly every setter ends by asking that manager to
 * repaint (Invalidate) or lay out again (NeedLayout); without a manager these requests do nothing.
 * Events pass through subscribed handlers before the virtual DoEvent. Notifications pass through
 * handlers before reaching the receiver control or the window. Paint runs background, state image,
 * text and border in that order, and the base versions of the middle two draw nothing.
 */
#include "client/framework/skin_control.h"

#include "client/framework/skin_manager.h"
#include "client/framework/skin_names.h"
#include "client/framework/skin_painter.h"

namespace SkinUI {
namespace {

// Prefixes a value error with the attribute's name and keeps its code; e.g. a bad "bordersize"
// gives "attribute 'bordersize': " followed by the parser's message.
platform::Error BadAttribute(std::string_view name, const platform::Error& error) {
  return platform::Error{"attribute '" + std::string(name) + "': " + error.message, error.code};
}

}  // namespace

CSkinControl::CSkinControl() = default;

// Reports its own destruction to the manager through ReapControl; a control never given a manager
// skips this.
CSkinControl::~CSkinControl() {
  if (manager_) manager_->ReapControl(this);
}

void CSkinControl::SetManager(CSkinManager* manager, CSkinControl* parent) {
  manager_ = manager;
  parent_ = parent;
}

// The base version checks only this control's own name.
CSkinControl* CSkinControl::FindControl(WStringView name) {
  return name_ == name ? this : nullptr;
}

// A hidden control, or a point outside pos_, gives nullptr. A visible hit also gives nullptr
// unless mouse_ is set, so the point falls through such a control. The enabled state is not
// checked here.
CSkinControl* CSkinControl::FindControlAt(int x, int y) {
  if (!visible_ || !pos_.Contains(x, y)) return nullptr;
  return mouse_ ? this : nullptr;
}

void CSkinControl::ForEach(const std::function<void(CSkinControl&)>& visit) {
  visit(*this);
}

void CSkinControl::SetText(WString text) {
  text_ = std::move(text);
  Invalidate();
}

void CSkinControl::SetPos(const SkinRect& pos) {
  pos_ = pos;
  Invalidate();
}

// Negative widths are clamped to 0 here, whereas the "width" attribute rejects them.
void CSkinControl::SetFixedWidth(int width) {
  fixedWidth_ = width < 0 ? 0 : width;
  NeedLayout();
}

void CSkinControl::SetFixedHeight(int height) {
  fixedHeight_ = height < 0 ? 0 : height;
  NeedLayout();
}

void CSkinControl::SetFloatPos(const SkinRect& pos) {
  floatPos_ = pos;
  NeedLayout();
}

// Returning early on an unchanged value avoids a needless layout. Hiding is also reported to the
// manager through ControlHidden.
void CSkinControl::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (!visible && manager_) manager_->ControlHidden(this);
  NeedLayout();
}

// Disabling clears hot_ and pushed_, so a later enable does not come back Hot or Pushed. It is
// reported to the manager through ControlHidden, just as hiding is.
void CSkinControl::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled) {
    hot_ = pushed_ = false;
    if (manager_) manager_->ControlHidden(this);
  }
  Invalidate();
}

// Walks parent_ links up to the root; one hidden ancestor makes this false even when visible_ is
// set.
bool CSkinControl::IsShown() const {
  for (const CSkinControl* c = this; c; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

bool CSkinControl::IsFocused() const {
  return manager_ && manager_->GetFocus() == this;
}

void CSkinControl::SetFocus() {
  if (manager_) manager_->SetFocus(this);
}

// Order matters: Disabled wins over everything, and Pushed also needs hot_, so a pressed control
// with the pointer moved off it shows Normal.
ControlState CSkinControl::GetState() const {
  if (!enabled_) return ControlState::Disabled;
  if (pushed_ && hot_) return ControlState::Pushed;
  if (hot_) return ControlState::Hot;
  return ControlState::Normal;
}

// The state indexes the array directly (Normal 0 to Disabled 3). An unset entry falls back to
// colors[0], the Normal colour, which may itself be unset.
std::optional<SkinColor> CSkinControl::StateColor(const StateColors& colors, ControlState state) {
  const auto& own = colors[static_cast<size_t>(state)];
  return own ? own : colors[0];
}

void CSkinControl::SetBkColor(SkinColor color, ControlState state) {
  bkColors_[static_cast<size_t>(state)] = color;
  Invalidate();
}

void CSkinControl::SetBorderColor(SkinColor color, ControlState state) {
  borderColors_[static_cast<size_t>(state)] = color;
  Invalidate();
}

void CSkinControl::SetTextColor(SkinColor color, ControlState state) {
  textColors_[static_cast<size_t>(state)] = color;
  Invalidate();
}

// Forces alpha to 0xFF: 0x80336699 becomes 0xFF336699, and an unset colour becomes 0xFF000000.
SkinColor CSkinControl::GetTextColor(ControlState state) const {
  return (StateColor(textColors_, state).value_or(0) & 0x00FFFFFFu) | 0xFF000000u;
}

// A repaint is requested even when the reference fails, and in that case the previous image is
// kept.
Status CSkinControl::SetBkImage(std::string_view ref) {
  Status status = StoreImage(ref, bkImageText_);
  Invalidate();
  return status;
}

// With a manager and a non-empty file name the file is loaded now, so a missing image fails here
// rather than at paint time. The raw text is stored in target only on success; any error leaves
// the old value.
Status CSkinControl::StoreImage(std::string_view value, std::string& target) {
  auto ref = ParseImageRef(value);
  if (!ref) return ref.error();
  if (manager_ && !ref->file.empty()) {
    if (Status loaded = manager_->LoadImage(ref->file); !loaded) return loaded;
  }
  target = std::string(value);
  return {};
}

// A parse error leaves colors untouched and requests no repaint.
Status CSkinControl::SetStateColor(StateColors& colors, ControlState state,
                                   std::string_view value) {
  auto color = ParseColor(value);
  if (!color) return color.error();
  colors[static_cast<size_t>(state)] = *color;
  Invalidate();
  return {};
}

Status CSkinControl::SetAttribute(std::string_view name, std::string_view value) {
  // Each helper parses value into its target and requests layout. It returns the parse error
  // unchanged, so the common exit at the end can prefix the attribute name.
  auto rect = [&](SkinRect& target) -> Status {
    auto parsed = ParseRect(value);
    if (!parsed) return parsed.error();
    target = *parsed;
    NeedLayout();
    return {};
  };
  auto number = [&](int& target) -> Status {
    auto parsed = ParseInt(value);
    if (!parsed) return parsed.error();
    target = *parsed;
    NeedLayout();
    return {};
  };
  auto flag = [&](bool& target) -> Status {
    auto parsed = ParseBool(value);
    if (!parsed) return parsed.error();
    target = *parsed;
    NeedLayout();
    return {};
  };
  Status status;
  if (name == "name") {
    name_ = platform::Utf8ToWide(value);
  } else if (name == "text") {
    SetText(platform::Utf8ToWide(value));
  } else if (name == "tooltip") {
    toolTip_ = platform::Utf8ToWide(value);
  } else if (name == "tag") {
    int parsed = 0;
    status = number(parsed);
    tag_ = parsed;
  } else if (name == "pos") {
    status = rect(floatPos_);
  } else if (name == "float") {
    status = flag(float_);
  } else if (name == "width" || name == "height") {
    // Negative sizes are rejected here, unlike in SetFixedWidth, which clamps them. A valid value
    // is stored directly rather than through the setter.
    int parsed = 0;
    status = number(parsed);
    if (status && parsed < 0) status = platform::Error{"negative size", 0};
    if (status) (name == "width" ? fixedWidth_ : fixedHeight_) = parsed;
  } else if (name == "padding") {
    status = rect(padding_);
  } else if (name == "textpadding") {
    status = rect(textPadding_);
  } else if (name == "visible") {
    // visible and enabled go through their setters, so the manager hears about hiding or
    // disabling.
    bool visible = true;
    status = flag(visible);
    if (status) SetVisible(visible);
  } else if (name == "enabled") {
    bool enabled = true;
    status = flag(enabled);
    if (status) SetEnabled(enabled);
  } else if (name == "mouse") {
    status = flag(mouse_);
  } else if (name == "bkcolor") {
    status = SetStateColor(bkColors_, ControlState::Normal, value);
  } else if (name == "hotbkcolor") {
    status = SetStateColor(bkColors_, ControlState::Hot, value);
  } else if (name == "pushedbkcolor") {
    status = SetStateColor(bkColors_, ControlState::Pushed, value);
  } else if (name == "disabledbkcolor") {
    status = SetStateColor(bkColors_, ControlState::Disabled, value);
  } else if (name == "bordercolor") {
    status = SetStateColor(borderColors_, ControlState::Normal, value);
  } else if (name == "hotbordercolor") {
    status = SetStateColor(borderColors_, ControlState::Hot, value);
  } else if (name == "pushedbordercolor") {
    status = SetStateColor(borderColors_, ControlState::Pushed, value);
  } else if (name == "disabledbordercolor") {
    status = SetStateColor(borderColors_, ControlState::Disabled, value);
  } else if (name == "textcolor") {
    status = SetStateColor(textColors_, ControlState::Normal, value);
  } else if (name == "hottextcolor") {
    status = SetStateColor(textColors_, ControlState::Hot, value);
  } else if (name == "pushedtextcolor") {
    status = SetStateColor(textColors_, ControlState::Pushed, value);
  } else if (name == "disabledtextcolor") {
    status = SetStateColor(textColors_, ControlState::Disabled, value);
  } else if (name == "bordersize") {
    status = number(borderSize_);
  } else if (name == "borderround") {
    status = number(borderRound_);
  } else if (name == "bkimage") {
    status = SetBkImage(value);
  } else if (name == "font") {
    status = number(font_);
  } else if (name == "align") {
    // Any other align value leaves align_ as it was and reports an error.
    if (value == "left")
      align_ = TextAlign::Left;
    else if (value == "center")
      align_ = TextAlign::Center;
    else if (value == "right")
      align_ = TextAlign::Right;
    else
      status = platform::Error{"expected left, center or right", 0};
  } else if (name == "wordwrap") {
    status = flag(wordWrap_);
  } else {
    // Unknown names return at once, without the attribute prefix, and the message names the class
    // from GetClass.
    return platform::Error{
        "unknown attribute '" + std::string(name) + "' for " + std::string(GetClass()), 0};
  }
  if (!status) return BadAttribute(name, status.error());
  return {};
}

// Default handling for a receiver: a child's notification goes straight to the window, and this
// control's own subscribers are not called.
void CSkinControl::HandleChildNotify(SkinNotify& notify) {
  if (manager_) manager_->NotifyWindow(notify);
}

void CSkinControl::SendNotify(std::string_view type, std::intptr_t wParam, std::intptr_t lParam) {
  SkinNotify notify{std::string(type), this, wParam, lParam};
  // Keeps this control alive even if a handler removes it from the tree.
  std::optional<CSkinManager::DispatchScope> scope;
  if (manager_) scope.emplace(*manager_);
  // Handlers are called through copies: a handler may subscribe more handlers.
  for (size_t i = 0; i < notifyHandlers_.size(); ++i) {
    NotifyHandler handler = notifyHandlers_[i];
    if (!handler(notify)) return;
  }
  // The receiver takes the notification instead of the window, never both.
  if (receiver_)
    receiver_->HandleChildNotify(notify);
  else if (manager_)
    manager_->NotifyWindow(notify);
}

// Same handler rules as SendNotify; a false return means a handler stopped the event and DoEvent
// never ran.
bool CSkinControl::Event(const SkinEvent& event) {
  std::optional<CSkinManager::DispatchScope> scope;
  if (manager_) scope.emplace(*manager_);
  for (size_t i = 0; i < eventHandlers_.size(); ++i) {
    EventHandler handler = eventHandlers_[i];
    if (!handler(event)) return false;
  }
  DoEvent(event);
  return true;
}

// Enter/leave and press/release only toggle hot_ and pushed_ for GetState. Focus changes and
// timers become notifications, with the timer id carried in wParam.
void CSkinControl::DoEvent(const SkinEvent& event) {
  switch (event.type) {
    case EventType::MouseEnter:
      hot_ = true;
      Invalidate();
      break;
    case EventType::MouseLeave:
      hot_ = false;
      Invalidate();
      break;
    case EventType::ButtonDown:
      pushed_ = true;
      Invalidate();
      break;
    case EventType::ButtonUp:
      pushed_ = false;
      Invalidate();
      break;
    case EventType::SetFocus:
      SendNotify(kNotifySetFocus);
      break;
    case EventType::KillFocus:
      SendNotify(kNotifyKillFocus);
      break;
    case EventType::Timer:
      SendNotify(kNotifyTimer, event.key);
      break;
    case EventType::MouseMove:
    case EventType::KeyDown:
    case EventType::Char:
      break;
  }
}

void CSkinControl::Paint(SkinPainter& painter) {
  if (!visible_ || pos_.IsEmpty()) return;
  PaintBackground(painter);
  PaintStateImage(painter);
  PaintText(painter);
  PaintBorder(painter);
}

void CSkinControl::PaintBackground(SkinPainter& painter) {
  // The top byte is alpha, so a colour with alpha 0 counts as none and fills nothing. The image,
  // if set, is drawn over the fill.
  if (auto color = StateColor(bkColors_, GetState()); color && *color >> 24) {
    painter.FillRect(pos_, borderRound_, *color);
  }
  if (!bkImageText_.empty()) painter.DrawImage(bkImageText_, pos_);
}

void CSkinControl::PaintStateImage(SkinPainter&) {}

void CSkinControl::PaintText(SkinPainter&) {}

void CSkinControl::PaintBorder(SkinPainter& painter) {
  auto color = StateColor(borderColors_, GetState());
  // A border needs both a positive size and a colour with non-zero alpha.
  if (borderSize_ > 0 && color && *color >> 24) {
    painter.StrokeRect(pos_, borderRound_, borderSize_, *color);
  }
}

void CSkinControl::Invalidate() {
  if (manager_) manager_->Invalidate();
}

void CSkinControl::NeedLayout() {
  if (manager_) manager_->NeedLayout();
}

}  // namespace SkinUI
