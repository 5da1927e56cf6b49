#include "cpu/fma.h"

#include "cpu/fp_scalar.h"
#include "cpu/fpscr.h"
#include "cpu/host_features.h"

f64 ppc_fma_rounded(CpuState* cpu, f64 a, f64 c, f64 b) {
  const f64 cr = ppc_round_multiplicand(c);
  const f64 r = host_fma(a, cr, b);
  if ((cpu->fpscr & FPSCR_RN) != 0 || (f64_bits(r) & 0x1FFFFFFFull) != 0x10000000ull) return r;
  // Halfway between two singles: the residual tells on which side the exact
  // value lies.
  const f64 t = b - r;
  const f64 q = host_fma(a, cr, t) + (b - (t + r));
  if (q == 0.0) return r;
  const bool up = (q > 0.0) == (r > 0.0);
  return bits_f64(up ? f64_bits(r) + 1 : f64_bits(r) - 1);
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
