// What the paired-single skinning kernels share (transform, accumulate,
// blend, environment mapping): the common preconditions, the GQR tests, the
// register bounds, the lane arithmetic and the quantized element access of
// their host loops, and the continuation in translated code.
//
// Lane arithmetic: every value is a single held as f32, each operation
// rounds once in the host rounding mode (the thread's, set from the FPSCR),
// multiply-adds are fused. With exact single operands this is what the CPU
// core's paired-single routines compute for the translated code, bit for
// bit; the kernels' register bounds keep every operand an exact single.
#pragma once

#include "cpu/cpu_state.h"
#include "cpu/dispatch.h"
#include "cpu/fpscr.h"
#include "cpu/mem.h"
#include "cpu/quantized.h"
#include "cpu/runtime_switches.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"

namespace skin {

constexpr u32 kHid2Quantized = HID2_PSE | HID2_LSQE;

// native_skinning on, no pending exception, MSR.FP, HID2 PSE and LSQE, no
// veto (unless the caller does not test it), no reservation, no write watch.
inline bool common_ok(const CpuState* cpu, bool veto = true) {
  return runtime_switch_on(runtime_switches.native_skinning) && cpu->exception == 0 && (cpu->msr & MSR_FP) &&
         (cpu->hid2 & kHid2Quantized) == kHid2Quantized && (!veto || cpu->native_veto == 0) && !cpu->reserve_valid &&
         !mem_write_watch_fn;
}

inline bool ctr_ok(const CpuState* cpu) { return cpu->ctr >= 1 && cpu->ctr <= 0x10000u; }
inline bool budget_ok(const CpuState* cpu) { return cpu->budget >= -256 && cpu->budget <= 4096; }
// No FPSCR exception enable set.
inline bool no_enables(const CpuState* cpu) { return (cpu->fpscr & 0xF8u) == 0; }
// GQR7 signed 16-bit both ways; GQR6 loads unsigned bytes; GQR0 float both ways.
inline bool gqr7_s16(const CpuState* cpu) { return (cpu->gqr[7] & 0x00070007u) == 0x00070007u; }
inline bool gqr6_load_u8(const CpuState* cpu) { return (cpu->gqr[6] & 0x00070000u) == 0x00040000u; }
inline bool gqr0_float(const CpuState* cpu) { return (cpu->gqr[0] & 0x00070007u) == 0; }
inline bool scale_ok(s32 s) { return s >= -16 && s <= 16; }

// Lower magnitude bounds of the register checks: matrix registers (lo1) and
// result registers (lo2). Together with the upper bounds these keep every
// intermediate of the host loops an exact normal single or zero (the
// smallest non-zero sum of products of such operands stays far above the
// single denormal range, the largest far below overflow), which is what makes
// the host arithmetic bit-identical; they are not to be widened.
inline f64 lo1() { return runtime_switch_on(runtime_switches.domain) ? 0x1p-48 : 0x1p-16; }
inline f64 lo2() { return runtime_switch_on(runtime_switches.domain) ? 0x1p-126 : 0x1p-16; }

// len bytes at address resolve through native_span_pointer (len checked in
// 64 bits).
inline bool resolves(CpuState* cpu, u32 address, u64 len) {
  return len <= 0xFFFFFFFFu && native_span_pointer(cpu, address, static_cast<u32>(len)) != nullptr;
}

// Each FPR in [first, last] within [low, high] (native_fpr_in_range).
bool fprs_in_range(const CpuState* cpu, u32 first, u32 last, f64 low, f64 high);

// Paired-single registers as the host loops hold them.
struct Pair {
  f32 p0, p1;
};
inline Pair pair_of(const CpuState* cpu, u32 r) {
  return {static_cast<f32>(cpu->fpr[r]), static_cast<f32>(cpu->ps1[r])};
}
inline void put_pair(CpuState* cpu, u32 r, Pair v) {
  cpu->fpr[r] = v.p0;
  cpu->ps1[r] = v.p1;
}

// The scalar forms: ps_madds0 / ps_madds1 (a x c + b with c the multiplier
// slot) and ps_muls0 / ps_muls1. Callers are target("fma") functions, run
// only after the family's feature test passed.
#define SKIN_FMA __attribute__((target("fma")))
SKIN_FMA inline Pair madds(Pair a, f32 c, Pair b) {
  return {__builtin_fmaf(a.p0, c, b.p0), __builtin_fmaf(a.p1, c, b.p1)};
}
inline Pair muls(Pair a, f32 c) { return {a.p0 * c, a.p1 * c}; }

// FPRF from a result single unless fast_float.
inline void set_fprf(CpuState* cpu, f32 v) {
  if (!ppc_fast_float()) ppc_fpscr_set_fprf(cpu, ppc_fprf_of_single_bits(f32_bits(v)));
}

// Quantized elements: a signed 16-bit (x 2^-scale), an unsigned byte
// (x 2^-scale), and the saturated signed 16-bit store (x 2^scale).
f32 load_s16(const u8* p, s32 scale);
f32 load_u8(const u8* p, s32 scale);
inline void store_s16(u8* p, f32 v, s32 scale) {
  store_be16(p, static_cast<u16>(ppc_quantize_value(static_cast<f64>(v), QUANT_S16, scale)));
}

// Runs the chunk dispatcher of the chunk holding cpu->pc (the skinning
// loops' chunk), so that translated code continues within the call.
void continue_translated(CpuState* cpu);

}  // namespace skin

namespace skin {

// One instruction of a routine prologue the function kernels perform one at
// a time: the stack stores, integer register moves, quantized loads and the
// scalar multiply-adds.
enum class Op : u8 { Stwu, Stfd, Stw, Addi, Mtctr, PsqL, PsqLu, Madds0, Madds1, Muls0, Muls1 };
struct PrologueInsn {
  Op op;
  u8 d;     // destination register (FPR or GPR), or the stored register
  u8 a;     // base or first source register
  u8 c;     // multiplier register
  u8 b;     // addend register
  s16 imm;  // displacement or immediate
  u8 w;     // quantized W flag
  u8 q;     // GQR number
};

// Performs n instructions from guest address pc0, cpu->pc set to each first:
// stores through mem_write32 / mem_write64, quantized loads through
// native_psq_load and, when it declines, ppc_psq_load (the base register
// updated after success), the arithmetic through the CPU core's exact
// routines. False when a load raised a guest exception (it is pending, the
// later instructions are not performed).
bool run_prologue(CpuState* cpu, u32 pc0, const PrologueInsn* insns, u32 n);

}  // namespace skin
