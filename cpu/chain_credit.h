// The link credit of the frame runner's dispatch chain, and its revocation.
// The credit (cpu/frame_runner.cpp) is the number of further links the chain
// decision would grant in the current framed slice on what only the
// iteration and the time base change. Everything else the decision and the
// slice loop refuse on is changed by a few sources, and each of them revokes
// the credit at the moment it makes the change: whatever sets the thread's
// fence (a device access, a handled replacement, the fallback hook), asks
// for a redispatch (dispatch_continue), raises a guest exception, or lets an
// interrupt cause fall due (the processor interface's recomputation, which a
// write-gather store reaches without the fence), or switches interrupts off
// (every write of the MSR that clears EE: mtmsr, rfi, the entry of an
// exception or an interrupt; cpu_write_msr). A link on credit then tests
// only what translated code changes by itself without any of them: the
// budget.
//
// Only the thread that runs guest code touches the record; none of those
// sources runs on another thread while a slice runs.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"
#include "cpu/dispatch.h"
#include "cpu/host_thread.h"

struct ChainContext;
struct GuestFrameBoundary;
struct GuestChunkInfo;

// An address a link may enter directly (shared/link_blocks.h) with what a
// chunk run finds there: the chunk, its first window (start >> 7) and the
// function the chunk loop calls for it. A body that leaves its chunk for an
// address known when it was translated names the record of that address
// (ChainLinks::leave), which the chunk file holding the address defines
// from its own tables, so that the link in place needs no lookup. pc is 64
// bits wide so that a record matching no 32-bit address exists.
struct GuestLeave {
  u64 pc;
  const GuestChunkInfo* chunk;
  void (*fn)(CpuState* cpu, u32 pc, u32* next);
  u32 first;
  u32 pad0;
};
// Defined by the generated files, read by the chunk runs.
static_assert(sizeof(GuestLeave) == 32);
static_assert(offsetof(GuestLeave, chunk) == 8);
static_assert(offsetof(GuestLeave, fn) == 16);
static_assert(offsetof(GuestLeave, first) == 24);

// The pointers always point at something (zero words until a framed slice
// sets them); the link reads them only in the debug check below.
//
// A link in place only counts itself pending: the time-base fraction its
// step leaves is settled with the counting (chain_settle_pending,
// cpu/chain_links.h). credit, pending and counted are marks on one count of
// links that starts at the boundary's time-base fraction when the credit is
// granted: the links on credit end at credit, those taken at pending, those
// counted at counted. So the low two bits of pending are the fraction the
// next link steps from, and those of counted the boundary's. The links left
// are always credit - pending, the pending ones pending - counted; a
// revocation sets the credit to pending, so that none is left.
struct ChainLinks {
  u32 credit;                    // mark of the links on credit in the current framed slice
  u32 pending;                   // mark of the links taken (at most credit)
  u8 armed;                      // set for the chunk run the slice loop starts, taken by it at entry
  u32 counted;                   // mark of the links counted (at most pending)
  const u8* fence;               // the fence flag of the thread running the slice
  const u32* pi_cause;           // the processor interface's cause and mask words
  const u32* pi_mask;
  GuestFrameBoundary* boundary;  // the framed run's boundary (time-base fraction)
  ChainContext* context;         // the chain's context, for the counting
  s64 budget_at_link;            // cpu.budget at the last link taken in place
  // The nested calls in progress (recompiled/chunk_runner.cpp), plus
  // kNestNoLinks unless the chunk run in progress may take links in place:
  // a call out of the chunk tests both against the bound in one compare.
  u32 nest;
  // The record of the address the last body that named one left for (never
  // null; a record whose pc matches no address at first). It is a fact of
  // the build about its pc, so it may outlive the exit that set it: a run
  // uses it only where cpu.pc is that pc.
  const GuestLeave* leave;
};
// Read by the chunk runs inlined in every generated file, written by bodies.
static_assert(sizeof(ChainLinks) == 80);
static_assert(offsetof(ChainLinks, pending) == 4);
static_assert(offsetof(ChainLinks, counted) == 12);
static_assert(offsetof(ChainLinks, boundary) == 40);
static_assert(offsetof(ChainLinks, budget_at_link) == 56);
static_assert(offsetof(ChainLinks, nest) == 64);
static_assert(offsetof(ChainLinks, leave) == 72);
// Nested calls in progress at most; a call past it leaves the body as any
// exit does.
constexpr u32 kMaxNestedCalls = 48;
constexpr u32 kNestNoLinks = 0x100;
static_assert(kMaxNestedCalls < kNestNoLinks);
extern ChainLinks chain_links;
// Test-only: the record as at program start.
void chain_links_test_reset();

// The runner's interrupt cause bit that is always set.
constexpr u32 kPiCauseAlwaysSet = 0x10000;

// The nested calls in progress, and whether the chunk run in progress may
// take links in place.
[[gnu::always_inline]] inline u32 chain_nest_depth(const ChainLinks& l) { return static_cast<u8>(l.nest); }
[[gnu::always_inline]] inline bool chain_run_links(const ChainLinks& l) { return l.nest < kNestNoLinks; }

// No further link on credit in this slice: the next one is decided in full.
inline void chain_links_revoke() { chain_links.credit = chain_links.pending; }

// The links taken in place and not yet counted.
[[gnu::always_inline]] inline u32 chain_pending_count(const ChainLinks& l) { return l.pending - l.counted; }
// No link on credit, taken or counted, from time-base fraction f (0 to 3).
inline void chain_links_clear(ChainLinks& l, u32 f) {
  l.credit = f;
  l.pending = f;
  l.counted = f;
}

// Whether a link on credit is left.
[[gnu::always_inline]] inline bool chain_credit_left(const ChainLinks& l) { return l.pending < l.credit; }
// The links left on credit.
inline u32 chain_credit_count(const ChainLinks& l) { return l.credit - l.pending; }

// Sets the calling thread's fence flag (a device or a replacement was
// touched: the slice links no further).
inline void dispatch_set_fence() {
  host_thread_state()->fence = 1;
  chain_links_revoke();
}

// Asks the slice loop for another dispatch at once.
inline void dispatch_request_continue() {
  dispatch_continue = 1;
  chain_links_revoke();
}

// Writes the MSR; interrupts switched off end the links on credit.
inline void cpu_write_msr(CpuState* cpu, u32 msr) {
  if ((msr & MSR_EE) == 0) chain_links_revoke();
  cpu->msr = msr;
}

// With credit left, none of the refusals the sources above revoke on holds.
// The link asserts it in debug builds.
inline bool chain_credit_consistent(const CpuState* cpu) {
  const ChainLinks& l = chain_links;
  if (!chain_credit_left(l)) return true;
  return (cpu->msr & MSR_EE) != 0 &&
         (cpu->exception | *l.fence | dispatch_continue | (*l.pi_cause & *l.pi_mask & ~kPiCauseAlwaysSet)) == 0;
}
