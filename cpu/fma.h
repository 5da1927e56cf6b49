// The Gekko's fused multiply-add: fmadd, fmsub, fnmadd, fnmsub and their
// single-precision forms.
#pragma once

#include "cpu/cpu_state.h"
#include "cpu/fpscr.h"

// a * c' + b with one rounding in the host mode, c' the multiplicand rounded
// to 25 significant bits; when RN is to-nearest and the double result lies
// exactly halfway between two singles (normal or denormal), it is nudged by
// one double unit toward the exact value, so a later rounding to single
// equals one rounding of the exact value. With NI set (and the host's
// flush-to-zero and denormals-are-zero in force, as ppc_fpscr_apply sets
// them) denormal operands count as zeros throughout, and the later rounding
// flushes exactly when the exact value rounds to less than 2^-126.
f64 ppc_fma_rounded(CpuState* cpu, f64 a, f64 c, f64 b);
// The same for the FPSCR's RN and NI bits (control) given directly.
f64 ppc_fma_rounded_rn(u32 control, f64 a, f64 c, f64 b);

// +/-(a * c +/- b) in single or double precision; false when VE suppressed
// an invalid result (nothing written).
bool ppc_fma(CpuState* cpu, f64 a, f64 c, f64 b, bool single, bool negate_addend, bool negate_result, f64* out);

// The exact single-precision multiply-add family for finite a, c and b:
// what ppc_fma computes for them (one rounding to single of
// ppc_fma_rounded for the RN and NI of f, the sign flipped for the
// negative forms) and, in *fprf, the FPRF field it leaves (already shifted
// into place); FR, FI and the exception bits stay as they are, and no NaN
// can arise. False, with nothing written, when an operand is infinite or a
// NaN. The translated code runs this inline; the scalar self-check compares
// it with ppc_fma.
KORVANE_FP_INLINE bool ppc_fma_single_finite(u32 f, f64 a, f64 c, f64 b, bool negate_addend, bool negate_result, f64* out,
                                  u32* fprf) {
  if (ppc_is_inf_or_nan(a) || ppc_is_inf_or_nan(c) || ppc_is_inf_or_nan(b)) return false;
  const f64 bn = negate_addend ? ppc_flip_sign(b) : b;
  const f32 r32 = static_cast<f32>(ppc_fma_rounded_rn(f & (FPSCR_RN | FPSCR_NI), a, c, bn));
  const f64 r = negate_result ? ppc_flip_sign(static_cast<f64>(r32)) : static_cast<f64>(r32);
  *fprf = ppc_fprf_of_single_bits(f32_bits(static_cast<f32>(r))) << 12;
  *out = r;
  return true;
}
