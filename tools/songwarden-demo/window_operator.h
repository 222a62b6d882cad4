// Acts on a window of the client as an operator does, through the X display: the pointer moves
// to a control and clicks it, keys are pressed, a combo box's list is opened and an item picked
// from it. Used by the scripted demonstration and by the GUI tests of the client. Every wait
// runs the GTK loop, so the client's own timers and messages go on meanwhile.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "client/framework/gtk_backend.h"
#include "client/framework/skin_control.h"
#include "platform/result.h"

namespace songwarden_demo {

class WindowOperator {
 public:
  WindowOperator(SkinUI::GtkBackend& backend, SkinUI::CSkinWindow& window)
      : backend_(backend), window_(window) {}

  // Runs the loop until `done` holds; false when `timeout` passed first.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Lets the loop run for a while.
  void Settle(std::chrono::milliseconds time = std::chrono::milliseconds(60));

  // Clicks the centre of a control (by name, or the control itself); false when it is not
  // visible.
  bool Click(SkinUI::WStringView name);
  bool Click(const SkinUI::CSkinControl& control);
  // Presses and releases a key (a GDK key value), with a modifier key held when given.
  void PressKey(unsigned int keyval, unsigned int modifierKeyval = 0);
  // Types ASCII letters, digits and blanks.
  void TypeAscii(const std::string& text);
  // Opens a combo box's list and clicks its item `index`; false when it cannot.
  bool PickComboItem(SkinUI::WStringView combo, int index);

  // Writes what the window shows on screen as a PNG file.
  platform::Status Capture(const std::filesystem::path& file) const;

 private:
  void ClickScreen(int x, int y);

  SkinUI::GtkBackend& backend_;
  SkinUI::CSkinWindow& window_;
};

}  // namespace songwarden_demo
