// A window built from a skin file. The window owns its manager (control tree, resources, focus,
// timers) and a queue of posted messages; a backend gives it a place on screen (GTK) or none
// (headless) and drives its input, time and painting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/framework/skin_builder.h"
#include "client/framework/skin_manager.h"

namespace SkinUI {

// Message numbers with a meaning to the framework (the values the client's handlers compare).
inline constexpr std::uint32_t kMsgClose = 0x0010;
inline constexpr std::uint32_t kMsgTimer = 0x0113;
// The system command message and its commands (wParam).
inline constexpr std::uint32_t kMsgSysCommand = 0x0112;
inline constexpr std::intptr_t kScMinimize = 0xF020;
inline constexpr std::intptr_t kScMaximize = 0xF030;
inline constexpr std::intptr_t kScClose = 0xF060;
inline constexpr std::intptr_t kScRestore = 0xF120;
inline constexpr std::uint32_t kMsgUser = 0x0400;
// Registered messages are numbered from here, one number per name for the whole process.
inline constexpr std::uint32_t kMsgRegisteredFirst = 0xC000;
// Input as the UI loop offers it to the pre-translation hook: the key code or character in
// wParam; for the pointer, x in the low and y in the high 16 bits of lParam (window coordinates).
inline constexpr std::uint32_t kMsgKeyDown = 0x0100;
inline constexpr std::uint32_t kMsgChar = 0x0102;
inline constexpr std::uint32_t kMsgMouseMove = 0x0200;
inline constexpr std::uint32_t kMsgLButtonDown = 0x0201;
inline constexpr std::uint32_t kMsgLButtonUp = 0x0202;
// The wheel: notches in wParam (positive away from the user), the pointer in lParam.
inline constexpr std::uint32_t kMsgMouseWheel = 0x020A;

// The number of the message registered under `name` (case-sensitive); thread-safe.
std::uint32_t RegisterSkinMessage(std::string_view name);

// The folder skins and resources are loaded from (the program's resource location): the skin
// folder of a window is below it. Set once at start-up, before windows are created.
void SetResourcePath(const std::filesystem::path& path);
std::filesystem::path GetResourcePath();

class CSkinWindow;

// The process-wide pre-translation hook: the UI loop offers it every input message and every
// posted message before the window sees it; returning true consumes the message. UI thread.
using PreTranslateHook = std::function<bool(CSkinWindow& window, std::uint32_t msg,
                                            std::intptr_t wParam, std::intptr_t lParam)>;
void SetPreTranslateHook(PreTranslateHook hook);
// Offers one message to the hook; true when the hook consumed it.
bool PreTranslateMessage(CSkinWindow& window, std::uint32_t msg, std::intptr_t wParam,
                         std::intptr_t lParam);
inline std::intptr_t MakePointParam(int x, int y) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                    static_cast<std::uint32_t>(x & 0xFFFF));
}

struct SkinPoint {
  int x = 0;
  int y = 0;
  bool operator==(const SkinPoint&) const = default;
};

enum class ShowCommand { Hide, Show, Minimize, Maximize, Restore };

// Where a window is on screen and how it is shown. A window is created hidden.
struct WindowPlacement {
  bool visible = false;
  bool iconic = false;
  bool zoomed = false;
  bool topmost = false;
  SkinRect rect;  // screen coordinates of the client area
};

// What a window needs from the toolkit that shows it.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual Status Open(CSkinWindow& window, CSkinWindow* owner, const WString& title) = 0;
  virtual void Close(CSkinWindow& window) = 0;
  virtual void Invalidate(CSkinWindow& window) = 0;
  // Called from any thread after a message was posted to `window`.
  virtual void WakeUp(CSkinWindow& window) = 0;

  virtual void Show(CSkinWindow& window, ShowCommand command) = 0;
  virtual WindowPlacement GetPlacement(const CSkinWindow& window) const = 0;
  // Moves the window's top-left corner to (x, y) on screen, keeping its size.
  virtual void Move(CSkinWindow& window, int x, int y) = 0;
  // The work area (the screen less panels) of the monitor the window is on, or of the primary
  // monitor.
  virtual SkinRect GetWorkArea(const CSkinWindow& window) const = 0;
  virtual void SetTopmost(CSkinWindow& window, bool topmost) = 0;
  // Raises the window and gives it the keyboard focus.
  virtual void Activate(CSkinWindow& window) = 0;
  // Shows the window and runs a nested loop, with its owner taking no input, until the window
  // closes; returns its close result.
  virtual int RunModal(CSkinWindow& window) = 0;
};

class CSkinWindow : protected ISkinSink {
 public:
  CSkinWindow();
  ~CSkinWindow() override;
  CSkinWindow(const CSkinWindow&) = delete;
  CSkinWindow& operator=(const CSkinWindow&) = delete;

  virtual WString GetWindowClassName() const = 0;
  virtual std::string GetSkinFolder() const { return std::string(kSkinFolder); }
  virtual std::string GetSkinFile() const = 0;

  // Loads the skin, opens the window through `backend`, calls InitWindow and sends
  // "windowinit". A skin that cannot be loaded is an error and leaves the window closed. The
  // window starts hidden: ShowWindow or ShowModal shows it.
  Status Create(WindowBackend& backend, CSkinWindow* owner, WString title);
  // Calls OnClose, closes the native window and stops the timers; does nothing when closed.
  void Close(int result = 0);
  bool IsOpen() const { return open_; }
  int GetCloseResult() const { return closeResult_; }
  const WString& GetTitle() const { return title_; }
  CSkinWindow* GetOwner() const { return owner_; }
  const SkinWindowInfo& GetInfo() const { return info_; }
  // The manager exists once a skin was loaded (Create succeeded), and until the next Create.
  bool IsLoaded() const { return manager_ != nullptr; }
  CSkinManager& GetManager() { return *manager_; }

  CSkinControl* FindControl(WStringView name) const;
  template <class T>
  T* FindControl(WStringView name) const {
    return dynamic_cast<T*>(FindControl(name));
  }

  // Paints the whole window (its background, rounded corners and controls) into `cr`, whose
  // origin is the window's top-left corner. Every backend paints through this.
  PaintResult Paint(cairo_t* cr);

  // Whether (x, y) drags the window: inside the skin's caption band and not over a control that
  // takes the pointer.
  bool IsInCaption(int x, int y) const;

  // Changes the client size (never below the skin's minimum); lays the controls out again and
  // calls OnSize.
  void Resize(SkinSize size);

  // Placement on screen, through the backend; each does nothing while the window is closed.
  void ShowWindow(ShowCommand command);
  bool IsVisible() const { return GetPlacement().visible; }
  WindowPlacement GetPlacement() const;
  void MoveWindow(int x, int y);
  // Centres the window on its owner when the owner is visible, otherwise on the work area,
  // keeping it inside the work area.
  void CenterWindow();
  SkinRect GetWorkArea() const;
  void SetTopmost(bool topmost);
  void Activate();
  // A point in the window's client area in screen coordinates.
  SkinPoint ClientToScreen(int x, int y) const;
  // Runs the window modally (it is shown first); returns the result given to Close, or -1
  // when the window is not open.
  int ShowModal();

  // Window timers: each firing reaches the message filter and HandleMessage as kMsgTimer with
  // the id in wParam.
  void SetTimer(std::uint32_t id, std::uint32_t elapseMs);
  void KillTimer(std::uint32_t id);

  // Queues a message for the UI thread; callable from any thread. False when the window is not
  // open.
  bool PostMessage(std::uint32_t msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0);
  // Hands every queued message to the message filter and HandleMessage (UI thread); returns how
  // many were handed on.
  size_t PumpMessages();
  // Waits until a message is queued or the timeout passes; true when one is queued.
  bool WaitForMessage(std::chrono::milliseconds timeout);
  // Delivers a message now (UI thread): the filter first, then HandleMessage.
  std::intptr_t SendMessage(std::uint32_t msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0);

 protected:
  // Closes the window and destroys its controls. A derived window whose controls use its own
  // part (as their host, from other threads too) calls it first in its destructor, so that none
  // of them outlives that part; the base destructor does it otherwise.
  void DestroyControls();

  // A control for a tag of this window's skin that the framework does not build itself, or
  // nullptr to leave the tag to the framework.
  virtual std::unique_ptr<CSkinControl> CreateControl(std::string_view tag);
  virtual void InitWindow() {}
  // Every notification of the window's controls. The default turns "click" into OnClick.
  virtual void Notify(SkinNotify& notify);
  // The default closes the window on "closebtn" and sends the system commands minimise,
  // maximise and restore for "minbtn", "maxbtn" and "restorebtn".
  virtual void OnClick(SkinNotify& notify);
  virtual void OnClose() {}
  virtual void OnSize(int width, int height);
  // Sees every message first; return true when it is handled and must go no further.
  virtual bool MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);
  // The default closes the window on kMsgClose, carries out the system commands (minimise,
  // maximise, restore, close) and ignores everything else.
  virtual std::intptr_t HandleMessage(std::uint32_t msg, std::intptr_t wParam,
                                      std::intptr_t lParam);

  // ISkinSink.
  void OnSkinNotify(SkinNotify& notify) override;
  void OnSkinTimer(std::uint32_t id) override;
  void OnSkinInvalidate() override;

 private:
  struct Posted {
    std::uint32_t msg;
    std::intptr_t wParam;
    std::intptr_t lParam;
  };

  std::unique_ptr<CSkinManager> manager_;
  WindowBackend* backend_ = nullptr;
  CSkinWindow* owner_ = nullptr;
  WString title_;
  SkinWindowInfo info_;
  bool open_ = false;
  int closeResult_ = 0;
  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::deque<Posted> queue_;
  bool accepting_ = false;  // guarded by queueMutex_: posting is allowed while open
};

}  // namespace SkinUI
