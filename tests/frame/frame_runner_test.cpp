#include <gtest/gtest.h>

#include <unistd.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "cpu/chain_credit.h"
#include "cpu/device_links.h"
#include "cpu/dispatch.h"
#include "cpu/frame_links.h"
#include "cpu/frame_runner.h"
#include "cpu/host_thread.h"
#include "cpu/profile.h"
#include "cpu/runtime_switches.h"
#include "shared/bytes.h"
#include "tests/dispatch/dispatch_doubles.h"
#include "tests/frame/frame_doubles.h"

namespace {

constexpr u32 kPlainPc = 0x80100000u;  // translated code the runner does not act on
constexpr u32 kNoCodePc = 0x80400000u;
constexpr u32 kSp = 0x80300000u;
constexpr u32 kR13 = 0x80500000u;
constexpr u32 kIdleWord = kR13 - 0x63A8u;

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

u32 lcg(u32 x) { return x * 1664525u + 1013904223u; }

class FrameTest : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    dispatch_doubles_reset();
    dispatch_test_reset();
    host_thread_state_reset();
    frame_doubles_reset();
    frame_runner_test_reset();
    runtime_switches_test_reset();
    pi_cause = 0x10000;
    pi_mask = 0;
    gx_xfb_copy_count = 0;
    cpu.pc = kPlainPc;
    cpu.gpr[1] = kSp;
    cpu.gpr[13] = kR13;
    put32(kIdleWord, 1);  // not idle unless a test clears the word
    g_doubles.chunk_action = [](CpuState* c) { c->budget = -256; };  // one dispatch per slice
    job = GuestFrameJob{};
    boundary = GuestFrameBoundary{};
    job.cpu = &cpu;
    job.counter_frequency = 1000000;
    job.profile_seed = 1;
  }
  void TearDown() override { cpu_release(&cpu); }
  // Fresh state for the next row of a table.
  void reset() {
    TearDown();
    SetUp();
  }

  void put32(u32 address, u32 value) { store_be32(cpu.ram + (address - GC_RAM_BASE), value); }
  void put16(u32 address, u16 value) { store_be16(cpu.ram + (address - GC_RAM_BASE), value); }
  u32 get32(u32 address) { return load_be32(cpu.ram + (address - GC_RAM_BASE)); }

  // A guest frame as the main loop starts it.
  void start_frame(u64 timebase) {
    cpu.timebase = timebase;
    boundary = GuestFrameBoundary{};
    boundary.start_timebase = timebase;
    boundary.deadline = timebase + kFrameTimebaseTicks;
    boundary.xfb_copies_at_start = gx_xfb_copy_count;
    boundary.pending = 1;
    job.boundary = &boundary;
  }
  // Runs the job on the "worker" and cancels it from the n-th chunk call on,
  // so that it ends at the next multiple of 128 iterations.
  void cancel_after_chunk_calls(size_t n) {
    job.on_worker = 1;
    auto inner = g_doubles.chunk_action;
    g_doubles.chunk_action = [inner, n](CpuState* c) {
      if (g_doubles.chunk_calls.size() >= n) frame_worker_cancel.store(1);
      if (inner) inner(c);
    };
  }
  size_t chunk_calls() const { return g_doubles.chunk_calls.size(); }
  u32 first_dispatched_pc() const { return g_doubles.chunk_calls.empty() ? 0 : g_doubles.chunk_calls[0].pc; }

  CpuState cpu;
  GuestFrameJob job{};
  GuestFrameBoundary boundary{};
};

// ---- unframed runs ------------------------------------------------------------

TEST_F(FrameTest, UnframedJobRunsTheFullQuota) {
  static GuestFrameJob* running;
  static int wrong_context;
  running = &job;
  wrong_context = 0;
  g_doubles.chunk_action = [](CpuState* c) {
    if (host_thread_state()->pad_snapshot != running->pads || dispatch_chain.fn != nullptr) ++wrong_context;
    c->budget = -256;
  };
  job.slice_count = 7;
  job.dispatch_count = 3;
  cpu_frame_run(&job);

  EXPECT_EQ(wrong_context, 0);
  EXPECT_EQ(cpu.timebase, 675000u);
  EXPECT_EQ(job.slice_count, 7u + 100000u);
  EXPECT_EQ(job.dispatch_count, 3u + 100000u);
  EXPECT_EQ(chunk_calls(), 100000u);
  EXPECT_EQ(g_world.drains, 782);  // iterations 0, 128, ..., 99,968
  EXPECT_EQ(g_world.ai_streams, 782);
  EXPECT_EQ(g_world.next_event_calls, 0);
  EXPECT_EQ(g_world.complete_reads, 100000);
  EXPECT_EQ(g_world.delivers, 100000);
  EXPECT_EQ(g_world.callback_dispatches, 100000);
  EXPECT_EQ(g_world.lua_traces, 100000);
  EXPECT_EQ(g_world.pumps, 49);  // every 2048 iterations on the main thread
  EXPECT_EQ(job.pump_calls, 49u);
  EXPECT_GT(job.run_ticks, 0u);
  EXPECT_EQ(host_thread_state()->pad_snapshot, nullptr);
  ASSERT_FALSE(g_world.phase_enters.empty());
  EXPECT_EQ(g_world.phase_enters.front(), 1);
  EXPECT_EQ(g_world.phase_restores.back(), 0);  // the caller's phase
  EXPECT_EQ(g_world.phase_now, 0);
}

TEST_F(FrameTest, UnframedIdleSkipChargesTheSkippedTime) {
  // The guest reaches its idle loop after five dispatches (iterations 0-4);
  // an interrupt at the device tick of iteration 128 takes it out again.
  static u64 tb_at_second_tick;
  static u64 dispatches_at_second_tick;
  static GuestFrameJob* running;
  running = &job;
  put32(kIdleWord, 0);
  g_doubles.chunk_action = [](CpuState* c) {
    c->budget = -256;
    if (g_doubles.chunk_calls.size() == 5) c->pc = kIdleLoopPc;
  };
  g_world.on_drain = [](CpuState* c) {
    if (g_world.drains != 2) return;
    tb_at_second_tick = c->timebase;
    dispatches_at_second_tick = running->dispatch_count;
    c->pc = kPlainPc;
  };
  cpu_frame_run(&job);
  // C(127) - C(5) = 824 ticks skipped; iteration 128 then adds its 6.
  EXPECT_EQ(tb_at_second_tick, 870u);
  EXPECT_EQ(dispatches_at_second_tick, 5u);
  EXPECT_EQ(cpu.timebase, 675000u);
  EXPECT_EQ(job.slice_count, 100000u - 123u);  // iterations 5..127 ran no slice
  EXPECT_EQ(job.dispatch_count, 100000u - 123u);
}

TEST_F(FrameTest, UnframedIdleSkipConditions) {
  struct Case {
    const char* name;
    u32 r13;
    u32 idle_word;
    bool skips;
  } cases[] = {
      {"idle word zero", kR13, 0, true},
      {"idle word set", kR13, 1, false},
      {"r13 below RAM", 0x00001000u, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    cpu.pc = kIdleLoopPc;
    cpu.gpr[13] = c.r13;
    put32(kIdleWord, c.idle_word);
    cpu_frame_run(&job);
    // Idle for the whole job: nothing runs, yet the time base advances by
    // exactly one frame and the devices tick every 128 iterations.
    EXPECT_EQ(cpu.timebase, 675000u);
    EXPECT_EQ(job.slice_count, c.skips ? 0u : 100000u);
    EXPECT_EQ(g_world.drains, 782);
    EXPECT_EQ(g_world.delivers, c.skips ? 782 : 100000);
  }
}

// ---- framed runs --------------------------------------------------------------

TEST_F(FrameTest, FramedStepsAreTwoTwoTwoThree) {
  static std::vector<u64> tbs;
  tbs.clear();
  g_doubles.chunk_action = [](CpuState* c) {
    c->budget = -256;
    if (tbs.size() < 8) tbs.push_back(c->timebase);
  };
  start_frame(0);
  cancel_after_chunk_calls(8);
  cpu_frame_run(&job);
  EXPECT_EQ(tbs, (std::vector<u64>{2, 4, 6, 9, 11, 13, 15, 18}));
  EXPECT_EQ(boundary.frame_dispatches, 128u);
  EXPECT_EQ(job.dispatch_count, 128u);
  EXPECT_EQ(boundary.watchdog_jobs, 0u);  // cancelled jobs are not counted
  EXPECT_EQ(boundary.pending, 1);
}

TEST_F(FrameTest, DeadlineClampTicksTheDevicesOnce) {
  struct Seen {
    u64 tb;
    int drains;
  };
  static std::vector<Seen> seen;
  seen.clear();
  g_doubles.chunk_action = [](CpuState* c) {
    c->budget = -256;
    if (seen.size() < 7) seen.push_back({c->timebase, g_world.drains});
  };
  start_frame(1000);
  cpu.timebase = boundary.deadline - 10;
  cpu_frame_run(&job);

  const u64 d = boundary.deadline;
  ASSERT_EQ(seen.size(), 7u);
  const u64 tbs[] = {d - 8, d - 6, d - 4, d - 1, d, d + 2, d + 4};
  const int drains[] = {1, 1, 1, 1, 2, 2, 2};
  for (size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(seen[k].tb, tbs[k]) << k;
    EXPECT_EQ(seen[k].drains, drains[k]) << k;
  }
  EXPECT_EQ(boundary.deadline_ticked, 1);
  // No picture and no idle guest: the frame stays pending through the quota.
  EXPECT_EQ(boundary.completed, 0u);
  EXPECT_EQ(boundary.pending, 1);
  EXPECT_EQ(boundary.finished, 0);
  EXPECT_EQ(boundary.watchdog_jobs, 1u);
  EXPECT_EQ(boundary.frame_dispatches, 300000u);
}

TEST_F(FrameTest, RenderedFrameEndsAtTheDeadline) {
  cpu.msr = MSR_EE;
  g_doubles.chunk_action = [](CpuState* c) {
    c->budget = -256;
    if (g_doubles.chunk_calls.size() == 1) ++gx_xfb_copy_count;  // the game copies a picture
  };
  start_frame(5000);
  cpu.timebase = boundary.deadline - 20;  // steps 2,2,2,3,2,2,2,3,2 reach it at iteration 8
  cpu_frame_run(&job);

  EXPECT_EQ(chunk_calls(), 8u);
  EXPECT_EQ(cpu.timebase, boundary.deadline);
  EXPECT_EQ(boundary.pending, 0);
  EXPECT_EQ(boundary.finished, 1);
  EXPECT_EQ(boundary.completed, 1u);
  EXPECT_EQ(boundary.submitted, 1u);
  EXPECT_EQ(boundary.empty, 0u);
  EXPECT_EQ(boundary.rendered_deadline, 1u);
  EXPECT_EQ(boundary.frame_dispatches, 8u);
  EXPECT_EQ(boundary.dispatches, 8u);
  EXPECT_EQ(boundary.dispatch_frames, 1u);
  EXPECT_EQ(boundary.peak_dispatches, 8u);
  EXPECT_EQ(boundary.max_dispatches, 8u);
  EXPECT_EQ(boundary.over_base, 0u);
  EXPECT_EQ(boundary.watchdog_jobs, 0u);
  EXPECT_EQ(job.dispatch_count, 8u);
}

TEST_F(FrameTest, RenderedFrameRuleBlockers) {
  struct Case {
    const char* name;
    std::function<void(FrameTest&)> setup;
  } cases[] = {
      {"no new picture", [](FrameTest&) { --gx_xfb_copy_count; }},
      {"interrupts disabled", [](FrameTest& t) { t.cpu.msr = 0; }},
      {"callback in progress", [](FrameTest&) { g_world.callback_in_progress = true; }},
      {"callback queued", [](FrameTest&) { g_world.callbacks_queued = 1; }},
      {"stuck thread current", [](FrameTest& t) { t.put32(0x800000E4u, kStuckThread); }},
      {"frame not pending", [](FrameTest& t) { t.boundary.pending = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    cpu.msr = MSR_EE;
    start_frame(5000);
    ++gx_xfb_copy_count;
    cpu.timebase = boundary.deadline - 20;
    c.setup(*this);
    cancel_after_chunk_calls(20);
    cpu_frame_run(&job);
    EXPECT_EQ(boundary.completed, 0u);
    EXPECT_EQ(boundary.finished, 0);
    EXPECT_EQ(chunk_calls(), 128u);
  }
}

TEST_F(FrameTest, IdleGuestEndsTheFrameAfterTheDeadline) {
  struct Case {
    const char* name;
    bool waiting;
  } cases[] = {{"idle", false}, {"idle, thread waits for the retrace", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    cpu.msr = MSR_EE;
    cpu.pc = kIdleLoopPc;
    put32(kIdleWord, 0);
    if (c.waiting) {
      const u32 queue = kR13 - 0x6264u;
      const u32 thread = 0x80600000u;
      put32(queue, thread);
      put16(thread + 0x2C8, 4);
      put32(thread + 0x2DC, queue);
    }
    start_frame(0);
    cpu.timebase = boundary.deadline;
    cpu_frame_run(&job);
    EXPECT_EQ(chunk_calls(), 0u);
    EXPECT_EQ(g_world.drains, 2);  // the iteration's tick and the extra idle tick
    EXPECT_EQ(g_world.delivers, 2);
    EXPECT_EQ(boundary.completed, 1u);
    EXPECT_EQ(boundary.empty, 1u);
    EXPECT_EQ(boundary.submitted, 0u);
    EXPECT_EQ(boundary.rendered_deadline, 0u);
    EXPECT_EQ(boundary.retrace_waits, c.waiting ? 1u : 0u);
    EXPECT_EQ(boundary.finished, 1);
    EXPECT_EQ(boundary.pending, 0);
  }
}

TEST_F(FrameTest, IdleGuestWokenByTheExtraTickRunsItsSlice) {
  cpu.msr = MSR_EE;
  cpu.pc = kIdleLoopPc;
  put32(kIdleWord, 0);
  g_world.on_deliver = [](CpuState* c) {
    if (g_world.delivers == 2) c->pc = 0x80110000u;  // an interrupt enters its handler
  };
  start_frame(0);
  cancel_after_chunk_calls(1);
  cpu_frame_run(&job);
  ASSERT_GE(chunk_calls(), 1u);
  EXPECT_EQ(first_dispatched_pc(), 0x80110000u);
  EXPECT_EQ(boundary.idle_jumps, 0u);
  EXPECT_EQ(boundary.completed, 0u);
}

TEST_F(FrameTest, IdleSkipBeforeTheDeadline) {
  constexpr u64 kStart = 1000000;
  struct Case {
    const char* name;
    s64 next_event;  // relative to the time base after iteration 0's step
    u32 pending_reads;
    s64 expected;  // skip, relative to the same time base; from the deadline when clamped
    bool to_deadline;
  } cases[] = {
      {"to the next event", 5000, 0, 5000, false},
      {"clamped to the deadline", 700000, 0, 0, true},
      {"at least one tick", 0, 0, 1, false},
      {"at least one tick, event in the past", -50, 0, 1, false},
      {"disc reads pending: at most 864", 5000, 2, 864, false},
      {"disc reads pending, nearer event", 500, 1, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    cpu.msr = MSR_EE;
    cpu.pc = kIdleLoopPc;
    put32(kIdleWord, 0);
    start_frame(kStart);
    const u64 tb0 = kStart + 2;
    static s64 rel;
    static u64 base;
    rel = c.next_event;
    base = tb0;
    g_world.next_event = [](CpuState*, u64) { return static_cast<u64>(static_cast<s64>(base) + rel); };
    g_world.pending_reads = c.pending_reads;
    static u64 tb_after_skip;
    static u64 jumps, skipped;
    static GuestFrameBoundary* b;
    b = &boundary;
    // Deliveries: iteration 0, its extra idle tick, then iteration 1.
    g_world.on_deliver = [](CpuState* cpu) {
      if (g_world.delivers != 3) return;
      tb_after_skip = cpu->timebase - 2;  // iteration 1 stepped 2 ticks
      jumps = b->idle_jumps;
      skipped = b->idle_tb_skipped;
      frame_worker_cancel.store(1);
    };
    job.on_worker = 1;
    cpu_frame_run(&job);
    const u64 expected = c.to_deadline ? boundary.deadline : tb0 + c.expected;
    EXPECT_EQ(tb_after_skip, expected);
    EXPECT_EQ(jumps, 1u);
    EXPECT_EQ(skipped, expected - tb0);
    EXPECT_LE(cpu.timebase, boundary.deadline + 3);
    EXPECT_EQ(chunk_calls(), 0u);
  }
}

TEST_F(FrameTest, PendingFrameContinuesInTheNextJob) {
  start_frame(0);
  cpu_frame_run(&job);
  EXPECT_EQ(cpu.timebase, 675000u);  // 300,000 x 9/4
  EXPECT_EQ(boundary.frame_dispatches, 300000u);
  EXPECT_EQ(boundary.watchdog_jobs, 1u);
  EXPECT_EQ(boundary.pending, 1);
  EXPECT_EQ(boundary.finished, 0);
  EXPECT_EQ(boundary.deadline_ticked, 1);
  EXPECT_EQ(job.dispatch_count, 300000u);

  // The next host frame: the picture is there; the frame ends at once.
  ++gx_xfb_copy_count;
  cpu.msr = MSR_EE;
  const size_t calls_before = chunk_calls();
  cpu_frame_run(&job);
  EXPECT_EQ(chunk_calls(), calls_before);
  EXPECT_EQ(cpu.timebase, 675002u);
  EXPECT_EQ(boundary.completed, 1u);
  EXPECT_EQ(boundary.submitted, 1u);
  EXPECT_EQ(boundary.rendered_deadline, 1u);
  EXPECT_EQ(boundary.over_base, 1u);
  EXPECT_EQ(boundary.dispatches, 300000u);
  EXPECT_EQ(boundary.max_dispatches, 300000u);
  EXPECT_EQ(boundary.peak_dispatches, 300000u);
  EXPECT_EQ(boundary.dispatch_frames, 1u);
  EXPECT_EQ(boundary.watchdog_jobs, 1u);
  EXPECT_EQ(job.dispatch_count, 300000u);
}

// ---- dispatch chain -----------------------------------------------------------

TEST_F(FrameTest, ChainRefusals) {
  struct Case {
    const char* name;
    std::function<void(FrameTest&, ChainContext&)> setup;
    bool grants;
  } cases[] = {
      {"nothing due", [](FrameTest&, ChainContext&) {}, true},
      {"profiling", [](FrameTest& t, ChainContext&) { t.job.profile = 1; }, false},
      {"quota reached", [](FrameTest&, ChainContext& x) { *x.iteration = x.quota - 1; }, false},
      {"multiple of 128", [](FrameTest&, ChainContext& x) { *x.iteration = 255; }, false},
      {"interrupts disabled", [](FrameTest& t, ChainContext&) { t.cpu.msr = 0; }, false},
      {"event due", [](FrameTest& t, ChainContext& x) { t.cpu.timebase = x.next_event; }, false},
      {"interrupt pending",
       [](FrameTest&, ChainContext&) {
         pi_cause = 0x10100;
         pi_mask = 0x100;
       },
       false},
      {"masked cause only",
       [](FrameTest&, ChainContext&) {
         pi_cause = 0x10100;
         pi_mask = 0x10000 | 0x40;
       },
       true},
      {"callback in progress", [](FrameTest&, ChainContext&) { g_world.callback_in_progress = true; }, false},
      {"callback queued", [](FrameTest&, ChainContext&) { g_world.callbacks_queued = 3; }, false},
      {"disc reads pending", [](FrameTest&, ChainContext&) { g_world.pending_reads = 1; }, false},
      {"OS code start", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x802C0000u; }, false},
      {"OS code end", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x802CBFFCu; }, false},
      {"before OS code", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x802BFFFCu; }, true},
      {"after OS code", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x802CC000u; }, true},
      {"video code start", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x802DC000u; }, false},
      {"video code end", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x802DFFFCu; }, false},
      {"fixed range start", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x801CDFE4u; }, false},
      {"fixed range end", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x801CE058u; }, false},
      {"Lua trace start", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x8026270Cu; }, false},
      {"Lua trace end", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x80262718u; }, false},
      {"fix 0x80212490", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x80212490u; }, false},
      {"fix 0x80212494", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x80212494u; }, false},
      {"thread switch point", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x8022BD44u; }, false},
      {"next to the switch point", [](FrameTest& t, ChainContext&) { t.cpu.pc = 0x8022BD40u; }, true},
      {"step reaches the event", [](FrameTest& t, ChainContext& x) { t.cpu.timebase = x.next_event - 2; }, false},
      {"step stops short of the event", [](FrameTest& t, ChainContext& x) { t.cpu.timebase = x.next_event - 3; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    start_frame(0);
    cpu.msr = MSR_EE;
    cpu.timebase = 1000;
    pi_mask = 0xFFFFFFFFu;
    u32 iteration = 5;
    u8 tick_needed = 0;
    ChainContext context{&job, &iteration, kFramedQuota, 2000, &tick_needed};
    c.setup(*this, context);
    const u32 it_before = iteration;
    const u64 tb_before = cpu.timebase;
    EXPECT_EQ(dispatch_chain_continue(&cpu, &context), c.grants);
    if (c.grants) {
      EXPECT_EQ(iteration, it_before + 1);
      EXPECT_EQ(cpu.timebase, tb_before + 2);
      EXPECT_EQ(boundary.timebase_fraction, 1u);
      EXPECT_EQ(boundary.frame_dispatches, 1u);
      EXPECT_EQ(job.dispatch_count, 1u);
      EXPECT_EQ(job.slice_count, 1u);
    } else {
      EXPECT_EQ(iteration, it_before);
      EXPECT_EQ(cpu.timebase, tb_before);
      EXPECT_EQ(job.dispatch_count, 0u);
    }
    EXPECT_EQ(tick_needed, std::string(c.name) == "step reaches the event" ? 1 : 0);
  }
}

TEST_F(FrameTest, ChainedFramedRunKeepsOneStepPerIteration) {
  cpu.msr = MSR_EE;
  g_doubles.chunk_action = [](CpuState* c) { c->budget -= 10; };  // the chain gets asked
  start_frame(0);
  cpu_frame_run(&job);
  const u64 links = dispatch_stats.links.load();
  EXPECT_GT(links, 0u);
  EXPECT_EQ(job.dispatch_count, 300000u);
  EXPECT_EQ(boundary.frame_dispatches, 300000u);
  EXPECT_EQ(job.slice_count, 300000u);  // slices plus granted links
  EXPECT_EQ(chunk_calls(), 300000u);
  EXPECT_EQ(cpu.timebase, 675000u);
  EXPECT_EQ(dispatch_stats.hosts.load(), 300000u - links);
  // Links never pass a multiple of 128: every such iteration ticks.
  EXPECT_GE(g_world.drains, 2344);
  EXPECT_EQ(dispatch_chain.fn, nullptr);
}

// Links granted on credit against the decision made in full at every link:
// a scripted guest that spends varying budget, switches interrupts, lands on
// addresses the runner acts on, raises an interrupt cause without the fence
// (as a parsed write-gather command does, which revokes the credit), sets
// the fence and asks for
// redispatches, under device events that fall before, on and after the
// deadline. Every observable at every dispatch and at the end of every job
// must agree.
TEST_F(FrameTest, LinksOnCreditMatchTheFullDecision) {
  using Row = std::vector<u64>;
  const auto run = [this](bool credit, u32 seed, bool far_events) {
    reset();
    frame_runner_test_link_credit(credit);
    platform_set_quantum(4096);  // long slices: links run up to the quota and the deadline
    cpu.msr = MSR_EE;
    pi_mask = 0x100;
    std::vector<Row> rows;
    g_world.next_event = [&seed, far_events](CpuState* c, u64 limit) {
      const u32 r = seed >> 20;
      if (far_events) return limit + 500;
      // Mostly soon, now and then at or past the deadline (the clamp then matters).
      if (r % 5 < 2) return r % 5 == 0 ? limit + 500 : limit;
      return std::max<u64>(c->timebase + 1, std::min<u64>(limit, c->timebase + 40 + r % 400));
    };
    g_doubles.chunk_action = [this, &rows, &seed](CpuState* c) {
      rows.push_back({c->pc, c->timebase, static_cast<u64>(c->budget), boundary.timebase_fraction,
                      boundary.frame_dispatches, job.dispatch_count, job.slice_count, dispatch_stats.calls.load(),
                      dispatch_stats.links.load(), dispatch_stats.hosts.load(), dispatch_stats.fence_stops.load()});
      seed = lcg(seed);
      const u32 r = seed >> 8;
      c->budget -= r % 16 == 0 ? 2000 : 1 + r % 90;
      if (r % 97 == 0) cpu_write_msr(c, c->msr ^ MSR_EE);  // as mtmsr does
      c->pc = r % 61 == 0 ? 0x802C0100u : r % 67 == 0 ? 0x801CE000u : kPlainPc + 4 * (r % 512);
      if (r % 89 == 0) {  // as the processor interface's recomputation raises it
        pi_cause |= 0x100;
        chain_links_revoke();
      }
      if (r % 83 == 0) pi_cause &= ~0x100u;
      if (r % 79 == 0) dispatch_set_fence();
      if (r % 71 == 0) dispatch_request_continue();
      if (r % 40009 == 0) ++gx_xfb_copy_count;
    };
    for (int jobs = 0; jobs < 24; ++jobs) {
      if (jobs == 0 || !boundary.pending) {
        start_frame(jobs == 0 ? 1000 : cpu.timebase);
        // The first job ends at its quota, the later frames at deadlines inside their jobs.
        boundary.deadline = cpu.timebase + (jobs == 0 ? 800000 : 20000 + 7 * jobs);
      }
      cpu_frame_run(&job);
      rows.push_back({cpu.pc, cpu.timebase, boundary.completed, boundary.watchdog_jobs, boundary.frame_dispatches,
                      job.dispatch_count, job.slice_count, boundary.deadline_ticked, dispatch_stats.links.load(),
                      dispatch_stats.budget_stops.load(), static_cast<u64>(g_world.drains)});
    }
    return rows;
  };
  for (u32 seed : {7u, 11u, 13u, 17u, 19u}) {
    SCOPED_TRACE(seed);
    const bool far_events = seed > 13;  // every event after the deadline: only its clamp stops a link there
    const std::vector<Row> full = run(false, seed, far_events);
    const std::vector<Row> on_credit = run(true, seed, far_events);
    EXPECT_GT(dispatch_stats.links.load(), 20000u);
    ASSERT_EQ(on_credit.size(), full.size());
    for (size_t k = 0; k < full.size(); ++k) ASSERT_EQ(on_credit[k], full[k]) << "row " << k;
  }
}

TEST_F(FrameTest, ProfilingRefusesEveryLinkAndSamplesOneInSixtyFour) {
  cpu.msr = MSR_EE;
  g_doubles.chunk_action = [](CpuState* c) { c->budget -= 10; };
  start_frame(0);
  job.profile = 1;
  cpu_frame_run(&job);
  EXPECT_EQ(dispatch_stats.links.load(), 0u);
  EXPECT_EQ(job.slice_count, 300000u);

  u32 seed = 1, samples = 0;
  for (int k = 0; k < 300000; ++k) {
    seed = lcg(seed);
    if ((seed >> 26) == 0) ++samples;
  }
  EXPECT_EQ(job.profile_seed, seed);
  const CpuProfileCell& cell = cpu_profile_table[(kPlainPc - kProfileBase) >> 2];
  EXPECT_EQ(cell.samples, samples);
  EXPECT_GT(samples, 300000u / 64 / 2);
  EXPECT_GE(cell.ticks, samples);
}

// ---- recovery -------------------------------------------------------------------

TEST_F(FrameTest, UnmappedRecoveryOrder) {
  constexpr u32 kSaved = 0x80250000u;
  struct Case {
    const char* name;
    u32 start_pc;   // where the iteration starts (prev_pc)
    u32 lr;
    u32 sp;
    u32 saved_word;  // at sp + 4 when sp lies in RAM
    u32 expected;
  } cases[] = {
      {"link register", kNoCodePc, 0x80200000u, kSp, kSaved, 0x80200000u},
      {"LR equals PC: saved link word", kNoCodePc, kNoCodePc, kSp, kSaved, kSaved},
      {"LR outside RAM: saved link word", kNoCodePc, 0x00001000u, kSp, kSaved, kSaved},
      {"LR at the RAM end", kNoCodePc, 0x81800000u, kSp, kSaved, kSaved},
      {"SP outside RAM", kNoCodePc, 0, 0x00001000u, kSaved, kNoCodePc + 4},
      {"saved word equals PC", kNoCodePc, 0, kSp, kNoCodePc, kNoCodePc + 4},
      {"saved word outside RAM", kNoCodePc, 0, kSp, 0x81800000u, kNoCodePc + 4},
      {"SP at the last frame of RAM", kNoCodePc, 0, 0x817FFFF8u, kSaved, kSaved},
      {"SP too close to the RAM end", kNoCodePc, 0, 0x817FFFFCu, kSaved, kNoCodePc + 4},
      {"prev_pc + 4", kPlainPc, 0, 0x00001000u, 0, kPlainPc + 4},
      {"physical prev_pc: PC + 4", 0x00400000u, 0, 0x00001000u, 0, kNoCodePc + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    cpu.pc = c.start_pc;
    cpu.lr = c.lr;
    cpu.gpr[1] = c.sp;
    if (c.sp >= GC_RAM_BASE && c.sp - GC_RAM_BASE + 8 <= cpu.ram_size) put32(c.sp + 4, c.saved_word);
    // Starting in translated code: it jumps to an address without code
    // within the same slice.
    g_doubles.chunk_action = [](CpuState* cpu) {
      if (g_doubles.chunk_calls.size() == 1) {
        cpu->pc = kNoCodePc;
        dispatch_continue = 1;
        return;
      }
      cpu->budget = -256;
    };
    static u32 pc_next_iteration;
    pc_next_iteration = 0;
    g_world.on_deliver = [](CpuState* cpu) {
      if (g_world.delivers != 2) return;
      pc_next_iteration = cpu->pc;
      frame_worker_cancel.store(1);
    };
    job.on_worker = 1;
    testing::internal::CaptureStdout();
    cpu_frame_run(&job);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pc_next_iteration, c.expected);
    char line[160];
    std::snprintf(line, sizeof line, "[UNMAPPED #1] PC=0x%08X (prev_pc=0x%08X, LR=0x%08X SP=0x%08X)\n", kNoCodePc,
                  c.start_pc, c.lr, c.sp);
    EXPECT_EQ(out.find(line), 0u) << out.substr(0, 200);
    EXPECT_EQ(cpu.lr, c.lr);
    EXPECT_EQ(cpu.gpr[1], c.sp);
  }
}

TEST_F(FrameTest, RecoveryLinesStopAfterTwentyFiveButRecoveryGoesOn) {
  cpu.pc = kNoCodePc;  // no code anywhere on the way: every iteration recovers
  cpu.lr = 0;
  cpu.gpr[1] = 0;
  job.on_worker = 1;
  g_world.on_deliver = [](CpuState*) {
    if (g_world.delivers == 30) frame_worker_cancel.store(1);
  };
  testing::internal::CaptureStdout();
  cpu_frame_run(&job);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, "[UNMAPPED #"), 25);
  EXPECT_NE(out.find("[UNMAPPED #25] PC=0x80400060 "), std::string::npos);
  EXPECT_EQ(out.find("[UNMAPPED #26]"), std::string::npos);
  EXPECT_EQ(cpu.pc, kNoCodePc + 128 * 4);  // 128 recoveries, each 4 bytes on
  EXPECT_EQ(job.slice_count, 128u);
}

TEST_F(FrameTest, UnhandledExceptionBitsAreDroppedAndRecovered) {
  struct Case {
    u32 bit;
    u32 vector;
    const char* text;
  } cases[] = {
      {EXC_PROGRAM, 0x700, "[Guest exception] program exception #1 dropped at PC=0x00000700"},
      {EXC_ALIGNMENT, 0x600, "[Guest exception] alignment exception #1 dropped at PC=0x00000600"},
      {EXC_MACHINE_CHECK, 0x200, "[Guest exception] machine check exception #1 dropped at PC=0x00000200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset();
    static Case current;
    current = c;
    // Every dispatch of the translated code raises the exception; LR leads back.
    cpu.lr = kPlainPc;
    g_doubles.chunk_action = [](CpuState* cpu) {
      cpu->srr0 = cpu->pc;
      cpu->pc = current.vector;
      cpu->exception |= current.bit;
    };
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    cpu_frame_run(&job);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cpu.exception, 0u);
    // Without the rule every slice would stop at the vector; with it every
    // iteration dispatches the guest again.
    EXPECT_EQ(chunk_calls(), 100000u);
    EXPECT_EQ(err.find(c.text), 0u) << err.substr(0, 200);
    EXPECT_EQ(count_of(err, "[Guest exception]"), 5 + 100);  // first five, then every 1000th
    EXPECT_NE(err.find("#100000 dropped"), std::string::npos);
    EXPECT_EQ(count_of(out, "[UNMAPPED #"), 25);
  }
}

TEST_F(FrameTest, SystemCallIsCompletedWithoutRecovery) {
  cpu.msr = 0x1234;
  g_doubles.chunk_action = [](CpuState* cpu) {
    cpu->srr0 = cpu->pc + 8;
    cpu->srr1 = 0x8032;
    cpu->pc = 0xC00;
    cpu->exception |= EXC_SYSCALL;
  };
  cancel_after_chunk_calls(1);
  testing::internal::CaptureStdout();
  cpu_frame_run(&job);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("[UNMAPPED"), std::string::npos);
  EXPECT_EQ(cpu.exception, 0u);
  ASSERT_GE(chunk_calls(), 2u);
  EXPECT_EQ(g_doubles.chunk_calls[1].pc, kPlainPc + 8);
}

// ---- guest-address actions ------------------------------------------------------

TEST_F(FrameTest, ThreadSwitchPointsAndGameFixes) {
  constexpr u32 kT = 0x80600000u;
  constexpr u32 kH = 0x80610000u;
  constexpr u32 kHResume = 0x80120000u;
  struct Case {
    const char* name;
    u32 pc;
    std::function<void(FrameTest&)> setup;
    u32 dispatched;
    bool ee;
  } cases[] = {
      {"switch at 0x802C7874", kThreadSwitchPcA, [](FrameTest&) {}, kHResume, true},
      {"switch at 0x8022BD44", kThreadSwitchPcB, [](FrameTest&) {}, kHResume, true},
      {"same thread: interrupts on", kThreadSwitchPcA, [](FrameTest& t) { t.put32(0x800000DCu, kT); },
       kThreadSwitchPcA, true},
      {"no thread queued: interrupts on", kThreadSwitchPcB, [](FrameTest& t) { t.put32(0x800000DCu, 0x00001000u); },
       kThreadSwitchPcB, true},
      {"not a switch point", kThreadSwitchPcA + 4, [](FrameTest&) {}, kThreadSwitchPcA + 4, false},
      {"stack below RAM", 0x801CDFE4u, [](FrameTest& t) { t.cpu.gpr[1] = 0x00001000u; }, 0x801CE05Cu, false},
      {"frame word below RAM", 0x801CE058u, [](FrameTest& t) { t.put32(kSp + 8, 0x10); }, 0x801CE05Cu, false},
      {"frame word equals r23", 0x801CE000u,
       [](FrameTest& t) {
         t.put32(kSp + 8, 0x80250000u);
         t.cpu.gpr[23] = 0x80250000u;
       },
       0x801CE05Cu, false},
      {"frame word fine", 0x801CE000u, [](FrameTest& t) { t.put32(kSp + 8, 0x80250000u); }, 0x801CE000u, false},
      {"before the range", 0x801CDFE0u, [](FrameTest& t) { t.cpu.gpr[1] = 0x00001000u; }, 0x801CDFE0u, false},
      {"r30 = -1 at 0x80212490", 0x80212490u, [](FrameTest& t) { t.cpu.gpr[30] = 0xFFFFFFFFu; }, 0x802124D0u,
       false},
      {"r30 = -1 at 0x80212494", 0x80212494u, [](FrameTest& t) { t.cpu.gpr[30] = 0xFFFFFFFFu; }, 0x802124D0u,
       false},
      {"r30 = 0 at 0x80212490", 0x80212490u, [](FrameTest&) {}, 0x80212490u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    put32(0x800000E4u, kT);
    put32(0x800000DCu, kH);
    put32(kH + 0x198, kHResume);  // where the queued thread resumes
    put32(kH + 0x19C, 0);
    put32(kSp + 8, 0x80250000u);
    cpu.gpr[23] = 1;
    cpu.pc = c.pc;
    cpu.msr = 0;
    c.setup(*this);
    static u32 msr_at_dispatch;
    g_doubles.chunk_action = [](CpuState* cpu) {
      if (g_doubles.chunk_calls.size() == 1) msr_at_dispatch = cpu->msr;
      cpu->budget = -256;
    };
    cancel_after_chunk_calls(1);
    cpu_frame_run(&job);
    EXPECT_EQ(first_dispatched_pc(), c.dispatched);
    EXPECT_EQ((msr_at_dispatch & MSR_EE) != 0, c.ee);
    if (c.dispatched == kHResume) {
      EXPECT_EQ(get32(0x800000E4u), kH);            // the queued thread is current
      EXPECT_EQ(get32(kT + 0x198), c.pc);           // the old one resumes here
    }
  }
}

TEST_F(FrameTest, TracesPrintTheirFirstFiveOccurrences) {
  cpu.pc = 0x802DCED8u;
  cpu.gpr[1] = 0x80301234u;
  testing::internal::CaptureStdout();
  cpu_frame_run(&job);  // every iteration starts at the traced address
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, "[VIRetraceHandler ENTER #"), 5);
  EXPECT_NE(out.find("[VIRetraceHandler ENTER #5] r1=0x80301234 r13=0x80500000\n"), std::string::npos);
}

// ---- thread set-up, cancel, pump ---------------------------------------------------

TEST_F(FrameTest, CancelIsHonouredWithin128Iterations) {
  cpu.msr = MSR_EE;
  g_doubles.chunk_action = [](CpuState* c) { c->budget -= 10; };  // chained slices
  start_frame(0);
  cancel_after_chunk_calls(300);  // set during iteration 299
  cpu_frame_run(&job);
  EXPECT_EQ(job.dispatch_count, 384u);
  EXPECT_EQ(boundary.pending, 1);
  EXPECT_EQ(boundary.watchdog_jobs, 0u);

  // A flag already set ends a worker job before its first dispatch...
  reset();
  job.on_worker = 1;
  frame_worker_cancel.store(1);
  cpu_frame_run(&job);
  EXPECT_EQ(job.dispatch_count, 0u);
  EXPECT_EQ(host_thread_state()->pad_snapshot, nullptr);
  EXPECT_EQ(g_world.phase_restores, (std::vector<int>{0}));

  // ...and is ignored on the main thread.
  reset();
  frame_worker_cancel.store(1);
  cpu_frame_run(&job);
  EXPECT_EQ(job.dispatch_count, 100000u);
}

TEST_F(FrameTest, EventPump) {
  struct Case {
    const char* name;
    bool worker;
    bool throttle;
    u64 counter_step;
    int pumps;
  } cases[] = {
      {"main thread", false, false, 1, 49},
      {"worker never pumps", true, false, 1, 0},
      {"throttled, too soon", false, true, 1, 0},
      {"throttled, enough time passed", false, true, 1000, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    job.on_worker = c.worker;
    job.counter_frequency = 120000;  // 1/120 s = 1000 ticks
    runtime_switches.pump.store(c.throttle);
    g_world.counter_step = c.counter_step;
    cpu_frame_run(&job);
    EXPECT_EQ(g_world.pumps, c.pumps);
    EXPECT_EQ(job.pump_calls, static_cast<u32>(c.pumps));
    EXPECT_EQ(job.pump_ticks, static_cast<u64>(c.pumps) * c.counter_step);
  }
}

TEST_F(FrameTest, GuestFloatingPointEnvironmentOnlyForTheJob) {
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  _mm_setcsr(_mm_getcsr() & ~0x8040u);
  cpu.fpscr = 0x1 | 0x4;  // toward zero, non-IEEE mode
  static int round_inside;
  static u32 csr_inside;
  g_doubles.chunk_action = [](CpuState* c) {
    round_inside = std::fegetround();
    csr_inside = _mm_getcsr() & 0x8040u;
    c->budget = -256;
  };
  cancel_after_chunk_calls(1);
  cpu_frame_run(&job);
  EXPECT_EQ(round_inside, FE_TOWARDZERO);
  EXPECT_EQ(csr_inside, 0x8040u);
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
  std::fesetround(FE_TONEAREST);
}

// ---- profile report ---------------------------------------------------------------

class ProfileReportTest : public testing::Test {
 protected:
  void SetUp() override {
    cpu_profile_reset();
    dir = std::filesystem::temp_directory_path() / ("korvane_profile_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    cpu_profile_reset();
  }
  std::filesystem::path dir, old;
};

TEST_F(ProfileReportTest, TopTwentyWithTiesAndFiller) {
  std::filesystem::create_directory("build_test");
  cpu_profile_table[3] = {500, 2, 0};
  cpu_profile_table[10] = {1500, 5, 0};
  cpu_profile_table[7] = {500, 1, 0};  // ties with cell 3, which comes first
  testing::internal::CaptureStdout();
  cpu_profile_report(1000);
  const std::string out = testing::internal::GetCapturedStdout();

  std::string expected =
      "[CPU profile] 80000028 samples=5 time=1500.000 ms share=60.0%\n"
      "[CPU profile] 8000000C samples=2 time=500.000 ms share=20.0%\n"
      "[CPU profile] 8000001C samples=1 time=500.000 ms share=20.0%\n";
  for (int k = 0; k < 17; ++k) expected += "[CPU profile] 80000000 samples=0 time=0.000 ms share=0.0%\n";
  EXPECT_EQ(out, expected);

  std::ifstream csv("build_test/cpu_profile.csv");
  std::stringstream s;
  s << csv.rdbuf();
  std::string expected_csv =
      "pc,samples,milliseconds,percent\n"
      "80000028,5,1500.000,60.00\n"
      "8000000C,2,500.000,20.00\n"
      "8000001C,1,500.000,20.00\n";
  for (int k = 0; k < 17; ++k) expected_csv += "80000000,0,0.000,0.00\n";
  EXPECT_EQ(s.str(), expected_csv);

  // Rewritten, not appended, at the next report.
  cpu_profile_table[10].ticks = 0;
  testing::internal::CaptureStdout();
  cpu_profile_report(1000);
  testing::internal::GetCapturedStdout();
  std::ifstream again("build_test/cpu_profile.csv");
  std::string first, second;
  std::getline(again, first);
  std::getline(again, second);
  EXPECT_EQ(first, "pc,samples,milliseconds,percent");
  EXPECT_EQ(second, "8000000C,2,500.000,50.00");
}

TEST_F(ProfileReportTest, WithoutTheFolderOnlyStandardOutput) {
  cpu_profile_add(0x802FFFFCu, 40);
  cpu_profile_add(0x80300000u, 99);  // outside the profiled range
  cpu_profile_add(0x7FFFFFFCu, 99);
  testing::internal::CaptureStdout();
  cpu_profile_report(0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("[CPU profile] 802FFFFC samples=1 time=0.000 ms share=100.0%\n"), 0u);
  EXPECT_EQ(count_of(out, "[CPU profile]"), 20);
  EXPECT_FALSE(std::filesystem::exists("build_test"));
}

}  // namespace
