/*
 * Maps one SDL event to an action and two Return-key flags, keeping no state itself; the caller
 * applies the flags to its own suppression state.
 */
#include "shell/main_events.h"

#include <SDL.h>

namespace {
bool is_enter(SDL_Keycode key) { return key == SDLK_RETURN || key == SDLK_KP_ENTER; }
}  // namespace

EventOutcome main_event_outcome(const SDL_Event& e) {
  EventOutcome out{EventAction::kNone, false, false};
  switch (e.type) {
    case SDL_QUIT:
      out.action = EventAction::kQuit;
      break;
    case SDL_KEYDOWN:
      // Tested before plain Return. A repeat renews the suppression without toggling again, so
      // holding the keys switches the display once.
      if (is_enter(e.key.keysym.sym) && (e.key.keysym.mod & KMOD_ALT) != 0) {
        if (!e.key.repeat) out.action = EventAction::kToggleDisplayMode;
        out.set_enter_suppression = true;  // and nothing else of this event
      } else if (e.key.keysym.sym == SDLK_ESCAPE) {
        out.action = EventAction::kEscape;
      } else if (is_enter(e.key.keysym.sym) && !e.key.repeat) {
        out.clear_enter_suppression = true;
      }
      break;
    case SDL_KEYUP:
      if (is_enter(e.key.keysym.sym)) out.clear_enter_suppression = true;
      break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
      out.action = EventAction::kReopenDevices;
      break;
    default:
      break;
  }
  return out;
}
