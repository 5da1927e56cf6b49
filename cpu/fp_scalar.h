// Scalar floating-point arithmetic with the Gekko's results and FPSCR
// effects: add, subtract, multiply, divide in single and double precision,
// round to single, conversion to integer, compares, and the single-precision
// multiplicand rounding.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"

// op codes of the arithmetic routines.
constexpr u32 PPC_FP_ADD = 0;
constexpr u32 PPC_FP_SUB = 1;
constexpr u32 PPC_FP_MUL = 2;
constexpr u32 PPC_FP_DIV = 3;

// Result of the exact arithmetic core: the value and 0 or exactly one of ZX,
// VXSNAN, VXIMZ, VXZDZ, VXIDI, VXISI.
struct FpArithResult {
  f64 value;
  u32 exception;
  u32 pad;
};
static_assert(sizeof(FpArithResult) == 16);
static_assert(offsetof(FpArithResult, value) == 0);
static_assert(offsetof(FpArithResult, exception) == 8);

// frC rounded to 25 significant bits, to nearest with ties away from zero.
f64 ppc_round_multiplicand(f64 c);

// fctiw / fctiwz: false when VXCVI was recorded with VE set (nothing written).
bool ppc_fctiw(CpuState* cpu, f64 x, bool toward_zero, u64* out);

// fcmpu / fcmpo into CR field crf; returns the new cpu->cr.
u32 ppc_fcmp(CpuState* cpu, u8 crf, f64 a, f64 b, bool ordered);

// Exact add/subtract/multiply/divide core; zeroes *result first.
FpArithResult* ppc_fp_arith(FpArithResult* result, CpuState* cpu, u32 op, f64 a, f64 b);

// Single-precision results go to both paired-single slots.
void ppc_fp_single_slow(CpuState* cpu, u8 d, f64 a, f64 b, u32 op);
void ppc_fp_single(CpuState* cpu, u8 d, f64 a, f64 b, u32 op);
void ppc_fadds(CpuState* cpu, u8 d, u8 a, u8 b);
void ppc_fsubs(CpuState* cpu, u8 d, u8 a, u8 b);
void ppc_fmuls(CpuState* cpu, u8 d, u8 a, u8 c);

// Double-precision results go to cpu->fpr[d] only.
void ppc_fp_double(CpuState* cpu, u8 d, f64 a, f64 b, u32 op);
void ppc_fsub(CpuState* cpu, u8 d, u8 a, u8 b);
void ppc_fdiv(CpuState* cpu, u8 d, u8 a, u8 b);
void ppc_fmul(CpuState* cpu, u8 d, u8 a, u8 c);

void ppc_frsp(CpuState* cpu, u8 d, u8 b);

// Self-check: ppc_fp_single against ppc_fp_single_slow over special and
// pseudo-random operands under every rounding/NI control. 0 when all agreed.
int ppc_scalar_fast_contracts();
