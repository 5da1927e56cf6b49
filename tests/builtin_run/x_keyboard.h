// Key presses on an X display through the XTest extension, apart from the
// test sources (Xlib's macros clash with gtest's names).
#pragma once

// Holds the Right arrow key on display :display for hold_ms milliseconds.
// False when the display cannot be opened or the key has no code.
bool x_hold_right_arrow(int display, int hold_ms);
