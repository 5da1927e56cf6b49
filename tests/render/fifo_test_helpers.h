// Helpers that feed GX commands into the write-gather pipe byte for byte as
// the game's stores would: each store goes through the CPU core's I/O router
// (mmio_write) to 0xCC008000 (the vertex helper's second store to
// 0xCC008004, the same door). Values are given in host order and reach the
// pipe big-endian.
#pragma once

#include "cpu/cpu_state.h"

void fifo_test_write(CpuState* cpu, u32 value, u8 size);
// BP load: 0x61, then (register << 24) | value (not masked to 24 bits).
void fifo_test_bp(CpuState* cpu, u8 reg, u32 value);
// CP load: 0x08, the register, the value.
void fifo_test_cp(CpuState* cpu, u8 reg, u32 value);
// XF load of one word: 0x10, length 0, the address, the value.
void fifo_test_xf(CpuState* cpu, u16 address, u32 value);
// A vertex of vertex format 0 of the self-test: x, y as floats and colour 0
// opaque red (RGBA8888).
void fifo_test_vertex(CpuState* cpu, f32 x, f32 y);
