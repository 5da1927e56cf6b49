// The guest FPSCR: the recording rule shared by all floating-point routines,
// the summary bits, the result classes (FPRF), the NaN conventions, and how
// the rounding mode and non-IEEE mode reach the host floating-point
// environment of the calling thread.
#pragma once

#include <atomic>

#include "cpu/cpu_state.h"
#include "shared/bytes.h"

// The small helpers below are also the inline paths of translated code,
// whose functions are large enough for the compiler to stop inlining plain
// inline functions; a call there would cost the caller its registers.
#define KORVANE_FP_INLINE inline __attribute__((always_inline))

constexpr u32 FPSCR_FX = 0x80000000u;
constexpr u32 FPSCR_FEX = 0x40000000u;
constexpr u32 FPSCR_VX = 0x20000000u;
constexpr u32 FPSCR_OX = 0x10000000u;
constexpr u32 FPSCR_UX = 0x08000000u;
constexpr u32 FPSCR_ZX = 0x04000000u;
constexpr u32 FPSCR_XX = 0x02000000u;
constexpr u32 FPSCR_VXSNAN = 0x01000000u;
constexpr u32 FPSCR_VXISI = 0x00800000u;
constexpr u32 FPSCR_VXIDI = 0x00400000u;
constexpr u32 FPSCR_VXZDZ = 0x00200000u;
constexpr u32 FPSCR_VXIMZ = 0x00100000u;
constexpr u32 FPSCR_VXVC = 0x00080000u;
constexpr u32 FPSCR_FR = 0x00040000u;
constexpr u32 FPSCR_FI = 0x00020000u;
constexpr u32 FPSCR_FPRF = 0x0001F000u;
constexpr u32 FPSCR_FPCC = 0x0000F000u;
constexpr u32 FPSCR_VXSOFT = 0x00000400u;
constexpr u32 FPSCR_VXSQRT = 0x00000200u;
constexpr u32 FPSCR_VXCVI = 0x00000100u;
constexpr u32 FPSCR_VE = 0x80u;
constexpr u32 FPSCR_OE = 0x40u;
constexpr u32 FPSCR_UE = 0x20u;
constexpr u32 FPSCR_ZE = 0x10u;
constexpr u32 FPSCR_XE = 0x08u;
constexpr u32 FPSCR_NI = 0x04u;
constexpr u32 FPSCR_RN = 0x03u;

// The nine invalid-operation bits whose union is VX.
constexpr u32 FPSCR_VX_ALL = 0x01F80700u;
// Invalid-operation bits an arithmetic result record can carry.
constexpr u32 FPSCR_VX_ARITH = 0x01F00000u;

// FPRF classes (class descriptor and FPCC as one 5-bit value).
constexpr u32 FPRF_QNAN = 0x11;
constexpr u32 FPRF_NEG_INF = 0x09;
constexpr u32 FPRF_NEG_NORMAL = 0x08;
constexpr u32 FPRF_NEG_DENORMAL = 0x18;
constexpr u32 FPRF_NEG_ZERO = 0x12;
constexpr u32 FPRF_POS_ZERO = 0x02;
constexpr u32 FPRF_POS_DENORMAL = 0x14;
constexpr u32 FPRF_POS_NORMAL = 0x04;
constexpr u32 FPRF_POS_INF = 0x05;

constexpr u64 PPC_DEFAULT_NAN = 0x7FF8000000000000ull;
constexpr u64 PPC_QUIET_BIT = 0x0008000000000000ull;

// While set, the arithmetic computes with plain host operations in the host
// rounding mode and leaves the FPSCR alone. Written by the main loop while a
// frame may run on another thread, so it is a relaxed atomic byte.
extern std::atomic<u8> fast_float;

KORVANE_FP_INLINE bool ppc_fast_float() { return fast_float.load(std::memory_order_relaxed) != 0; }

// Test-only: back to the start-up state (fast_float clear).
void fpscr_test_reset();

// Summaries from the current bits: VX from the nine invalid-operation bits,
// FEX from the exception bits and their enables. FX is not touched.
KORVANE_FP_INLINE u32 ppc_fpscr_summaries(u32 f) {
  f = (f & FPSCR_VX_ALL) ? (f | FPSCR_VX) : (f & ~FPSCR_VX);
  f = (((f >> 22) & f & 0xF8u) != 0) ? (f | FPSCR_FEX) : (f & ~FPSCR_FEX);
  return f;
}

// mtfsf and mtfsfi: the bits of mask from v, the rest kept; then the VX and
// FEX summaries from the new value (neither can be written directly).
KORVANE_FP_INLINE u32 ppc_fpscr_move_fields(u32 f, u32 mask, u32 v) {
  return ppc_fpscr_summaries((f & ~mask) | (v & mask));
}

// The exception bits, FX included: what mcrfs clears in the field it copies.
constexpr u32 FPSCR_EXCEPTION_BITS = 0x9FF80700u;

// mcrfs: FPSCR field `field` (0..7, field 0 holds FX) as a 4-bit value.
KORVANE_FP_INLINE u32 ppc_fpscr_field(u32 f, u32 field) { return (f >> (28u - 4u * (field & 7u))) & 0xFu; }
// mcrfs: the FPSCR after the copy: the exception bits of the field cleared,
// the summaries recomputed.
KORVANE_FP_INLINE u32 ppc_fpscr_after_mcrfs(u32 f, u32 field) {
  return ppc_fpscr_summaries(f & ~((0xF0000000u >> (4u * (field & 7u))) & FPSCR_EXCEPTION_BITS));
}

// The recording rule: records the exception bits of mask e (non-empty); FX
// when any of them was clear; then the VX and FEX summaries.
KORVANE_FP_INLINE u32 ppc_fpscr_record(u32 f, u32 e) {
  if ((f & e) != e) f |= FPSCR_FX;
  return ppc_fpscr_summaries(f | e);
}
inline void ppc_fpscr_raise(CpuState* cpu, u32 e) { cpu->fpscr = ppc_fpscr_record(cpu->fpscr, e); }

inline void ppc_fpscr_clear_fr_fi(CpuState* cpu) { cpu->fpscr &= ~(FPSCR_FR | FPSCR_FI); }

inline void ppc_fpscr_set_fprf(CpuState* cpu, u32 cls) {
  cpu->fpscr = (cpu->fpscr & ~FPSCR_FPRF) | ((cls & 0x1Fu) << 12);
}

// Class of a single-precision bit pattern.
KORVANE_FP_INLINE u32 ppc_fprf_of_single_bits(u32 w) {
  const bool neg = (w >> 31) != 0;
  const u32 e = (w >> 23) & 0xFFu;
  const u32 m = w & 0x7FFFFFu;
  if (e == 0xFF) return m ? FPRF_QNAN : (neg ? FPRF_NEG_INF : FPRF_POS_INF);
  if (e == 0) return m ? (neg ? FPRF_NEG_DENORMAL : FPRF_POS_DENORMAL) : (neg ? FPRF_NEG_ZERO : FPRF_POS_ZERO);
  return neg ? FPRF_NEG_NORMAL : FPRF_POS_NORMAL;
}

// Class of v as a single (converted in the host rounding mode; exact when v
// already is a single).
inline u32 ppc_fprf_single(f64 v) { return ppc_fprf_of_single_bits(f32_bits(static_cast<f32>(v))); }

// Class of v on its own double exponent and fraction.
inline u32 ppc_fprf_double(f64 v) {
  const u64 b = f64_bits(v);
  const bool neg = (b >> 63) != 0;
  const u64 e = (b >> 52) & 0x7FFu;
  const u64 m = b & 0xFFFFFFFFFFFFFull;
  if (e == 0x7FF) return m ? FPRF_QNAN : (neg ? FPRF_NEG_INF : FPRF_POS_INF);
  if (e == 0) return m ? (neg ? FPRF_NEG_DENORMAL : FPRF_POS_DENORMAL) : (neg ? FPRF_NEG_ZERO : FPRF_POS_ZERO);
  return neg ? FPRF_NEG_NORMAL : FPRF_POS_NORMAL;
}

// Bit-level classification (no host comparisons, so no host flags).
KORVANE_FP_INLINE bool ppc_is_nan(f64 x) { return (f64_bits(x) & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull; }
KORVANE_FP_INLINE bool ppc_is_inf(f64 x) { return (f64_bits(x) & 0x7FFFFFFFFFFFFFFFull) == 0x7FF0000000000000ull; }
KORVANE_FP_INLINE bool ppc_is_inf_or_nan(f64 x) { return (f64_bits(x) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull; }
KORVANE_FP_INLINE bool ppc_is_zero(f64 x) { return (f64_bits(x) & 0x7FFFFFFFFFFFFFFFull) == 0; }
inline bool ppc_is_snan(f64 x) { return ppc_is_nan(x) && (f64_bits(x) & PPC_QUIET_BIT) == 0; }
inline bool ppc_is_negative(f64 x) { return (f64_bits(x) >> 63) != 0; }
inline f64 ppc_quiet(f64 x) { return bits_f64(f64_bits(x) | PPC_QUIET_BIT); }
inline f64 ppc_default_nan() { return bits_f64(PPC_DEFAULT_NAN); }
KORVANE_FP_INLINE f64 ppc_flip_sign(f64 x) { return bits_f64(f64_bits(x) ^ 0x8000000000000000ull); }

// Sets the calling thread's host rounding mode for guest RN 0..3 (nearest,
// toward zero, upward, downward). False when the runtime library refused.
bool ppc_host_set_rounding(u32 rn);

// Sets (ni true) or clears MXCSR flush-to-zero and denormals-are-zero on the
// calling thread; no other MXCSR bit changes.
void ppc_host_set_flush(bool ni);

// Recomputes VX and FEX, stores them, then carries RN and NI into the host
// environment of the calling thread. False when the rounding mode could not
// be set (the FPSCR is updated regardless).
bool ppc_fpscr_apply(CpuState* cpu);
