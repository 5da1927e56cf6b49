/*
 * Performs guest loads and stores of 1, 2, 4 and 8 bytes in big-endian order. Each accessor first
 * asks mem_direct for a host pointer; a null answer sends the access to the CpuState hook, or to a
 * warning when no hook is installed. Direct stores run their side effects before the bytes change,
 * so the write watch can still see the old contents. The _pc variants record the instruction
 * address and then reuse the plain accessors.
 */
#include "cpu/mem.h"

#include <cstdio>

#include "shared/bytes.h"

WriteWatchFn mem_write_watch_fn = nullptr;
void* mem_write_watch_user = nullptr;

void mem_set_write_watch(WriteWatchFn fn, void* user) {
  mem_write_watch_fn = fn;
  // Removing the watch also drops the user pointer, so no stale pointer stays behind.
  mem_write_watch_user = fn ? user : nullptr;
}

namespace {

// Slow path shared by every width: the hook, or the unmapped warning.
u64 read_outside(CpuState* cpu, u32 address, u8 size, const char* name) {
  if (cpu->mmio_read_fn) {
    const u64 v = cpu->mmio_read_fn(cpu, address, size);
    // A hook may return more bits than were asked for, so narrower results are masked: size 2
    // keeps the low 16 bits. Size 8 skips the mask because shifting a 64-bit value by 64 is
    // undefined.
    return size == 8 ? v : v & ((u64{1} << (8 * size)) - 1);
  }
  std::fprintf(stderr, "warn: %s from unmapped 0x%08X\n", name, address);
  return 0;
}

void write_outside(CpuState* cpu, u32 address, u64 value, u8 size, const char* name) {
  if (cpu->mmio_write_fn) {
    cpu->mmio_write_fn(cpu, address, value, size);
    return;
  }
  std::fprintf(stderr, "warn: %s to unmapped 0x%08X\n", name, address);
}

}  // namespace

u8 mem_read8(CpuState* cpu, u32 address) {
  if (const u8* p = mem_direct(cpu, address, 1)) return *p;
  return static_cast<u8>(read_outside(cpu, address, 1, "read8"));
}

u16 mem_read16(CpuState* cpu, u32 address) {
  if (const u8* p = mem_direct(cpu, address, 2)) return load_be16(p);
  return static_cast<u16>(read_outside(cpu, address, 2, "read16"));
}

u32 mem_read32(CpuState* cpu, u32 address) {
  if (const u8* p = mem_direct(cpu, address, 4)) return load_be32(p);
  return static_cast<u32>(read_outside(cpu, address, 4, "read32"));
}

u64 mem_read64(CpuState* cpu, u32 address) {
  if (const u8* p = mem_direct(cpu, address, 8)) return load_be64(p);
  return read_outside(cpu, address, 8, "read64");
}

void mem_write8(CpuState* cpu, u32 address, u32 value) {
  if (u8* p = mem_direct(cpu, address, 1)) {
    mem_store_side_effects(cpu, address, p, 1);
    *p = static_cast<u8>(value);
    return;
  }
  // The value arrives in 32 bits, so it is cut to the byte that the direct path would have stored.
  write_outside(cpu, address, value & 0xFFu, 1, "write8");
}

void mem_write16(CpuState* cpu, u32 address, u32 value) {
  if (u8* p = mem_direct(cpu, address, 2)) {
    mem_store_side_effects(cpu, address, p, 2);
    store_be16(p, static_cast<u16>(value));
    return;
  }
  write_outside(cpu, address, value & 0xFFFFu, 2, "write16");
}

void mem_write32(CpuState* cpu, u32 address, u32 value) {
  if (u8* p = mem_direct(cpu, address, 4)) {
    mem_store_side_effects(cpu, address, p, 4);
    store_be32(p, value);
    return;
  }
  write_outside(cpu, address, value, 4, "write32");
}

void mem_write64(CpuState* cpu, u32 address, u64 value) {
  if (u8* p = mem_direct(cpu, address, 8)) {
    mem_store_side_effects(cpu, address, p, 8);
    store_be64(p, value);
    return;
  }
  write_outside(cpu, address, value, 8, "write64");
}

u8 mem_read8_pc(CpuState* cpu, u32 address, u32 pc) {
  // Set before the access, so that a hook looking at cpu->pc finds this instruction and not an
  // earlier one.
  cpu->pc = pc;
  return mem_read8(cpu, address);
}
u16 mem_read16_pc(CpuState* cpu, u32 address, u32 pc) {
  cpu->pc = pc;
  return mem_read16(cpu, address);
}
u32 mem_read32_pc(CpuState* cpu, u32 address, u32 pc) {
  cpu->pc = pc;
  return mem_read32(cpu, address);
}
u64 mem_read64_pc(CpuState* cpu, u32 address, u32 pc) {
  cpu->pc = pc;
  return mem_read64(cpu, address);
}
void mem_write8_pc(CpuState* cpu, u32 address, u32 value, u32 pc) {
  cpu->pc = pc;
  mem_write8(cpu, address, value);
}
void mem_write16_pc(CpuState* cpu, u32 address, u32 value, u32 pc) {
  cpu->pc = pc;
  mem_write16(cpu, address, value);
}
void mem_write32_pc(CpuState* cpu, u32 address, u32 value, u32 pc) {
  cpu->pc = pc;
  mem_write32(cpu, address, value);
}
void mem_write64_pc(CpuState* cpu, u32 address, u64 value, u32 pc) {
  cpu->pc = pc;
  mem_write64(cpu, address, value);
}
