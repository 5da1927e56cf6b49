// The frame runner linked with the real phase timer: a job is charged to
// cpu_game_logic, its GX drains to cpu_gx_decode, and the phase before the
// job is current again afterwards.
#include <gtest/gtest.h>

#include "cpu/cpu_state.h"
#include "cpu/dispatch.h"
#include "cpu/frame_records.h"
#include "cpu/frame_runner.h"
#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "shell/frame_phase.h"
#include "tests/dispatch/dispatch_doubles.h"
#include "tests/frame/frame_doubles.h"

namespace {

constexpr u32 kPlainPc = 0x80100000u;

TEST(FrameRunnerPhases, JobChargesGameLogicAndDrains) {
  CpuState cpu{};
  ASSERT_TRUE(cpu_init(&cpu));
  dispatch_doubles_reset();
  dispatch_test_reset();
  host_thread_state_reset();
  frame_doubles_reset();
  frame_runner_test_reset();
  runtime_switches_test_reset();
  frame_phase_test_reset();
  cpu.pc = kPlainPc;
  cpu.gpr[1] = 0x80300000u;
  cpu.gpr[13] = 0x80500000u;
  g_doubles.chunk_action = [](CpuState* c) { c->budget = -256; };
  int drains_in_phase_2 = 0;
  g_world.on_drain = [&](CpuState*) { drains_in_phase_2 += frame_phase_timer.phase == kPhaseCpuGxDecode; };

  frame_phase_start_frame();
  ASSERT_EQ(frame_phase_enter(kPhaseGlDrawSubmit), kPhaseHostOther);
  GuestFrameJob job{};
  job.cpu = &cpu;
  job.counter_frequency = 1000000;
  job.profile_seed = 1;
  cpu_frame_run(&job);

  EXPECT_EQ(frame_phase_timer.phase, kPhaseGlDrawSubmit);
  EXPECT_GT(frame_phase_timer.total[kPhaseCpuGameLogic], 0u);
  EXPECT_GT(frame_phase_timer.total[kPhaseCpuGxDecode], 0u);
  EXPECT_GT(g_world.drains, 0);
  EXPECT_EQ(drains_in_phase_2, g_world.drains);
  cpu_release(&cpu);
}

}  // namespace
