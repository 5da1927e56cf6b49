// Router of the guest accesses that the memory accessors hand to the hooks:
// guest RAM under its physical address, the locked cache, the register
// routine of one console device, or nowhere. Installed as cpu->mmio_read_fn
// and cpu->mmio_write_fn; receives the address exactly as the guest issued it.
#pragma once

#include "cpu/cpu_state.h"

// Start of the GX write-gather pipe (32 bytes of store-only addresses).
constexpr u32 kWriteGatherBase = 0xCC008000u;

// The size bytes at address as an unsigned number, first byte most
// significant; 0 where nothing answers. Always sets the fence flag.
u64 mmio_read(CpuState* cpu, u32 address, u8 size);
// Stores the low size bytes of value, most significant first. Sets the fence
// flag for everything but the write-gather pipe.
void mmio_write(CpuState* cpu, u32 address, u64 value, u8 size);

// Registers that exist only in the router (one set per process).
extern u32 si_regs[16];        // serial interface, 0xCC006400 + 4 x index
extern u16 vi_beam_line;       // beam line reported at VI offset 0x2C, 0-524
extern u32 exi_poll_counter;   // answers of the external interface's polls

// Test-only: zeroes si_regs, vi_beam_line and exi_poll_counter.
void mmio_test_reset();
