// The base of every skin control: geometry, look per state, attributes, events and
// notifications. Toolkit-independent: a window backend feeds it events and paints it into Cairo.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/framework/skin_values.h"
#include "platform/result.h"
#include "platform/text.h"

namespace SkinUI {

class CSkinControl;
class CSkinManager;
class SkinPainter;

using platform::Status;
using platform::WString;
using platform::WStringView;

// A notification by name, from a control to its receiver and then the window.
struct SkinNotify {
  std::string type;
  CSkinControl* sender = nullptr;
  std::intptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

enum class EventType {
  MouseEnter,
  MouseLeave,
  MouseMove,
  ButtonDown,
  ButtonUp,
  KeyDown,
  Char,
  SetFocus,
  KillFocus,
  Timer
};

// Key codes of KeyDown events (the values the client compares against).
enum : std::uint32_t {
  kKeyBack = 8,
  kKeyTab = 9,
  kKeyReturn = 13,
  kKeyEscape = 27,
  kKeySpace = 32,
  kKeyLeft = 37,
  kKeyUp = 38,
  kKeyRight = 39,
  kKeyDown = 40,
  kKeyDelete = 46
};

struct SkinEvent {
  EventType type = EventType::MouseEnter;
  int x = 0;
  int y = 0;
  std::uint32_t key = 0;  // key code for KeyDown, character for Char, timer id for Timer
};

// Visual states; the per-state colours and images are indexed by them.
enum class ControlState { Normal = 0, Hot = 1, Pushed = 2, Disabled = 3 };
inline constexpr size_t kStateCount = 4;

enum class TextAlign { Left, Center, Right };

// Subscriber callbacks: return true to let the notification or event go on to its default
// handling, false to stop it there.
using NotifyHandler = std::function<bool(SkinNotify&)>;
using EventHandler = std::function<bool(const SkinEvent&)>;

class CSkinControl {
 public:
  CSkinControl();
  virtual ~CSkinControl();
  CSkinControl(const CSkinControl&) = delete;
  CSkinControl& operator=(const CSkinControl&) = delete;

  // The tag this control is created from (e.g. "Button").
  virtual std::string_view GetClass() const { return "Control"; }
  // This control seen as the interface `name` ("Control", "Container", "List", or a custom
  // control's own), or nullptr when it is not one.
  virtual CSkinControl* GetInterface(std::string_view name) {
    return name == "Control" ? this : nullptr;
  }

  // Sets one attribute from its skin text; unknown names and malformed values are errors.
  virtual Status SetAttribute(std::string_view name, std::string_view value);

  // Identity.
  const WString& GetName() const { return name_; }
  void SetName(WString name) { name_ = std::move(name); }
  std::intptr_t GetTag() const { return tag_; }
  void SetTag(std::intptr_t tag) { tag_ = tag; }
  const WString& GetToolTip() const { return toolTip_; }
  void SetToolTip(WString tip) { toolTip_ = std::move(tip); }
  virtual WString GetText() const { return text_; }
  virtual void SetText(WString text);

  // Tree and ownership.
  CSkinControl* GetParent() const { return parent_; }
  CSkinManager* GetManager() const { return manager_; }
  virtual void SetManager(CSkinManager* manager, CSkinControl* parent);
  // Depth-first search by name (case-sensitive), this control included.
  virtual CSkinControl* FindControl(WStringView name);
  // The topmost visible control under (x, y) that takes mouse input, or nullptr.
  virtual CSkinControl* FindControlAt(int x, int y);
  // Visits this control and its descendants in tree order.
  virtual void ForEach(const std::function<void(CSkinControl&)>& visit);

  // Geometry.
  const SkinRect& GetPos() const { return pos_; }
  virtual void SetPos(const SkinRect& pos);
  int GetFixedWidth() const { return fixedWidth_; }
  int GetFixedHeight() const { return fixedHeight_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  const SkinRect& GetPadding() const { return padding_; }
  bool IsFloat() const { return float_; }
  const SkinRect& GetFloatPos() const { return floatPos_; }
  void SetFloatPos(const SkinRect& pos);  // relative to the parent's inner rectangle
  bool IsVisible() const { return visible_; }
  // Visible together with every ancestor.
  bool IsShown() const;
  virtual void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  bool IsMouseEnabled() const { return mouse_; }
  bool IsFocusable() const { return focusable_; }
  bool IsFocused() const;
  void SetFocus();

  // Look.
  ControlState GetState() const;
  void SetBkColor(SkinColor color, ControlState state = ControlState::Normal);
  void SetBorderColor(SkinColor color, ControlState state = ControlState::Normal);
  void SetTextColor(SkinColor color, ControlState state = ControlState::Normal);
  // Text is always drawn opaque: the alpha byte of a text colour is ignored, and an unset
  // colour is black.
  SkinColor GetTextColor(ControlState state = ControlState::Normal) const;
  void SetBorderSize(int size) {
    borderSize_ = size;
    Invalidate();
  }
  void SetBorderRound(int radius) {
    borderRound_ = radius;
    Invalidate();
  }
  const std::string& GetBkImage() const { return bkImageText_; }
  Status SetBkImage(std::string_view ref);
  int GetFont() const { return font_; }
  const SkinRect& GetTextPadding() const { return textPadding_; }

  // Subscriptions.
  void SubscribeNotify(NotifyHandler handler) { notifyHandlers_.push_back(std::move(handler)); }
  void SubscribeEvent(EventHandler handler) { eventHandlers_.push_back(std::move(handler)); }
  // Sends this control's notifications to `receiver` (its HandleChildNotify) instead of the
  // window; the receiver may pass them on with SendNotify.
  void SetNotifyReceiver(CSkinControl* receiver) { receiver_ = receiver; }
  CSkinControl* GetNotifyReceiver() const { return receiver_; }
  virtual void HandleChildNotify(SkinNotify& notify);

  // Sends a notification from this control: its subscribers, then the receiver or the window.
  void SendNotify(std::string_view type, std::intptr_t wParam = 0, std::intptr_t lParam = 0);
  // Delivers an event: subscribers first, then DoEvent unless one of them stopped it. Returns
  // whether the event was passed on to DoEvent.
  bool Event(const SkinEvent& event);

  // Paints the control into the painter's Cairo context.
  virtual void Paint(SkinPainter& painter);

  void Invalidate();
  void NeedLayout();

 protected:
  virtual void DoEvent(const SkinEvent& event);
  virtual void PaintBackground(SkinPainter& painter);
  virtual void PaintStateImage(SkinPainter& painter);
  virtual void PaintText(SkinPainter& painter);
  void PaintBorder(SkinPainter& painter);
  // Loads an image attribute through the manager's cache so a missing file fails early.
  Status StoreImage(std::string_view value, std::string& target);
  // The colour of `state`, falling back to the normal one when unset.
  using StateColors = std::array<std::optional<SkinColor>, kStateCount>;
  static std::optional<SkinColor> StateColor(const StateColors& colors, ControlState state);
  Status SetStateColor(StateColors& colors, ControlState state, std::string_view value);

  bool hot_ = false;
  bool pushed_ = false;
  bool mouse_ = false;
  bool focusable_ = false;
  TextAlign align_ = TextAlign::Left;
  bool wordWrap_ = false;
  WString text_;
  int font_ = -1;
  SkinRect textPadding_;

 private:
  CSkinManager* manager_ = nullptr;
  CSkinControl* parent_ = nullptr;
  CSkinControl* receiver_ = nullptr;
  WString name_;
  WString toolTip_;
  std::intptr_t tag_ = 0;
  SkinRect pos_;
  SkinRect padding_;
  SkinRect floatPos_;
  int fixedWidth_ = 0;
  int fixedHeight_ = 0;
  bool float_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  StateColors bkColors_{};
  StateColors borderColors_{};
  StateColors textColors_{};
  int borderSize_ = 0;
  int borderRound_ = 0;
  std::string bkImageText_;
  std::vector<NotifyHandler> notifyHandlers_;
  std::vector<EventHandler> eventHandlers_;
};

}  // namespace SkinUI
