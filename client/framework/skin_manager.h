// Owns one window's control tree and skin resources (images, fonts, default attributes), lays it
// out, paints it, routes input to controls, keeps focus and timers, and hands notifications to
// the window. Toolkit-independent: a backend feeds it input, time and a Cairo context.
#pragma once

#include <pango/pango.h>

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/framework/image_cache.h"
#include "client/framework/skin_control.h"
#include "client/framework/skin_names.h"

namespace SkinUI {

struct SkinFont {
  std::string family{kDefaultFontFamily};
  int size = kDefaultFontSize;  // pixels
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

using AttributeList = std::vector<std::pair<std::string, std::string>>;

// What the manager needs from its window.
class ISkinSink {
 public:
  virtual ~ISkinSink() = default;
  virtual void OnSkinNotify(SkinNotify& notify) = 0;
  virtual void OnSkinTimer(std::uint32_t id) = 0;
  virtual void OnSkinInvalidate() = 0;
};

struct PaintResult {
  int unknownGlyphs = 0;
  int imageFailures = 0;
};

class CSkinManager {
 public:
  explicit CSkinManager(std::filesystem::path skinFolder);
  ~CSkinManager();
  CSkinManager(const CSkinManager&) = delete;
  CSkinManager& operator=(const CSkinManager&) = delete;

  // Resources.
  const std::filesystem::path& GetSkinFolder() const { return skinFolder_; }
  ImageCache& Images() { return images_; }
  Status LoadImage(const std::string& file);
  // Adds a font and returns its index; the first font, or one marked default, is the default.
  int AddFont(const SkinFont& font, bool makeDefault);
  size_t GetFontCount() const { return fonts_.size(); }
  // The font of `index`, or the default font for -1 and indexes the skin does not declare.
  const PangoFontDescription* GetFontDescription(int index);
  void SetDefaultAttributes(std::string tag, AttributeList attributes);
  const AttributeList* GetDefaultAttributes(std::string_view tag) const;

  // The control tree.
  void SetRoot(std::unique_ptr<CSkinControl> root);
  CSkinControl* GetRoot() const { return root_.get(); }
  CSkinControl* FindControl(WStringView name) const;
  void ForEachControl(const std::function<void(CSkinControl&)>& visit) const;
  // The control whose tooltip applies at (x, y): of the shown controls there that have one, the
  // one painted last (the innermost, the topmost); nullptr when none has one. Controls that take
  // no pointer input count too: a label's tooltip explains what it shows.
  const CSkinControl* ToolTipAt(int x, int y) const;
  void SetSink(ISkinSink* sink) { sink_ = sink; }
  void NotifyWindow(SkinNotify& notify);
  // Forgets a control that is being destroyed (focus, hot, pushed, timers).
  void ReapControl(CSkinControl* control);
  // A control was hidden or disabled: the focus, hover and press leave it and its children.
  void ControlHidden(CSkinControl* control);
  // Destroys a control taken out of the tree. While input, a timer or a notification is being
  // handled, the control (perhaps the very one being clicked) stays alive, detached, until
  // that handling is over.
  void Dispose(std::unique_ptr<CSkinControl> control);

  // Marks input, timer and notification handling, during which removed controls are kept.
  class DispatchScope {
   public:
    explicit DispatchScope(CSkinManager& manager) : manager_(manager) { ++manager_.dispatchDepth_; }
    ~DispatchScope();
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

   private:
    CSkinManager& manager_;
  };

  // Size, layout and painting.
  void SetSize(SkinSize size);
  SkinSize GetSize() const { return size_; }
  void NeedLayout() {
    needLayout_ = true;
    Invalidate();
  }
  void Invalidate();
  void LayoutIfNeeded();
  PaintResult Paint(cairo_t* cr);

  // Input, in window coordinates.
  void MouseMove(int x, int y);
  void ButtonDown(int x, int y);
  void ButtonUp(int x, int y);
  void KeyDown(std::uint32_t key);
  void Char(char32_t ch);
  CSkinControl* GetFocus() const { return focus_; }
  void SetFocus(CSkinControl* control);
  // Moves the focus to the next (or previous) visible, enabled, focusable control.
  void MoveFocus(bool forward);
  CSkinControl* GetHot() const { return hot_; }

  // Timers on a control (nullptr: the window). Time is what the backend last reported.
  void SetTimer(CSkinControl* control, std::uint32_t id, std::uint32_t elapseMs);
  void KillTimer(CSkinControl* control, std::uint32_t id);
  std::optional<std::uint64_t> NextTimerDue() const;
  // Fires, in order of their due time, the timers due at or before `nowMs`. Stepping (a virtual
  // clock) fires every period that passed; otherwise a timer that fell behind fires once and
  // is re-armed from `nowMs`, as a real-time loop that was busy should.
  enum class TimerCatchUp { Step, Coalesce };
  void RunTimers(std::uint64_t nowMs, TimerCatchUp catchUp = TimerCatchUp::Step);
  std::uint64_t Now() const { return nowMs_; }

 private:
  struct Timer {
    CSkinControl* control;
    std::uint32_t id;
    std::uint32_t elapse;
    std::uint64_t due;
  };

  void SetHot(CSkinControl* control, int x, int y);

  std::filesystem::path skinFolder_;
  ImageCache images_;
  std::vector<SkinFont> fonts_;
  std::vector<PangoFontDescription*> fontDescriptions_;
  PangoFontDescription* fallbackFont_ = nullptr;
  int defaultFont_ = -1;
  std::map<std::string, AttributeList, std::less<>> defaults_;
  std::unique_ptr<CSkinControl> root_;
  ISkinSink* sink_ = nullptr;
  SkinSize size_;
  bool needLayout_ = true;
  bool destroying_ = false;
  CSkinControl* hot_ = nullptr;
  CSkinControl* pushed_ = nullptr;
  CSkinControl* focus_ = nullptr;
  std::vector<Timer> timers_;
  int dispatchDepth_ = 0;
  std::vector<std::unique_ptr<CSkinControl>> disposed_;
  std::uint64_t nowMs_ = 0;
};

}  // namespace SkinUI
