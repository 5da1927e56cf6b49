// Special-purpose registers that CpuState does not hold, as mfspr and mtspr
// see them through the runtime: the locked-cache DMA registers, HID0 and PVR.
// Every other such register reads as 0 and ignores writes.
#pragma once

#include "cpu/cpu_state.h"

constexpr u16 kSprPvr = 287;
constexpr u16 kSprHid0 = 1008;
constexpr u32 kPvrValue = 0x00083214u;
constexpr u32 kHid0Initial = 0x0011C064u;

// The guest's HID0, one per process.
extern u32 hid0;

// Reads one special register (installed as cpu->spr_read_fn).
u32 spr_read_hook(CpuState* cpu, u16 spr);
// Writes one special register (installed as cpu->spr_write_fn).
void spr_write_hook(CpuState* cpu, u16 spr, u32 value);

// Test-only: hid0 back to its initial value.
void spr_test_reset();
