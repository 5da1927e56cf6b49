/*
 * Turns key presses into stored bindings, with the waiting capture held as a slot number in
 * st->capture_index and -1 once it has ended. launcher_start_capture sets the slot;
 * launcher_key_pressed sends the next press through launcher_map_key, stores the result in
 * settings.keys and ends the capture. Both then rebuild the button texts, because the waiting slot
 * shows a prompt instead of its key. The bindings change in memory here; writing them to disk is
 * left to the settings writer.
 */
#include "launcher/launcher_keys.h"

#include "launcher/launcher_text.h"

namespace {

// Scancodes accepted as they are, besides letters and digits: F1-F12, the
// keypad, Return and keypad Enter, the six modifiers, and the fixed keys
// (Backspace, Tab, Caps Lock, Space, navigation, keypad operators, keypad
// decimal, US-layout punctuation).
constexpr SDL_Scancode kAcceptedScancodes[] = {
    SDL_SCANCODE_F1, SDL_SCANCODE_F2, SDL_SCANCODE_F3, SDL_SCANCODE_F4, SDL_SCANCODE_F5, SDL_SCANCODE_F6,
    SDL_SCANCODE_F7, SDL_SCANCODE_F8, SDL_SCANCODE_F9, SDL_SCANCODE_F10, SDL_SCANCODE_F11, SDL_SCANCODE_F12,
    SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_4,
    SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_7, SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_9,
    SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER,
    SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL, SDL_SCANCODE_LALT,
    SDL_SCANCODE_RALT,
    SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_TAB, SDL_SCANCODE_CAPSLOCK, SDL_SCANCODE_SPACE,
    SDL_SCANCODE_PAGEUP, SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_END, SDL_SCANCODE_HOME,
    SDL_SCANCODE_LEFT, SDL_SCANCODE_UP, SDL_SCANCODE_RIGHT, SDL_SCANCODE_DOWN, SDL_SCANCODE_INSERT,
    SDL_SCANCODE_KP_MULTIPLY, SDL_SCANCODE_KP_PLUS, SDL_SCANCODE_KP_MINUS,
    // Keypad decimal: the scancode SDL itself reports for that key, so the
    // game can see it.
    SDL_SCANCODE_KP_PERIOD,
    SDL_SCANCODE_KP_DIVIDE,
    SDL_SCANCODE_SEMICOLON, SDL_SCANCODE_EQUALS, SDL_SCANCODE_COMMA, SDL_SCANCODE_MINUS, SDL_SCANCODE_PERIOD,
    SDL_SCANCODE_SLASH, SDL_SCANCODE_GRAVE, SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_BACKSLASH,
    SDL_SCANCODE_RIGHTBRACKET, SDL_SCANCODE_APOSTROPHE,
};

}  // namespace

KeyCaptureResult launcher_map_key(SDL_Keycode sym, SDL_Scancode scancode) {
  // Escape and Delete are tested before the table, so neither can be bound. Delete stores 0, which
  // ui_binding_text shows as an empty binding.
  if (sym == SDLK_ESCAPE || scancode == SDL_SCANCODE_ESCAPE) return {kKeyCancel, 0};
  if (sym == SDLK_DELETE || scancode == SDL_SCANCODE_DELETE) return {kKeyStore, 0};
  if ((sym >= SDLK_a && sym <= SDLK_z) || (sym >= SDLK_0 && sym <= SDLK_9)) {
    // The character decides, not the position: on a French AZERTY layout the key labelled A has
    // the code SDLK_a and is stored as SDL_SCANCODE_Q.
    const SDL_Scancode sc = SDL_GetScancodeFromKey(sym);
    if (sc == SDL_SCANCODE_UNKNOWN) return {kKeyIgnored, 0};
    return {kKeyStore, static_cast<s32>(sc)};
  }
  for (SDL_Scancode a : kAcceptedScancodes) {
    if (a == scancode) return {kKeyStore, static_cast<s32>(scancode)};
  }
  return {kKeyIgnored, 0};
}

void update_binding_buttons(const LauncherState& st, LauncherView* view) {
  for (int i = 0; i < kLauncherKeys; ++i) {
    view->binding_text[i] = ui_binding_text(st.settings.language, i, st.settings.keys[i], st.capture_index);
  }
}

void launcher_start_capture(LauncherState* st, LauncherView* view, LauncherHost* host, int slot) {
  if (slot < 0 || slot >= kLauncherKeys) return;
  // A capture already waiting on another slot is dropped with its old binding intact; rebuilding
  // the whole set of texts also removes the prompt from that button.
  st->capture_index = slot;
  update_binding_buttons(*st, view);
  if (host) host->focus_main_window();
}

bool launcher_key_pressed(LauncherState* st, LauncherView* view, SDL_Keycode sym, SDL_Scancode scancode) {
  if (st->capture_index < 0 || st->capture_index >= kLauncherKeys) return false;
  const KeyCaptureResult r = launcher_map_key(sym, scancode);
  // Returning before the reset below keeps the capture waiting for another key.
  if (r.kind == kKeyIgnored) return true;
  if (r.kind == kKeyStore) st->settings.keys[st->capture_index] = r.scancode;
  // Must come before the refresh, or the button would keep showing the prompt.
  st->capture_index = -1;
  update_binding_buttons(*st, view);
  return true;
}
