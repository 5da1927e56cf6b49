/*
 * Emulates paired-single arithmetic, with slot 0 held in cpu->fpr and slot 1 in cpu->ps1. Apart
 * from ppc_ps_rsqrte, the arithmetic entry points only pick which slot feeds which operand and
 * pass the values to a shared helper. The helpers take a short host-single route when fast_float
 * or exact single operands allow it, and otherwise follow the exact NaN and rounding rules.
 * Operands travel by value and both results are written last, so the destination register may also
 * be a source.
 */
#include "cpu/paired.h"

#include "cpu/fma.h"
#include "cpu/fp_estimate.h"
#include "cpu/fp_scalar.h"
#include "cpu/fpscr.h"
#include "cpu/host_features.h"

namespace {

enum class PsOp { Add, Sub, Mul };

inline f32 to_single(f64 v) { return static_cast<f32>(v); }

inline f32 host_single_op(PsOp op, f32 x, f32 y) {
  switch (op) {
    case PsOp::Add: return x + y;
    case PsOp::Sub: return x - y;
    default: return x * y;
  }
}

// One slot of the exact path: frA's NaN first, then the second operand's;
// the multiplicand is rounded to 25 bits; an invalid result is the default
// NaN; the value is then rounded to single.
inline f64 exact_slot(PsOp op, f64 x, f64 y) {
  f64 v;
  if (ppc_is_nan(x)) {
    v = ppc_quiet(x);
  } else if (ppc_is_nan(y)) {
    v = ppc_quiet(y);
  } else {
    switch (op) {
      case PsOp::Add: v = x + y; break;
      case PsOp::Sub: v = x - y; break;
      default: v = x * ppc_round_multiplicand(y); break;
    }
    if (ppc_is_nan(v)) v = ppc_default_nan();
  }
  return to_single(v);
}

inline void write_pair(CpuState* cpu, u8 d, f64 s0, f64 s1, bool fprf) {
  cpu->fpr[d] = s0;
  cpu->ps1[d] = s1;
  // The result class describes slot 0 alone; slot 1 never reaches FPRF.
  if (fprf) ppc_fpscr_set_fprf(cpu, ppc_fprf_single(s0));
}

// Slot 0 = x0 op y0, slot 1 = x1 op y1 (y the frB or frC slots).
inline void binary_pair(CpuState* cpu, u8 d, PsOp op, f64 x0, f64 y0, f64 x1, f64 y1) {
  const bool fast = ppc_fast_float();
  // The short route rounds operands to single first, which changes nothing only if they are exact
  // singles already. That test also excludes infinities and NaNs, and a sum, difference or product
  // of finite values is never NaN, so the NaN rules of exact_slot are not needed.
  if (fast || (ppc_exact_single(x0) && ppc_exact_single(y0) && ppc_exact_single(x1) && ppc_exact_single(y1))) {
    const f32 r0 = host_single_op(op, to_single(x0), to_single(y0));
    const f32 r1 = host_single_op(op, to_single(x1), to_single(y1));
    write_pair(cpu, d, r0, r1, !fast);
    return;
  }
  // Reached only with fast_float off, so FPRF is set unconditionally.
  write_pair(cpu, d, exact_slot(op, x0, y0), exact_slot(op, x1, y1), true);
}

// One computed slot and one copied slot (the sums): slot `sum_slot` is
// a0 + b1, the other single(copied).
inline void sum_pair(CpuState* cpu, u8 d, f64 a0, f64 b1, f64 copied, int sum_slot) {
  const bool fast = ppc_fast_float();
  f64 sum, copy;
  if (fast || (ppc_exact_single(a0) && ppc_exact_single(b1) && ppc_exact_single(copied))) {
    sum = to_single(a0) + to_single(b1);
    copy = to_single(copied);
  } else {
    sum = exact_slot(PsOp::Add, a0, b1);
    // The copied slot takes no part in the addition, so it is only rounded to single, on this path
    // too.
    copy = to_single(copied);
  }
  // FPRF follows slot 0, so with sum_slot 1 it describes the copied value and not the sum.
  if (sum_slot == 0) write_pair(cpu, d, sum, copy, !fast);
  else write_pair(cpu, d, copy, sum, !fast);
}

inline f64 exact_madd_slot(CpuState* cpu, f64 a, f64 c, f64 b, bool negate_addend, bool negate_result) {
  const f64 bn = negate_addend ? ppc_flip_sign(b) : b;
  const f64 r = ppc_fma_rounded(cpu, a, c, bn);
  f64 v;
  // NaN priority is a, then b, then c. The test uses b and not bn, so a NaN addend keeps its own
  // sign even when the addend is negated.
  if (ppc_is_nan(a)) v = ppc_quiet(a);
  else if (ppc_is_nan(b)) v = ppc_quiet(b);
  else if (ppc_is_nan(c)) v = ppc_quiet(c);
  else if (ppc_is_nan(r)) v = ppc_default_nan();
  else v = r;
  f64 s = to_single(v);
  // Negation comes after rounding to single. In a directed rounding mode the opposite order could
  // give a different result.
  if (negate_result && !ppc_is_nan(s)) s = ppc_flip_sign(s);
  return s;
}

// The fused single-precision pair; only called once host_fma_available()
// said yes. The fused path flips the sign of NaN
// results too (as the host instruction sequence does), while the exact path
// leaves NaN signs alone; only fast_float can bring a NaN to the fused path.
__attribute__((target("fma"))) void fused_pair(f32* r0, f32* r1, f32 a0, f32 c0, f32 b0, f32 a1, f32 c1, f32 b1,
                                               bool negate_addend, bool negate_result) {
  if (negate_addend) {
    b0 = -b0;
    b1 = -b1;
  }
  // Product and sum are rounded once, together; a separate multiply and add would round twice.
  f32 s0 = __builtin_fmaf(a0, c0, b0);
  f32 s1 = __builtin_fmaf(a1, c1, b1);
  if (negate_result) {
    s0 = bits_f32(f32_bits(s0) ^ 0x80000000u);
    s1 = bits_f32(f32_bits(s1) ^ 0x80000000u);
  }
  *r0 = s0;
  *r1 = s1;
}

inline void madd_pair(CpuState* cpu, u8 d, f64 a0, f64 c0, f64 b0, f64 a1, f64 c1, f64 b1, bool negate_addend,
                      bool negate_result) {
  const bool fast = ppc_fast_float();
  // Without the host instruction even fast_float falls through to the exact slots below.
  if (host_fma_available() &&
      (fast || (ppc_exact_single(a0) && ppc_exact_single(a1) && ppc_exact_single(b0) && ppc_exact_single(b1) &&
                ppc_exact_single(c0) && ppc_exact_single(c1)))) {
    f32 r0, r1;
    fused_pair(&r0, &r1, to_single(a0), to_single(c0), to_single(b0), to_single(a1), to_single(c1), to_single(b1),
               negate_addend, negate_result);
    write_pair(cpu, d, r0, r1, !fast);
    return;
  }
  const f64 s0 = exact_madd_slot(cpu, a0, c0, b0, negate_addend, negate_result);
  const f64 s1 = exact_madd_slot(cpu, a1, c1, b1, negate_addend, negate_result);
  // Unlike in binary_pair, fast_float can be on here, when the host has no FMA, so the flag still
  // decides whether FPRF is written.
  write_pair(cpu, d, s0, s1, !fast);
}

}  // namespace

bool ppc_exact_single(f64 x) {
  const u64 b = f64_bits(x);
  // The mask drops the sign bit, so both +0 and -0 pass.
  if ((b & 0x7FFFFFFFFFFFFFFFull) == 0) return true;
  const u64 e = (b >> 52) & 0x7FF;
  // A single keeps 23 of the 52 fraction bits, so the low 29 must be zero. Biased exponents 897 to
  // 1150 stand for 2^-126 to 2^127, the normal singles. 1.5 passes with exponent 1023; 0.1 fails
  // on its low bits; infinities, NaNs and values that are denormal as singles fail the range.
  return (b & 0x1FFFFFFFull) == 0 && e >= 897 && e <= 1150;
}

void ppc_ps_add(CpuState* cpu, u8 d, u8 a, u8 b) {
  binary_pair(cpu, d, PsOp::Add, cpu->fpr[a], cpu->fpr[b], cpu->ps1[a], cpu->ps1[b]);
}

void ppc_ps_sub(CpuState* cpu, u8 d, u8 a, u8 b) {
  binary_pair(cpu, d, PsOp::Sub, cpu->fpr[a], cpu->fpr[b], cpu->ps1[a], cpu->ps1[b]);
}

void ppc_ps_mul(CpuState* cpu, u8 d, u8 a, u8 c) {
  binary_pair(cpu, d, PsOp::Mul, cpu->fpr[a], cpu->fpr[c], cpu->ps1[a], cpu->ps1[c]);
}

void ppc_ps_muls0(CpuState* cpu, u8 d, u8 a, u8 c) {
  // Slot 0 of c multiplies both slots of a.
  binary_pair(cpu, d, PsOp::Mul, cpu->fpr[a], cpu->fpr[c], cpu->ps1[a], cpu->fpr[c]);
}

void ppc_ps_muls1(CpuState* cpu, u8 d, u8 a, u8 c) {
  binary_pair(cpu, d, PsOp::Mul, cpu->fpr[a], cpu->ps1[c], cpu->ps1[a], cpu->ps1[c]);
}

// With a = (1, 2), b = (3, 4) and c = (5, 6) the result is (1 + 4, 6) = (5, 6).
void ppc_ps_sum0(CpuState* cpu, u8 d, u8 a, u8 c, u8 b) { sum_pair(cpu, d, cpu->fpr[a], cpu->ps1[b], cpu->ps1[c], 0); }

// The same operands give (5, 1 + 4) = (5, 5): the sum moves to slot 1 and slot 0 of c is copied.
void ppc_ps_sum1(CpuState* cpu, u8 d, u8 a, u8 c, u8 b) { sum_pair(cpu, d, cpu->fpr[a], cpu->ps1[b], cpu->fpr[c], 1); }

// The two flags select among four forms: a*c + b with neither, a*c - b with negate_addend, and the
// negative of either with negate_result.
void ppc_ps_madd(CpuState* cpu, u8 d, u8 a, u8 c, u8 b, bool negate_addend, bool negate_result) {
  madd_pair(cpu, d, cpu->fpr[a], cpu->fpr[c], cpu->fpr[b], cpu->ps1[a], cpu->ps1[c], cpu->ps1[b], negate_addend,
            negate_result);
}

void ppc_ps_madds0(CpuState* cpu, u8 d, u8 a, u8 c, u8 b) {
  madd_pair(cpu, d, cpu->fpr[a], cpu->fpr[c], cpu->fpr[b], cpu->ps1[a], cpu->fpr[c], cpu->ps1[b], false, false);
}

void ppc_ps_madds1(CpuState* cpu, u8 d, u8 a, u8 c, u8 b) {
  madd_pair(cpu, d, cpu->fpr[a], cpu->ps1[c], cpu->fpr[b], cpu->ps1[a], cpu->ps1[c], cpu->ps1[b], false, false);
}

void ppc_ps_rsqrte(CpuState* cpu, f64 x0, f64 x1, f64* out0, f64* out1) {
  // Fast mode returns the bare estimates and leaves FPSCR untouched.
  if (ppc_fast_float()) {
    *out0 = ppc_frsqrte_estimate(x0);
    *out1 = ppc_frsqrte_estimate(x1);
    return;
  }
  // -0 is left out because it counts as a zero and raises ZX, and a NaN with its sign bit set is
  // no negative operand.
  auto negative = [](f64 x) { return ppc_is_negative(x) && !ppc_is_zero(x) && !ppc_is_nan(x); };
  if (ppc_is_zero(x0) || ppc_is_zero(x1)) {
    ppc_fpscr_raise(cpu, FPSCR_ZX);
    ppc_fpscr_clear_fr_fi(cpu);
  }
  // Separate from the zero test, since the slots can differ: the pair (0, -1) raises both ZX and
  // VXSQRT.
  if (negative(x0) || negative(x1)) {
    ppc_fpscr_raise(cpu, FPSCR_VXSQRT);
    ppc_fpscr_clear_fr_fi(cpu);
  }
  if (ppc_is_snan(x0) || ppc_is_snan(x1)) ppc_fpscr_raise(cpu, FPSCR_VXSNAN);
  if (ppc_is_inf_or_nan(x0) || ppc_is_inf_or_nan(x1)) ppc_fpscr_clear_fr_fi(cpu);
  const f64 r0 = ppc_frsqrte_estimate(x0);
  const f64 r1 = ppc_frsqrte_estimate(x1);
  *out0 = r0;
  *out1 = r1;
  // The exception bits above look at both slots, but FPRF classifies the slot 0 result only.
  ppc_fpscr_set_fprf(cpu, ppc_fprf_single(r0));
}
