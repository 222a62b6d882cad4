// Shared pieces of the GUI tests: a GTK backend on the test's X display (or a skip when Xvfb is
// not installed) and real input through the XTest extension.
#pragma once

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "client/framework/gtk_backend.h"
#include "tools/songwarden-demo/x_input.h"

namespace skinui_gui {

// Real input through the display (XTest), in screen coordinates; key values are GDK's (the
// same numbers as X key symbols).
using songwarden_demo::FakeButton;
using songwarden_demo::FakeKey;
using songwarden_demo::FakeLeftClick;
using songwarden_demo::FakeMotion;

// Runs `action` once from the loop after `ms` milliseconds: how a test answers a dialog or menu
// that a call it makes next runs in a loop of its own.
inline void After(guint ms, std::function<void()>& action) {
  g_timeout_add(
      ms,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &action);
}

class GtkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = SkinUI::GtkBackend::Create();
    if (!backend) {
      if (std::getenv("SKINUI_XVFB_MISSING"))
        GTEST_SKIP() << "Xvfb is not installed: this GUI test needs a virtual X display";
      FAIL() << backend.error().message;
    }
    backend_ = std::move(*backend);
  }

  // Waits (running the loop) until `done` holds; two seconds at most.
  bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
    return backend_->RunUntil(done, std::chrono::milliseconds(ms));
  }
  // Lets the loop run for `ms` milliseconds.
  void Settle(int ms = 100) {
    backend_->RunUntil([] { return false; }, std::chrono::milliseconds(ms));
  }

  void MovePointer(int x, int y) { FakeMotion(x, y); }
  // Presses and releases the left button at (x, y) on screen.
  void ClickScreen(int x, int y) {
    MovePointer(x, y);
    Settle(30);
    FakeLeftClick();
    Settle(30);
  }
  // Clicks the centre of a control of an open window.
  void ClickControl(SkinUI::CSkinWindow& window, SkinUI::WStringView name) {
    SkinUI::CSkinControl* control = window.FindControl(name);
    ASSERT_NE(control, nullptr);
    const SkinUI::SkinRect pos = control->GetPos();
    SkinUI::SkinPoint at =
        window.ClientToScreen(pos.left + pos.Width() / 2, pos.top + pos.Height() / 2);
    ClickScreen(at.x, at.y);
  }
  void PressKey(unsigned int keyval, unsigned int modifier = 0) {
    FakeKey(keyval, modifier);
    Settle(30);
  }
  // Types lower-case letters and digits.
  void TypeAscii(const char* text) {
    for (const char* c = text; *c; ++c) PressKey(static_cast<unsigned char>(*c));
  }
  // Shows the window at (x, y), raised and focused, and waits for its first frame.
  void ShowAt(SkinUI::CSkinWindow& window, int x, int y) {
    window.MoveWindow(x, y);
    window.ShowWindow(SkinUI::ShowCommand::Show);
    window.Activate();
    ASSERT_TRUE(WaitFor([&] {
      SkinUI::SkinRect r = window.GetPlacement().rect;
      return backend_->GetPaintCount(window) > 0 && r.left == x && r.top == y;
    }));
    Settle(150);
  }

  std::unique_ptr<SkinUI::GtkBackend> backend_;
};

}  // namespace skinui_gui
