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
// kinds of nesting. Each of those runs is the one step rule of
// recompiled/chunk_run.h (chunk_step) applied block after block, with what
// it may do as its parameters.
#include "recompiled/chunk_run.h"

namespace {

// Runs on from at (at.fn the function for at.pc) as the step rule says,
// until it stops going on.
template <ChunkStepRule kRule>
[[gnu::always_inline]] inline void run_on(CpuState* cpu, ChunkRunAt at, u32 ret) {
  while (at.fn) {
    u32 next = 0;
    at.fn(cpu, at.pc, &next);
    if (chunk_step<kRule>(cpu, at, next, ret) != ChunkStep::kGoOn) return;
  }
}
// Runs chunk c from pc (inside it).
template <ChunkStepRule kRule>
[[gnu::always_inline]] inline void run(CpuState* cpu, const GuestChunkInfo* c, u32 pc, u32 ret) {
  ChunkRunAt at{c, c->start >> 7, pc};
  at.fn = guest_block_at(at);
  run_on<kRule>(cpu, at, ret);
}

}  // namespace

void guest_run_chunk(CpuState* cpu, const GuestChunkInfo& chunk) {
  ChainLinks& l = chain_links;
  const bool may_link = l.armed != 0;
  l.armed = 0;
  const u32 pc = cpu->pc;
  if (pc - chunk.start > chunk.last - chunk.start || (pc & 3u)) return;
  // Bodies read whether the run they are in may link; a run started inside
  // one (a native kernel's or a fallback's) never does. The nested calls
  // the run makes have all come back when it returns.
  const u32 outer = l.nest;
  if (may_link) {
    l.nest = chain_nest_depth(l);
    run<kChunkLoopLinking>(cpu, &chunk, pc, 0);
  } else {
    l.nest = outer | kNestNoLinks;
    run<kChunkLoop>(cpu, &chunk, pc, 0);
  }
  l.nest = outer;
}

bool guest_call_nested(CpuState* cpu, u32 ret) {
  ChainLinks& l = chain_links;
  if (l.nest >= kMaxNestedCalls || !chain_link_on_credit<ChainCounting::kLater>(cpu)) return false;
  ++l.nest;
  const u32 pc = cpu->pc;
  run<kCallOut>(cpu, guest_chunk_of(pc), pc, ret);
  --l.nest;
  return cpu->pc == ret && chain_link_on_credit<ChainCounting::kLater>(cpu);
}

bool guest_call_through_ctr_out(CpuState* cpu, u32 t, u32 ret) {
  if (!link_block_clear(t)) return false;
  const GuestChunkInfo* to = guest_chunk_of_clear(t);
  const GuestBlockFn body = guest_block_at(ChunkRunAt{to, to->start >> 7, t});
  return body && guest_call_nested_body(cpu, ret, body, to);
}

// The nested run goes on from what the callee's body left (the first step
// is made in full here); it ends at ret when control leaves a chunk there,
// or where the budget stops a return to it.
bool guest_call_nested_body_rest(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 next) {
  ChunkRunAt at{c, c->start >> 7, cpu->pc};
  if (chunk_step<kCallOut>(cpu, at, next, ret) == ChunkStep::kGoOn) run_on<kCallOut>(cpu, at, ret);
  return cpu->pc == ret;
}

bool guest_inline_rest_across(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 next) {
  ChainLinks& l = chain_links;
  ++l.nest;
  ChunkRunAt at{c, 0, 0};
  const bool back = chunk_step<kCallOutFirst>(cpu, at, next, ret) == ChunkStep::kReturned ||
                    guest_call_nested_body_rest(cpu, ret, c, next);
  --l.nest;
  return back && chain_link_on_credit<ChainCounting::kLater>(cpu);
}

bool guest_inline_rest_in_chunk(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 got, u32* next) {
  ChainLinks& l = chain_links;
  ++l.nest;
  ChunkRunAt at{c, 0, 0};
  const bool back = chunk_step<kCallInChunkFirst>(cpu, at, got, ret) == ChunkStep::kReturned ||
                    guest_call_in_chunk_rest(cpu, ret, c, got, next);
  --l.nest;
  return back;
}

// The dispatcher's loop until it returns to ret (the budget test, then ret
// before the link set, where the dispatcher would enter the caller's body at
// ret), with calls past the nesting bound run here; where the loop would
// stop or leave the chunk, the caller hands it next as it stands.
bool guest_call_in_chunk_rest(CpuState* cpu, u32 ret, const GuestChunkInfo* c, u32 got, u32* next) {
  ChunkRunAt at{c, c->start >> 7, 0};
  for (;;) {
    switch (chunk_step<kCallInChunk>(cpu, at, got, ret)) {
      case ChunkStep::kGoOn:
        break;
      case ChunkStep::kReturned:
        return true;
      default:
        *next = got;
        return false;
    }
    const GuestBlockFn f = at.fn;
    if (!f) {
      *next = got;
      return false;
    }
    got = 0;
    f(cpu, at.pc, &got);
  }
}
