// Scalar floating-point arithmetic with the Gekko's results and FPSCR
// effects: add, subtract, multiply, divide in single and double precision,
// round to single, conversion to integer, compares, and the single-precision
// multiplicand rounding.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"
#include "cpu/fpscr.h"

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
// Normal and zero operands inline (the fraction rounded at bit 27); the
// denormal case counts the fraction's leading zeros.
KORVANE_FP_INLINE f64 ppc_round_multiplicand_denormal(f64 c) {
  const u64 b = f64_bits(c);
  const u64 m = b & 0xFFFFFFFFFFFFFull;
  const int n = 63 - __builtin_clzll(m);
  if (n < 25) return c;
  const u64 round_bit = 1ull << (n - 25);
  return bits_f64((b & ~(round_bit - 1)) + (b & round_bit));
}
KORVANE_FP_INLINE f64 ppc_round_multiplicand(f64 c) {
  const u64 b = f64_bits(c);
  const u64 e = (b >> 52) & 0x7FFu;
  if (e == 0x7FF) return c;
  if (e != 0 || (b & 0xFFFFFFFFFFFFFull) == 0) return bits_f64((b & ~0x07FFFFFFull) + (b & 0x08000000ull));
  return ppc_round_multiplicand_denormal(c);
}

KORVANE_FP_INLINE f64 ppc_fp_host_op(u32 op, f64 a, f64 b) {
  switch (op) {
    case PPC_FP_ADD: return a + b;
    case PPC_FP_SUB: return a - b;
    case PPC_FP_MUL: return a * b;
    default: return a / b;
  }
}

// The exact single-precision add, subtract or multiply (op not PPC_FP_DIV)
// with NI clear and a finite result, in two steps. The first computes the
// host operation in the host rounding mode (*v) and its rounding to single
// (*s); f is read for NI only. False, with nothing written, when NI is set or
// the result is not finite: the caller then takes ppc_fp_single_slow, which
// computes the operation again (the host flags it raised are raised again
// there, and they are sticky). An infinite or NaN operand always gives an
// infinite or NaN sum, difference or product, so testing the result covers
// the operands too. The test is the quiet compare of |r| with the largest
// double (no host flag for a NaN), one compare against a constant.
KORVANE_FP_INLINE bool ppc_single_finite_value(u32 f, f64 a, f64 b, u32 op, f64* v, f64* s) {
  if (f & FPSCR_NI) return false;
  const f64 r = ppc_fp_host_op(op, a, b);
  if (__builtin_expect(!__builtin_isfinite(r), 0)) return false;
  *v = r;
  *s = static_cast<f32>(r);
  return true;
}

// The second: the FR, FI and FPRF the operation leaves (XX is recorded when
// s != v). The translated code runs the first step per operation and this
// one only where the FPSCR can be read, for the last operation of a run.
KORVANE_FP_INLINE u32 ppc_single_result_bits(f64 v, f64 s) {
  u32 r = ppc_fprf_of_single_bits(f32_bits(static_cast<f32>(s))) << 12;
  if (s != v) r |= __builtin_fabs(s) > __builtin_fabs(v) ? (FPSCR_FR | FPSCR_FI) : FPSCR_FI;
  return r;
}

// Both steps applied to an FPSCR value. ppc_fp_single runs this on the
// record, and ppc_scalar_fast_contracts checks it against the slow path.
inline bool ppc_single_finite(u32& f, f64 a, f64 b, u32 op, f64* out) {
  f64 v, s;
  if (!ppc_single_finite_value(f, a, b, op, &v, &s)) return false;
  if (s != v) f = ppc_fpscr_record(f, FPSCR_XX);
  f = (f & ~(FPSCR_FR | FPSCR_FI | FPSCR_FPRF)) | ppc_single_result_bits(v, s);
  *out = s;
  return true;
}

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
