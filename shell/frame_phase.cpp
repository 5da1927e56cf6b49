/*
 * Splits frame time by charging the ticks since the last charge to the phase being left, so
 * between a frame's start and its end each tick lands in one phase. Enter returns the phase it
 * replaced and the caller passes that back to restore, which lets sections nest. Totals grow
 * across a window of frames; the snapshot taken at frame start is what isolates one frame's share
 * for the peaks.
 */
#include "shell/frame_phase.h"

#include <SDL2/SDL_timer.h>

#include <algorithm>
#include <cstdio>

#include "cpu/host_thread.h"

FramePhaseTimer frame_phase_timer;

namespace {

u64 counter_now() { return SDL_GetPerformanceCounter(); }

bool timing_off_here() { return host_thread_state()->phase_timing_off != 0; }

// Charges the time since the last charge to the current phase and makes
// phase current.
void switch_to(FramePhaseTimer* t, int phase, u64 now) {
  // The old phase is charged before it is replaced: with last 100, now 130 and a switch from phase
  // 0 to 2, total[0] gains 30.
  t->total[t->phase] += now - t->last;
  t->last = now;
  t->phase = phase;
}

bool valid_phase(int phase) { return phase >= 0 && phase < kFramePhaseCount; }

}  // namespace

void frame_phase_start_frame() {
  FramePhaseTimer* t = &frame_phase_timer;
  // Zero means not queried yet, so a test reset also causes a new query.
  if (t->frequency == 0) t->frequency = SDL_GetPerformanceFrequency();
  const u64 now = counter_now();
  t->last = now;
  t->frame_start = now;
  t->phase = kPhaseHostOther;
  t->active = 1;
  std::copy(t->total, t->total + kFramePhaseCount, t->snapshot);
}

int frame_phase_enter(int phase) {
  FramePhaseTimer* t = &frame_phase_timer;
  // kPhaseNone fails valid_phase, so a caller can hand it to restore unconditionally and nothing
  // happens.
  if (timing_off_here() || t->active == 0) return kPhaseNone;
  const int previous = t->phase;
  if (phase == previous || !valid_phase(phase)) return previous;
  switch_to(t, phase, counter_now());
  return previous;
}

void frame_phase_restore(int phase) {
  FramePhaseTimer* t = &frame_phase_timer;
  if (timing_off_here() || !valid_phase(phase) || t->active == 0 || phase == t->phase) return;
  switch_to(t, phase, counter_now());
}

bool frame_phase_end_frame(FramePhaseTimer* t, u64 now, FramePhaseReport* report) {
  if (t->active == 0) return false;
  // Charges the phase still open, so the peaks below include the frame's last stretch.
  switch_to(t, kPhaseHostOther, now);
  t->active = 0;
  for (int p = 0; p < kFramePhaseCount; ++p) t->peak[p] = std::max(t->peak[p], t->total[p] - t->snapshot[p]);
  const u64 frame = now - t->frame_start;
  t->frame_peak = std::max(t->frame_peak, frame);
  t->frames += 1;
  t->frame_sum += frame;
  if (t->frames < kFramePhaseWindow || t->frequency == 0) return false;

  const double frames = static_cast<double>(t->frames);
  // Example: at 10,000,000 ticks per second and 60 frames, a total of 6,000,000 ticks gives 10 ms
  // on average. Peaks are single-frame values, so multiplying by frames cancels the division:
  // 200,000 ticks give 20 ms.
  const double k = 1000.0 / static_cast<double>(t->frequency) / frames;
  for (int p = 0; p < kFramePhaseCount; ++p) {
    report->phase_avg_ms[p] = static_cast<double>(t->total[p]) * k;
    report->phase_peak_ms[p] = static_cast<double>(t->peak[p]) * k * frames;
  }
  report->frame_avg_ms = static_cast<double>(t->frame_sum) * k;
  report->frame_peak_ms = static_cast<double>(t->frame_peak) * k * frames;
  report->frames = t->frames;

  // The frequency is kept, and the snapshot needs no clearing because the next frame start
  // overwrites it.
  std::fill(t->total, t->total + kFramePhaseCount, 0);
  std::fill(t->peak, t->peak + kFramePhaseCount, 0);
  t->frame_peak = 0;
  t->frames = 0;
  t->frame_sum = 0;
  return true;
}

void frame_phase_print_report(const FramePhaseReport& r, u32 scene) {
  std::printf(
      "[Frame60] frames=%u cpu_game_logic_ms=%.4f cpu_gx_decode_ms=%.4f gl_draw_submit_ms=%.4f "
      "gl_efb_copy_ms=%.4f gl_swap_wait_ms=%.4f host_other_ms=%.4f host_pacing_ms=%.4f frame_wall_ms=%.4f "
      "scene=%u cpu_game_logic_peak_ms=%.4f frame_wall_peak_ms=%.4f\n",
      r.frames, r.phase_avg_ms[kPhaseCpuGameLogic], r.phase_avg_ms[kPhaseCpuGxDecode],
      r.phase_avg_ms[kPhaseGlDrawSubmit], r.phase_avg_ms[kPhaseGlEfbCopy], r.phase_avg_ms[kPhaseGlSwapWait],
      r.phase_avg_ms[kPhaseHostOther], r.phase_avg_ms[kPhaseHostPacing], r.frame_avg_ms, scene,
      r.phase_peak_ms[kPhaseCpuGameLogic], r.frame_peak_ms);
  std::fflush(stdout);
}

void frame_phase_print_banner() {
  std::printf(
      "[Frame timing] QPC exclusive wall ms; game includes dispatcher/HLE outside GX; EFB includes XFB. "
      "60-frame windows. Release PGO USE is not collection.\n");
}

void frame_phase_test_reset() { frame_phase_timer = FramePhaseTimer{}; }
