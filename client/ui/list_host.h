// What the two song lists need from the window that holds them: message boxes owned by it, the
// login window, the desktop (open a file or a folder) and a way to hand work to the UI thread.
// The main window implements it; tests use a recording host.
#pragma once

#include <cstdint>

#include "client/framework/dialogs.h"
#include "platform/text.h"

namespace tunehaul {

class IListHost {
 public:
  virtual ~IListHost() = default;
  // A message box over the window; its answer.
  virtual SkinUI::MessageBoxResult ShowMessage(platform::WStringView text,
                                               platform::WStringView caption,
                                               SkinUI::MessageBoxButtons buttons,
                                               int defaultButton) = 0;
  // Opens the login window (and shows the user's state afterwards).
  virtual void ShowLoginWindow() = 0;
  virtual SkinUI::IDesktop& Desktop() = 0;
  // The window that owns the desktop's dialogs (the "open with" chooser); may be nullptr.
  virtual const SkinUI::CSkinWindow* OwnerWindow() const = 0;
  // Queues `msg` for the UI thread; callable from any thread, never waits. The window hands the
  // message back to the list's HandlePostedMessage when its loop gets to it. False when the
  // window is gone (the message is then dropped).
  virtual bool PostToUi(std::uint32_t msg, std::intptr_t wParam) = 0;
};

}  // namespace tunehaul
