// Frame phase timer: splits the wall time of every host frame into seven
// exclusive phases with the performance counter and reports, every 60 frames,
// the average and peak time per phase. The main loop starts and ends frames;
// the main loop, the frame runner and the GX code switch phases around their
// work with frame_phase_enter / frame_phase_restore (declared in
// cpu/frame_links.h, defined here).
#pragma once

#include <cstddef>

#include "cpu/frame_links.h"
#include "shared/types.h"

enum FramePhase : int {
  kPhaseHostOther = 0,      // the main loop between the other phases
  kPhaseCpuGameLogic = 1,   // the frame runner while the guest runs
  kPhaseCpuGxDecode = 2,    // GX FIFO draining and command parsing
  kPhaseGlDrawSubmit = 3,   // presenting without the frame pipeline, GL draws
  kPhaseGlEfbCopy = 4,      // EFB copies and texture write-backs
  kPhaseGlSwapWait = 5,     // SDL_RenderPresent
  kPhaseHostPacing = 6,     // the 60 Hz wait
  kPhaseNone = 7,           // returned when nothing was switched
};
constexpr int kFramePhaseCount = 7;
constexpr u32 kFramePhaseWindow = 60;  // frames per report

struct FramePhaseTimer {
  u64 total[kFramePhaseCount];     // ticks per phase in the current window
  u64 last;                        // counter at the last charge
  u64 frame_start;                 // counter when the current frame started
  u64 frame_sum;                   // frame wall times summed over the window
  u64 frequency;                   // counter ticks per second, queried once
  u64 snapshot[kFramePhaseCount];  // total when the current frame started
  u64 peak[kFramePhaseCount];      // largest per-frame time of each phase
  u64 frame_peak;                  // largest frame wall time in the window
  u32 frames;                      // frames in the window
  s32 phase;                       // phase being charged
  u8 active;                       // the current frame is being timed
  u8 reserved[7];
};
static_assert(sizeof(FramePhaseTimer) == 224);
static_assert(offsetof(FramePhaseTimer, last) == 56);
static_assert(offsetof(FramePhaseTimer, frequency) == 80);
static_assert(offsetof(FramePhaseTimer, snapshot) == 88);
static_assert(offsetof(FramePhaseTimer, peak) == 144);
static_assert(offsetof(FramePhaseTimer, frame_peak) == 200);
static_assert(offsetof(FramePhaseTimer, frames) == 208);
static_assert(offsetof(FramePhaseTimer, phase) == 212);
static_assert(offsetof(FramePhaseTimer, active) == 216);

// Milliseconds per frame over one window.
struct FramePhaseReport {
  double phase_avg_ms[kFramePhaseCount];
  double frame_avg_ms;
  double phase_peak_ms[kFramePhaseCount];
  double frame_peak_ms;
  u32 frames;
};

// The program's timer. Unlocked: only one thread charges phases at a time
// (the main thread's phase-timing-off byte is set while the worker runs a
// frame, and the render executor's byte while it executes packets).
extern FramePhaseTimer frame_phase_timer;

// Frame start: queries the counter frequency the first time, starts timing a
// frame in phase 0.
void frame_phase_start_frame();

// Frame end with the counter value now: charges the current phase, closes the
// frame and, on the 60th frame of a window, fills report, starts a new
// window and returns true. A call while no frame is being timed (active 0)
// changes nothing and returns false, so a second end without a start in
// between charges nothing twice.
bool frame_phase_end_frame(FramePhaseTimer* timer, u64 now, FramePhaseReport* report);

// The "[Frame60]" line of one report with the scene state word; flushes
// standard output.
void frame_phase_print_report(const FramePhaseReport& report, u32 scene);
// The start-up line that says how the report is measured.
void frame_phase_print_banner();

// Test-only: the program's timer back to all zero.
void frame_phase_test_reset();
