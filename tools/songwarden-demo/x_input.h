// Input as if from the operator's own pointer and keyboard, through the X display's XTest
// extension, in screen coordinates; key values are GDK's (the X key symbols' numbers). Apart
// from the rest so that X11's macros stay out of code that includes the UI framework. The GUI
// tests of the framework use it too.
#pragma once

namespace songwarden_demo {

void FakeMotion(int x, int y);
// Presses and releases pointer button `button` where the pointer is (4 and 5 turn the wheel up
// and down).
void FakeButton(unsigned int button);
// Presses and releases the left button where the pointer is.
void FakeLeftClick();
// Presses and releases a key, with a modifier key held when given.
void FakeKey(unsigned int keyval, unsigned int modifierKeyval = 0);

}  // namespace songwarden_demo
