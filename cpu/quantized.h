// Quantized loads and stores (psq_l, psq_lx, psq_st, psq_stx and their update
// forms) through the graphics quantization registers, and the single
// precision conversions of lfs and stfs. Nothing here touches the FPSCR.
#pragma once

#include "cpu/cpu_state.h"

// GQR fields.
constexpr u32 gqr_st_type(u32 g) { return g & 7u; }
constexpr s32 gqr_st_scale(u32 g) { return static_cast<s32>((g >> 8) & 0x3Fu) - (((g >> 8) & 0x20u) ? 64 : 0); }
constexpr u32 gqr_ld_type(u32 g) { return (g >> 16) & 7u; }
constexpr s32 gqr_ld_scale(u32 g) { return static_cast<s32>((g >> 24) & 0x3Fu) - (((g >> 24) & 0x20u) ? 64 : 0); }

// Element types.
constexpr u8 QUANT_F32 = 0;
constexpr u8 QUANT_U8 = 4;
constexpr u8 QUANT_U16 = 5;
constexpr u8 QUANT_S8 = 6;
constexpr u8 QUANT_S16 = 7;

// lfs: a single-precision memory word to a register, exactly (signalling
// NaNs stay signalling).
f64 ppc_single_to_double(u32 bits);
// stfs: a register to a single-precision word by bit selection (truncating).
u32 ppc_double_to_single(f64 value);

// One element through the memory accessors.
f64 ppc_dequantize_load(CpuState* cpu, u32 ea, u8 type, s32 scale);
void ppc_quantize_store(CpuState* cpu, u32 ea, u8 type, s32 scale, f64 value);
// The saturated integer of a store (types 4-7).
s32 ppc_quantize_value(f64 value, u8 type, s32 scale);

// Full forms: every enable test and exception; false when one was raised.
bool ppc_psq_load(CpuState* cpu, u8 frd, u32 ea, bool w, u32 gqr_index, bool indexed, u32 pc);
bool ppc_psq_store(CpuState* cpu, u8 frs, u32 ea, bool w, u32 gqr_index, bool indexed, u32 pc);

// Fast forms: true when done; false when declined, with nothing changed.
bool ppc_psq_load_fast(CpuState* cpu, u8 frd, u32 ea, bool w, u32 gqr_index, bool indexed);
bool ppc_psq_store_fast(CpuState* cpu, u8 frs, u32 ea, bool w, u32 gqr_index);

// Fast form first, the full form when it declines; true when the access was
// done.
bool ppc_psq_load_inline(CpuState* cpu, u8 frd, u32 ea, bool w, u32 gqr_index, bool indexed, u32 pc);
bool ppc_psq_store_inline(CpuState* cpu, u8 frs, u32 ea, bool w, u32 gqr_index, bool indexed, u32 pc);
