// Writes of the three register files from the command stream, with their side
// effects: CP loads, XF words (direct and indexed), BP loads.
#pragma once

#include "cpu/cpu_state.h"

void gx_regs_cp_load(u8 reg, u32 value);
// Stores one XF word (dropped beyond the word file) and keeps the host
// matrix cache honest.
void gx_regs_xf_store(u32 address, u32 value);
// Sets the lighting/projection flags for a direct load of n words at first.
void gx_regs_xf_mark_written(u32 first, u32 n);
// Indexed XF load from array 12 + k of guest RAM.
void gx_regs_xf_indexed(CpuState* cpu, u32 k, u16 index, u16 address_and_count);
void gx_regs_bp_load(CpuState* cpu, u8 reg, u32 value);
