/*
 * Implements the skin window and three process-wide settings: the resource path, registered
 * message numbers and the pre-translation hook. Create resolves the skin folder, builds a
 * CSkinManager and loads the skin with CreateControl as its factory. It then makes the window the
 * manager's sink, opens the backend and sends "windowinit". Posted messages wait in queue_ under
 * queueMutex_ until PumpMessages, on the UI thread, offers each one to the hook and then to
 * SendMessage, which runs MessageFilter before HandleMessage. The accepting_ flag, changed under
 * the same mutex, decides whether PostMessage may queue at all; it is set only while the window is
 * open.
 */
#include "client/framework/skin_window.h"

#include <algorithm>
#include <map>

#include "client/framework/skin_archive.h"
#include "client/framework/skin_names.h"
#include "client/framework/skin_painter.h"

namespace SkinUI {
namespace {

// These function-local statics are built on first use, so their initialisation does not depend on
// the order of other files. One mutex guards both the message registry and the resource path.
std::mutex& GlobalMutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path& ResourcePath() {
  static std::filesystem::path path;
  return path;
}

// Set and read on the UI thread only.
PreTranslateHook& PreTranslate() {
  static PreTranslateHook hook;
  return hook;
}

}  // namespace

void SetPreTranslateHook(PreTranslateHook hook) {
  PreTranslate() = std::move(hook);
}

bool PreTranslateMessage(CSkinWindow& window, std::uint32_t msg, std::intptr_t wParam,
                         std::intptr_t lParam) {
  // Called through a copy: the hook may replace itself.
  PreTranslateHook hook = PreTranslate();
  return hook && hook(window, msg, wParam, lParam);
}

// Numbers are given in order of first registration: the first name gets kMsgRegisteredFirst and
// the second gets kMsgRegisteredFirst + 1. Registering the same name again returns the number it
// already has.
std::uint32_t RegisterSkinMessage(std::string_view name) {
  static std::map<std::string, std::uint32_t, std::less<>> registered;
  std::lock_guard lock(GlobalMutex());
  if (auto it = registered.find(name); it != registered.end()) return it->second;
  auto number = static_cast<std::uint32_t>(kMsgRegisteredFirst + registered.size());
  registered.emplace(std::string(name), number);
  return number;
}

void SetResourcePath(const std::filesystem::path& path) {
  std::lock_guard lock(GlobalMutex());
  ResourcePath() = path;
}

// Returns a copy made under the lock, so the caller holds nothing that a later SetResourcePath
// could change.
std::filesystem::path GetResourcePath() {
  std::lock_guard lock(GlobalMutex());
  return ResourcePath();
}

CSkinWindow::CSkinWindow() = default;

CSkinWindow::~CSkinWindow() {
  {
    // accepting_ is cleared under the lock first, so any PostMessage that starts from here on is
    // refused.
    std::lock_guard lock(queueMutex_);
    accepting_ = false;
  }
  // The controls go first, while the queue still exists: a control that other threads post
  // through (a list told of changes by a scheduler) stops listening in its destructor, and a
  // post that comes meanwhile is refused rather than sent to a queue already destroyed.
  DestroyControls();
}

// The backend is closed only for an open window. The sink is cleared before the manager is
// destroyed, so the manager no longer points at this window while it is torn down.
void CSkinWindow::DestroyControls() {
  if (open_ && backend_) backend_->Close(*this);
  open_ = false;
  if (manager_) manager_->SetSink(nullptr);
  manager_.reset();
}

Status CSkinWindow::Create(WindowBackend& backend, CSkinWindow* owner, WString title) {
  // A failure while resolving the folder or loading the skin resets manager_, so IsLoaded reports
  // false.
  if (open_) return platform::Error{"the window is already open", 0};
  // The skin folder, or the zipped skin in its place.
  auto folder = ResolveSkinFolder(GetResourcePath(), GetSkinFolder());
  if (!folder) {
    manager_.reset();
    return folder.error();
  }
  manager_ = std::make_unique<CSkinManager>(*folder);
  auto info = LoadSkin(*manager_, GetSkinFile(),
                       [this](std::string_view tag) { return CreateControl(tag); });
  if (!info) {
    manager_.reset();
    return info.error();
  }
  info_ = *info;
  owner_ = owner;
  title_ = std::move(title);
  backend_ = &backend;
  // The sink and the skin's size are set before Open, so the backend sees a sized manager that
  // reports to this window. If Open fails, the sink and backend are cleared but the loaded manager
  // is kept.
  manager_->SetSink(this);
  manager_->SetSize(info_.size);
  if (Status opened = backend.Open(*this, owner, title_); !opened) {
    manager_->SetSink(nullptr);
    backend_ = nullptr;
    return opened;
  }
  open_ = true;
  {
    std::lock_guard lock(queueMutex_);
    // Posting is allowed only once the backend has opened, so a message can never be queued to a
    // window without a backend.
    accepting_ = true;
  }
  // Layout runs before InitWindow, so derived code sees laid-out controls.
  manager_->LayoutIfNeeded();
  InitWindow();
  // InitWindow may already have closed the window; "windowinit" is sent only if it is still open
  // and has a root control.
  if (open_ && manager_->GetRoot()) {
    SkinNotify init{std::string(kNotifyWindowInit), manager_->GetRoot(), 0, 0};
    Notify(init);
  }
  return {};
}

void CSkinWindow::Close(int result) {
  if (!open_) return;
  // The result is stored before OnClose runs, so OnClose can read it. Messages still queued are
  // dropped, and later posts are refused.
  closeResult_ = result;
  OnClose();
  {
    std::lock_guard lock(queueMutex_);
    accepting_ = false;
    queue_.clear();
  }
  open_ = false;
  if (backend_) backend_->Close(*this);
}

CSkinControl* CSkinWindow::FindControl(WStringView name) const {
  return manager_ ? manager_->FindControl(name) : nullptr;
}

PaintResult CSkinWindow::Paint(cairo_t* cr) {
  if (!manager_) return {};
  SkinSize size = manager_->GetSize();
  SkinRect whole{0, 0, size.cx, size.cy};
  SkinPainter painter(cr, *manager_);
  // This save/restore pair also undoes the rounded clip, which ClipRounded leaves in place.
  cairo_save(cr);
  // Outside the rounded corners the window shows nothing.
  if (info_.roundCorner > 0) painter.ClipRounded(whole, info_.roundCorner);
  // The background is filled only when a colour is set and its alpha byte is nonzero; 0x00FFFFFF
  // is skipped.
  if (info_.bkColor && *info_.bkColor >> 24) painter.FillRect(whole, 0, *info_.bkColor);
  PaintResult result = manager_->Paint(cr);
  cairo_restore(cr);
  return result;
}

bool CSkinWindow::IsInCaption(int x, int y) const {
  if (!manager_ || !manager_->GetRoot()) return false;
  const SkinSize size = manager_->GetSize();
  const SkinRect& c = info_.caption;
  // left, top and bottom of the caption are used as given, while right is a distance from the
  // right edge. For example, caption 0,0,0,32 on a window 400 wide gives the band 0..400 × 0..32.
  SkinRect band{c.left, c.top, size.cx - c.right, c.bottom};
  if (!band.Contains(x, y)) return false;
  // Layout runs before the hit test so control rectangles match the current size. A point over any
  // control does not drag the window.
  manager_->LayoutIfNeeded();
  return manager_->GetRoot()->FindControlAt(x, y) == nullptr;
}

void CSkinWindow::Resize(SkinSize size) {
  if (!manager_) return;
  // The skin's minimum wins: a requested 100×80 with a minimum of 300×200 becomes 300×200. OnSize
  // receives the size read back from the manager.
  size.cx = std::max(size.cx, info_.minSize.cx);
  size.cy = std::max(size.cy, info_.minSize.cy);
  manager_->SetSize(size);
  manager_->LayoutIfNeeded();
  OnSize(manager_->GetSize().cx, manager_->GetSize().cy);
}

void CSkinWindow::ShowWindow(ShowCommand command) {
  if (open_ && backend_) backend_->Show(*this, command);
}

WindowPlacement CSkinWindow::GetPlacement() const {
  return open_ && backend_ ? backend_->GetPlacement(*this) : WindowPlacement{};
}

void CSkinWindow::MoveWindow(int x, int y) {
  if (open_ && backend_) backend_->Move(*this, x, y);
}

void CSkinWindow::CenterWindow() {
  if (!open_ || !backend_) return;
  const SkinRect work = backend_->GetWorkArea(*this);
  const SkinRect own = backend_->GetPlacement(*this).rect;
  SkinRect around = work;
  // A hidden or minimised owner is ignored, and the window is centred on the work area instead.
  if (owner_ && owner_->IsOpen()) {
    WindowPlacement ownerPlace = owner_->GetPlacement();
    if (ownerPlace.visible && !ownerPlace.iconic) around = ownerPlace.rect;
  }
  // For example, work area 0,0,1920,1040 and a 400×300 window give x = 760 and y = 370.
  int x = around.left + (around.Width() - own.Width()) / 2;
  int y = around.top + (around.Height() - own.Height()) / 2;
  // Kept on the work area: the top-left corner wins when the window is larger than it.
  x = std::max(work.left, std::min(x, work.right - own.Width()));
  // The right/bottom limit is applied first and the left/top limit last, so for an oversized
  // window the left/top limit decides.
  y = std::max(work.top, std::min(y, work.bottom - own.Height()));
  backend_->Move(*this, x, y);
}

SkinRect CSkinWindow::GetWorkArea() const {
  return open_ && backend_ ? backend_->GetWorkArea(*this) : SkinRect{};
}

void CSkinWindow::SetTopmost(bool topmost) {
  if (open_ && backend_) backend_->SetTopmost(*this, topmost);
}

void CSkinWindow::Activate() {
  if (open_ && backend_) backend_->Activate(*this);
}

SkinPoint CSkinWindow::ClientToScreen(int x, int y) const {
  // A closed window has an empty placement, so the point comes back unchanged.
  const SkinRect rect = GetPlacement().rect;
  return SkinPoint{rect.left + x, rect.top + y};
}

int CSkinWindow::ShowModal() {
  if (!open_ || !backend_) return -1;
  return backend_->RunModal(*this);
}

void CSkinWindow::SetTimer(std::uint32_t id, std::uint32_t elapseMs) {
  // The timer is registered on the manager without a control. Each firing comes back through
  // OnSkinTimer.
  if (manager_) manager_->SetTimer(nullptr, id, elapseMs);
}

void CSkinWindow::KillTimer(std::uint32_t id) {
  if (manager_) manager_->KillTimer(nullptr, id);
}

bool CSkinWindow::PostMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
  WindowBackend* backend = nullptr;
  {
    std::lock_guard lock(queueMutex_);
    // A post is refused before Create succeeds, after Close and once destruction begins.
    if (!accepting_) return false;
    queue_.push_back(Posted{msg, wParam, lParam});
    backend = backend_;
    // The backend and the waiters are told while the lock is held, so the window cannot close
    // (and go) in between: once its destructor took the lock, no poster is left inside.
    if (backend) backend->WakeUp(*this);
    queueReady_.notify_all();
  }
  return true;
}

size_t CSkinWindow::PumpMessages() {
  size_t handled = 0;
  while (true) {
    Posted next;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) break;
      next = queue_.front();
      queue_.pop_front();
    }
    if (!PreTranslateMessage(*this, next.msg, next.wParam, next.lParam))
      SendMessage(next.msg, next.wParam, next.lParam);
    ++handled;
  }
  return handled;
}

bool CSkinWindow::WaitForMessage(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queueMutex_);
  // The predicate protects against spurious wakeups and returns true at once if the queue is
  // already non-empty.
  return queueReady_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
}

std::intptr_t CSkinWindow::SendMessage(std::uint32_t msg, std::intptr_t wParam,
                                       std::intptr_t lParam) {
  // When the filter claims a message, HandleMessage is skipped and 0 is returned.
  if (MessageFilter(msg, wParam, lParam)) return 0;
  return HandleMessage(msg, wParam, lParam);
}

// Returning nullptr leaves every tag to the framework.
std::unique_ptr<CSkinControl> CSkinWindow::CreateControl(std::string_view) {
  return nullptr;
}

void CSkinWindow::Notify(SkinNotify& notify) {
  if (notify.type == kNotifyClick) OnClick(notify);
}

void CSkinWindow::OnClick(SkinNotify& notify) {
  if (!notify.sender) return;
  const WString& name = notify.sender->GetName();
  // Names are compared exactly, including case.
  if (name == kCloseButtonName)
    Close();
  else if (name == kMinButtonName)
    SendMessage(kMsgSysCommand, kScMinimize);
  else if (name == kMaxButtonName)
    SendMessage(kMsgSysCommand, kScMaximize);
  else if (name == kRestoreButtonName)
    SendMessage(kMsgSysCommand, kScRestore);
}

void CSkinWindow::OnSize(int, int) {}

bool CSkinWindow::MessageFilter(std::uint32_t, std::intptr_t, std::intptr_t) {
  return false;
}

std::intptr_t CSkinWindow::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t) {
  // The close command goes through SendMessage, so a MessageFilter that claims kMsgClose keeps the
  // window open. lParam is ignored.
  if (msg == kMsgClose) Close();
  if (msg == kMsgSysCommand) {
    switch (wParam) {
      case kScMinimize:
        ShowWindow(ShowCommand::Minimize);
        break;
      case kScMaximize:
        ShowWindow(ShowCommand::Maximize);
        break;
      case kScRestore:
        ShowWindow(ShowCommand::Restore);
        break;
      case kScClose:
        SendMessage(kMsgClose);
        break;
      default:
        break;
    }
  }
  return 0;
}

void CSkinWindow::OnSkinNotify(SkinNotify& notify) {
  Notify(notify);
}

void CSkinWindow::OnSkinTimer(std::uint32_t id) {
  // Timer firings are sent directly rather than queued, so they skip the pre-translation hook but
  // still pass through MessageFilter.
  SendMessage(kMsgTimer, id, 0);
}

void CSkinWindow::OnSkinInvalidate() {
  // A redraw request from the manager reaches the backend only while the window is open.
  if (open_ && backend_) backend_->Invalidate(*this);
}

}  // namespace SkinUI
