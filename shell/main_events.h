// What one SDL event means to the main loop, as a pure function: the same
// table serves the loop's own event pass and the wait for a worker frame.
#pragma once

union SDL_Event;

enum class EventAction {
  kNone,
  kToggleDisplayMode,  // Alt+Enter (not a key repeat)
  kQuit,               // quit request (SIGTERM and SIGINT arrive as one)
  kEscape,             // Escape pressed (repeats included)
  kReopenDevices,      // controller added or removed
};

struct EventOutcome {
  EventAction action;
  bool set_enter_suppression;    // Alt+Enter, repeat or not
  bool clear_enter_suppression;  // Return released, or pressed without Alt
};

EventOutcome main_event_outcome(const SDL_Event& event);
