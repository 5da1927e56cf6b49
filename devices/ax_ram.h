// Guest-RAM access of the DSP and the AX mixer: bounds in 64-bit arithmetic
// and the side effects of a host copy into RAM.
#pragma once

#include "cpu/mem.h"

// A guest address in a command list or PB names RAM offset address AND
// 0x1FFFFFFF whatever its top bits (0x80000000, 0xC0000000 or physical).
inline u32 ax_ram_offset(u32 address) { return address & 0x1FFFFFFFu; }

// True when `bytes` bytes from the address lie inside guest RAM.
inline bool ax_ram_fits(const CpuState* cpu, u32 address, u64 bytes) {
  const u64 off = ax_ram_offset(address);
  return cpu->ram && off <= cpu->ram_size && bytes <= cpu->ram_size - off;
}

// Host pointer of a range already checked with ax_ram_fits.
inline u8* ax_ram_at(CpuState* cpu, u32 address) { return cpu->ram + ax_ram_offset(address); }

// Before host code writes [offset, offset + length) of RAM: a reservation on
// a granule it touches is broken, and the write watch hears of the range.
inline void ax_ram_will_write(CpuState* cpu, u32 offset, u32 length) {
  if (length == 0) return;
  const u64 granule = cpu->reserve_address & 0x1FFFFFE0u;
  if (cpu->reserve_valid && granule + 32 > offset && granule < u64{offset} + length) cpu->reserve_valid = 0;
  if (mem_write_watch_fn) mem_write_watch_fn(offset, length, mem_write_watch_user);
}
