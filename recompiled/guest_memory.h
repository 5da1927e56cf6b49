// Guest loads and stores that generated code makes on the record: lwarx,
// stwcx. and the string forms (the plain ones work on host locals,
// recompiled/guest_locals.h), through an inline RAM fast path (one bound
// test in 64 bits, one byte-swapping host access) and the entry stubs of
// the accessors for everything else. The slow path always receives the
// effective address exactly as the guest formed it and the guest address
// of the instruction. Then the floating-point guard.
#pragma once

#include "cpu/exceptions.h"
#include "cpu/mem.h"
#include "shared/bytes.h"

// Host location of an n-byte access wholly inside RAM, else null. The offset
// is taken modulo 2^32 and then compared in 64 bits, so nothing wraps: only
// 0x80000000 .. 0x80000000 + ram_size - n qualify.
inline u8* guest_ram_at(CpuState* cpu, u32 ea, u32 n) {
  const u64 off = static_cast<u32>(ea - GC_RAM_BASE);
  return off + n <= cpu->ram_size ? cpu->ram + off : nullptr;
}
// Stores also need no held reservation and no write watch.
inline u8* guest_ram_store_at(CpuState* cpu, u32 ea, u32 n) {
  if (cpu->reserve_valid || mem_write_watch_fn) return nullptr;
  return guest_ram_at(cpu, ea, n);
}

inline u32 guest_ld8(CpuState* cpu, u32 ea, u32 pc) {
  if (const u8* p = guest_ram_at(cpu, ea, 1)) return *p;
  return mem_read8_pc(cpu, ea, pc);
}
inline u32 guest_ld32(CpuState* cpu, u32 ea, u32 pc) {
  if (const u8* p = guest_ram_at(cpu, ea, 4)) return load_be32(p);
  return mem_read32_pc(cpu, ea, pc);
}

inline void guest_st8(CpuState* cpu, u32 ea, u32 v, u32 pc) {
  if (u8* p = guest_ram_store_at(cpu, ea, 1)) {
    *p = static_cast<u8>(v);
    return;
  }
  mem_write8_pc(cpu, ea, v & 0xFFu, pc);
}

// lwarx: the word through the load path, then the reservation on ea.
inline u32 guest_lwarx(CpuState* cpu, u32 ea, u32 pc) {
  const u32 v = guest_ld32(cpu, ea, pc);
  cpu->reserve_address = ea;
  cpu->reserve_valid = 1;
  return v;
}
// stwcx.: stores v only while the reservation covers ea's 32-byte granule,
// through the accessor (which breaks the reservation and reports to the
// write watch; a device store reaches its hook); the reservation is gone
// afterwards either way. True when stored (CR0 EQ).
inline bool guest_stwcx(CpuState* cpu, u32 ea, u32 v, u32 pc) {
  const bool held = mem_reservation_hit(cpu, ea);
  if (held) mem_write32_pc(cpu, ea, v, pc);
  cpu->reserve_valid = 0;
  return held;
}

// lswi / lswx: n bytes from ea, one access each, into rD, rD + 1, ...
// (r31 wraps to r0), four to a register from its high byte; the low bytes
// of the last register are zero. ea is formed before the first access, so
// registers in the range (rA and rB included, a form the architecture
// leaves undefined) simply receive their bytes. n = 0 changes nothing.
inline void guest_lsw(CpuState* cpu, u32 ea, u32 n, u32 rd, u32 pc) {
  u32 r = rd & 31u, v = 0;
  for (u32 i = 0; i < n; ++i) {
    v |= guest_ld8(cpu, ea + i, pc) << (24u - 8u * (i & 3u));
    if ((i & 3u) == 3u || i + 1 == n) {
      cpu->gpr[r] = v;
      r = (r + 1) & 31u;
      v = 0;
    }
  }
}
// stswi / stswx: n bytes of rS, rS + 1, ... (r31 wraps to r0), high byte
// first, one store each through the store path.
inline void guest_stsw(CpuState* cpu, u32 ea, u32 n, u32 rs, u32 pc) {
  for (u32 i = 0; i < n; ++i)
    guest_st8(cpu, ea + i, (cpu->gpr[(rs + i / 4) & 31u] >> (24u - 8u * (i & 3u))) & 0xFFu, pc);
}

// The floating-point guard in front of every floating-point instruction: with
// MSR.FP clear it raises floating-point unavailable (SRR0 = pc) and the block
// leaves before the instruction has any effect.
inline bool ppc_fp_available_inline(CpuState* cpu, u32 pc) {
  return __builtin_expect((cpu->msr & MSR_FP) != 0, 1) || ppc_fp_available(cpu, pc);
}
