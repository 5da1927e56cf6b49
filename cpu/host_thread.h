// Per-host-thread block shared by the CPU core, the shell, the devices and GX.
#pragma once

#include <cstddef>

#include "shared/types.h"

struct HostPadState;
struct GxTransformContext;

struct HostThreadState {
  // Set by a handled replacement, by device register accesses (other than
  // write-gather stores) and by the fallback hook; cleared when a CPU slice
  // starts. While set the slice does not ask the dispatch chain to continue.
  // Set through dispatch_set_fence (cpu/chain_credit.h), which also ends the
  // links on credit.
  u8 fence;
  // While set, frame-phase switches made by this thread do nothing.
  u8 phase_timing_off;
  // Set while this thread executes render packets of the frame pipeline.
  u8 inside_executor;
  u8 reserved;
  // The running frame job's four pad records, null outside a job.
  HostPadState* pad_snapshot;
  // Transform snapshot to decode against; null means the live state.
  GxTransformContext* decode_context;
  // Blitting-processor register snapshot of the copy being executed.
  const u32* bp_snapshot;
  // Texture memory to read instead of the live TMEM while replaying.
  const u8* tmem_override;
};

static_assert(sizeof(HostThreadState) == 40);
static_assert(offsetof(HostThreadState, fence) == 0);
static_assert(offsetof(HostThreadState, phase_timing_off) == 1);
static_assert(offsetof(HostThreadState, inside_executor) == 2);
static_assert(offsetof(HostThreadState, pad_snapshot) == 8);
static_assert(offsetof(HostThreadState, decode_context) == 16);
static_assert(offsetof(HostThreadState, bp_snapshot) == 24);
static_assert(offsetof(HostThreadState, tmem_override) == 32);

HostThreadState* host_thread_state();

// Test-only: clears the calling thread's block.
void host_thread_state_reset();
