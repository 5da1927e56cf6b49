// Guest RAM as host code of the devices sees it: pointer checks in 64-bit
// arithmetic, reads that touch RAM only (no device side effects, for
// diagnostics and for guest records the devices inspect), and stores that
// owe the guest the side effects of a store (a reservation on the stored
// bytes is broken, the write watch hears of the store before the bytes
// change).
#pragma once

#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/mem.h"
#include "shared/bytes.h"

// True when length bytes at address lie in RAM in its cached view
// (0x80000000 upward). A length of 0 needs address itself below the end.
inline bool in_ram(const CpuState* cpu, u32 address, u64 length = 1) {
  if (!cpu->ram || address < GC_RAM_BASE) return false;
  const u64 off = u64{address} - GC_RAM_BASE;
  if (length == 0) return off < cpu->ram_size;
  return off < cpu->ram_size && length <= u64{cpu->ram_size} - off;
}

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

// Big-endian word at a cached RAM address, 0 when the word is not in RAM.
// Never reaches a device register.
inline u32 guest_peek32(const CpuState* cpu, u32 address) {
  return in_ram(cpu, address, 4) ? load_be32(cpu->ram + (address - GC_RAM_BASE)) : 0;
}
inline u16 guest_peek16(const CpuState* cpu, u32 address) {
  return in_ram(cpu, address, 2) ? load_be16(cpu->ram + (address - GC_RAM_BASE)) : 0;
}

// Big-endian stores at a cached RAM address with the store side effects;
// nothing when the bytes are not in RAM.
inline void guest_poke32(CpuState* cpu, u32 address, u32 value) {
  if (!in_ram(cpu, address, 4)) return;
  if (u8* p = guest_ram_store_span(cpu, address, 4)) store_be32(p, value);
}
inline void guest_poke16(CpuState* cpu, u32 address, u16 value) {
  if (!in_ram(cpu, address, 2)) return;
  if (u8* p = guest_ram_store_span(cpu, address, 2)) store_be16(p, value);
}
inline void guest_poke64(CpuState* cpu, u32 address, u64 value) {
  if (!in_ram(cpu, address, 8)) return;
  if (u8* p = guest_ram_store_span(cpu, address, 8)) store_be64(p, value);
}
// Zeroes length bytes at a cached RAM address; nothing unless all lie in RAM.
inline void guest_zero(CpuState* cpu, u32 address, u32 length) {
  if (!in_ram(cpu, address, length)) return;
  if (u8* p = guest_ram_store_span(cpu, address, length)) std::memset(p, 0, length);
}

// Copies a guest string of at most max bytes (stopping at its terminating
// zero and at the end of RAM) into out, which has room for max + 1 bytes and
// is always terminated. Nothing is copied unless address is in RAM.
inline void guest_copy_string(const CpuState* cpu, u32 address, char* out, u32 max) {
  out[0] = 0;
  if (!in_ram(cpu, address)) return;
  const u64 room = u64{cpu->ram_size} - (address - GC_RAM_BASE);
  const u32 limit = room < max ? static_cast<u32>(room) : max;
  const u8* src = cpu->ram + (address - GC_RAM_BASE);
  u32 n = 0;
  while (n < limit && src[n] != 0) {
    out[n] = static_cast<char>(src[n]);
    ++n;
  }
  out[n] = 0;
}
