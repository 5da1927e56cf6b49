// Inline helpers of the generated floating-point and paired-single code: the
// single-precision load and store conversions, the two-path scalar
// arithmetic (plain host arithmetic while fast_float is set, the exact
// routines otherwise), the FPSCR moves, the inline path of the quantized
// loads, and ps_neg through the single format. Everything works only on the
// CpuState passed in. The floating-point guard (ppc_fp_available_inline)
// stands in guest_memory.h and is emitted before each of these.
#pragma once

#include "cpu/fma.h"
#include "cpu/fp_estimate.h"
#include "cpu/fp_scalar.h"
#include "cpu/fpscr.h"
#include "cpu/host_features.h"
#include "cpu/paired.h"
#include "cpu/quantized.h"
#include "recompiled/guest_memory.h"
#include "shared/bytes.h"

#define KORVANE_GUEST_FP_INLINE inline __attribute__((always_inline))

// ------------------------------------------------------------ conversions

// The exact widening of a normal single (sign dropped): the fraction moves up
// 29 bits and the exponent is rebiased by adding 0x380 to its field.
KORVANE_GUEST_FP_INLINE u64 guest_widen_normal(u32 w) {
  return (static_cast<u64>(w & 0x7FFFFFFFu) << 29) + 0x3800000000000000ull;
}
// A normal single as one unsigned compare of the magnitude: 0x00800000 up
// to 0x7F7FFFFF are the biased exponents 1 to 254.
KORVANE_GUEST_FP_INLINE bool guest_single_is_normal(u32 w) { return (w & 0x7FFFFFFFu) - 0x00800000u < 0x7F000000u; }
KORVANE_GUEST_FP_INLINE bool guest_single_is_zero(u32 w) { return (w & 0x7FFFFFFFu) == 0; }
// A single word that is +/-0 or a normal number (biased exponent neither 0
// nor 255), the values the generated code widens without a call.
KORVANE_GUEST_FP_INLINE bool guest_single_is_plain(u32 w) { return guest_single_is_normal(w) || guest_single_is_zero(w); }

// The inline part of lfs: a zero or normal single (guest_single_is_plain),
// widened by the host conversion, which is exact for those whatever the
// rounding mode (one instruction instead of the bit assembly).
KORVANE_GUEST_FP_INLINE f64 guest_lfs_plain(u32 w) { return static_cast<f64>(bits_f32(w)); }

// lfs: zeros and normals inline, denormals, infinities and NaNs through the
// runtime's exact conversion (which keeps a signalling NaN signalling).
KORVANE_GUEST_FP_INLINE f64 guest_lfs_value(u32 w) {
  return guest_single_is_plain(w) ? guest_lfs_plain(w) : ppc_single_to_double(w);
}

// stfs: values in the single-denormal exponent range go to the runtime's
// denormalisation; everything else is stored by bit selection (bits 63-62
// and 58-29), without rounding.
KORVANE_GUEST_FP_INLINE bool guest_stfs_plain(f64 v) {
  const u64 x = f64_bits(v);
  const u32 e = static_cast<u32>(x >> 52) & 0x7FFu;
  return !(e >= 874 && e <= 896 && (x & 0x7FFFFFFFFFFFFFFFull) != 0);
}
KORVANE_GUEST_FP_INLINE u32 guest_stfs_select(f64 v) {
  const u64 x = f64_bits(v);
  return static_cast<u32>((((x >> 29) ^ (x >> 32)) & 0x3FFFFFFFu) ^ (x >> 32));
}
KORVANE_GUEST_FP_INLINE u32 guest_stfs_word(f64 v) {
  if (!guest_stfs_plain(v)) return ppc_double_to_single(v);
  return guest_stfs_select(v);
}

// A single-precision result goes to both paired-single slots.
KORVANE_GUEST_FP_INLINE void guest_set_single(CpuState* cpu, u32 d, f64 v) {
  cpu->fpr[d] = v;
  cpu->ps1[d] = v;
}
// One host double result rounded to single in the host mode and widened.
KORVANE_GUEST_FP_INLINE f64 guest_to_single(f64 v) { return static_cast<f64>(static_cast<f32>(v)); }

// ------------------------------------------------------------ arithmetic
// Each reads fast_float afresh; operands are register numbers.

KORVANE_GUEST_FP_INLINE void guest_fadds(CpuState* cpu, u8 d, u8 a, u8 b) {
  if (ppc_fast_float())
    guest_set_single(cpu, d, guest_to_single(cpu->fpr[a] + cpu->fpr[b]));
  else
    ppc_fp_single(cpu, d, cpu->fpr[a], cpu->fpr[b], PPC_FP_ADD);
}
KORVANE_GUEST_FP_INLINE void guest_fsubs(CpuState* cpu, u8 d, u8 a, u8 b) {
  if (ppc_fast_float())
    guest_set_single(cpu, d, guest_to_single(cpu->fpr[a] - cpu->fpr[b]));
  else
    ppc_fsubs(cpu, d, a, b);
}
KORVANE_GUEST_FP_INLINE void guest_fmuls(CpuState* cpu, u8 d, u8 a, u8 c) {
  if (ppc_fast_float())
    guest_set_single(cpu, d, guest_to_single(cpu->fpr[a] * cpu->fpr[c]));
  else
    ppc_fmuls(cpu, d, a, c);
}
KORVANE_GUEST_FP_INLINE void guest_fdivs(CpuState* cpu, u8 d, u8 a, u8 b) {
  if (ppc_fast_float())
    guest_set_single(cpu, d, guest_to_single(cpu->fpr[a] / cpu->fpr[b]));
  else
    ppc_fp_single_slow(cpu, d, cpu->fpr[a], cpu->fpr[b], PPC_FP_DIV);
}
KORVANE_GUEST_FP_INLINE void guest_fadd(CpuState* cpu, u8 d, u8 a, u8 b) {
  if (ppc_fast_float())
    cpu->fpr[d] = cpu->fpr[a] + cpu->fpr[b];
  else
    ppc_fp_double(cpu, d, cpu->fpr[a], cpu->fpr[b], PPC_FP_ADD);
}
KORVANE_GUEST_FP_INLINE void guest_fsub(CpuState* cpu, u8 d, u8 a, u8 b) {
  if (ppc_fast_float())
    cpu->fpr[d] = cpu->fpr[a] - cpu->fpr[b];
  else
    ppc_fsub(cpu, d, a, b);
}
KORVANE_GUEST_FP_INLINE void guest_fmul(CpuState* cpu, u8 d, u8 a, u8 c) {
  if (ppc_fast_float())
    cpu->fpr[d] = cpu->fpr[a] * cpu->fpr[c];
  else
    ppc_fmul(cpu, d, a, c);
}
KORVANE_GUEST_FP_INLINE void guest_fdiv(CpuState* cpu, u8 d, u8 a, u8 b) {
  if (ppc_fast_float())
    cpu->fpr[d] = cpu->fpr[a] / cpu->fpr[b];
  else
    ppc_fdiv(cpu, d, a, b);
}
KORVANE_GUEST_FP_INLINE void guest_frsp(CpuState* cpu, u8 d, u8 b) {
  if (ppc_fast_float())
    guest_set_single(cpu, d, guest_to_single(cpu->fpr[b]));
  else
    ppc_frsp(cpu, d, b);
}

// The multiply-add family, frD = +/-(frA * frC +/- frB). The host steps of
// the single forms convert each operand to single first and take the single
// fused multiply-add; the exact routine suppresses its result (returns false)
// on an invalid operation with VE set, and frD then keeps its value.
KORVANE_GUEST_FP_INLINE void guest_fmadd_single(CpuState* cpu, u8 d, u8 a, u8 c, u8 b, bool msub, bool nm) {
  if (ppc_fast_float()) {
    const f32 fb = static_cast<f32>(cpu->fpr[b]);
    f64 r = static_cast<f64>(
        host_fmaf(static_cast<f32>(cpu->fpr[a]), static_cast<f32>(cpu->fpr[c]), msub ? -fb : fb));
    if (nm) r = ppc_flip_sign(r);
    guest_set_single(cpu, d, r);
    return;
  }
  f64 out;
  if (ppc_fma(cpu, cpu->fpr[a], cpu->fpr[c], cpu->fpr[b], true, msub, nm, &out)) guest_set_single(cpu, d, out);
}
KORVANE_GUEST_FP_INLINE void guest_fmadd_double(CpuState* cpu, u8 d, u8 a, u8 c, u8 b, bool msub, bool nm) {
  if (ppc_fast_float()) {
    const f64 fb = cpu->fpr[b];
    f64 r = host_fma(cpu->fpr[a], cpu->fpr[c], msub ? -fb : fb);
    if (nm) r = ppc_flip_sign(r);
    cpu->fpr[d] = r;
    return;
  }
  f64 out;
  if (ppc_fma(cpu, cpu->fpr[a], cpu->fpr[c], cpu->fpr[b], false, msub, nm, &out)) cpu->fpr[d] = out;
}

// ------------------------------------------------------------ on locals
// Region bodies keep the floating-point registers in locals (written through
// to the record at every write) and the FPSCR as a base value (fpscr) with
// the pending effect of the inline operations since it was last read:
// - fpx: some operation recorded XX;
// - fpk: the last operation that replaced FR, FI and FPRF was a
//   single-precision add, subtract or multiply, with host result fpa and its
//   single rounding fpb (the fields are computed from those when read);
// - otherwise fpm, the fields replaced by the inline multiply-adds and
//   compares (FPRF or FPCC, and FR and FI once a pending fpk is folded in),
//   and fpv their new contents.
// Each operation replaces its fields wholesale and records only XX, so a run
// of operations equals one update: XX recorded once (FX when it was clear,
// the summaries recomputed) and each field from the last operation that
// wrote it. guest_fpscr_value gives the FPSCR wherever it can be read:
// GUEST_WB, before a routine call, mffs, mtfsf and mtfsb.

KORVANE_GUEST_FP_INLINE u32 guest_fpscr_value(u32 fpscr, bool fpx, bool fpk, f64 fpa, f64 fpb, u32 fpm, u32 fpv) {
  if (fpx) fpscr = ppc_fpscr_record(fpscr, FPSCR_XX);
  if (fpk) return (fpscr & ~(FPSCR_FR | FPSCR_FI | FPSCR_FPRF)) | ppc_single_result_bits(fpa, fpb);
  return (fpscr & ~fpm) | fpv;
}
// Before an operation that replaces only some of FR, FI and FPRF: a pending
// single-precision result into fpm and fpv.
KORVANE_GUEST_FP_INLINE void guest_fpscr_unfold(bool& fpk, f64 fpa, f64 fpb, u32& fpm, u32& fpv) {
  if (!fpk) return;
  fpm = FPSCR_FR | FPSCR_FI | FPSCR_FPRF;
  fpv = ppc_single_result_bits(fpa, fpb);
  fpk = false;
}

// The single-precision arithmetic on the locals: true with *out set (and
// the pending FPSCR effect extended) when fast_float (fast, read at the
// copy's entry) or the inline exact path applies, false when the generated
// code must hand the operation to the runtime routine on the record. fpscr
// is read for NI only.
KORVANE_GUEST_FP_INLINE bool guest_single_l(bool fast, u32 fpscr, bool& fpx, bool& fpk, f64& fpa, f64& fpb, f64 a, f64 b,
                                            u32 op, f64* out) {
  if (fast) {
    *out = guest_to_single(ppc_fp_host_op(op, a, b));
    return true;
  }
  f64 v, s;
  if (!ppc_single_finite_value(fpscr, a, b, op, &v, &s)) return false;
  // v is finite, so s (its rounding, an infinity at worst) is no NaN and
  // s != v is the quiet less-or-greater: one unordered compare whose zero
  // flag alone decides.
  fpx |= __builtin_islessgreater(s, v);
  fpk = true;
  fpa = v;
  fpb = s;
  *out = s;
  return true;
}
// fmuls: the exact path multiplies by the rounded multiplicand (*cr, which
// the routine then gets too).
KORVANE_GUEST_FP_INLINE bool guest_fmuls_l(bool fast, u32 fpscr, bool& fpx, bool& fpk, f64& fpa, f64& fpb, f64 a, f64 c,
                                           f64* cr, f64* out) {
  if (fast) {
    *out = guest_to_single(a * c);
    return true;
  }
  *cr = ppc_round_multiplicand(c);
  return guest_single_l(false, fpscr, fpx, fpk, fpa, fpb, a, *cr, PPC_FP_MUL, out);
}
// fmuls whose multiplicand the translator knows to hold a single (the
// result of a single-precision load or operation since the copy's last
// join): a single has at most 24 significant bits, so its rounding to 25
// bits (ppc_round_multiplicand, on normals and denormals, infinities and
// NaNs passing unchanged) is the value itself, and the multiplicand goes to
// the product and to the routine as it stands.
KORVANE_GUEST_FP_INLINE bool guest_fmuls_single_l(bool fast, u32 fpscr, bool& fpx, bool& fpk, f64& fpa, f64& fpb, f64 a,
                                                  f64 c, f64* out) {
  if (fast) {
    *out = guest_to_single(a * c);
    return true;
  }
  return guest_single_l(false, fpscr, fpx, fpk, fpa, fpb, a, c, PPC_FP_MUL, out);
}
KORVANE_GUEST_FP_INLINE bool guest_fmadds_l(bool fast, u32 fpscr, bool& fpk, f64 fpa, f64 fpb, u32& fpm, u32& fpv, f64 a,
                                            f64 c, f64 b, bool msub, bool nm, f64* out) {
  if (fast) {
    const f32 fb = static_cast<f32>(b);
    f64 r = static_cast<f64>(host_fmaf(static_cast<f32>(a), static_cast<f32>(c), msub ? -fb : fb));
    *out = nm ? ppc_flip_sign(r) : r;
    return true;
  }
  u32 fprf;
  if (!ppc_fma_single_finite(fpscr, a, c, b, msub, nm, out, &fprf)) return false;
  guest_fpscr_unfold(fpk, fpa, fpb, fpm, fpv);
  fpm |= FPSCR_FPRF;
  fpv = (fpv & ~FPSCR_FPRF) | fprf;
  return true;
}
// fcmpu / fcmpo of two numbers (no NaN): FPCC and CR field crf, as
// ppc_fcmp; false for a NaN operand, which the routine handles.
KORVANE_GUEST_FP_INLINE bool guest_fcmp_l(u32& cr, bool& fpk, f64 fpa, f64 fpb, u32& fpm, u32& fpv, u32 crf, f64 a,
                                          f64 b) {
  if (ppc_is_nan(a) || ppc_is_nan(b)) return false;
  const u32 c = (a < b) ? 8u : (a > b) ? 4u : 2u;
  guest_fpscr_unfold(fpk, fpa, fpb, fpm, fpv);
  fpm |= FPSCR_FPCC;
  fpv = (fpv & ~FPSCR_FPCC) | (c << 12);
  const u32 shift = 28u - 4u * (crf & 7u);
  cr = (cr & ~(0xFu << shift)) | (c << shift);
  return true;
}

// One form only (fast_float is not consulted here).
KORVANE_GUEST_FP_INLINE void guest_fctiw(CpuState* cpu, u8 d, u8 b, bool toward_zero) {
  u64 out;
  if (ppc_fctiw(cpu, cpu->fpr[b], toward_zero, &out)) cpu->fpr[d] = bits_f64(out);
}
KORVANE_GUEST_FP_INLINE void guest_fres(CpuState* cpu, u8 d, u8 b) {
  f64 out;
  if (ppc_fres(cpu, cpu->fpr[b], &out)) guest_set_single(cpu, d, out);
}
KORVANE_GUEST_FP_INLINE void guest_frsqrte(CpuState* cpu, u8 d, u8 b) {
  f64 out;
  if (ppc_frsqrte(cpu, cpu->fpr[b], &out)) cpu->fpr[d] = out;
}

// ------------------------------------------------------------ moves
// 64-bit patterns throughout, so NaN payloads pass unchanged.

KORVANE_GUEST_FP_INLINE void guest_fneg(CpuState* cpu, u8 d, u8 b) {
  cpu->fpr[d] = bits_f64(f64_bits(cpu->fpr[b]) ^ 0x8000000000000000ull);
}
KORVANE_GUEST_FP_INLINE void guest_fabs(CpuState* cpu, u8 d, u8 b) {
  cpu->fpr[d] = bits_f64(f64_bits(cpu->fpr[b]) & 0x7FFFFFFFFFFFFFFFull);
}
KORVANE_GUEST_FP_INLINE void guest_fnabs(CpuState* cpu, u8 d, u8 b) {
  cpu->fpr[d] = bits_f64(f64_bits(cpu->fpr[b]) | 0x8000000000000000ull);
}
// frC when frA >= 0 (-0 included), else frB (a NaN in frA included).
KORVANE_GUEST_FP_INLINE void guest_fsel(CpuState* cpu, u8 d, u8 a, u8 c, u8 b) {
  cpu->fpr[d] = cpu->fpr[a] >= 0.0 ? cpu->fpr[c] : cpu->fpr[b];
}

// ------------------------------------------------------------ FPSCR moves
// These change cpu.fpscr only; the host environment follows at the runtime's
// next application of the FPSCR.

KORVANE_GUEST_FP_INLINE void guest_mffs(CpuState* cpu, u8 d) {
  cpu->fpr[d] = bits_f64(0xFFF8000000000000ull | cpu->fpscr);
}
// mtfsf: the fields of mask (field 0 is 0xF0000000) come from the low word
// of frB; VX and FEX are recomputed from the new value.
KORVANE_GUEST_FP_INLINE void guest_mtfsf(CpuState* cpu, u32 mask, u8 b) {
  cpu->fpscr = ppc_fpscr_move_fields(cpu->fpscr, mask, static_cast<u32>(f64_bits(cpu->fpr[b])));
}

// ------------------------------------------------------------ paired singles

// The inline path of psq_l, psq_lu and psq_lx: a float-typed GQR, paired
// singles (and, for the non-indexed forms, quantized loads) enabled, an
// aligned address in guest RAM through either mirror, and only zeros and
// normal singles. Returns false, with nothing written, when any of that does
// not hold; the caller then calls the runtime's quantized load.
KORVANE_GUEST_FP_INLINE bool guest_psq_load_ram(CpuState* cpu, u8 d, u32 ea, bool w, u32 i, bool indexed) {
  if (!(ea & 0x80000000u) || (ea & 3u)) return false;
  const u32 off = ea & 0x3FFFFFFFu;
  const u32 size = cpu->ram_size;
  if (off > size || size - off < (w ? 4u : 8u)) return false;
  if (gqr_ld_type(cpu->gqr[i & 7u]) != QUANT_F32) return false;
  const u32 need = indexed ? HID2_PSE : (HID2_PSE | HID2_LSQE);
  if ((cpu->hid2 & need) != need) return false;
  const u8* p = cpu->ram + off;
  const u32 w0 = load_be32(p);
  if (!guest_single_is_plain(w0)) return false;
  u64 b1 = 0x3FF0000000000000ull;
  if (!w) {
    const u32 w1 = load_be32(p + 4);
    if (!guest_single_is_plain(w1)) return false;
    b1 = (static_cast<u64>(w1 & 0x80000000u) << 32) | ((w1 & 0x7FFFFFFFu) ? guest_widen_normal(w1) : 0);
  }
  cpu->fpr[d] = bits_f64((static_cast<u64>(w0 & 0x80000000u) << 32) | ((w0 & 0x7FFFFFFFu) ? guest_widen_normal(w0) : 0));
  cpu->ps1[d] = bits_f64(b1);
  return true;
}

// The quantized load of the templates: the inline path, else one call of the
// runtime's load, which handles every type, route and value and raises the
// exceptions. The caller tests cpu.exception afterwards.
KORVANE_GUEST_FP_INLINE void guest_psq_load(CpuState* cpu, u8 d, u32 ea, bool w, u32 i, bool indexed, u32 pc) {
  if (!guest_psq_load_ram(cpu, d, ea, w, i, indexed)) ppc_psq_load_inline(cpu, d, ea, w, i, indexed, pc);
}

// One slot of ps_neg: through the single format (the low 29 fraction bits of
// a double are dropped), sign flipped, and widened back. Only single
// denormals, infinities and NaNs need the runtime's conversions.
KORVANE_GUEST_FP_INLINE f64 guest_ps_neg_slot(f64 v) {
  const u64 x = f64_bits(v);
  const u32 e = static_cast<u32>(x >> 52) & 0x7FFu;
  u32 s;
  if (e >= 874 && e <= 896 && (x & 0x7FFFFFFFFFFFFFFFull) != 0)
    s = ppc_double_to_single(v);
  else
    s = static_cast<u32>(((x >> 32) & 0xC0000000u) | ((x >> 29) & 0x3FFFFFFFu));
  s ^= 0x80000000u;
  if ((s & 0x7FFFFFFFu) == 0) return bits_f64(static_cast<u64>(s) << 32);
  const u32 se = s & 0x7F800000u;
  if (se != 0 && se != 0x7F800000u) return bits_f64((static_cast<u64>(s & 0x80000000u) << 32) | guest_widen_normal(s));
  return ppc_single_to_double(s);
}
KORVANE_GUEST_FP_INLINE void guest_ps_neg(CpuState* cpu, u8 d, u8 b) {
  cpu->fpr[d] = guest_ps_neg_slot(cpu->fpr[b]);
  cpu->ps1[d] = guest_ps_neg_slot(cpu->ps1[b]);
}
