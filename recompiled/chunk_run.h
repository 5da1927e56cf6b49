// The chunk run: the loop every chunk dispatcher shares (call the block of
// the current window, follow `next` inside the chunk, follow returns through
// the link register into the chunk's link set while the budget lasts, and
// in a run the slice loop started go on across a link taken in place where
// control leaves the chunk), and the nested calls a body makes through it.
// The loop's step rule is written once here (chunk_step); the loop, the
// nested calls' runs and their fast paths inline in generated code are its
// instances. The loop itself is recompiled/chunk_runner.cpp.
#pragma once

#include <cstddef>

#include "cpu/chain_links.h"
#include "recompiled/recompiled.h"

// What a chunk dispatcher passes to the loop. The link set is one bit per
// instruction slot of the chunk: the slot at start + 4 * i is bit i & 31 of
// link_bits[i >> 5] (link_words words; null and 0 for an empty set). The
// entries of the chunk's large bodies are bits of entry_bits the same way
// (entry_words words; null and 0 for none): at such a slot the loop calls
// the large body of its window (bodies, per window), elsewhere the window's
// own entry in blocks.
struct GuestChunkInfo {
  u32 start;
  u32 last;  // address of the last instruction
  u32 windows;
  u32 pad0;
  const GuestBlockFn* blocks;
  const u32* link_bits;
  u32 link_words;
  u32 entry_words;
  const GuestBlockFn* bodies;
  const u32* entry_bits;
};
// Built by the generated file of every chunk with code (tables.cpp for the
// chunks without), read by chunk_runner.cpp.
static_assert(sizeof(GuestChunkInfo) == 56);
static_assert(offsetof(GuestChunkInfo, windows) == 8);
static_assert(offsetof(GuestChunkInfo, blocks) == 16);
static_assert(offsetof(GuestChunkInfo, link_bits) == 24);
static_assert(offsetof(GuestChunkInfo, link_words) == 32);
static_assert(offsetof(GuestChunkInfo, entry_words) == 36);
static_assert(offsetof(GuestChunkInfo, bodies) == 40);
static_assert(offsetof(GuestChunkInfo, entry_bits) == 48);

// The chunk information of the init chunk (entry 0) and of chunk k (entry
// 1 + k), as its dispatcher passes it; built in tables.cpp.
extern const GuestChunkInfo* const guest_chunk_infos[kChunkCount + 1];

// Where a run is: the chunk, its first window (start >> 7), the address
// of the next block to call, and once a step has gone on, the function to
// call there (guest_block_at; null where the run returns).
struct ChunkRunAt {
  const GuestChunkInfo* chunk;
  u32 first;
  u32 pc;
  GuestBlockFn fn = nullptr;
};

[[gnu::always_inline]] inline const GuestChunkInfo* guest_chunk_of(u32 pc) {
  return guest_chunk_infos[pc < kTextStart ? 0 : 1 + guest_chunk_index(pc)];
}
// The same for a pc that link_block_clear admits (the init region or the
// text range): the init region lies less than a chunk's size below the text
// range, so one subtraction and shift give 0 there and 1 + k in chunk k.
static_assert(kInitRegionEnd == kTextStart && kTextStart - kInitRegionStart < kChunkSize);
[[gnu::always_inline]] inline const GuestChunkInfo* guest_chunk_of_clear(u32 pc) {
  return guest_chunk_infos[(pc - (kTextStart - kChunkSize)) >> 14];
}
// Whether pc is a member of chunk c's link set.
[[gnu::always_inline]] inline bool guest_in_link_set(const GuestChunkInfo* c, u32 pc) {
  const u32 o = pc - c->start, slot = o >> 2;
  return o <= c->last - c->start && (o & 3u) == 0 && (slot >> 5) < c->link_words &&
         ((c->link_bits[slot >> 5] >> (slot & 31u)) & 1u) != 0;
}
// Whether a large body of chunk c is entered at pc (in c).
[[gnu::always_inline]] inline bool guest_enters_large(const GuestChunkInfo* c, u32 pc) {
  const u32 slot = (pc - c->start) >> 2;
  return (slot >> 5) < c->entry_words && ((c->entry_bits[slot >> 5] >> (slot & 31u)) & 1u) != 0;
}
// The function the loop calls for at.pc in at.chunk (the large body at one
// of its entries, else the window's own), or null.
[[gnu::always_inline]] inline GuestBlockFn guest_block_at(const ChunkRunAt& at) {
  const u32 i = (at.pc >> 7) - at.first;
  if (i >= at.chunk->windows) return nullptr;
  return guest_enters_large(at.chunk, at.pc) ? at.chunk->bodies[i] : at.chunk->blocks[i];
}

// Where the run of a nested call ends at its return address ret. kNone: the
// dispatcher's own run. kAtReturn: a call to another body of the chunk ends
// at a return through the link register to ret with budget left, before
// the link set (the dispatcher would enter the caller's body there).
// kLeaving: a call out of the chunk ends where control leaves a chunk at
// ret, without the link test there (the caller makes it and counts it).
enum class ChunkReturn : u8 { kNone, kAtReturn, kLeaving };

// What a step may do. link: go on across a link in place where control
// leaves the chunk. first_only: the step right after the body a call
// entered, inline where the call is made; it decides only a return straight
// to ret (for kLeaving ret lies outside the callee's chunk, so it is no
// member of its link set, and the budget is the link's to test) and leaves
// everything else to a full step.
struct ChunkStepRule {
  bool link;
  ChunkReturn ret;
  bool first_only;
};
inline constexpr ChunkStepRule kChunkLoop{false, ChunkReturn::kNone, false};
inline constexpr ChunkStepRule kChunkLoopLinking{true, ChunkReturn::kNone, false};
inline constexpr ChunkStepRule kCallOut{true, ChunkReturn::kLeaving, false};
inline constexpr ChunkStepRule kCallOutFirst{true, ChunkReturn::kLeaving, true};
inline constexpr ChunkStepRule kCallInChunk{false, ChunkReturn::kAtReturn, false};
inline constexpr ChunkStepRule kCallInChunkFirst{false, ChunkReturn::kAtReturn, true};

// kGoOn: at.pc (and at.chunk across a link) is the next block to call, and
// at.fn its function. kReturned: the nested call's run ended at ret. kEnd:
// the run returns. kUndecided: a first_only step that leaves the decision to
// a full one.
enum class ChunkStep : u8 { kGoOn, kReturned, kEnd, kUndecided };

// The loop's step once the block at at.pc has run and set next.
template <ChunkStepRule kRule>
[[gnu::always_inline]] inline ChunkStep chunk_step(CpuState* cpu, ChunkRunAt& at, u32 next, u32 ret) {
  if constexpr (kRule.first_only) {
    // The outcome the full step reaches for a return straight to ret, found
    // first: for kAtReturn with budget left before the link set, for
    // kLeaving whatever the budget (the link at ret tests it).
    if (next == 1 && cpu->pc == ret && (kRule.ret == ChunkReturn::kLeaving || cpu->budget > kBudgetStop))
      return ChunkStep::kReturned;
    return ChunkStep::kUndecided;
  }
  if (next > 1) {
    at.pc = next;
    at.fn = guest_block_at(at);
    return ChunkStep::kGoOn;
  }
  if (next == 1) {
    if (cpu->budget <= kBudgetStop) return ChunkStep::kEnd;
    if constexpr (kRule.ret == ChunkReturn::kAtReturn)
      if (cpu->pc == ret) return ChunkStep::kReturned;
    if (guest_in_link_set(at.chunk, cpu->pc)) {
      at.pc = cpu->pc;
      at.fn = guest_block_at(at);
      return ChunkStep::kGoOn;
    }
  }
  // Control leaves the chunk's run with cpu.pc exact.
  if constexpr (kRule.ret == ChunkReturn::kLeaving)
    if (cpu->pc == ret) return ChunkStep::kReturned;
  if constexpr (kRule.link) {
    if (!chain_credit_left(chain_links)) return ChunkStep::kEnd;
    // Where the body named the record of cpu.pc, the block is one a link
    // may enter and the record holds what the lookup would find. Only
    // direct exits name one, and they leave next 0.
    const u64 pc = cpu->pc;
    const GuestLeave* to = chain_links.leave;
    if (next == 0 && to->pc == pc) {
      if (!chain_link_on_credit<ChainCounting::kLater>(cpu)) return ChunkStep::kEnd;
      at = ChunkRunAt{to->chunk, to->first, cpu->pc, to->fn};
      return ChunkStep::kGoOn;
    }
    if (chain_link_in_place(cpu)) {
      at.pc = cpu->pc;
      at.chunk = guest_chunk_of_clear(at.pc);
      at.first = at.chunk->start >> 7;
      at.fn = guest_block_at(at);
      return ChunkStep::kGoOn;
    }
  }
  return ChunkStep::kEnd;
}

// A body's branch through CTR to a target inside the body (a switch
// table's), with the budget in the record: true when the body may go on
// there in place, as the link the chain would take at the fresh dispatch of
// the target (the caller has found the target's block clear); only in a run
// that may link, counted when the dispatch returns. False: the body leaves
// with cpu.pc at the target and next 0, nothing changed.
[[gnu::always_inline]] inline bool guest_link_in_body(CpuState* cpu) {
  return chain_run_links(chain_links) && chain_link_on_credit<ChainCounting::kLater>(cpu);
}

// A chunk dispatcher's run from cpu->pc (returns at once for an address
// outside the chunk or not 4-aligned).
void guest_run_chunk(CpuState* cpu, const GuestChunkInfo& chunk);

// A body's call out of its chunk, with the record written back and cpu.pc
// at the target: true when the callee ran in a nested chunk run and the
// guest goes on at ret, the link there taken (the body reloads its locals
// and continues after the call); false when the body must leave as any
// exit does, nothing changed. The translator calls it only where the
// target and ret lie in blocks that a link may enter directly.
bool guest_call_nested(CpuState* cpu, u32 ret);
// The same for a target known when the code was translated: body is the
// entry the chunk dispatcher c would call for cpu.pc (a body of c whose
// window holds the target), and ret lies outside c. A return to ret leaves
// the callee's chunk there, where the run of guest_call_nested would return
// at once; anything else goes on in that run (guest_call_nested_body_rest,
// true when it ends at ret).
bool guest_call_nested_body_rest(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 next);
[[gnu::always_inline]] inline bool guest_call_nested_body(CpuState* cpu, u32 ret, GuestBlockFn body,
                                                         const GuestChunkInfo* c) {
  ChainLinks& l = chain_links;
  // Not linking, or at the bound: either holds when nest reaches it.
  if (l.nest >= kMaxNestedCalls || !chain_link_on_credit<ChainCounting::kLater>(cpu)) return false;
  ++l.nest;
  u32 next = 0;
  body(cpu, cpu->pc, &next);
  ChunkRunAt at{c, 0, 0};
  const bool back = chunk_step<kCallOutFirst>(cpu, at, next, ret) == ChunkStep::kReturned ||
                    guest_call_nested_body_rest(cpu, ret, c, next);
  --l.nest;
  return back && chain_link_on_credit<ChainCounting::kLater>(cpu);
}
// A call whose callee's code runs in the caller's body (the translator's
// inlined calls of small leaf routines) stands for the nested call of the
// routine's own body it replaces, with the same outcome at every point.
// The callee's code leaves next at kGuestInlineBack where it returns to
// the caller's return address (no value next takes otherwise: 0, 1 and
// guest addresses).
constexpr u32 kGuestInlineBack = 2;
// Into another chunk: the link guest_call_nested_body takes at the call,
// below the nesting bound, on credit, with the budget from the caller's
// local stored first.
[[gnu::always_inline]] inline bool guest_inline_call_across(CpuState* cpu, s64 bud) {
  cpu->budget = bud;
  return chain_links.nest < kMaxNestedCalls && chain_link_on_credit<ChainCounting::kLater>(cpu);
}
// Where the callee's code stopped anywhere but back at ret (the record
// written back, next as its code left it): the rest of the nested call, as
// guest_call_nested_body makes it after the callee's body has returned
// (the nested run in chunk c, the link back at ret); true back at ret.
bool guest_inline_rest_across(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 next);
// The same inside the caller's chunk c, as guest_call_in_chunk makes it;
// false with *next for the caller to return.
bool guest_inline_rest_in_chunk(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 got, u32* next);

// A body's call of another body of its own chunk c at t (body: the entry
// the dispatcher of c would call for t), with the record written back, made
// as a nested host call that runs the dispatcher's loop until the callee
// returns to ret. True when it does and the dispatcher would go on there
// (budget left; ret lies in the link set): the body reloads its locals and
// continues after the call. Otherwise *next holds what the last block left
// where the loop would stop or leave the chunk (t itself, nothing run, at
// the nesting bound), and the body returns it to the dispatcher, which then
// faces the state it would have faced had it made the calls itself.
bool guest_call_in_chunk_rest(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 got, u32* next);
[[gnu::always_inline]] inline bool guest_call_in_chunk(CpuState* cpu, u32 t, u32 ret, GuestBlockFn body,
                                                      const GuestChunkInfo* c, u32* next) {
  ChainLinks& l = chain_links;
  if (chain_nest_depth(l) >= kMaxNestedCalls) {
    *next = t;
    return false;
  }
  ++l.nest;
  u32 got = 0;
  body(cpu, t, &got);
  ChunkRunAt at{c, 0, 0};
  const bool back = chunk_step<kCallInChunkFirst>(cpu, at, got, ret) == ChunkStep::kReturned ||
                    guest_call_in_chunk_rest(cpu, ret, c, got, next);
  --l.nest;
  return back;
}
// A body's call through CTR to t (LR written), with the record written back
// and cpu.pc at t, as the body would leave for the dispatcher with next 0.
// Where the run would then take the dispatch chain's link in place into
// another body of the caller's own chunk c (t in c, [start, start + span),
// the translator's constants, outside the caller's body; a run that may
// link, a block a link may enter directly, granted on credit: counted as
// the dispatch iteration it stands for, with its time step), that body is
// called as guest_call_in_chunk calls it, with the same outcome: true back
// at ret; false with *next as the callee's run left it (t at the nesting
// bound, the link taken), which the body returns to the dispatcher. False
// with nothing changed for any other target: the body leaves as before. (A
// target in the caller's own body is the caller's to take, as a link
// there, guest_link_in_body: a nested call of it would return to ret in
// place inside the nested call, one level deeper at every call of a loop
// around it.)
[[gnu::always_inline]] inline bool guest_call_through_ctr(CpuState* cpu, u32 t, u32 ret, u32 start, u32 span,
                                                         const GuestChunkInfo* c, u32* next) {
  if (t - start >= span || !chain_run_links(chain_links) || !link_block_clear(t)) return false;
  const GuestBlockFn body = guest_block_at(ChunkRunAt{c, start >> 7, t});
  if (!body || !chain_link_on_credit<ChainCounting::kLater>(cpu)) return false;
  return guest_call_in_chunk(cpu, t, ret, body, c, next);
}
// The call through CTR of guest_call_through_ctr, also made where t lies
// outside the caller's chunk c (cpu.pc at t): where the run would take the
// dispatch chain's link in place into the chunk that holds t (a block a
// link may enter directly, a window of that chunk with a body; a run that
// may link, below the nesting bound, granted on credit), the body there is
// called as guest_call_nested_body calls it: true back at ret with the link
// there taken too, and the body reloads everything and goes on after the
// call. False when the body must leave as before: nothing changed where a
// test failed before the call (the credit is the last test), else cpu.pc
// where control left the callee's run, which the level below meets as it
// would have without the nesting. The translator makes it only where ret
// lies in a block a link may enter directly.
// The part outside the caller's chunk is one call of the runtime's
// (guest_call_through_ctr_out, chunk_runner.cpp), so that a body with many
// such calls does not inline a nested call's run at each.
bool guest_call_through_ctr_out(CpuState* cpu, u32 t, u32 ret);
[[gnu::always_inline]] inline bool guest_call_through_ctr_across(CpuState* cpu, u32 t, u32 ret, u32 start, u32 span,
                                                                const GuestChunkInfo* c, u32* next) {
  if (t - start < span) return guest_call_through_ctr(cpu, t, ret, start, span, c, next);
  return guest_call_through_ctr_out(cpu, t, ret);
}
