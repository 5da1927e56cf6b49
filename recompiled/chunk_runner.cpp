// The loop shared by every chunk dispatcher: call the block of the current
// window, follow `next` inside the chunk, follow returns through the link
// register only into the chunk's link set and while the budget lasts. A run
// the slice loop started goes on where control leaves the chunk while the
// dispatch chain's link may be taken in place (cpu/chain_links.h), in the
// chunk that holds the new cpu.pc; any other run returns there.
#include "cpu/chain_links.h"
#include "recompiled/guest_support.h"

void guest_run_chunk(CpuState* cpu, const GuestChunkInfo& chunk) {
  const bool may_link = chain_links.armed != 0;
  chain_links.armed = 0;
  const GuestChunkInfo* c = &chunk;
  u32 pc = cpu->pc;
  if (pc - c->start > c->last - c->start || (pc & 3u)) return;
  u32 first = c->start >> 7;
  for (;;) {
    const u32 i = (pc >> 7) - first;
    if (i >= c->windows) return;
    const GuestBlockFn f = c->blocks[i];
    if (!f) return;
    u32 next = 0;
    f(cpu, pc, &next);
    if (next > 1) {
      pc = next;
      continue;
    }
    if (next == 1) {
      if (cpu->budget <= -256) return;
      const u32 o = cpu->pc - c->start, slot = o >> 2;
      if (o <= c->last - c->start && (o & 3u) == 0 && (slot >> 5) < c->link_words &&
          ((c->link_bits[slot >> 5] >> (slot & 31u)) & 1u) != 0) {
        pc = cpu->pc;
        continue;
      }
    }
    // Control leaves the chunk's run with cpu.pc exact.
    if (!may_link || !chain_link_in_place(cpu)) return;
    pc = cpu->pc;
    c = guest_chunk_infos[pc < kTextStart ? 0 : 1 + guest_chunk_index(pc)];
    first = c->start >> 7;
  }
}
