// The frame phase timer: the 60-frame report, and the rules of phase switches.
#include <gtest/gtest.h>

#include <SDL2/SDL_timer.h>

#include <algorithm>

#include "cpu/host_thread.h"
#include "shell/frame_phase.h"

// The timer's clock: a counter the tests set, at 1,000 ticks per second (one
// tick is one millisecond).
static u64 g_counter = 0;
extern "C" Uint64 SDL_GetPerformanceCounter(void) { return g_counter; }
extern "C" Uint64 SDL_GetPerformanceFrequency(void) { return 1000; }

namespace {

class FramePhaseTest : public testing::Test {
 protected:
  void SetUp() override {
    frame_phase_test_reset();
    host_thread_state_reset();
    g_counter = 0;
  }
};

void expect_window_report(const FramePhaseReport& r) {
  const double expected[kFramePhaseCount] = {25, 40, 15, 5, 15, 0, 0};
  double sum = 0.0;
  for (int p = 0; p < kFramePhaseCount; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(r.phase_avg_ms[p], expected[p]);
    EXPECT_EQ(r.phase_peak_ms[p], expected[p]);
    sum += r.phase_avg_ms[p];
  }
  EXPECT_EQ(r.frame_avg_ms, sum);
  EXPECT_EQ(r.frame_avg_ms, 100.0);
  EXPECT_EQ(r.frame_peak_ms, 100.0);
  EXPECT_EQ(r.frames, 60u);
}

// Sixty frames of 100 ticks with 25, 40, 15, 5 and 15 ticks in phases 0-4,
// the totals written directly and the last 20 ticks of phase 0 charged by the
// end of the frame.
TEST_F(FramePhaseTest, SixtyFrameWindowFromTotals) {
  FramePhaseTimer t{};
  t.frequency = 1000;
  FramePhaseReport r{};
  for (u32 i = 0; i < 60; ++i) {
    std::copy(t.total, t.total + kFramePhaseCount, t.snapshot);
    t.total[0] += 5;
    t.total[1] += 40;
    t.total[2] += 15;
    t.total[3] += 5;
    t.total[4] += 15;
    t.last = 100 * i + 80;
    t.frame_start = 100 * i;
    t.active = 1;
    t.phase = 0;
    ASSERT_EQ(frame_phase_end_frame(&t, 100 * i + 100, &r), i == 59) << i;
  }
  expect_window_report(r);
  // The window starts over; the snapshot is kept.
  EXPECT_EQ(t.frames, 0u);
  EXPECT_EQ(t.frame_sum, 0u);
  EXPECT_EQ(t.frame_peak, 0u);
  for (int p = 0; p < kFramePhaseCount; ++p) {
    EXPECT_EQ(t.total[p], 0u);
    EXPECT_EQ(t.peak[p], 0u);
  }
  EXPECT_EQ(t.snapshot[1], 59u * 40u);
}

// The same frames through the program's timer and the phase switches.
TEST_F(FramePhaseTest, SixtyFrameWindowFromPhaseSwitches) {
  FramePhaseReport r{};
  for (u32 i = 0; i < 60; ++i) {
    const u64 base = 100 * i;
    g_counter = base;
    frame_phase_start_frame();
    g_counter = base + 5;
    EXPECT_EQ(frame_phase_enter(1), 0);
    g_counter = base + 45;
    const int outer = frame_phase_enter(2);
    EXPECT_EQ(outer, 1);
    g_counter = base + 60;
    EXPECT_EQ(frame_phase_enter(3), 2);
    g_counter = base + 65;
    EXPECT_EQ(frame_phase_enter(4), 3);
    g_counter = base + 80;
    frame_phase_restore(0);
    ASSERT_EQ(frame_phase_end_frame(&frame_phase_timer, base + 100, &r), i == 59) << i;
    EXPECT_EQ(frame_phase_timer.active, 0);
  }
  expect_window_report(r);
}

TEST_F(FramePhaseTest, SwitchesWhileInactiveChargeNothing) {
  // Before any frame, and after a frame ended, nothing is charged.
  EXPECT_EQ(frame_phase_enter(2), kPhaseNone);
  g_counter = 10;
  frame_phase_start_frame();
  g_counter = 30;
  FramePhaseReport r{};
  EXPECT_FALSE(frame_phase_end_frame(&frame_phase_timer, 30, &r));
  EXPECT_EQ(frame_phase_timer.total[0], 20u);
  g_counter = 50;
  EXPECT_EQ(frame_phase_enter(2), kPhaseNone);
  frame_phase_restore(3);
  EXPECT_EQ(frame_phase_timer.phase, 0);
  // A second end without a frame in between changes nothing.
  EXPECT_FALSE(frame_phase_end_frame(&frame_phase_timer, 70, &r));
  EXPECT_EQ(frame_phase_timer.total[0], 20u);
  EXPECT_EQ(frame_phase_timer.frames, 1u);
  EXPECT_EQ(frame_phase_timer.frame_sum, 20u);
  for (int p = 1; p < kFramePhaseCount; ++p) EXPECT_EQ(frame_phase_timer.total[p], 0u) << p;
}

TEST_F(FramePhaseTest, EnterAndRestoreRules) {
  frame_phase_start_frame();
  g_counter = 10;
  // Re-entering the current phase returns it and charges nothing.
  EXPECT_EQ(frame_phase_enter(0), 0);
  EXPECT_EQ(frame_phase_timer.total[0], 0u);
  EXPECT_EQ(frame_phase_timer.last, 0u);
  // Restoring 7 (a bracket opened while the timer was off) does nothing.
  frame_phase_restore(kPhaseNone);
  EXPECT_EQ(frame_phase_timer.phase, 0);
  EXPECT_EQ(frame_phase_timer.total[0], 0u);
  // Restoring the current phase does nothing either.
  frame_phase_restore(0);
  EXPECT_EQ(frame_phase_timer.last, 0u);
  // A real switch charges the time so far to the phase being left.
  EXPECT_EQ(frame_phase_enter(5), 0);
  EXPECT_EQ(frame_phase_timer.total[0], 10u);
  g_counter = 17;
  frame_phase_restore(0);
  EXPECT_EQ(frame_phase_timer.total[5], 7u);
  EXPECT_EQ(frame_phase_timer.phase, 0);
}

TEST_F(FramePhaseTest, ThreadWithTimingOffSwitchesNothing) {
  frame_phase_start_frame();
  g_counter = 10;
  host_thread_state()->phase_timing_off = 1;
  EXPECT_EQ(frame_phase_enter(4), kPhaseNone);
  frame_phase_restore(3);
  EXPECT_EQ(frame_phase_timer.phase, 0);
  EXPECT_EQ(frame_phase_timer.last, 0u);
  host_thread_state()->phase_timing_off = 0;
  EXPECT_EQ(frame_phase_enter(4), 0);
  EXPECT_EQ(frame_phase_timer.total[0], 10u);
}

TEST_F(FramePhaseTest, ReportLine) {
  FramePhaseReport r{};
  for (int p = 0; p < kFramePhaseCount; ++p) {
    r.phase_avg_ms[p] = p + 0.5;
    r.phase_peak_ms[p] = 10 * p;
  }
  r.frame_avg_ms = 24.5;
  r.frame_peak_ms = 99.25;
  r.frames = 60;
  testing::internal::CaptureStdout();
  frame_phase_print_report(r, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Frame60] frames=60 cpu_game_logic_ms=1.5000 cpu_gx_decode_ms=2.5000 gl_draw_submit_ms=3.5000 "
            "gl_efb_copy_ms=4.5000 gl_swap_wait_ms=5.5000 host_other_ms=0.5000 host_pacing_ms=6.5000 "
            "frame_wall_ms=24.5000 scene=3 cpu_game_logic_peak_ms=10.0000 frame_wall_peak_ms=99.2500\n");
}

}  // namespace
