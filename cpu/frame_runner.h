// The frame runner: runs the guest for one host frame as CPU slices, stepping
// the time base, ticking the devices, delivering interrupts and callbacks,
// skipping idle time and recovering from addresses without code.
#pragma once

#include <atomic>
#include <cstddef>

#include "cpu/cpu_state.h"
#include "cpu/frame_records.h"

// Context of the dispatch chain installed around each slice of a framed run.
struct ChainContext {
  GuestFrameJob* job;
  u32* iteration;  // the runner's iteration counter
  u32 quota;
  u64 next_event;  // time base of the next device event, from the last tick
  u8* tick_needed;  // forces a device tick on the next iteration
};
static_assert(sizeof(ChainContext) == 40);
static_assert(offsetof(ChainContext, iteration) == 8);
static_assert(offsetof(ChainContext, quota) == 16);
static_assert(offsetof(ChainContext, next_event) == 24);
static_assert(offsetof(ChainContext, tick_needed) == 32);

// What n links the chain grants count: the runner's iteration, the frame's
// and the job's dispatch counts and the slice's (the decision's grant, a
// grant on credit, and the links a chunk run took in place alike).
[[gnu::always_inline]] inline void chain_count_grants(ChainContext* context, u32 n) {
  GuestFrameJob* job = context->job;
  *context->iteration += n;
  job->boundary->frame_dispatches += n;
  job->dispatch_count += n;
  job->slice_count += n;
}

// Runs one job; everything is reported through the job and its boundary.
void cpu_frame_run(GuestFrameJob* job);

// The chain callback of framed runs: grants one more dispatch (standing for
// one runner iteration) while nothing is due.
bool dispatch_chain_continue(CpuState* cpu, ChainContext* context);

// Guest addresses the runner acts on.
constexpr u32 kIdleLoopPc = 0x802C7A44u;
constexpr u32 kThreadSwitchPcA = 0x802C7874u;
constexpr u32 kThreadSwitchPcB = 0x8022BD44u;
constexpr u32 kOsActiveThreadQueue = 0x800000DCu;
constexpr u32 kStuckThread = 0x80667F08u;

// Pending bits that nothing in the runtime completes (program, alignment,
// machine check). A failed slice that leaves one of them pending logs it,
// clears it and goes through the unmapped recovery; otherwise every later
// slice would end after its first dispatch for ever.
constexpr u32 kStickyExceptionBits = EXC_PROGRAM | EXC_ALIGNMENT | EXC_MACHINE_CHECK;

// Test-only: clears the recovery and trace counters, the cancel flag and the
// profile table, and turns the link credit back on.
void frame_runner_test_reset();
// Test-only: with false every link is decided in full, as a reference for
// the links granted on credit.
void frame_runner_test_link_credit(bool on);
