// The vector transform at 0x8028BEDC and its copy at 0x8028BF58: three
// output floats out[i] = (M[8+i] z + (M[i] x + M[4+i] y)) + M[12+i], with
// the same host operations the fast-float translation uses for its fmuls,
// fmadds (single fused multiply-add) and fadds, so that overflowing or
// denormal results agree bit for bit. There is no overlap check between the
// output and the inputs: every input is read before the first store, as the
// guest routine does.
#include "cpu/fpscr.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "guest/guest_addresses.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"

namespace {

constexpr s64 kCharge = 31;
constexpr u32 kMatrixBytes = 60;  // M[0..14]; M[15] is never read
constexpr u32 kVectorBytes = 12;

// Zero or a normal single: what the kernel accepts as an input.
bool plain_single(u32 w) {
  const u32 e = w & 0x7F800000u;
  return (w & 0x7FFFFFFFu) == 0 || (e != 0 && e != 0x7F800000u);
}

bool preconditions(CpuState* cpu, bool charged) {
  if (cpu->pc != GUEST_VECTOR_TRANSFORM_A && cpu->pc != GUEST_VECTOR_TRANSFORM_B) return false;
  if (!runtime_switch_on(runtime_switches.blocks) || !ppc_fast_float()) return false;
  if (!native_family_usable(NativeFamily::VectorTransform)) return false;
  if (cpu->exception || !(cpu->msr & MSR_FP) || cpu->reserve_valid || mem_write_watch_fn || cpu->native_veto)
    return false;
  if (cpu->fpscr & FPSCR_RN) return false;
  return cpu->budget + (charged ? kCharge : 0) >= kCharge;
}

// Row i: p = M[4+i] y rounded (the product of two singles is exact as a
// double, then rounded once, as fmuls does), q = M[i] x + p fused, s =
// M[8+i] z + q fused, out = s + M[12+i] (the double sum rounded, as fadds).
__attribute__((target("fma"))) void transform(const f32* m, const f32* v, f32* q, f32* out) {
  for (int i = 0; i < 3; ++i) {
    const f32 p = static_cast<f32>(static_cast<f64>(m[4 + i]) * static_cast<f64>(v[1]));
    q[i] = __builtin_fmaf(m[i], v[0], p);
    const f32 s = __builtin_fmaf(m[8 + i], v[2], q[i]);
    out[i] = static_cast<f32>(static_cast<f64>(s) + static_cast<f64>(m[12 + i]));
  }
}

void set_single(CpuState* cpu, int reg, f32 value) {
  cpu->fpr[reg] = static_cast<f64>(value);
  cpu->ps1[reg] = static_cast<f64>(value);
}

}  // namespace

bool native_vector_transform(CpuState* cpu, bool charged) {
  if (!preconditions(cpu, charged)) return false;
  const u8* mp = native_span_pointer(cpu, cpu->gpr[3], kMatrixBytes);
  const u8* vp = native_span_pointer(cpu, cpu->gpr[4], kVectorBytes);
  if (!mp || !vp || !native_span_pointer(cpu, cpu->gpr[5], kVectorBytes)) return false;
  f32 m[15];
  f32 v[3];
  for (int k = 0; k < 15; ++k) {
    if (k % 4 == 3) {
      m[k] = 0.0f;  // M[3], M[7], M[11]: not part of the routine
      continue;
    }
    const u32 w = load_be32(mp + 4 * k);
    if (!plain_single(w)) return false;
    m[k] = bits_f32(w);
  }
  for (int k = 0; k < 3; ++k) {
    const u32 w = load_be32(vp + 4 * k);
    if (!plain_single(w)) return false;
    v[k] = bits_f32(w);
  }
  f32 q[3], out[3];
  transform(m, v, q, out);

  set_single(cpu, 0, out[2]);
  set_single(cpu, 5, m[14]);
  set_single(cpu, 6, m[10]);
  set_single(cpu, 7, q[2]);
  set_single(cpu, 8, q[1]);
  set_single(cpu, 9, q[0]);
  set_single(cpu, 10, m[13]);
  set_single(cpu, 11, m[12]);
  set_single(cpu, 12, out[0]);
  set_single(cpu, 13, out[1]);
  const u32 r5 = cpu->gpr[5];
  mem_write32(cpu, r5 + 8, f32_bits(out[2]));
  mem_write32(cpu, r5, f32_bits(out[0]));
  mem_write32(cpu, r5 + 4, f32_bits(out[1]));
  if (!charged) cpu->budget -= kCharge;
  cpu->pc = cpu->lr & ~3u;
  native_count(native_counters.vector_transforms);
  return true;
}
