/*
 * Sends synthetic pointer and key events to the X server behind GDK's default display through
 * XTest, and flushes after each call so the events leave Xlib's buffer at once. Each press is
 * followed by its release within the same call, and a modifier key is held around the key it goes
 * with.
 */
#include "tools/songwarden-demo/x_input.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace songwarden_demo {
namespace {

Display* XDisplay() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

}  // namespace

void FakeMotion(int x, int y) {
  // Screen number -1 means the pointer's current screen.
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
  Display* display = XDisplay();
  const KeyCode modifier = modifierKeyval ? XKeysymToKeycode(display, modifierKeyval) : 0;
  const KeyCode key = XKeysymToKeycode(display, keyval);
  if (modifier) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
  if (modifier) XTestFakeKeyEvent(display, modifier, False, CurrentTime);
  XFlush(display);
}

}  // namespace songwarden_demo
