// Guest RAM spans for the card library and the pad reads: pointer checks in
// 64-bit arithmetic and the side effects every host store into guest RAM owes
// the guest (a reservation on the stored bytes is broken, the write watch
// hears of the store before the bytes change).
#pragma once

#include "cpu/cpu_state.h"
#include "cpu/mem.h"

// Host location of size bytes at a guest pointer of the cached (0x80000000)
// or uncached (0xC0000000) view whose physical part lies in RAM with size
// bytes before its end; null otherwise (also for no RAM).
inline u8* guest_ram_span(CpuState* cpu, u32 address, u32 size) {
  const u32 top = address & 0xE0000000u;
  if (top != 0x80000000u && top != 0xC0000000u) return nullptr;
  const u64 phys = address & 0x1FFFFFFFu;
  if (!cpu->ram || phys >= cpu->ram_size || u64{size} > cpu->ram_size - phys) return nullptr;
  return cpu->ram + phys;
}

// Side effects of a host store of size bytes at RAM offset `offset` (the
// caller has checked the span): breaks a reservation whose 32-byte granule
// overlaps the span, then reports to the write watch.
inline void guest_ram_note_store(CpuState* cpu, u32 offset, u32 size) {
  if (size == 0) return;
  if (cpu->reserve_valid) {
    const u64 granule = static_cast<u32>((cpu->reserve_address & 0xBFFFFFE0u) - GC_RAM_BASE);
    if (granule < u64{offset} + size && u64{offset} < granule + 32) cpu->reserve_valid = 0;
  }
  if (mem_write_watch_fn) mem_write_watch_fn(offset, size, mem_write_watch_user);
}

// guest_ram_span for a store: the side effects are applied when the span is
// valid, so the caller may write all size bytes.
inline u8* guest_ram_store_span(CpuState* cpu, u32 address, u32 size) {
  u8* p = guest_ram_span(cpu, address, size);
  if (p) guest_ram_note_store(cpu, static_cast<u32>(p - cpu->ram), size);
  return p;
}
