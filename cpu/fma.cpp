#include "cpu/fma.h"

#include <cmath>

#include "cpu/fp_scalar.h"
#include "cpu/fpscr.h"
#include "cpu/host_features.h"

namespace {

// Exact sum of two doubles as s + e (to-nearest; exact also for denormals).
inline void two_sum(f64 a, f64 b, f64* s, f64* e) {
  *s = a + b;
  const f64 bb = *s - a;
  *e = (a - (*s - bb)) + (b - bb);
}

// Sign (-1, 0, 1) of the exact a * c + b - r, where r = a * c + b rounded to
// nearest lies on a single-precision halfway point (so 2^-150 <= |r| <=
// 2^128). The product's exact split needs its low part above the double
// denormal range and its high part below overflow:
// - a tiny product (exponent sum below -970, |a * c| < 2^-968) is smaller
//   than any non-zero b - r, which is exact and at least 2^-203 (b lies
//   within a factor 2 of r), so the sign is that of b - r, or the product's;
// - a huge product (exponent sum above 1000) is scaled down by 2^-128 with
//   b and r; b must then be as large to cancel it, and r stays normal, so the
//   scaling is exact and keeps the sign;
// - otherwise ph + pl + b - r is summed exactly into a non-overlapping
//   expansion whose largest non-zero part carries the sign.
int residual_sign(f64 a, f64 c, f64 b, f64 r) {
  if (ppc_is_zero(a) || ppc_is_zero(c)) {
    const f64 d = b - r;
    return d > 0 ? 1 : d < 0 ? -1 : 0;
  }
  const int exponents = std::ilogb(a) + std::ilogb(c);
  if (exponents < -970) {
    const f64 d = b - r;
    if (d != 0) return d > 0 ? 1 : -1;
    return ppc_is_negative(a) != ppc_is_negative(c) ? -1 : 1;
  }
  if (exponents > 1000) {
    if (std::ilogb(a) >= std::ilogb(c))
      a = std::ldexp(a, -128);
    else
      c = std::ldexp(c, -128);
    b = std::ldexp(b, -128);
    r = std::ldexp(r, -128);
  }
  const f64 ph = a * c;
  const f64 pl = host_fma(a, c, -ph);
  const f64 terms[4] = {ph, pl, b, -r};
  f64 parts[4];
  int n = 0;
  for (const f64 t : terms) {
    f64 q = t;
    for (int i = 0; i < n; ++i) two_sum(q, parts[i], &q, &parts[i]);
    parts[n++] = q;
  }
  for (int i = n - 1; i >= 0; --i)
    if (parts[i] != 0) return parts[i] > 0 ? 1 : -1;
  return 0;
}

// The bit of r's 53-bit significand that is half a unit of the single that
// r rounds to, or -1 when no single halfway point lies in r's binade (below
// 2^-150, from 2^128 on where every result overflows, and for infinities and
// NaNs). In the normal single range that is bit 28; each binade below 2^-126
// has one single bit fewer, down to 2^-150, the halfway point between 0 and
// the smallest denormal, where it is the leading bit 52.
//
// Under NI there are no single denormals: the host's flush-to-zero rounds on
// the normal grid carried on below 2^-126 and flushes what then lies below
// 2^-126 (it detects tininess after rounding). The one point of that grid
// that decides between a flush and 2^-126 is its halfway point 2^-126 -
// 2^-151, bit 28 in the binade just below 2^-126; every other result below
// 2^-126 flushes whichever way it rounds.
inline int single_half_bit(u64 bits, bool ni) {
  const int e = static_cast<int>((bits >> 52) & 0x7FFu);
  if (e >= 0x47F) return -1;       // 2^128 and above
  if (e >= 0x381) return 28;       // 2^-126 and above
  if (ni) return e == 0x380 ? 28 : -1;
  if (e >= 0x369) return 925 - e;  // 2^-150 .. 2^-127: 52 .. 29
  return -1;
}

// Under NI the host reads a denormal operand as zero of its sign; the whole
// multiply-add (the halfway test and its residual included) reads it so.
inline f64 ni_operand(f64 x) {
  const u64 b = f64_bits(x);
  return (b & 0x7FF0000000000000ull) == 0 ? bits_f64(b & 0x8000000000000000ull) : x;
}

}  // namespace

f64 ppc_fma_rounded(CpuState* cpu, f64 a, f64 c, f64 b) {
  return ppc_fma_rounded_rn(cpu->fpscr & (FPSCR_RN | FPSCR_NI), a, c, b);
}

f64 ppc_fma_rounded_rn(u32 control, f64 a, f64 c, f64 b) {
  f64 cr = ppc_round_multiplicand(c);
  const bool ni = (control & FPSCR_NI) != 0;
  if (ni) {
    a = ni_operand(a);
    cr = ni_operand(cr);
    b = ni_operand(b);
  }
  const f64 r = host_fma(a, cr, b);
  if ((control & FPSCR_RN) != 0) return r;
  const u64 bits = f64_bits(r);
  const int h = single_half_bit(bits, ni);
  if (h < 0) return r;
  const u64 significand = (bits & 0xFFFFFFFFFFFFFull) | (u64{1} << 52);
  if ((significand & ((u64{2} << h) - 1)) != (u64{1} << h)) return r;
  // Halfway between two singles: the sign of the exact residual tells on
  // which side the exact value lies.
  const int q = residual_sign(a, cr, b, r);
  if (q == 0) return r;
  const bool up = (q > 0) == (r > 0.0);
  return bits_f64(up ? bits + 1 : bits - 1);
}

bool ppc_fma(CpuState* cpu, f64 a, f64 c, f64 b, bool single, bool negate_addend, bool negate_result, f64* out) {
  if (ppc_fast_float()) {
    f64 r;
    if (single) {
      const f32 bs = static_cast<f32>(b);
      r = host_fmaf(static_cast<f32>(a), static_cast<f32>(c), negate_addend ? -bs : bs);
    } else {
      r = host_fma(a, c, negate_addend ? ppc_flip_sign(b) : b);
    }
    *out = negate_result ? ppc_flip_sign(r) : r;
    return true;
  }
  const f64 bn = negate_addend ? ppc_flip_sign(b) : b;
  f64 r = single ? static_cast<f64>(static_cast<f32>(ppc_fma_rounded(cpu, a, c, bn))) : host_fma(a, c, bn);
  const bool any_inf = ppc_is_inf(a) || ppc_is_inf(b) || ppc_is_inf(c);
  if (ppc_is_nan(r)) {
    u32 e = (ppc_is_snan(a) || ppc_is_snan(b) || ppc_is_snan(c)) ? FPSCR_VXSNAN : 0u;
    ppc_fpscr_clear_fr_fi(cpu);
    if (ppc_is_nan(a)) {
      r = ppc_quiet(a);
    } else if (ppc_is_nan(b)) {
      r = ppc_quiet(b);
    } else if (ppc_is_nan(c)) {
      r = ppc_quiet(c);
    } else {
      r = ppc_default_nan();
      const bool imz = (ppc_is_zero(a) && ppc_is_inf(c)) || (ppc_is_inf(a) && ppc_is_zero(c));
      e |= imz ? FPSCR_VXIMZ : FPSCR_VXISI;
    }
    if (e) {
      ppc_fpscr_raise(cpu, e);
      if (cpu->fpscr & FPSCR_VE) return false;
    }
  } else {
    if (any_inf) ppc_fpscr_clear_fr_fi(cpu);
    if (negate_result) r = ppc_flip_sign(r);
  }
  ppc_fpscr_set_fprf(cpu, single ? ppc_fprf_single(r) : ppc_fprf_double(r));
  *out = r;
  return true;
}
