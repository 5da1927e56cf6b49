// The loop shared by every chunk dispatcher: call the block of the current
// window, follow `next` inside the chunk, follow returns through the link
// register only into the chunk's link set and while the budget lasts. A run
// the slice loop started goes on where control leaves the chunk while the
// dispatch chain's link may be taken in place (cpu/chain_links.h), in the
// chunk that holds the new cpu.pc; any other run returns there.
//
// Within a run that may link, a body calls another chunk as a nested host
// call (guest_call_nested): the callee's chunk runs, with the links out of
// it, until control leaves a chunk at the call's return address; then, with
// that link taken too, the body goes on after the call in place. Whoever
// holds the host stack where a chunk run would return may go on at cpu.pc
// only after the link test, counting the link; when the test fails it
// returns having changed nothing, and the level below faces the same state,
// down to the slice loop. So every link is tested and counted exactly where
// and when a run without nesting would take it.
//
// A body's call of another body of its own chunk is a nested host call in
// any run but a block function's (guest_call_in_chunk): it runs this loop's
// steps inside the chunk until the callee returns to the call's return
// address, and where they would stop or leave the chunk it hands the level
// above the last block's next, taking no link itself. One bound covers both
// kinds of nesting.
#include "cpu/chain_links.h"
#include "recompiled/guest_support.h"

namespace {

const GuestChunkInfo* chunk_of(u32 pc) { return guest_chunk_infos[pc < kTextStart ? 0 : 1 + guest_chunk_index(pc)]; }

// Whether pc is a member of chunk c's link set.
[[gnu::always_inline]] inline bool in_link_set(const GuestChunkInfo* c, u32 pc) {
  const u32 o = pc - c->start, slot = o >> 2;
  return o <= c->last - c->start && (o & 3u) == 0 && (slot >> 5) < c->link_words &&
         ((c->link_bits[slot >> 5] >> (slot & 31u)) & 1u) != 0;
}

// The block function of chunk c for pc (first: c->start >> 7), or null.
[[gnu::always_inline]] inline GuestBlockFn block_at(const GuestChunkInfo* c, u32 first, u32 pc) {
  const u32 i = (pc >> 7) - first;
  return i < c->windows ? c->blocks[i] : nullptr;
}

// What the loop does once the block at pc has run and set next: true with
// c and pc where the run goes on (in the chunk, through the link set, or
// across a link taken in place), false where it returns. With may_link it
// goes on where control leaves a chunk while the link may be taken, but a
// nested run returns where control leaves at stop_at without testing the
// link there.
template <bool kNested>
[[gnu::always_inline]] inline bool go_on(CpuState* cpu, const GuestChunkInfo*& c, u32& first, u32& pc, u32 next,
                                         bool may_link, u32 stop_at) {
  if (next > 1) {
    pc = next;
    return true;
  }
  if (next == 1) {
    if (cpu->budget <= -256) return false;
    if (in_link_set(c, cpu->pc)) {
      pc = cpu->pc;
      return true;
    }
  }
  // Control leaves the chunk's run with cpu.pc exact.
  if (!may_link || (kNested && cpu->pc == stop_at) || !chain_link_in_place(cpu)) return false;
  pc = cpu->pc;
  c = chunk_of(pc);
  first = c->start >> 7;
  return true;
}

// Runs chunk c from pc (inside it), as go_on says.
template <bool kNested>
[[gnu::always_inline]] inline void run(CpuState* cpu, const GuestChunkInfo* c, u32 pc, bool may_link, u32 stop_at) {
  u32 first = c->start >> 7;
  for (;;) {
    const GuestBlockFn f = block_at(c, first, pc);
    if (!f) return;
    u32 next = 0;
    f(cpu, pc, &next);
    if (!go_on<kNested>(cpu, c, first, pc, next, may_link, stop_at)) return;
  }
}

}  // namespace

void guest_run_chunk(CpuState* cpu, const GuestChunkInfo& chunk) {
  ChainLinks& l = chain_links;
  const bool may_link = l.armed != 0;
  l.armed = 0;
  const u32 pc = cpu->pc;
  if (pc - chunk.start > chunk.last - chunk.start || (pc & 3u)) return;
  // Bodies read whether the run they are in may link; a run started inside
  // one (a native kernel's or a fallback's) never does.
  const u8 outer = l.linking;
  l.linking = may_link;
  if (may_link)
    run<false>(cpu, &chunk, pc, true, 0);
  else
    run<false>(cpu, &chunk, pc, false, 0);
  l.linking = outer;
}

bool guest_call_nested(CpuState* cpu, u32 ret) {
  ChainLinks& l = chain_links;
  if (!l.linking || l.depth >= kMaxNestedCalls || !chain_link_to_clear_block(cpu)) return false;
  ++l.depth;
  const u32 pc = cpu->pc;
  run<true>(cpu, chunk_of(pc), pc, true, ret);
  --l.depth;
  return cpu->pc == ret && chain_link_to_clear_block(cpu);
}

bool guest_call_nested_body_rest(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 next) {
  u32 pc = cpu->pc, first = c->start >> 7;
  if (go_on<true>(cpu, c, first, pc, next, true, ret)) run<true>(cpu, c, pc, true, ret);
  return cpu->pc == ret;
}

// The dispatcher's loop until it returns to ret (the budget test, then ret
// in the link set, where the dispatcher would enter the caller's body at
// ret), with calls past the nesting bound run here; where the loop would
// stop or leave the chunk, the caller hands it next as it stands.
bool guest_call_in_chunk_rest(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 got, u32* next) {
  const u32 first = c->start >> 7;
  for (;;) {
    u32 pc;
    if (got > 1) {
      pc = got;
    } else if (got == 1 && cpu->budget > -256) {
      if (cpu->pc == ret) return true;
      if (!in_link_set(c, cpu->pc)) break;
      pc = cpu->pc;
    } else {
      break;
    }
    const GuestBlockFn f = block_at(c, first, pc);
    if (!f) break;
    got = 0;
    f(cpu, pc, &got);
  }
  *next = got;
  return false;
}

