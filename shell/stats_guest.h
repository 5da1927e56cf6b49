// Side-effect-free guest reads for the statistics and traces: straight from
// RAM (either view) or the locked cache, never through the device hooks, so
// printing a line can never change a device register. 0 outside memory.
#pragma once

#include "cpu/cpu_state.h"
#include "cpu/mem.h"
#include "shared/bytes.h"

inline u32 stats_peek32(const CpuState* cpu, u32 address) {
  const u8* p = mem_direct(const_cast<CpuState*>(cpu), address, 4);
  return p ? load_be32(p) : 0;
}
inline u16 stats_peek16(const CpuState* cpu, u32 address) {
  const u8* p = mem_direct(const_cast<CpuState*>(cpu), address, 2);
  return p ? load_be16(p) : 0;
}
inline u8 stats_peek8(const CpuState* cpu, u32 address) {
  const u8* p = mem_direct(const_cast<CpuState*>(cpu), address, 1);
  return p ? *p : 0;
}

// True when address lies in guest RAM at 0x80000000 (the view the OS
// pointers use) and len bytes from there are inside it; 64-bit arithmetic.
inline bool stats_in_ram(const CpuState* cpu, u32 address, u64 len) {
  if (!cpu->ram || address < GC_RAM_BASE) return false;
  const u64 off = u64{address} - GC_RAM_BASE;
  return off < cpu->ram_size && len <= u64{cpu->ram_size} - off;
}
