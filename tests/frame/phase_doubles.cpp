// Doubles of the frame phase timer that record every switch; kept apart from
// frame_doubles.cpp so that a test can link the real timer instead.
#include "cpu/frame_links.h"
#include "tests/frame/frame_doubles.h"

int frame_phase_enter(int phase) {
  g_world.phase_enters.push_back(phase);
  const int prev = g_world.phase_now;
  g_world.phase_now = phase;
  return prev;
}

void frame_phase_restore(int phase) {
  g_world.phase_restores.push_back(phase);
  g_world.phase_now = phase;
}
