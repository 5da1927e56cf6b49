// Key capture for the 20 keyboard bindings: which pressed key becomes which
// stored SDL scancode. Letters and digits follow the keyboard layout (the
// scancode SDL gives for the character's key code); every other accepted key
// is taken by its scancode from a fixed table (function keys, keypad, Return,
// the modifiers, navigation and the US-layout punctuation keys).
#pragma once

#include <SDL.h>

#include "launcher/launcher_core.h"

enum KeyCaptureKind : int {
  kKeyIgnored = 0,  // not a bindable key: the capture keeps waiting
  kKeyCancel,       // Escape: the binding is unchanged
  kKeyStore,        // store the scancode (0 clears the binding)
};

struct KeyCaptureResult {
  KeyCaptureKind kind;
  s32 scancode;
};

// Maps one key press (SDL key code and scancode) to what the capture does.
// Needs SDL's keyboard state for letters and digits (SDL video initialised).
KeyCaptureResult launcher_map_key(SDL_Keycode sym, SDL_Scancode scancode);

// A click on binding button `slot` (0..19): the capture moves there.
void launcher_start_capture(LauncherState* st, LauncherView* view, LauncherHost* host, int slot);

// A key press while the window has the focus. True when the capture consumed
// it (every press while a capture is waiting, mapped or not); false when no
// capture is waiting and the press belongs to the window's default handling.
bool launcher_key_pressed(LauncherState* st, LauncherView* view, SDL_Keycode sym, SDL_Scancode scancode);

// Sets the texts of the 20 binding buttons.
void update_binding_buttons(const LauncherState& st, LauncherView* view);
