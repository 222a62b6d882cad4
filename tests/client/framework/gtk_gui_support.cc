/*
 * Sends synthetic pointer, button and key input to the default GDK display's X server through the
 * XTest extension; each helper flushes the display so its events reach the server before the test
 * goes on to run its loop and see their effect.
 */
#include "tests/client/framework/gtk_gui_support.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace skinui_gui {
namespace {

Display* XDisplay() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

}  // namespace

void FakeMotion(int x, int y) {
  XTestFakeMotionEvent(XDisplay(), -1, x, y, CurrentTime);
  XFlush(XDisplay());
}

void FakeButton(unsigned int button) {
  XTestFakeButtonEvent(XDisplay(), button, True, CurrentTime);
  XTestFakeButtonEvent(XDisplay(), button, False, CurrentTime);
  XFlush(XDisplay());
}

void FakeLeftClick() {
  FakeButton(1);
}

void FakeKey(unsigned int keyval, unsigned int modifierKeyval) {
  Display* d = XDisplay();
  // A modifier keyval of 0 means no modifier, so neither its press nor its release is sent;
  // otherwise the key's press and release happen while the modifier is held down.
  KeyCode modifier = modifierKeyval ? XKeysymToKeycode(d, modifierKeyval) : 0;
  KeyCode key = XKeysymToKeycode(d, keyval);
  if (modifier) XTestFakeKeyEvent(d, modifier, True, CurrentTime);
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  if (modifier) XTestFakeKeyEvent(d, modifier, False, CurrentTime);
  XFlush(d);
}

}  // namespace skinui_gui
