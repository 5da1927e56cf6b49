// The Gekko's fused multiply-add: fmadd, fmsub, fnmadd, fnmsub and their
// single-precision forms.
#pragma once

#include "cpu/cpu_state.h"

// a * c' + b with one rounding in the host mode, c' the multiplicand rounded
// to 25 significant bits; when RN is to-nearest and the double result lies
// exactly halfway between two singles (normal or denormal), it is nudged by
// one double unit toward the exact value, so a later rounding to single
// equals one rounding of the exact value.
f64 ppc_fma_rounded(CpuState* cpu, f64 a, f64 c, f64 b);

// +/-(a * c +/- b) in single or double precision; false when VE suppressed
// an invalid result (nothing written).
bool ppc_fma(CpuState* cpu, f64 a, f64 c, f64 b, bool single, bool negate_addend, bool negate_result, f64* out);
