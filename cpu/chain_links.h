// The frame runner's dispatch chain as the slice loop and the chunk runs
// see it: its context and counting, and the one link on credit, which the
// frame runner's slices take when the slice loop asks the chain (counted at
// once) and a chunk run takes in place (counted when its dispatch returns).
//
// Links taken in place by a chunk run. Once the chain decision has granted a
// link in a slice, the runner knows in closed form how many more it would
// grant while nothing in the devices changes (the credit,
// cpu/frame_runner.cpp). A chunk run that the slice loop started may then,
// where translated code leaves its chunk, make the slice loop's tests and the
// link's own in place and go on at cpu->pc without returning, when the target
// is translated code that neither the replacement table nor the runner claims
// (shared/link_blocks.h). The time base steps at once; the counters of the
// links taken (the iteration, the job's and the frame's dispatch counts, the
// chain statistics, the credit and the boundary's time-base fraction) are
// brought up to date by the slice loop when the dispatch returns, before
// anything reads them. Whenever a test fails the run
// returns as before, having changed nothing.
//
// Everything the chunk runs need is reached through the record of
// cpu/chain_credit.h, so that translated code links against nothing of the
// dispatcher.
#pragma once

#include <cassert>
#include <cstddef>

#include "cpu/chain_credit.h"
#include "cpu/cpu_state.h"
#include "cpu/dispatch.h"
#include "cpu/frame_records.h"
#include "shared/link_blocks.h"

// Context of the dispatch chain that the frame runner installs around each
// slice of a framed run.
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

// The framed time step of a link granted on credit (the credit keeps it
// clear of the deadline clamp) from time-base fraction f (the low two bits),
// in 64 bits from the mask on, which leaves the compiler no widening to make
// before the add.
[[gnu::always_inline]] inline u64 chain_step_on_credit(u32 f) { return (u64{f & 3} + 9) >> 2; }

// When the pending links are counted: brings the boundary's time-base
// fraction up to date (each step adds 9 quarter ticks, one quarter modulo a
// tick). Returns their number.
inline u32 chain_settle_pending(ChainLinks& l) {
  const u32 n = chain_pending_count(l);
  l.counted = l.pending;
  l.boundary->timebase_fraction = l.pending & 3;
  return n;
}

// When the link's counters are brought up to date: at once (a link the
// slice loop asks the chain for), or by the slice loop when the chunk run's
// dispatch returns (a link a chunk run takes in place).
enum class ChainCounting : u8 { kNow, kLater };

// A link on credit to a target the caller has found clear (not an address
// the runner acts on; for a link in place, a block that link_block_clear
// admits). With credit left, of the slice loop's and the decision's tests
// only the budget is left to make, and only in place (the slice loop tests
// it before it asks the chain): a pending exception, a redispatch asked and
// the fence, like an interrupt cause falling due and interrupts switched
// off, have revoked the credit where they were set (cpu/chain_credit.h).
// When it holds the link is taken: one credit less (the taken mark one on),
// the time step, and its counting, now (context: the chain's, the one the
// credit was granted in, with no link pending) or later, the boundary's
// fraction with it; otherwise nothing changes.
template <ChainCounting kCounting>
[[gnu::always_inline]] inline bool chain_link_on_credit(CpuState* cpu, ChainContext* context = nullptr) {
  ChainLinks& l = chain_links;
  if (!chain_credit_left(l)) return false;
  assert(chain_credit_consistent(cpu));
  if constexpr (kCounting == ChainCounting::kLater)
    if (cpu->budget <= kBudgetStop) return false;
  // The fraction the step starts from is n's, the pending links' steps made.
  const u32 n = l.pending;
  if constexpr (kCounting == ChainCounting::kNow) {
    assert(context == l.context && n == l.counted);
    l.pending = n + 1;
    l.counted = n + 1;
    cpu->timebase += chain_step_on_credit(n);
    context->job->boundary->timebase_fraction = (n + 1) & 3;
    chain_count_grants(context, 1);
  } else {
    l.pending = n + 1;
    l.budget_at_link = cpu->budget;
    cpu->timebase += chain_step_on_credit(n);
  }
  return true;
}

// At a chunk run's exit, with cpu->pc where the guest continues: the link
// in place when the target is translated code that a link may enter
// directly (the fresh dispatch's answer, without a side effect). The
// counting waits for the slice loop.
[[gnu::always_inline]] inline bool chain_link_in_place(CpuState* cpu) {
  return chain_credit_left(chain_links) && link_block_clear(cpu->pc) &&
         chain_link_on_credit<ChainCounting::kLater>(cpu);
}
