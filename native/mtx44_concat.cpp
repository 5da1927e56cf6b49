// The graphics SDK's 4x4 matrix concatenation at 0x802B4D08: R := A x B,
// row-major single-precision matrices at r3, r4 and r5. Each element is one
// product and three single fused multiply-adds on four host lanes, the same
// operations the paired-single translation performs (ps_muls0, then
// ps_madds1 / ps_madds0 / ps_madds1 on the host's fused path). The input
// bounds keep every intermediate finite; a lane that turns denormal would
// leave the translation's host path, so the kernel restores the host
// floating-point status and declines.
#include <immintrin.h>

#include "cpu/fpscr.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "guest/guest_addresses.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"

namespace {

constexpr s64 kCharge = 65;
constexpr u32 kMatrixBytes = 64;
constexpr u32 kQuantizedOn = HID2_PSE | HID2_LSQE;
constexpr u32 kGqrTypes = 0x00070007u;
constexpr u32 kFpscrEnables = 0xF8u;
// Accepted magnitudes (sign cleared): zero, or 2^-126 .. 65536.
constexpr u32 kSmallest = 0x00800000u;
constexpr u32 kLargest = 0x47800000u;

bool preconditions(CpuState* cpu) {
  if (!runtime_switch_on(runtime_switches.m44) || cpu->pc != GUEST_MTX44_CONCAT) return false;
  if (!native_family_usable(NativeFamily::Concat44)) return false;
  if (cpu->exception || !(cpu->msr & MSR_FP)) return false;
  if ((cpu->hid2 & kQuantizedOn) != kQuantizedOn || (cpu->gqr[0] & kGqrTypes) != 0) return false;
  if ((cpu->fpscr & kFpscrEnables) || cpu->native_veto || cpu->reserve_valid || mem_write_watch_fn) return false;
  return ((cpu->gpr[3] | cpu->gpr[4] | cpu->gpr[5]) & 3u) == 0;
}

bool in_bounds(u32 w) {
  const u32 m = w & 0x7FFFFFFFu;
  return m == 0 || (m >= kSmallest && m <= kLargest);
}

// True when a lane holds a non-zero denormal.
__attribute__((target("fma"))) bool any_denormal(__m128 t) {
  const __m128i m = _mm_and_si128(_mm_castps_si128(t), _mm_set1_epi32(0x7FFFFFFF));
  const __m128i denormal =
      _mm_andnot_si128(_mm_cmpeq_epi32(m, _mm_setzero_si128()), _mm_cmplt_epi32(m, _mm_set1_epi32(kSmallest)));
  return _mm_movemask_epi8(denormal) != 0;
}

// R = A x B; false (with the host status restored) when a lane turns
// denormal after any of the four steps of a row.
__attribute__((target("fma"))) bool concat(const f32* a, const f32* b, f32* r) {
  const unsigned saved = _mm_getcsr();
  const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4), b2 = _mm_loadu_ps(b + 8), b3 = _mm_loadu_ps(b + 12);
  for (int i = 0; i < 4; ++i) {
    const f32* row = a + 4 * i;
    __m128 t = _mm_mul_ps(_mm_set1_ps(row[0]), b0);
    bool bad = any_denormal(t);
    t = _mm_fmadd_ps(_mm_set1_ps(row[1]), b1, t);
    bad = bad || any_denormal(t);
    t = _mm_fmadd_ps(_mm_set1_ps(row[2]), b2, t);
    bad = bad || any_denormal(t);
    t = _mm_fmadd_ps(_mm_set1_ps(row[3]), b3, t);
    if (bad || any_denormal(t)) {
      _mm_setcsr(saved);
      return false;
    }
    _mm_storeu_ps(r + 4 * i, t);
  }
  return true;
}

void set_pair(CpuState* cpu, int reg, f32 ps0, f32 ps1) {
  cpu->fpr[reg] = static_cast<f64>(ps0);
  cpu->ps1[reg] = static_cast<f64>(ps1);
}

}  // namespace

bool sdk_mtx44_concat(CpuState* cpu) {
  if (!preconditions(cpu)) return false;
  const u8* ap = native_span_pointer(cpu, cpu->gpr[3], kMatrixBytes);
  const u8* bp = native_span_pointer(cpu, cpu->gpr[4], kMatrixBytes);
  u8* rp = native_span_pointer(cpu, cpu->gpr[5], kMatrixBytes);
  if (!ap || !bp || !rp) return false;
  // The routine stores R's first row before it reads A's second: R may not
  // overlap either input.
  if (native_spans_overlap(rp, kMatrixBytes, ap, kMatrixBytes) ||
      native_spans_overlap(rp, kMatrixBytes, bp, kMatrixBytes))
    return false;
  f32 a[16], b[16], r[16];
  for (int k = 0; k < 16; ++k) {
    const u32 wa = load_be32(ap + 4 * k), wb = load_be32(bp + 4 * k);
    if (!in_bounds(wa) || !in_bounds(wb)) return false;
    a[k] = bits_f32(wa);
    b[k] = bits_f32(wb);
  }
  if (!concat(a, b, r)) return false;

  cpu->budget -= kCharge;
  for (int k = 0; k < 16; ++k) store_be32(rp + 4 * k, f32_bits(r[k]));
  set_pair(cpu, 0, a[12], a[13]);
  set_pair(cpu, 1, a[14], a[15]);
  for (int k = 0; k < 4; ++k) set_pair(cpu, 2 + k, b[4 * k + 2], b[4 * k + 3]);
  for (int k = 0; k < 8; ++k) set_pair(cpu, 6 + k, r[2 * k], r[2 * k + 1]);
  if (!ppc_fast_float()) ppc_fpscr_set_fprf(cpu, ppc_fprf_of_single_bits(f32_bits(r[14])));
  cpu->pc = cpu->lr & ~3u;
  native_count(native_counters.concat44);
  return true;
}
