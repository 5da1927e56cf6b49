// The loop shared by every chunk dispatcher: call the block of the current
// window, follow `next` inside the chunk, follow returns through the link
// register only into the chunk's link set and while the budget lasts.
#include "recompiled/guest_support.h"

void guest_run_chunk(CpuState* cpu, const GuestChunkInfo& c) {
  u32 pc = cpu->pc;
  if (pc - c.start > c.last - c.start || (pc & 3u)) return;
  const u32 first = c.start >> 7;
  for (;;) {
    const u32 i = (pc >> 7) - first;
    if (i >= c.windows) return;
    const GuestBlockFn f = c.blocks[i];
    if (!f) return;
    u32 next = 0;
    f(cpu, pc, &next);
    if (next == 0) return;
    if (next == 1) {
      if (cpu->budget <= -256) return;
      const u32 o = cpu->pc - c.start, slot = o >> 2;
      if (o > c.last - c.start || (o & 3u) || (slot >> 5) >= c.link_words ||
          ((c.link_bits[slot >> 5] >> (slot & 31u)) & 1u) == 0)
        return;
      pc = cpu->pc;
      continue;
    }
    pc = next;
  }
}
