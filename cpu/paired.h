// Paired-single arithmetic: both slots of a floating-point register
// (cpu->fpr for slot 0, cpu->ps1 for slot 1) computed in one instruction.
// Only FPRF (from slot 0) changes in the FPSCR, except for ps_rsqrte.
#pragma once

#include "cpu/cpu_state.h"

// x is +/-0 or a normal single exactly (no single denormals, infinities or
// NaNs).
bool ppc_exact_single(f64 x);

void ppc_ps_add(CpuState* cpu, u8 d, u8 a, u8 b);
void ppc_ps_sub(CpuState* cpu, u8 d, u8 a, u8 b);
void ppc_ps_mul(CpuState* cpu, u8 d, u8 a, u8 c);
void ppc_ps_madd(CpuState* cpu, u8 d, u8 a, u8 c, u8 b, bool negate_addend, bool negate_result);
void ppc_ps_madds0(CpuState* cpu, u8 d, u8 a, u8 c, u8 b);
void ppc_ps_madds1(CpuState* cpu, u8 d, u8 a, u8 c, u8 b);
void ppc_ps_sum0(CpuState* cpu, u8 d, u8 a, u8 c, u8 b);
void ppc_ps_sum1(CpuState* cpu, u8 d, u8 a, u8 c, u8 b);
void ppc_ps_muls0(CpuState* cpu, u8 d, u8 a, u8 c);
void ppc_ps_muls1(CpuState* cpu, u8 d, u8 a, u8 c);
void ppc_ps_rsqrte(CpuState* cpu, f64 x0, f64 x1, f64* out0, f64* out1);
