// Records shared by the frame runner and the program shell's main loop: the
// job handed to cpu_frame_run each host frame, the guest frame boundary that
// spans the jobs of one guest frame, and the worker's cancel flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"

// Ticks of guest time base in one 60 Hz frame (40.5 MHz / 60).
constexpr u64 kFrameTimebaseTicks = 675000;
// Dispatch iterations of one job: framed (with a boundary) and unframed.
constexpr u32 kFramedQuota = 300000;
constexpr u32 kUnframedQuota = 100000;

// One guest frame of the game's main scene. The main loop starts it (sets
// start_timebase, deadline = start_timebase + 675,000, xfb_copies_at_start,
// clears frame_dispatches, timebase_fraction, finished and deadline_ticked and
// sets pending); the runner maintains everything else.
struct GuestFrameBoundary {
  u64 start_timebase;       // time base when the guest frame started
  u64 deadline;             // start_timebase + 675,000
  u64 xfb_copies_at_start;  // gx_xfb_copy_count when the frame started
  u64 frame_dispatches;     // dispatch iterations of this guest frame
  u64 completed;            // guest frames ended
  u64 submitted;            // ended with a new external-frame-buffer copy
  u64 empty;                // ended without one
  u64 watchdog_jobs;        // jobs that used up their quota with the frame pending
  u64 over_base;            // ended frames with more than 100,000 dispatches
  u64 idle_jumps;           // idle time skips
  u64 idle_tb_skipped;      // time-base ticks added by idle skips
  u64 max_dispatches;       // largest frame_dispatches of an ended frame
  u64 retrace_waits;        // idle ends while a thread waited on the retrace queue
  u64 rendered_deadline;    // frames ended by the rendered-frame rule
  u64 dispatches;           // sum of frame_dispatches of ended frames (reset by the 60-frame report)
  u64 peak_dispatches;      // largest frame_dispatches (reset by the 60-frame report)
  u64 dispatch_frames;      // ended frames counted into dispatches (reset by the 60-frame report)
  u32 timebase_fraction;    // 0..3, remainder of the 9/4-tick time step
  u8 pending;               // the guest frame is in progress
  u8 finished;              // the guest frame has ended
  u8 deadline_ticked;       // devices ticked when the time base first reached deadline
  u8 reserved;
};

static_assert(std::is_trivially_copyable_v<GuestFrameBoundary>);
static_assert(std::is_standard_layout_v<GuestFrameBoundary>);
static_assert(sizeof(GuestFrameBoundary) == 144);
static_assert(offsetof(GuestFrameBoundary, deadline) == 8);
static_assert(offsetof(GuestFrameBoundary, xfb_copies_at_start) == 16);
static_assert(offsetof(GuestFrameBoundary, frame_dispatches) == 24);
static_assert(offsetof(GuestFrameBoundary, completed) == 32);
static_assert(offsetof(GuestFrameBoundary, rendered_deadline) == 104);
static_assert(offsetof(GuestFrameBoundary, dispatch_frames) == 128);
static_assert(offsetof(GuestFrameBoundary, timebase_fraction) == 136);
static_assert(offsetof(GuestFrameBoundary, pending) == 140);
static_assert(offsetof(GuestFrameBoundary, finished) == 141);
static_assert(offsetof(GuestFrameBoundary, deadline_ticked) == 142);

// The work of one host frame. The main loop fills it, carries the counters
// over from the previous job and copies them back afterwards.
struct GuestFrameJob {
  CpuState* cpu;
  HostPadState pads[4];   // this frame's pads; published to the running thread
  u64 slice_count;        // slices run (cumulative)
  u64 dispatch_count;     // dispatch iterations
  u64 run_ticks;          // performance-counter ticks spent in cpu_frame_run
  u64 pump_ticks;         // ticks spent pumping window events
  u64 counter_frequency;  // performance-counter ticks per second
  u32 pump_calls;         // event pumps made
  u32 profile_seed;       // sampling generator state (starts at 1)
  u8 profile;             // CPU profiling on ("CPU_PROFILE" set)
  u8 on_worker;           // runs on the "Gekko frame CPU" thread
  u8 reserved[6];
  GuestFrameBoundary* boundary;  // framed mode when non-null
};

static_assert(std::is_trivially_copyable_v<GuestFrameJob>);
static_assert(std::is_standard_layout_v<GuestFrameJob>);
static_assert(sizeof(GuestFrameJob) == 112);
static_assert(offsetof(GuestFrameJob, pads) == 8);
static_assert(offsetof(GuestFrameJob, slice_count) == 48);
static_assert(offsetof(GuestFrameJob, dispatch_count) == 56);
static_assert(offsetof(GuestFrameJob, run_ticks) == 64);
static_assert(offsetof(GuestFrameJob, pump_ticks) == 72);
static_assert(offsetof(GuestFrameJob, counter_frequency) == 80);
static_assert(offsetof(GuestFrameJob, pump_calls) == 88);
static_assert(offsetof(GuestFrameJob, profile_seed) == 92);
static_assert(offsetof(GuestFrameJob, profile) == 96);
static_assert(offsetof(GuestFrameJob, on_worker) == 97);
static_assert(offsetof(GuestFrameJob, boundary) == 104);

// The worker's cancel flag: written by the main thread (cleared when a job is
// posted, set on a quit request), polled by cpu_frame_run on the worker every
// 128 iterations.
extern std::atomic<int> frame_worker_cancel;
