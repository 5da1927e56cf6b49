/*
 * Support code for the skinning kernels: a range test over FPRs, scaled element loads, a jump into
 * translated code, and a table-driven interpreter for routine prologues. The last two work
 * directly on the guest state in cpu, and cpu->pc links them: the interpreter moves it along, and
 * the jump starts from wherever it stands.
 */
#include "native/skinning_common.h"

#include <cmath>

#include "cpu/paired.h"
#include "native/paired_primitives.h"
#include "recompiled/recompiled.h"

namespace skin {

bool fprs_in_range(const CpuState* cpu, u32 first, u32 last, f64 low, f64 high) {
  for (u32 r = first; r <= last; ++r)
    if (!native_fpr_in_range(cpu, r, low, high)) return false;
  return true;
}

// Both exact: at most 16 significant bits, exponents well inside the single range.
f32 load_s16(const u8* p, s32 scale) {
  // The s16 cast restores the sign before widening: bytes FF 00 at scale 8 give -256 x 2^-8 =
  // -1.0.
  return static_cast<f32>(std::ldexp(static_cast<f64>(static_cast<s16>(load_be16(p))), -scale));
}
f32 load_u8(const u8* p, s32 scale) { return static_cast<f32>(std::ldexp(static_cast<f64>(p[0]), -scale)); }

void continue_translated(CpuState* cpu) {
  const u32 pc = cpu->pc;
  // Must precede the table lookup; on a rejected pc the function returns with the state unchanged.
  if ((pc & 3u) || pc < kTextStart || pc >= kTextEnd) return;
  if (ChunkDispatcherFn f = guest_chunk_dispatch_table[guest_chunk_index(pc)]) f(cpu);
}

}  // namespace skin

namespace skin {

bool run_prologue(CpuState* cpu, u32 pc0, const PrologueInsn* insns, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const PrologueInsn& in = insns[i];
    const u32 pc = pc0 + 4 * i;
    // After the last instruction pc still names that instruction, so the caller sets the next
    // address itself.
    cpu->pc = pc;
    u32* g = cpu->gpr;
    switch (in.op) {
      case Op::Stwu: {
        const u32 ea = g[in.a] + static_cast<u32>(static_cast<s32>(in.imm));
        // Stores before the base changes: with d and a both 1, the old stack pointer is what lands
        // at the new top.
        mem_write32(cpu, ea, g[in.d]);
        g[in.a] = ea;
        break;
      }
      case Op::Stfd:
        mem_write64(cpu, g[in.a] + static_cast<u32>(static_cast<s32>(in.imm)), f64_bits(cpu->fpr[in.d]));
        break;
      case Op::Stw:
        mem_write32(cpu, g[in.a] + static_cast<u32>(static_cast<s32>(in.imm)), g[in.d]);
        break;
      case Op::Addi:
        g[in.d] = g[in.a] + static_cast<u32>(static_cast<s32>(in.imm));
        break;
      case Op::Mtctr:
        // The source register of this one sits in the d field.
        cpu->ctr = g[in.d];
        break;
      case Op::PsqL:
      case Op::PsqLu: {
        const u32 ea = g[in.a] + static_cast<u32>(static_cast<s32>(in.imm));
        if (!native_psq_load(cpu, in.d, ea, in.w != 0, in.q) &&
            !ppc_psq_load(cpu, in.d, ea, in.w != 0, in.q, false, pc))
          return false;
        // A failed load has already returned with its base intact, so repeating it forms the same
        // address.
        if (in.op == Op::PsqLu) g[in.a] = ea;
        break;
      }
      case Op::Madds0:
        ppc_ps_madds0(cpu, in.d, in.a, in.c, in.b);
        break;
      case Op::Madds1:
        ppc_ps_madds1(cpu, in.d, in.a, in.c, in.b);
        break;
      case Op::Muls0:
        ppc_ps_muls0(cpu, in.d, in.a, in.c);
        break;
      case Op::Muls1:
        ppc_ps_muls1(cpu, in.d, in.a, in.c);
        break;
    }
  }
  return true;
}

}  // namespace skin
