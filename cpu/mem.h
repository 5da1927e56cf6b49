// Slow paths of guest loads and stores: RAM (both views), the secondary region
// and everything else through the memory-mapped I/O hooks of CpuState.
#pragma once

#include "cpu/cpu_state.h"

using WriteWatchFn = void (*)(u32 ram_offset, u32 size, void* user);

u8 mem_read8(CpuState* cpu, u32 address);
u16 mem_read16(CpuState* cpu, u32 address);
u32 mem_read32(CpuState* cpu, u32 address);
u64 mem_read64(CpuState* cpu, u32 address);
void mem_write8(CpuState* cpu, u32 address, u32 value);
void mem_write16(CpuState* cpu, u32 address, u32 value);
void mem_write32(CpuState* cpu, u32 address, u32 value);
void mem_write64(CpuState* cpu, u32 address, u64 value);

// Entry stubs for generated code: record the instruction's address in cpu->pc,
// then perform the accessor of the same width.
u8 mem_read8_pc(CpuState* cpu, u32 address, u32 pc);
u16 mem_read16_pc(CpuState* cpu, u32 address, u32 pc);
u32 mem_read32_pc(CpuState* cpu, u32 address, u32 pc);
u64 mem_read64_pc(CpuState* cpu, u32 address, u32 pc);
void mem_write8_pc(CpuState* cpu, u32 address, u32 value, u32 pc);
void mem_write16_pc(CpuState* cpu, u32 address, u32 value, u32 pc);
void mem_write32_pc(CpuState* cpu, u32 address, u32 value, u32 pc);
void mem_write64_pc(CpuState* cpu, u32 address, u64 value, u32 pc);

// Installs (or with null removes) the process-wide write watch.
void mem_set_write_watch(WriteWatchFn fn, void* user);

// The installed watch; generated code and every other RAM writer consult it.
extern WriteWatchFn mem_write_watch_fn;
extern void* mem_write_watch_user;

// True while a reservation is held on the 32-byte granule of address, through
// either view (bit 30 is ignored): the granule a store breaks and the one
// stwcx. needs.
inline bool mem_reservation_hit(const CpuState* cpu, u32 address) {
  return cpu->reserve_valid && ((address ^ cpu->reserve_address) & 0xBFFFFFE0u) == 0;
}

// Store side effects of a direct RAM store of size bytes at address (which is
// at host location `where`): breaks a matching reservation, then reports to
// the write watch before the bytes change.
inline void mem_store_side_effects(CpuState* cpu, u32 address, const u8* where, u32 size) {
  if (mem_reservation_hit(cpu, address)) cpu->reserve_valid = 0;
  if (mem_write_watch_fn && cpu->ram && where >= cpu->ram && where < cpu->ram + cpu->ram_size)
    mem_write_watch_fn(static_cast<u32>(where - cpu->ram), size, mem_write_watch_user);
}

// Host location of a size-byte guest access that lies wholly in RAM or the
// secondary region, else null (the access then belongs to the hooks).
inline u8* mem_direct(CpuState* cpu, u32 address, u32 size) {
  const u32 a = address & 0xBFFFFFFFu;
  const u32 off = a - GC_RAM_BASE;
  if (off < cpu->ram_size) {
    if (cpu->ram && cpu->ram_size - off >= size) return cpu->ram + off;
    return nullptr;
  }
  if (cpu->ram2) {
    const u32 off2 = a + 0x70000000u;
    if (off2 < cpu->ram2_size && cpu->ram2_size - off2 >= size) return cpu->ram2 + off2;
  }
  return nullptr;
}
