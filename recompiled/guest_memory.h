// Guest loads and stores as the generated code performs them: an inline RAM
// fast path (one bound test in 64 bits, one byte-swapping host access) and
// the entry stubs of the accessors for everything else. The slow path always
// receives the effective address exactly as the guest formed it and the
// guest address of the instruction.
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
inline u32 guest_ld16(CpuState* cpu, u32 ea, u32 pc) {
  if (const u8* p = guest_ram_at(cpu, ea, 2)) return load_be16(p);
  return mem_read16_pc(cpu, ea, pc);
}
inline u32 guest_ld32(CpuState* cpu, u32 ea, u32 pc) {
  if (const u8* p = guest_ram_at(cpu, ea, 4)) return load_be32(p);
  return mem_read32_pc(cpu, ea, pc);
}
inline u64 guest_ld64(CpuState* cpu, u32 ea, u32 pc) {
  if (const u8* p = guest_ram_at(cpu, ea, 8)) return load_be64(p);
  return mem_read64_pc(cpu, ea, pc);
}
// Byte-reversed loads: the bytes in little-endian order.
inline u32 guest_ld16_rev(CpuState* cpu, u32 ea, u32 pc) {
  if (const u8* p = guest_ram_at(cpu, ea, 2)) return load_le16(p);
  return __builtin_bswap16(mem_read16_pc(cpu, ea, pc));
}
inline u32 guest_ld32_rev(CpuState* cpu, u32 ea, u32 pc) {
  if (const u8* p = guest_ram_at(cpu, ea, 4)) return load_le32(p);
  return __builtin_bswap32(mem_read32_pc(cpu, ea, pc));
}

inline void guest_st8(CpuState* cpu, u32 ea, u32 v, u32 pc) {
  if (u8* p = guest_ram_store_at(cpu, ea, 1)) {
    *p = static_cast<u8>(v);
    return;
  }
  mem_write8_pc(cpu, ea, v & 0xFFu, pc);
}
inline void guest_st16(CpuState* cpu, u32 ea, u32 v, u32 pc) {
  if (u8* p = guest_ram_store_at(cpu, ea, 2)) {
    store_be16(p, static_cast<u16>(v));
    return;
  }
  mem_write16_pc(cpu, ea, v & 0xFFFFu, pc);
}
inline void guest_st32(CpuState* cpu, u32 ea, u32 v, u32 pc) {
  if (u8* p = guest_ram_store_at(cpu, ea, 4)) {
    store_be32(p, v);
    return;
  }
  mem_write32_pc(cpu, ea, v, pc);
}
inline void guest_st64(CpuState* cpu, u32 ea, u64 v, u32 pc) {
  if (u8* p = guest_ram_store_at(cpu, ea, 8)) {
    store_be64(p, v);
    return;
  }
  mem_write64_pc(cpu, ea, v, pc);
}
// Byte-reversed stores: the value lands little-endian.
inline void guest_st16_rev(CpuState* cpu, u32 ea, u32 v, u32 pc) {
  guest_st16(cpu, ea, __builtin_bswap16(static_cast<u16>(v)), pc);
}
inline void guest_st32_rev(CpuState* cpu, u32 ea, u32 v, u32 pc) { guest_st32(cpu, ea, __builtin_bswap32(v), pc); }

// dcbz: eight zero words of the 32-byte line, each through the store path.
inline void guest_dcbz(CpuState* cpu, u32 ea, u32 pc) {
  const u32 line = ea & 0xFFFFFFE0u;
  for (u32 k = 0; k < 32; k += 4) guest_st32(cpu, line + k, 0, pc);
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
