// The statistics' main-loop entry points with the GX pipe and the AX mixer
// of the tree: where the rendering counters come from, the once-a-second
// schedule and what it resets, the 60-frame tick and the profile timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "cpu/host_thread.h"
#include "cpu/profile.h"
#include "cpu/runtime_switches.h"
#include "devices/ax.h"
#include "gx/front/gx_stage_links.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/render/gx_efb.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/copy/xfb_slots.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/pipeline/gx_capture.h"
#include "shell/stats.h"
#include "shell/trace.h"
#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "gx/texture/gpu_only.h"
#include "gx/copy/gx_copy.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl.h"
#include "gx/render/gx_render.h"
#include "gx/front/gx_state.h"
#include "gx/texture/texture_cache.h"
#include "gx/copy/xfb_slots.h"

namespace {

// Gives each test a loop that begins at tick 0 with 1000 ticks per second and a millisecond clock
// of 5000. The second block is therefore due at 6000 ms and the profile report at tick 5000, and
// one tick equals one millisecond in every expected figure.
class StatsLoopTest : public testing::Test {
 protected:
  // The counters and switches are process-wide, so they are put back to a known state before the
  // loop begins. The tests can then expect exact values, whichever test ran before.
  void SetUp() override {
    cpu = CpuState{};
    gx_gpu_only.count.store(0);
    pi_cause = 0;
    runtime_switches_test_reset();
    dispatch_test_reset();
    host_thread_state_reset();
    render_pipeline_enabled = 0;
    ax_mixer.stats.lists = 0;
    stats_loop_begin(&loop, 0, 1000, 5000);
  }
  // The pipeline flag, the host-thread state and the GPU-only count outlive the fixture; a value
  // left in them would reach the next test in the process.
  void TearDown() override {
    render_pipeline_enabled = 0;
    host_thread_state_reset();
    gx_gpu_only.count.store(0);
  }
  CpuState cpu;
  StatsLoop loop;
  GuestFrameJob job{};
  GuestFrameBoundary boundary{};
};

// Two flags pick the source of the rendering counters. With the pipeline off, or inside the
// executor, the live counters are read; with it on and the caller outside the executor, the ring's
// copy is. The three gathers below cover these cases in turn with the live count held at 5.
TEST_F(StatsLoopTest, RenderingCountersFromTheRingOnlyOutsideTheExecutor) {
  gx_gpu_only.count.store(5);  // the GX stages' own pending GPU-only count
  pi_cause = 0x2000;           // a cause bit no device recomputes
  ax_mixer.stats.lists = 12;
  dispatch_stats.links.store(9);
  runtime_switches.blocks.store(0);
  job.slice_count = 44;
  StatsSnapshot s;

  stats_gather(&s, &cpu, &job, &boundary, loop, 6000);
  EXPECT_EQ(s.pipeline, 0);
  EXPECT_EQ(s.gx.slot[kStatVramPending], 5u);
  EXPECT_EQ(s.pi_cause, 0x2000u);
  EXPECT_EQ(s.dvd_pending, dvd_vfs_pending_reads());
  EXPECT_EQ(s.ax_lists, 12u);
  EXPECT_EQ(s.dispatch_links, 9u);
  EXPECT_EQ(s.sw_blocks, 0);
  EXPECT_EQ(s.slices, 44u);
  // The loop began at 5000 ms, so 6000 - 5000 gives 1000.
  EXPECT_EQ(s.elapsed_ms, 1000u);

  // Pipeline running: the ring's copy (all zero without a ring).
  render_pipeline_enabled = 1;
  stats_gather(&s, &cpu, &job, &boundary, loop, 6000);
  EXPECT_EQ(s.pipeline, 1);
  // gx_gpu_only.count still holds 5, so a 0 here shows that the live counter was not the source.
  EXPECT_EQ(s.gx.slot[kStatVramPending], 0u);
  // The executor reads the live counters.
  host_thread_state()->inside_executor = 1;
  stats_gather(&s, &cpu, &job, &boundary, loop, 6000);
  // render_pipeline_enabled is still 1. The snapshot's pipeline field tells whether this gather
  // took the ring's copy, not whether the pipeline is running.
  EXPECT_EQ(s.pipeline, 0);
  EXPECT_EQ(s.gx.slot[kStatVramPending], 5u);
}

// Counters kept by the GX stages themselves reach the lines that print them
// (through the frame pipeline's statistics hook while the pipeline is off).
struct LiveCounter {
  // Points at the stage's own global, so a test writes the live counter through it and TearDown
  // clears the same one.
  u64* counter;
  u64 value;
  const char* expected;  // part of the printed block
};

// Adds a table of counters that the test fills and TearDown empties, so a counter added to the
// table gets both its check and its cleanup.
class StatsLiveGxTest : public StatsLoopTest {
 protected:
  // Runs even after a failed ASSERT. counters() builds a new table, but its pointers lead to the
  // same globals.
  void TearDown() override {
    for (const LiveCounter& c : counters()) *c.counter = 0;
    StatsLoopTest::TearDown();
  }
  // Ticks are printed as milliseconds per frame: 120 render ticks over 60 frames give 2.00. Some
  // rows share a printed value and hold only when both are set: the texture copy ticks 30 + 60 =
  // 90 give 1.50 per frame, and the readbacks 4 + 2 give 6.
  static std::vector<LiveCounter> counters() {
    // 60 presented frames in one second, one tick per millisecond.
    return {
        {&gx_copy.xfb_copies, 90, "[Progress] XFB copies=90.0/s "},
        {&gx_render_stats.render_ticks, 120, " render=2.00 "},
        {&gx_copy.xfb_copy_ticks, 60, " readback+YUY2=1.00\n"},
        {&gx_parser.texture_copy_ticks, 30, " texture copy=1.50 "},  // the parser's copies
        {&gx_copy.texture_copy_ticks, 60, " texture copy=1.50 "},    // and the executor's
        {&gx_xfb_slots.stores, 7, " copies=7 resolves=3\n"},
        {&gx_xfb_slots.resolves, 3, " copies=7 resolves=3\n"},
        {&gx_texture_cache.stats.hits, 13, "[Texture cache] hits=13 hash_bytes=4096 uploads=2 EFB_readbacks=6\n"},
        {&gx_texture_cache.stats.hash_bytes, 4096, "hash_bytes=4096 "},
        {&gx_texture_cache.stats.uploads, 2, "uploads=2 "},
        {&gx_copy.efb_readbacks, 4, "EFB_readbacks=6\n"},
        {&gx_gpu_only.readbacks, 2, "EFB_readbacks=6\n"},  // write-backs read the EFB too
        {&gx_gl_counters.draws, 11, "[GL driver] draws=11 stream_bytes=512 "},
        {&gx_gl_counters.stream_bytes, 512, "stream_bytes=512 "},
        {&gx_gl_counters.shader_compiles, 3, " shader_compiles=3 "},
        {&gx_copy.vram_copies, 5, " vram_copies=5 "},
        {&gx_gl_counters.dynamic_streams, 9, " dynamic_streams=9 "},
        {&gx_render_stats.merged_packets, 8, " merged_packets=8 "},
        {&gx_copy.vram_only_copies, 2, " vram_only_copies=2 "},
        {&gx_gpu_only.materializations, 1, " vram_materializations=1 "},
    };
  }
};

TEST_F(StatsLiveGxTest, SecondBlockPrintsTheStagesCounters) {
  // Every counter is written before the single printing, since some expected texts need the values
  // of two rows.
  for (const LiveCounter& c : counters()) *c.counter = c.value;
  loop.presented_frames = 60;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(stats_second_tick(&loop, &cpu, &job, &boundary, nullptr, 6000));
  const std::string out = testing::internal::GetCapturedStdout();
  for (const LiveCounter& c : counters()) EXPECT_NE(out.find(c.expected), std::string::npos) << c.expected;
}

// The window tick divides by the frames of the report passed in, not by loop.presented_frames, so
// the test sets report.frames to 60.
TEST_F(StatsLiveGxTest, KeyLineShowsTheMemoCountersPerFrame) {
  gx_decode_stats.page_query_ticks = 120;   // 2 ms per frame over 60 frames
  gx_decode_stats.version_key_bytes = 600;  // 10 bytes per frame
  FramePhaseReport report{};
  report.frames = 60;
  testing::internal::CaptureStdout();
  stats_window_tick(&loop, &cpu, &job, &boundary, report);
  const std::string out = testing::internal::GetCapturedStdout();
  // These two counters are not in the counters() table, so TearDown would not clear them.
  gx_decode_stats.page_query_ticks = 0;
  gx_decode_stats.version_key_bytes = 0;
  EXPECT_NE(out.find("[GX key60] page_query_ms=2.0000 "), std::string::npos) << out;
  EXPECT_NE(out.find(" version_key_bytes=10 "), std::string::npos) << out;
}

// Calls the tick one millisecond early, on time, and one millisecond early again. The last call
// shows that the next second is counted from the printing at 6000 and not from the start.
TEST_F(StatsLoopTest, SecondBlockOnceASecondResetsItsCounters) {
  job.run_ticks = 100;
  job.pump_ticks = 7;
  job.pump_calls = 3;
  job.dispatch_count = 900;
  job.slice_count = 50;
  loop.presented_frames = 60;

  testing::internal::CaptureStdout();
  // 5999 - 5000 is 999 ms: the tick returns false, prints nothing and leaves the counters to grow.
  EXPECT_FALSE(stats_second_tick(&loop, &cpu, &job, &boundary, nullptr, 5999));
  EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());

  testing::internal::CaptureStdout();
  EXPECT_TRUE(stats_second_tick(&loop, &cpu, &job, &boundary, nullptr, 6000));
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 matches only at the start of the text, so this checks which line comes
  // first.
  EXPECT_EQ(out.rfind("[Native top] ", 0), 0u);
  // 100 run ticks over 60 frames are 1.67 ms each.
  EXPECT_NE(out.find("[Timing] CPU+GX=1.67 ms/frame"), std::string::npos);
  EXPECT_NE(out.find("[Runtime Stats] 60.0 FPS | Blocos: 50 |"), std::string::npos);
  // The per-second counters go back to 0 so that the next block covers its own second only.
  EXPECT_EQ(loop.presented_frames, 0u);
  EXPECT_EQ(loop.last_second_ms, 6000u);
  EXPECT_EQ(job.run_ticks, 0u);
  EXPECT_EQ(job.pump_ticks, 0u);
  EXPECT_EQ(job.pump_calls, 0u);
  EXPECT_EQ(job.dispatch_count, 0u);
  EXPECT_EQ(job.slice_count, 50u);  // cumulative

  testing::internal::CaptureStdout();
  EXPECT_FALSE(stats_second_tick(&loop, &cpu, &job, &boundary, nullptr, 6999));
  EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
}

// The boundary has two kinds of fields. dispatches, peak_dispatches and dispatch_frames belong to
// one window and are cleared; completed is a running total, which stays and is copied to
// prev_boundary so that the next window can print the difference.
TEST_F(StatsLoopTest, WindowTickEndsWithTheFramePhaseLineAndClearsTheWindow) {
  boundary.dispatches = 500;
  boundary.peak_dispatches = 90;
  boundary.dispatch_frames = 6;
  boundary.completed = 6;
  FramePhaseReport report{};
  report.frames = 60;
  testing::internal::CaptureStdout();
  stats_window_tick(&loop, &cpu, &job, &boundary, report);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[Dispatch60] enabled=1 ", 0), 0u);
  // The completed=6 of this line comes from dispatch_frames, which the tick clears, and not from
  // the running total of the same name.
  EXPECT_NE(out.find("[Guest dispatch60] dispatches=500 peak_dispatches=90 completed=6\n"), std::string::npos);
  const size_t frame60 = out.find("[Frame60] frames=60 ");
  ASSERT_NE(frame60, std::string::npos);
  // The first newline after the start of the line is also the last character of the output, so
  // nothing follows it.
  EXPECT_EQ(out.find('\n', frame60), out.size() - 1);  // the last line
  EXPECT_EQ(boundary.dispatches, 0u);
  EXPECT_EQ(boundary.peak_dispatches, 0u);
  EXPECT_EQ(boundary.dispatch_frames, 0u);
  EXPECT_EQ(boundary.completed, 6u);
  EXPECT_EQ(loop.prev_boundary.completed, 6u);
}

// Ticks are passed in directly, so five seconds are 5000 ticks and the test never waits.
TEST_F(StatsLoopTest, ProfileReportEveryFiveSecondsOnlyWhenAsked) {
  cpu_profile_reset();
  testing::internal::CaptureStdout();
  // Tick 100000 is far past the first due time, yet nothing is printed while the switch is off.
  // next_profile does not move either, which is why the report at 5000 below is still due.
  stats_profile_tick(&loop, 100000);
  EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());

  loop.cpu_profile = 1;
  testing::internal::CaptureStdout();
  stats_profile_tick(&loop, 4999);
  EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
  testing::internal::CaptureStdout();
  stats_profile_tick(&loop, 5000);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[CPU profile] 80000000 ", 0), 0u);
  // The next report is due one period later, 5000 + 5000, so a call at 9999 is silent.
  EXPECT_EQ(loop.next_profile, 10000u);
  testing::internal::CaptureStdout();
  stats_profile_tick(&loop, 9999);
  EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
}

// Both switches are taken from the environment when the loop begins: RUNTIME_TRACE is set and
// gives 1, CPU_PROFILE is unset and gives 0. The first report is due five seconds after the start
// tick, 100 + 5 * 1000 = 5100.
TEST(StatsLoopBegin, ReadsTheTraceSwitchesOnce) {
  setenv("RUNTIME_TRACE", "", 1);
  unsetenv("CPU_PROFILE");
  StatsLoop loop;
  stats_loop_begin(&loop, 100, 1000, 0);
  EXPECT_EQ(loop.runtime_trace, 1);
  EXPECT_EQ(loop.cpu_profile, 0);
  EXPECT_EQ(loop.next_profile, 5100u);
  // The environment belongs to the whole process; left set, the variable would turn tracing on in
  // loops begun by later tests.
  unsetenv("RUNTIME_TRACE");
}

}  // namespace
