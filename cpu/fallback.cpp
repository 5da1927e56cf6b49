#include "cpu/fallback.h"

#include "cpu/chain_credit.h"
#include "cpu/dispatch.h"
#include "cpu/spr.h"

namespace {

// Extended opcodes of primary opcode 31, shifted left by one (word & 0x7FE).
constexpr u32 kXoDcbt = 0x22C;
constexpr u32 kXoDcbtst = 0x1EC;
constexpr u32 kXoDcbst = 0x06C;
constexpr u32 kXoDcbf = 0x0AC;
constexpr u32 kXoDcbi = 0x3AC;
constexpr u32 kXoMfspr = 0x2A6;
constexpr u32 kXoMtspr = 0x3A6;

// The guest's cache-maintenance range loops: a cache operation on the address
// in r3, r3 += 32, bdnz back to it. Each row is the loop's first instruction
// and the instruction after its branch.
struct CacheLoop {
  u32 pc;
  u32 xo;
  u32 continuation;
};
constexpr CacheLoop kCacheLoops[] = {
    {0x802BF29Cu, kXoDcbi, 0x802BF2A8u},  {0x802BF2C8u, kXoDcbf, 0x802BF2D4u},
    {0x802BF2F8u, kXoDcbst, 0x802BF304u}, {0x802BF328u, kXoDcbf, 0x802BF334u},
    {0x802BF354u, kXoDcbst, 0x802BF360u},
};

// The SPR field holds the two 5-bit halves of the number swapped.
u16 spr_number(u32 word) { return static_cast<u16>(((word >> 6) & 0x3E0u) | ((word >> 16) & 0x1Fu)); }

// Gives the registers the values the whole loop would leave, charging two
// budget units per pass. False when pc is not one of the known loops.
bool skip_cache_loop(CpuState* cpu, u32 xo, u32 pc) {
  if (cpu->native_veto != 0 || cpu->ctr < 1 || cpu->ctr > kCacheLoopMaxCount) return false;
  for (const CacheLoop& loop : kCacheLoops) {
    if (loop.pc != pc || loop.xo != xo) continue;
    const u32 n = cpu->ctr;
    cpu->gpr[3] += n * 32;
    cpu->budget -= 2 * s64{n};
    cpu->ctr = 0;
    cpu->pc = loop.continuation;
    return true;
  }
  return false;
}

}  // namespace

void fallback_instruction_hook(CpuState* cpu, u32 word, u32 pc) {
  dispatch_set_fence();
  if ((word >> 26) != 31) {
    cpu->pc = pc + 4;  // not ours: a no-op
    return;
  }
  const u32 xo = word & 0x7FEu;
  if ((xo == kXoDcbt || xo == kXoDcbtst || xo == kXoDcbst || xo == kXoDcbf) && cpu->native_veto == 0)
    dispatch_request_continue();
  if (skip_cache_loop(cpu, xo, pc)) return;
  const u32 reg = (word >> 21) & 0x1Fu;
  if (xo == kXoMfspr)
    cpu->gpr[reg] = spr_read_hook(cpu, spr_number(word));
  else if (xo == kXoMtspr)
    spr_write_hook(cpu, spr_number(word), cpu->gpr[reg]);
  cpu->pc = pc + 4;
}
