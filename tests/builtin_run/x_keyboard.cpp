/*
 * Presses the key through XTest, flushes so the request leaves before the sleep, holds it for the
 * given time, then sends the release and flushes again before closing the connection.
 */
#include "tests/builtin_run/x_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>

bool x_hold_right_arrow(int display, int hold_ms) {
  Display* d = XOpenDisplay((":" + std::to_string(display)).c_str());
  if (!d) return false;
  const KeyCode key = XKeysymToKeycode(d, XK_Right);
  const bool ok = key != 0 && XTestFakeKeyEvent(d, key, True, CurrentTime) != 0;
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  if (key != 0) XTestFakeKeyEvent(d, key, False, CurrentTime);
  XFlush(d);
  XCloseDisplay(d);
  return ok;
}
