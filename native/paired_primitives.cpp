/*
 * Carries out single guest paired-single instructions on host floating point, with slot 0 of a
 * register in fpr and slot 1 in ps1. Loads and stores check HID2, decode a GQR into type and
 * scale, resolve the guest span and only then write, so a caller can repeat a refused access on
 * the CPU core's path. Arithmetic copies its operands first, checks that they are exact singles
 * unless fast-float mode is on, and computes in single precision or calls the matching ppc_ps_
 * routine. Host results pass through write_result, which keeps the FPSCR result flags in step.
 */
#include "native/paired_primitives.h"

#include <cmath>

#include "cpu/fpscr.h"
#include "cpu/host_features.h"
#include "cpu/mem.h"
#include "cpu/paired.h"
#include "cpu/quantized.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"

namespace {

// Both bits must be set, hence the comparisons with the whole mask rather than with zero.
constexpr u32 kHid2Quantized = HID2_PSE | HID2_LSQE;

// Element size of a quantized type, 0 for the invalid types 1-3.
u32 element_size(u32 type) {
  switch (type) {
    case QUANT_F32: return 4;
    case QUANT_U8:
    case QUANT_S8: return 1;
    case QUANT_U16:
    case QUANT_S16: return 2;
    default: return 0;
  }
}

// A single that is an infinity, a NaN or a non-zero denormal.
bool single_unusable(u32 w) {
  // An exponent field of all ones means infinity or NaN; a zero field with fraction bits means
  // denormal. Both zeros pass: 0x80000000 has no fraction bits.
  const u32 e = w & 0x7F800000u;
  return e == 0x7F800000u || (e == 0 && (w & 0x007FFFFFu) != 0);
}

// The byte 0xFF gives 255 as U8 and -1 as S8. The default case stands for S16, so callers must
// have ruled out floats and invalid types.
s32 integer_element(const u8* p, u32 type) {
  switch (type) {
    case QUANT_U8: return p[0];
    case QUANT_S8: return static_cast<s8>(p[0]);
    case QUANT_U16: return load_be16(p);
    default: return static_cast<s16>(load_be16(p));
  }
}

bool load(CpuState* cpu, u8 fd, u32 ea, bool w, u32 gqr) {
  if ((cpu->hid2 & kHid2Quantized) != kHid2Quantized) return false;
  const u32 q = cpu->gqr[gqr & 7u];
  const u32 type = gqr_ld_type(q);
  const u32 size = element_size(type);
  // Only floats need word alignment here; integer elements are accepted at any address.
  if (size == 0 || (type == QUANT_F32 && (ea & 3u))) return false;
  // The span covers just the bytes read, so a one-element load may end exactly at the end of RAM.
  const u8* p = native_span_pointer(cpu, ea, w ? size : 2 * size);
  if (!p) return false;
  f64 v0, v1 = 1.0;
  if (type == QUANT_F32) {
    const u32 e0 = load_be32(p);
    // With w set the second word is not read; 0 stands in for it and passes the check below.
    const u32 e1 = w ? 0 : load_be32(p + 4);
    if (single_unusable(e0) || single_unusable(e1)) return false;
    v0 = static_cast<f64>(bits_f32(e0));
    if (!w) v1 = static_cast<f64>(bits_f32(e1));
  } else {
    const int scale = gqr_ld_scale(q);
    // The scale is a power-of-two divisor: a U8 of 128 with scale 7 gives 1.0, and a 3 with scale
    // -2 gives 12.0.
    v0 = std::ldexp(static_cast<f64>(integer_element(p, type)), -scale);
    if (!w) v1 = std::ldexp(static_cast<f64>(integer_element(p + size, type)), -scale);
  }
  // Every refusal lies above, so a declined load leaves both slots untouched.
  cpu->fpr[fd] = v0;
  cpu->ps1[fd] = v1;
  return true;
}

u32 store_single_bits(f64 x) {
  // Narrowing can itself produce a denormal: 2^-130 is normal as a double but below the smallest
  // normal single, and is stored as 0.
  const u32 w = f32_bits(static_cast<f32>(x));
  if ((w & 0x7F800000u) == 0 && (w & 0x007FFFFFu) != 0) return 0;
  return w;
}

// The scale matters to integer types only. The default case takes U16 and S16, because the store
// has already refused types of size 0.
void put(u8* p, u32 type, s32 scale, f64 x) {
  switch (type) {
    case QUANT_F32: store_be32(p, store_single_bits(x)); break;
    case QUANT_U8:
    case QUANT_S8: p[0] = static_cast<u8>(ppc_quantize_value(x, static_cast<u8>(type), scale)); break;
    default: store_be16(p, static_cast<u16>(ppc_quantize_value(x, static_cast<u8>(type), scale))); break;
  }
}

// Exact for operands that passed ppc_exact_single; in fast-float mode that check is skipped and
// this may round.
f32 to_single(f64 x) { return static_cast<f32>(x); }

void write_result(CpuState* cpu, u8 d, f32 r0, f32 r1) {
  cpu->fpr[d] = static_cast<f64>(r0);
  cpu->ps1[d] = static_cast<f64>(r1);
  // The flags describe slot 0 only, and fast-float mode leaves them alone.
  if (!ppc_fast_float()) ppc_fpscr_set_fprf(cpu, ppc_fprf_of_single_bits(f32_bits(r0)));
}

// Each slot is rounded once, after the addition; a separate multiply and add would round twice and
// could differ in the last bit. The target attribute permits FMA instructions, so callers must
// check the family first.
__attribute__((target("fma"))) void madds(CpuState* cpu, u8 d, f64 a0, f64 a1, f64 c, f64 b0, f64 b1) {
  const f32 sc = to_single(c);
  const f32 r0 = __builtin_fmaf(to_single(a0), sc, to_single(b0));
  const f32 r1 = __builtin_fmaf(to_single(a1), sc, to_single(b1));
  write_result(cpu, d, r0, r1);
}

}  // namespace

bool native_psq_load(CpuState* cpu, u8 fd, u32 ea, bool w, u32 gqr) { return load(cpu, fd, ea, w, gqr); }

bool paired_skinning_psq_load(CpuState* cpu, u8 fd, u32 ea, u8, u32 gqr) { return load(cpu, fd, ea, false, gqr); }

bool paired_skinning_psq_store(CpuState* cpu, u8 fs, u32 ea, bool w) {
  if ((cpu->hid2 & kHid2Quantized) != kHid2Quantized) return false;
  const u32 q = cpu->gqr[7];
  const u32 type = gqr_st_type(q);
  const u32 size = element_size(type);
  if (size == 0 || (type == QUANT_F32 && (ea & 3u))) return false;
  // The write below goes straight to host memory, so a pending reservation or an installed write
  // watch is left to the caller's fallback.
  if (cpu->reserve_valid || mem_write_watch_fn) return false;
  u8* p = native_span_pointer(cpu, ea, w ? size : 2 * size);
  if (!p) return false;
  const s32 scale = gqr_st_scale(q);
  put(p, type, scale, cpu->fpr[fs]);
  if (!w) put(p + size, type, scale, cpu->ps1[fs]);
  return true;
}

void paired_skinning_ps_madds0(CpuState* cpu, u8 d, u8 a, u8 c, u8 b) {
  // Operands are copied before any write because d may also be a source, as in ps_madds0 f15, f4,
  // f9, f15.
  const f64 a0 = cpu->fpr[a], a1 = cpu->ps1[a], b0 = cpu->fpr[b], b1 = cpu->ps1[b], cc = cpu->fpr[c];
  if (!native_family_usable(NativeFamily::PairedPrimitives) ||
      (!ppc_fast_float() && !(ppc_exact_single(a0) && ppc_exact_single(a1) && ppc_exact_single(b0) &&
                              ppc_exact_single(b1) && ppc_exact_single(cc)))) {
    ppc_ps_madds0(cpu, d, a, c, b);
    return;
  }
  madds(cpu, d, a0, a1, cc, b0, b1);
}

void paired_skinning_ps_madds1(CpuState* cpu, u8 d, u8 a, u8 c, u8 b) {
  // Differs from ps_madds0 only in the multiplier, taken from slot 1 of c.
  const f64 a0 = cpu->fpr[a], a1 = cpu->ps1[a], b0 = cpu->fpr[b], b1 = cpu->ps1[b], cc = cpu->ps1[c];
  if (!native_family_usable(NativeFamily::PairedPrimitives) ||
      (!ppc_fast_float() && !(ppc_exact_single(a0) && ppc_exact_single(a1) && ppc_exact_single(b0) &&
                              ppc_exact_single(b1) && ppc_exact_single(cc)))) {
    ppc_ps_madds1(cpu, d, a, c, b);
    return;
  }
  madds(cpu, d, a0, a1, cc, b0, b1);
}

void paired_skinning_ps_muls0(CpuState* cpu, u8 d, u8 a) {
  const f64 a0 = cpu->fpr[a], a1 = cpu->ps1[a], m = cpu->fpr[27];
  // A plain multiply needs no FMA, so the family is not consulted.
  if (!ppc_fast_float() && !(ppc_exact_single(a0) && ppc_exact_single(a1) && ppc_exact_single(m))) {
    ppc_ps_muls0(cpu, d, a, 27);
    return;
  }
  write_result(cpu, d, to_single(a0) * to_single(m), to_single(a1) * to_single(m));
}

void paired_skinning_ps_muls1(CpuState* cpu, u8 d, u8 a) {
  const f64 a0 = cpu->fpr[a], a1 = cpu->ps1[a], m = cpu->ps1[9];
  if (!ppc_fast_float() && !(ppc_exact_single(a0) && ppc_exact_single(a1) && ppc_exact_single(m))) {
    ppc_ps_muls1(cpu, d, a, 9);
    return;
  }
  write_result(cpu, d, to_single(a0) * to_single(m), to_single(a1) * to_single(m));
}

bool native_fpr_in_range(const CpuState* cpu, u32 index, f64 low, f64 high) {
  for (const f64 v : {cpu->fpr[index & 31u], cpu->ps1[index & 31u]}) {
    // Zero is tested on the bits: with FPSCR.NI the thread's host
    // environment treats denormals as zero, so a host compare would let a
    // double denormal through as zero.
    if (ppc_is_zero(v)) continue;
    if (!ppc_exact_single(v)) return false;
    const f64 m = std::fabs(v);
    // Written as a negated test so that a NaN, which fails both comparisons, is refused too. With
    // bounds 2^-16 and 2^31, -3.0 passes by magnitude and 2^-20 does not.
    if (!(m >= low && m <= high)) return false;
  }
  return true;
}
