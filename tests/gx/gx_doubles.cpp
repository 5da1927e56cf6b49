/*
 * Keeps the interrupt flags, the phase nesting and the call record in plain globals that a test
 * can preset and read. The setters change a flag or the enables and then recompute pi_cause, so
 * its two event bits follow from both. Phase enter returns the previous phase, which restore takes
 * back.
 */
#include "tests/gx/gx_doubles.h"

#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "cpu/host_thread.h"

PeDouble pe_double;
PhaseDouble phase_double;
StageDouble stage_double;
u32 pi_cause = 0x10000;
PiFifoPointers pi_fifo;

void video_update_pi_cause() {
  ++pe_double.cause_updates;
  // Both bits are cleared first so that a disabled or acknowledged source drops out; other bits,
  // such as the initial 0x10000, survive.
  pi_cause &= ~0x600u;
  if (pe_double.token && (pe_double.enables & 1)) pi_cause |= 0x200;
  if (pe_double.finish && (pe_double.enables & 2)) pi_cause |= 0x400;
}
void video_pe_set_enables(u32 bits) {
  pe_double.enables = bits & 3;
  video_update_pi_cause();
}
void video_pe_clear_interrupts(bool clear_token, bool clear_finish) {
  if (clear_token) pe_double.token = false;
  if (clear_finish) pe_double.finish = false;
  video_update_pi_cause();
}
void video_pe_raise_interrupts(bool raise_token, bool raise_finish) {
  if (raise_token) {
    pe_double.token = true;
    ++pe_double.token_raises;
  }
  if (raise_finish) {
    pe_double.finish = true;
    ++pe_double.finish_raises;
  }
  video_update_pi_cause();
}

// As the real timer: a thread with phase timing off (the render executor)
// neither switches nor counts phases.
int frame_phase_enter(int phase) {
  // Depth stays untouched, so the matching restore must see the same flag.
  if (host_thread_state()->phase_timing_off) return 7;
  ++phase_double.enters;
  if (++phase_double.depth > phase_double.max_depth) phase_double.max_depth = phase_double.depth;
  const int prev = phase_double.current;
  phase_double.current = phase;
  return prev;
}
void frame_phase_restore(int phase) {
  if (host_thread_state()->phase_timing_off) return;
  --phase_double.depth;
  phase_double.current = phase;
}

void gx_doubles_reset() {
  pe_double = PeDouble{};
  phase_double = PhaseDouble{};
  stage_double = StageDouble{};
  pi_cause = 0x10000;
}
