// Links of the frame runner's dispatch chain taken in place by a chunk run.
// Once the chain decision has granted a link in a slice, the runner knows in
// closed form how many more it would grant while nothing in the devices
// changes (the credit, cpu/frame_runner.cpp). A chunk run that the slice
// loop started may then, where translated code leaves its chunk, make the
// slice loop's tests and the link's own in place and go on at cpu->pc
// without returning, when the target is translated code that neither the
// replacement table nor the runner claims (cpu/link_blocks.h). The time
// base steps at once; the counters of the links taken (the iteration, the
// job's and the frame's dispatch counts, the chain statistics) are brought
// up to date by the slice loop when the dispatch returns, before anything
// reads them. Whenever a test fails the run returns as before, having
// changed nothing.
//
// Everything the chunk runs need is reached through the record below, so
// that translated code links against nothing of the dispatcher.
#pragma once

#include "cpu/cpu_state.h"
#include "cpu/dispatch.h"
#include "cpu/frame_records.h"
#include "cpu/link_blocks.h"

struct ChainContext;

// Touched only by the thread that runs guest code. The pointers always
// point at something (zero words until a framed slice sets them), so that
// the link's tests can read them all at once.
struct ChainLinks {
  u32 credit;                    // links left on credit in the current framed slice, else 0
  u32 pending;                   // links taken in place, not yet counted
  u8 armed;                      // set for the chunk run the slice loop starts, taken by it at entry
  const u8* fence;               // the fence flag of the thread running the slice
  const u32* pi_cause;           // the processor interface's cause and mask words
  const u32* pi_mask;
  GuestFrameBoundary* boundary;  // the framed run's boundary (time-base fraction)
  ChainContext* context;         // the chain's context, for the counting
  s64 budget_at_link;            // cpu.budget at the last link taken in place
  u8 linking;                    // the chunk run in progress may take links in place
  u32 depth;                     // nested calls in progress (recompiled/chunk_runner.cpp)
};
// Nested calls in progress at most (ChainLinks::depth); a call past it
// leaves the body as any exit does.
constexpr u32 kMaxNestedCalls = 48;
extern ChainLinks chain_links;
// Test-only: the record as at program start.
void chain_links_test_reset();

// The runner's interrupt cause bit that is always set.
constexpr u32 kPiCauseAlwaysSet = 0x10000;

// The decision's inputs that the credit does not cover, but for the target
// address: interrupts enabled, no interrupt cause due (a write-gather store
// can raise one without the fence).
[[gnu::always_inline]] inline bool chain_inputs_hold(const CpuState* cpu, u32 cause, u32 mask) {
  return (cpu->msr & MSR_EE) != 0 && (cause & mask & ~kPiCauseAlwaysSet) == 0;
}

// The framed time step of a link granted on credit (the credit keeps it
// clear of the deadline clamp).
[[gnu::always_inline]] inline void chain_step_on_credit(CpuState* cpu, GuestFrameBoundary* b) {
  const u32 t = b->timebase_fraction + 9;
  b->timebase_fraction = t & 3;
  cpu->timebase += t >> 2;
}

// At a chunk run's exit, with cpu->pc where the guest continues: what the
// slice loop would test after the dispatch (no exception, budget left, no
// redispatch asked, fence clear; the chain and its switch hold for the
// slice), the link on credit, and the fresh dispatch's answer for the
// target, all without a side effect; when they hold the link is taken.
// chain_link_to_clear_block is the same for a cpu->pc known to lie in a
// block that a link may enter directly (link_block_clear).
[[gnu::always_inline]] inline bool chain_link_to_clear_block(CpuState* cpu) {
  ChainLinks& l = chain_links;
  if (l.credit == 0) return false;
  const u32 stops = cpu->exception | *l.fence | dispatch_continue | (~cpu->msr & MSR_EE) |
                    (*l.pi_cause & *l.pi_mask & ~kPiCauseAlwaysSet);
  if (stops != 0 || cpu->budget <= -256) return false;
  --l.credit;
  ++l.pending;
  l.budget_at_link = cpu->budget;
  chain_step_on_credit(cpu, l.boundary);
  return true;
}
[[gnu::always_inline]] inline bool chain_link_in_place(CpuState* cpu) {
  return chain_links.credit != 0 && link_block_clear(cpu->pc) && chain_link_to_clear_block(cpu);
}
