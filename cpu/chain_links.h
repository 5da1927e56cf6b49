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
// Everything the chunk runs need is reached through the record of
// cpu/chain_credit.h, so that translated code links against nothing of the
// dispatcher.
#pragma once

#include <cassert>

#include "cpu/chain_credit.h"
#include "cpu/cpu_state.h"
#include "cpu/dispatch.h"
#include "cpu/frame_records.h"
#include "cpu/link_blocks.h"

// Interrupts enabled: the one input of the decision, besides the target
// address, that the credit does not cover and that no source revokes it on
// (translated code switches it through mtmsr and rfi).
[[gnu::always_inline]] inline bool chain_interrupts_on(const CpuState* cpu) { return (cpu->msr & MSR_EE) != 0; }

// The framed time step of a link granted on credit (the credit keeps it
// clear of the deadline clamp).
[[gnu::always_inline]] inline void chain_step_on_credit(CpuState* cpu, GuestFrameBoundary* b) {
  const u32 t = b->timebase_fraction + 9;
  b->timebase_fraction = t & 3;
  cpu->timebase += t >> 2;
}

// At a chunk run's exit, with cpu->pc where the guest continues: what the
// slice loop would test after the dispatch, the link on credit, and the
// fresh dispatch's answer for the target, all without a side effect; when
// they hold the link is taken. Of the slice loop's tests only the budget is
// left to make here (the chain and its switch hold for the slice): a
// pending exception, a redispatch asked and the fence, like an interrupt
// cause falling due, have zeroed the credit where they were set
// (cpu/chain_credit.h), so that credit left means they are all clear.
// chain_link_to_clear_block is the same for a cpu->pc known to lie in a
// block that a link may enter directly (link_block_clear).
[[gnu::always_inline]] inline bool chain_link_to_clear_block(CpuState* cpu) {
  ChainLinks& l = chain_links;
  if (l.credit == 0) return false;
  assert(chain_credit_consistent(cpu));
  if (!chain_interrupts_on(cpu) || cpu->budget <= -256) return false;
  --l.credit;
  ++l.pending;
  l.budget_at_link = cpu->budget;
  chain_step_on_credit(cpu, l.boundary);
  return true;
}
[[gnu::always_inline]] inline bool chain_link_in_place(CpuState* cpu) {
  return chain_links.credit != 0 && link_block_clear(cpu->pc) && chain_link_to_clear_block(cpu);
}
