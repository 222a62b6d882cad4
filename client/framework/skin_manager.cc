#include "client/framework/skin_manager.h"

#include <algorithm>

#include "client/framework/skin_combo.h"
#include "client/framework/skin_inputs.h"
#include "client/framework/skin_painter.h"

namespace SkinUI {

CSkinManager::CSkinManager(std::filesystem::path skinFolder)
    : skinFolder_(skinFolder), images_(std::move(skinFolder)) {
  fallbackFont_ = pango_font_description_new();
  pango_font_description_set_family(fallbackFont_, std::string(kDefaultFontFamily).c_str());
  pango_font_description_set_absolute_size(fallbackFont_, kDefaultFontSize * PANGO_SCALE);
}

CSkinManager::~CSkinManager() {
  destroying_ = true;
  hot_ = pushed_ = focus_ = nullptr;
  root_.reset();
  for (PangoFontDescription* desc : fontDescriptions_) pango_font_description_free(desc);
  pango_font_description_free(fallbackFont_);
}

Status CSkinManager::LoadImage(const std::string& file) {
  auto image = images_.Get(file);
  if (!image) return image.error();
  return {};
}

int CSkinManager::AddFont(const SkinFont& font, bool makeDefault) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font.family.c_str());
  pango_font_description_set_absolute_size(desc, std::max(1, font.size) * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  fonts_.push_back(font);
  fontDescriptions_.push_back(desc);
  int index = static_cast<int>(fonts_.size()) - 1;
  if (makeDefault || defaultFont_ < 0) defaultFont_ = index;
  return index;
}

const PangoFontDescription* CSkinManager::GetFontDescription(int index) {
  if (index < 0 || static_cast<size_t>(index) >= fontDescriptions_.size()) index = defaultFont_;
  if (index < 0) return fallbackFont_;
  return fontDescriptions_[static_cast<size_t>(index)];
}

void CSkinManager::SetDefaultAttributes(std::string tag, AttributeList attributes) {
  defaults_[std::move(tag)] = std::move(attributes);
}

const AttributeList* CSkinManager::GetDefaultAttributes(std::string_view tag) const {
  auto it = defaults_.find(tag);
  return it == defaults_.end() ? nullptr : &it->second;
}

void CSkinManager::SetRoot(std::unique_ptr<CSkinControl> root) {
  root_ = std::move(root);
  if (root_) root_->SetManager(this, nullptr);
  NeedLayout();
}

CSkinControl* CSkinManager::FindControl(WStringView name) const {
  return root_ ? root_->FindControl(name) : nullptr;
}

void CSkinManager::ForEachControl(const std::function<void(CSkinControl&)>& visit) const {
  if (root_) root_->ForEach(visit);
}

const CSkinControl* CSkinManager::ToolTipAt(int x, int y) const {
  const CSkinControl* found = nullptr;
  // Tree order is painting order: a later match lies inside or on top of an earlier one.
  ForEachControl([&](CSkinControl& control) {
    if (!control.GetToolTip().empty() && control.GetPos().Contains(x, y) && control.IsShown())
      found = &control;
  });
  return found;
}

void CSkinManager::NotifyWindow(SkinNotify& notify) {
  DispatchScope scope(*this);
  if (sink_ && !destroying_) sink_->OnSkinNotify(notify);
}

void CSkinManager::ReapControl(CSkinControl* control) {
  if (hot_ == control) hot_ = nullptr;
  if (pushed_ == control) pushed_ = nullptr;
  if (focus_ == control) focus_ = nullptr;
  std::erase_if(timers_, [&](const Timer& t) { return t.control == control; });
}

void CSkinManager::ControlHidden(CSkinControl* control) {
  auto inside = [control](CSkinControl* c) {
    for (; c; c = c->GetParent()) {
      if (c == control) return true;
    }
    return false;
  };
  if (inside(hot_)) SetHot(nullptr, 0, 0);
  if (inside(pushed_)) pushed_ = nullptr;
  if (inside(focus_)) SetFocus(nullptr);
}

void CSkinManager::Dispose(std::unique_ptr<CSkinControl> control) {
  if (!control) return;
  control->ForEach([this](CSkinControl& c) { ReapControl(&c); });
  control->SetManager(nullptr, nullptr);
  if (dispatchDepth_ > 0) disposed_.push_back(std::move(control));
}

CSkinManager::DispatchScope::~DispatchScope() {
  if (--manager_.dispatchDepth_ == 0) {
    // Destroying may run more code that disposes; take the list out first.
    while (!manager_.disposed_.empty()) {
      std::vector<std::unique_ptr<CSkinControl>> dead;
      dead.swap(manager_.disposed_);
    }
  }
}

void CSkinManager::SetSize(SkinSize size) {
  size_ = SkinSize{std::max(0, size.cx), std::max(0, size.cy)};
  NeedLayout();
}

void CSkinManager::Invalidate() {
  if (sink_ && !destroying_) sink_->OnSkinInvalidate();
}

void CSkinManager::LayoutIfNeeded() {
  // Laying out may mark the tree dirty again (children repositioned); one pass is enough.
  if (!needLayout_ || !root_) return;
  needLayout_ = false;
  const SkinRect& pad = root_->GetPadding();
  root_->SetPos(SkinRect{pad.left, pad.top, std::max(pad.left, size_.cx - pad.right),
                         std::max(pad.top, size_.cy - pad.bottom)});
  needLayout_ = false;
}

PaintResult CSkinManager::Paint(cairo_t* cr) {
  LayoutIfNeeded();
  SkinPainter painter(cr, *this);
  if (root_) root_->Paint(painter);
  // An open combo list shown inside the window lies over every control.
  if (CSkinComboDropDown* dropDown = GetOpenDropDown(*this); dropDown && dropDown->IsOverlay())
    dropDown->Paint(painter);
  return PaintResult{painter.UnknownGlyphs(), painter.ImageFailures()};
}

void CSkinManager::SetHot(CSkinControl* control, int x, int y) {
  if (control == hot_) return;
  CSkinControl* old = hot_;
  hot_ = control;
  if (old) old->Event(SkinEvent{EventType::MouseLeave, x, y, 0});
  if (hot_) hot_->Event(SkinEvent{EventType::MouseEnter, x, y, 0});
}

void CSkinManager::MouseMove(int x, int y) {
  DispatchScope scope(*this);
  LayoutIfNeeded();
  // Over an open combo list the pointer belongs to the list alone.
  if (CSkinComboDropDown* dropDown = GetOpenDropDown(*this);
      dropDown && dropDown->IsOverlay() && dropDown->GetRect().Contains(x, y)) {
    SetHot(nullptr, x, y);
    dropDown->MouseMove(x, y);
    return;
  }
  CSkinControl* hit = root_ ? root_->FindControlAt(x, y) : nullptr;
  if (hit && !hit->IsEnabled()) hit = nullptr;
  // While a button is held, only the pressed control is hot (when the pointer is over it).
  if (pushed_) hit = hit == pushed_ ? hit : nullptr;
  SetHot(hit, x, y);
  if (pushed_) pushed_->Event(SkinEvent{EventType::MouseMove, x, y, 0});
}

void CSkinManager::ButtonDown(int x, int y) {
  DispatchScope scope(*this);
  // With a combo list open, a press inside it waits for the release (which chooses); a press
  // anywhere else closes the list and goes no further.
  if (CSkinComboDropDown* dropDown = GetOpenDropDown(*this); dropDown && dropDown->IsOverlay()) {
    if (!dropDown->GetRect().Contains(x, y)) dropDown->GetCombo().CloseDropDown();
    MouseMove(x, y);
    return;
  }
  MouseMove(x, y);
  CSkinControl* hit = hot_;
  if (!hit) {
    return;
  }
  pushed_ = hit;
  if (hit->IsFocusable()) SetFocus(hit);
  if (pushed_) pushed_->Event(SkinEvent{EventType::ButtonDown, x, y, 0});
}

void CSkinManager::ButtonUp(int x, int y) {
  DispatchScope scope(*this);
  MouseMove(x, y);
  CSkinControl* target = pushed_;
  pushed_ = nullptr;
  if (target) target->Event(SkinEvent{EventType::ButtonUp, x, y, 0});
  // A release over an open combo list chooses the item there (also after a press on the combo
  // box itself that opened the list and a drag onto the item).
  if (CSkinComboDropDown* dropDown = GetOpenDropDown(*this);
      dropDown && dropDown->IsOverlay() && dropDown->GetRect().Contains(x, y)) {
    dropDown->ButtonUp(x, y);
  }
  // The control may be gone after its click; recompute the hot control from the tree.
  MouseMove(x, y);
}

void CSkinManager::KeyDown(std::uint32_t key) {
  DispatchScope scope(*this);
  CSkinControl* target = focus_;
  bool passed = !target || target->Event(SkinEvent{EventType::KeyDown, 0, 0, key});
  // Tab moves the focus on, unless a subscriber stopped the key or already moved the focus.
  if (key == kKeyTab && passed && focus_ == target) MoveFocus(true);
}

void CSkinManager::Char(char32_t ch) {
  DispatchScope scope(*this);
  if (focus_) focus_->Event(SkinEvent{EventType::Char, 0, 0, ch});
}

void CSkinManager::SetFocus(CSkinControl* control) {
  DispatchScope scope(*this);
  if (control == focus_) return;
  if (control && (!control->IsFocusable() || !control->IsEnabled() || !control->IsShown())) return;
  CSkinControl* old = focus_;
  focus_ = control;
  if (old) old->Event(SkinEvent{EventType::KillFocus, 0, 0, 0});
  // The old control's handler may have moved the focus elsewhere; then that wins.
  if (focus_ == control && control) control->Event(SkinEvent{EventType::SetFocus, 0, 0, 0});
  Invalidate();
}

void CSkinManager::MoveFocus(bool forward) {
  std::vector<CSkinControl*> ring;
  ForEachControl([&](CSkinControl& c) {
    if (c.IsShown() && c.IsFocusable() && c.IsEnabled()) ring.push_back(&c);
  });
  if (ring.empty()) return;
  auto it = std::find(ring.begin(), ring.end(), focus_);
  size_t index = 0;
  if (it != ring.end()) {
    size_t at = static_cast<size_t>(it - ring.begin());
    index = forward ? (at + 1) % ring.size() : (at + ring.size() - 1) % ring.size();
  }
  SetFocus(ring[index]);
}

void CSkinManager::SetTimer(CSkinControl* control, std::uint32_t id, std::uint32_t elapseMs) {
  KillTimer(control, id);
  std::uint32_t elapse = std::max<std::uint32_t>(1, elapseMs);
  timers_.push_back(Timer{control, id, elapse, nowMs_ + elapse});
}

void CSkinManager::KillTimer(CSkinControl* control, std::uint32_t id) {
  std::erase_if(timers_, [&](const Timer& t) { return t.control == control && t.id == id; });
}

std::optional<std::uint64_t> CSkinManager::NextTimerDue() const {
  std::optional<std::uint64_t> next;
  for (const Timer& t : timers_) {
    if (!next || t.due < *next) next = t.due;
  }
  return next;
}

void CSkinManager::RunTimers(std::uint64_t nowMs, TimerCatchUp catchUp) {
  DispatchScope scope(*this);
  while (true) {
    auto due = std::min_element(timers_.begin(), timers_.end(),
                                [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (due == timers_.end() || due->due > nowMs) break;
    // Each firing re-arms the timer from its due time; a handler may kill or reset it.
    nowMs_ = std::max(nowMs_, due->due);
    Timer fired = *due;
    due->due = catchUp == TimerCatchUp::Step ? std::max(fired.due + fired.elapse, nowMs_ + 1)
                                             : std::max(fired.due, nowMs) + fired.elapse;
    if (fired.control)
      fired.control->Event(SkinEvent{EventType::Timer, 0, 0, fired.id});
    else if (sink_)
      sink_->OnSkinTimer(fired.id);
  }
  nowMs_ = std::max(nowMs_, nowMs);
}

}  // namespace SkinUI
