// A window built from a skin file. The window owns its manager (control tree, resources, focus,
// timers) and a queue of posted messages; a backend gives it a place on screen (GTK) or none
// (headless) and drives its input, time and painting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "client/framework/skin_builder.h"
#include "client/framework/skin_manager.h"

namespace SkinUI {

// Message numbers with a meaning to the framework (the values the client's handlers compare).
inline constexpr std::uint32_t kMsgClose = 0x0010;
inline constexpr std::uint32_t kMsgTimer = 0x0113;
inline constexpr std::uint32_t kMsgUser = 0x0400;
// Registered messages are numbered from here, one number per name for the whole process.
inline constexpr std::uint32_t kMsgRegisteredFirst = 0xC000;

// The number of the message registered under `name` (case-sensitive); thread-safe.
std::uint32_t RegisterSkinMessage(std::string_view name);

// The folder skins and resources are loaded from (the program's resource location): the skin
// folder of a window is below it. Set once at start-up, before windows are created.
void SetResourcePath(const std::filesystem::path& path);
std::filesystem::path GetResourcePath();

class CSkinWindow;

// What a window needs from the toolkit that shows it.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual Status Open(CSkinWindow& window, CSkinWindow* owner, const WString& title) = 0;
  virtual void Close(CSkinWindow& window) = 0;
  virtual void Invalidate(CSkinWindow& window) = 0;
  // Called from any thread after a message was posted to `window`.
  virtual void WakeUp(CSkinWindow& window) = 0;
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
  // "windowinit". A skin that cannot be loaded is an error and leaves the window closed.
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
  // A control for a tag of this window's skin that the framework does not build itself, or
  // nullptr to leave the tag to the framework.
  virtual std::unique_ptr<CSkinControl> CreateControl(std::string_view tag);
  virtual void InitWindow() {}
  // Every notification of the window's controls. The default turns "click" into OnClick.
  virtual void Notify(SkinNotify& notify);
  // The default closes the window on "closebtn".
  virtual void OnClick(SkinNotify& notify);
  virtual void OnClose() {}
  virtual void OnSize(int width, int height);
  // Sees every message first; return true when it is handled and must go no further.
  virtual bool MessageFilter(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);
  // The default closes the window on kMsgClose and ignores everything else.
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
