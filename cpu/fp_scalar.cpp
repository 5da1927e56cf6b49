/*
 * Carries out guest scalar arithmetic on the host FPU and then works out the FPSCR state the guest
 * would see. Single-precision operations try the inline finite path first and fall back to the
 * slow one, which, like the double-precision path, goes through ppc_fp_arith for NaN selection and
 * exception bits. An exception is recorded before its enable is tested, so a suppressed result
 * leaves the destination and FPRF alone but not the exception bits. Fast-float mode skips the
 * FPSCR work in the arithmetic wrappers and frsp. The self-check at the end compares the two
 * single-precision paths.
 */
#include "cpu/fp_scalar.h"

#include <xmmintrin.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpu/fpscr.h"

namespace {


// |v| below the smallest normal single (denormal doubles and zeros included).
inline bool below_single_normal(f64 v) { return (f64_bits(v) & 0x7FFFFFFFFFFFFFFFull) < 0x3810000000000000ull; }

inline f64 signed_zero_of(f64 v) { return bits_f64(f64_bits(v) & 0x8000000000000000ull); }

inline bool is_double_denormal(f64 v) {
  const u64 b = f64_bits(v) & 0x7FFFFFFFFFFFFFFFull;
  return b != 0 && b < 0x0010000000000000ull;
}

// FR, FI and XX of rounding the finite v to s, applied to FPSCR value f.
inline u32 rounding_bits(u32 f, f64 v, f64 s) {
  // FR and FI describe the latest rounding only, so they are cleared first, while XX stays
  // recorded. To nearest, 0.1 rounds up to single and sets FI and FR; 0.7 rounds down and sets FI
  // alone.
  f &= ~(FPSCR_FR | FPSCR_FI);
  if (s != v) {
    f = ppc_fpscr_record(f, FPSCR_XX) | FPSCR_FI;
    if (__builtin_fabs(s) > __builtin_fabs(v)) f |= FPSCR_FR;
  }
  return f;
}

// Tells whether an exception already recorded by ppc_fp_arith forbids writing the result: invalid
// operations depend on VE, a zero divide on ZE. An exception value of 0 never suppresses.
inline bool suppressed(const CpuState* cpu, u32 exception) {
  if ((exception & FPSCR_VX_ARITH) && (cpu->fpscr & FPSCR_VE)) return true;
  if (exception == FPSCR_ZX && (cpu->fpscr & FPSCR_ZE)) return true;
  return false;
}

// The fast single-precision operation; b_slow is what the exact path gets as
// its second operand (the rounded multiplicand for fmuls).
inline void single_op(CpuState* cpu, u8 d, f64 a, f64 b, u32 op) {
  if (ppc_fast_float()) {
    const f64 s = static_cast<f32>(ppc_fp_host_op(op, a, b));
    cpu->fpr[d] = s;
    cpu->ps1[d] = s;
    return;
  }
  f64 s;
  // The order of the tests matters: ppc_single_finite does not handle division. When it returns
  // false it has left the FPSCR unchanged, so the slow path starts from the same state.
  if (op == PPC_FP_DIV || !ppc_single_finite(cpu->fpscr, a, b, op, &s)) {
    ppc_fp_single_slow(cpu, d, a, b, op);
    return;
  }
  cpu->fpr[d] = s;
  cpu->ps1[d] = s;
}

inline void double_op(CpuState* cpu, u8 d, f64 a, f64 b, u32 op) {
  if (ppc_fast_float()) {
    cpu->fpr[d] = ppc_fp_host_op(op, a, b);
    return;
  }
  FpArithResult r;
  ppc_fp_arith(&r, cpu, op, a, b);
  if (suppressed(cpu, r.exception)) return;
  f64 v = r.value;
  // The flush comes before FPRF is computed, so the class recorded is that of the stored zero,
  // sign included.
  if ((cpu->fpscr & FPSCR_NI) && is_double_denormal(v)) v = signed_zero_of(v);
  cpu->fpr[d] = v;
  if (op == PPC_FP_MUL) ppc_fpscr_clear_fr_fi(cpu);
  ppc_fpscr_set_fprf(cpu, ppc_fprf_double(v));
}

}  // namespace

bool ppc_fctiw(CpuState* cpu, f64 x, bool toward_zero, u64* out) {
  u32 integer = 0;
  bool invalid = false;
  if (ppc_is_nan(x)) {
    if (ppc_is_snan(x)) ppc_fpscr_raise(cpu, FPSCR_VXSNAN);
    ppc_fpscr_clear_fr_fi(cpu);
    integer = 0x80000000u;
    invalid = true;
  } else {
    const u32 rn = cpu->fpscr & FPSCR_RN;
    f64 d;
    if (toward_zero || rn == 1) {
      d = std::trunc(x);
    } else if (rn == 2) {
      d = std::ceil(x);
    } else if (rn == 3) {
      d = std::floor(x);
    } else {
      // To nearest, ties to even, built from floor: 2.5 gives f = 2 and stays 2, 3.5 gives f = 3
      // and becomes 4. For an infinity diff is NaN, both compares fail, and the last branch yields
      // the infinity again, which the range test then saturates.
      const f64 f = std::floor(x);
      const f64 diff = x - f;
      if (diff < 0.5) d = f;
      else if (diff > 0.5) d = f + 1.0;
      else d = (std::fmod(f, 2.0) != 0.0) ? f + 1.0 : f;
    }
    // The range is tested after rounding: 2147483647.5 to nearest becomes 2147483648 and
    // saturates, while -2147483648.5 becomes -2147483648 and still fits. It also keeps the cast to
    // s32 below defined.
    if (d >= 2147483648.0) {
      integer = 0x7FFFFFFFu;
      ppc_fpscr_clear_fr_fi(cpu);
      invalid = true;
    } else if (d < -2147483648.0) {
      integer = 0x80000000u;
      ppc_fpscr_clear_fr_fi(cpu);
      invalid = true;
    } else {
      ppc_fpscr_clear_fr_fi(cpu);
      integer = static_cast<u32>(static_cast<s32>(d));
      if (d != x) {
        ppc_fpscr_raise(cpu, FPSCR_XX);
        cpu->fpscr |= FPSCR_FI;
        if (std::fabs(d) > std::fabs(x)) cpu->fpscr |= FPSCR_FR;
      }
    }
  }
  if (invalid) {
    ppc_fpscr_raise(cpu, FPSCR_VXCVI);
    if (cpu->fpscr & FPSCR_VE) return false;
  }
  // A zero obtained from a negative operand, such as -0.0 or -0.3 truncated, sets the lowest bit
  // of the upper word. NaNs cannot get here with integer 0, since theirs is 0x80000000.
  if (integer == 0 && ppc_is_negative(x)) *out = 0xFFF8000100000000ull;
  else *out = 0xFFF8000000000000ull | integer;
  return true;
}

u32 ppc_fcmp(CpuState* cpu, u8 crf, f64 a, f64 b, bool ordered) {
  u32 c;
  if (!ppc_is_nan(a) && !ppc_is_nan(b)) {
    c = (a < b) ? 8u : (a > b) ? 4u : 2u;
  } else {
    c = 1u;
    if (ppc_is_snan(a) || ppc_is_snan(b)) {
      ppc_fpscr_raise(cpu, FPSCR_VXSNAN);
      // With a signalling NaN, an ordered compare adds VXVC only while VE is clear; a quiet NaN
      // raises it regardless of VE. The compare result is written in either case.
      if (ordered && !(cpu->fpscr & FPSCR_VE)) ppc_fpscr_raise(cpu, FPSCR_VXVC);
    } else if (ordered) {
      ppc_fpscr_raise(cpu, FPSCR_VXVC);
    }
  }
  cpu->fpscr = (cpu->fpscr & ~FPSCR_FPCC) | (c << 12);
  // Field 0 is the top nibble of CR. For crf = 6 the shift is 4, so "less than" sets 0x80.
  const u32 shift = 28u - 4u * (crf & 7u);
  cpu->cr = (cpu->cr & ~(0xFu << shift)) | (c << shift);
  return cpu->cr;
}

FpArithResult* ppc_fp_arith(FpArithResult* result, CpuState* cpu, u32 op, f64 a, f64 b) {
  std::memset(result, 0, sizeof *result);
  f64 value = ppc_fp_host_op(op, a, b);
  u32 exception = 0;
  if (op == PPC_FP_DIV && ppc_is_inf(value) && ppc_is_zero(b)) {
    // A divide by zero records ZX even when the dividend is infinite.
    result->value = value;
    result->exception = FPSCR_ZX;
    ppc_fpscr_raise(cpu, FPSCR_ZX);
    return result;
  }
  if (ppc_is_nan(value)) {
    // Either operand can signal, yet the value comes from a first: a quiet NaN in a with a
    // signalling one in b returns a and still records VXSNAN.
    if (ppc_is_snan(a) || ppc_is_snan(b)) exception = FPSCR_VXSNAN;
    ppc_fpscr_clear_fr_fi(cpu);
    if (ppc_is_nan(a)) {
      value = ppc_quiet(a);
    } else if (ppc_is_nan(b)) {
      value = ppc_quiet(b);
    } else {
      value = ppc_default_nan();
      // Neither operand is a NaN here, so the operation itself identifies the cause: zero times
      // infinity, 0/0 or infinity/infinity, or infinities that cancel.
      switch (op) {
        case PPC_FP_MUL: exception = FPSCR_VXIMZ; break;
        case PPC_FP_DIV: exception = ppc_is_zero(b) ? FPSCR_VXZDZ : FPSCR_VXIDI; break;
        default: exception = FPSCR_VXISI; break;
      }
    }
    if (exception) ppc_fpscr_raise(cpu, exception);
  } else if ((op == PPC_FP_ADD || op == PPC_FP_SUB) && (ppc_is_inf(a) || ppc_is_inf(b))) {
    ppc_fpscr_clear_fr_fi(cpu);
  }
  result->value = value;
  result->exception = exception;
  return result;
}

void ppc_fp_single_slow(CpuState* cpu, u8 d, f64 a, f64 b, u32 op) {
  FpArithResult r;
  ppc_fp_arith(&r, cpu, op, a, b);
  if (suppressed(cpu, r.exception)) return;
  const f64 v = r.value;
  f32 s32 = static_cast<f32>(v);
  // Tininess is judged on v before rounding, so under NI a value just below 2^-126 becomes zero
  // even if it would round up to 2^-126. A nonzero v flushed this way counts as inexact, with FI
  // set and FR clear.
  if ((cpu->fpscr & FPSCR_NI) && below_single_normal(v)) s32 = static_cast<f32>(signed_zero_of(v));
  const f64 s = s32;
  // Infinities and NaNs are left out: a NaN never equals itself and would be recorded as inexact.
  if (!ppc_is_inf_or_nan(v)) cpu->fpscr = rounding_bits(cpu->fpscr, v, s);
  cpu->fpr[d] = s;
  cpu->ps1[d] = s;
  if (!ppc_fast_float()) ppc_fpscr_set_fprf(cpu, ppc_fprf_of_single_bits(f32_bits(s32)));
}

void ppc_fp_single(CpuState* cpu, u8 d, f64 a, f64 b, u32 op) { single_op(cpu, d, a, b, op); }

void ppc_fadds(CpuState* cpu, u8 d, u8 a, u8 b) { single_op(cpu, d, cpu->fpr[a], cpu->fpr[b], PPC_FP_ADD); }

void ppc_fsubs(CpuState* cpu, u8 d, u8 a, u8 b) { single_op(cpu, d, cpu->fpr[a], cpu->fpr[b], PPC_FP_SUB); }

void ppc_fmuls(CpuState* cpu, u8 d, u8 a, u8 c) {
  // The exact path needs frC cut to 25 significant bits: 1 + 2^-25 is a tie and becomes 1 + 2^-24.
  // Fast-float mode multiplies by the full register.
  const f64 cv = ppc_fast_float() ? cpu->fpr[c] : ppc_round_multiplicand(cpu->fpr[c]);
  single_op(cpu, d, cpu->fpr[a], cv, PPC_FP_MUL);
}

void ppc_fp_double(CpuState* cpu, u8 d, f64 a, f64 b, u32 op) { double_op(cpu, d, a, b, op); }

void ppc_fsub(CpuState* cpu, u8 d, u8 a, u8 b) { double_op(cpu, d, cpu->fpr[a], cpu->fpr[b], PPC_FP_SUB); }

void ppc_fdiv(CpuState* cpu, u8 d, u8 a, u8 b) { double_op(cpu, d, cpu->fpr[a], cpu->fpr[b], PPC_FP_DIV); }

// The double-precision multiply takes frC unrounded.
void ppc_fmul(CpuState* cpu, u8 d, u8 a, u8 c) { double_op(cpu, d, cpu->fpr[a], cpu->fpr[c], PPC_FP_MUL); }

void ppc_frsp(CpuState* cpu, u8 d, u8 b) {
  const f64 v = cpu->fpr[b];
  if (ppc_fast_float()) {
    const f64 s = static_cast<f32>(v);
    cpu->fpr[d] = s;
    cpu->ps1[d] = s;
    return;
  }
  f32 s32 = static_cast<f32>(v);
  if ((cpu->fpscr & FPSCR_NI) && below_single_normal(v)) s32 = static_cast<f32>(signed_zero_of(v));
  const f64 s = s32;
  // Infinities take this branch too; they convert exactly, so FR and FI are just cleared.
  if (!ppc_is_nan(v)) {
    cpu->fpscr = rounding_bits(cpu->fpscr, v, s);
  } else if (!ppc_is_snan(v)) {
    ppc_fpscr_clear_fr_fi(cpu);
  } else {
    ppc_fpscr_raise(cpu, FPSCR_VXSNAN);
    ppc_fpscr_clear_fr_fi(cpu);
    if (cpu->fpscr & FPSCR_VE) return;
  }
  cpu->fpr[d] = s;
  cpu->ps1[d] = s;
  ppc_fpscr_set_fprf(cpu, ppc_fprf_of_single_bits(f32_bits(s32)));
}

int ppc_scalar_fast_contracts() {
  std::fenv_t saved_env;
  std::fegetenv(&saved_env);
  // MXCSR is saved apart from the C environment and restored after it, so the caller gets back its
  // exact rounding, flush-to-zero and sticky flag state.
  const unsigned saved_csr = _mm_getcsr();

  static const u64 specials[11] = {
      0x0000000000000000ull, 0x8000000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
      0x7FF0000000000001ull, 0x7FF8000000000001ull, 0x0000000000000001ull, 0x0010000000000000ull,
      0x7FEFFFFFFFFFFFFFull, 0x3810000000000000ull, 0x47EFFFFFF0000000ull,
  };
  // A fixed seed makes every run use the same operands, so a reported control, i and op can be
  // reproduced.
  u64 x = 0x123456789ABCDEF0ull;
  auto advance = [&x]() { x = x * 0x5851F42D4C957F2Dull + 1; };

  u32 agreed = 0;
  int result = 0;
  CpuState a_cpu;
  CpuState b_cpu;
  for (u32 control = 0; control < 8 && result == 0; ++control) {
    for (u32 i = 0; i < 4096 && result == 0; ++i) {
      advance();
      const f64 a = bits_f64(i < 11 ? specials[i] : x);
      advance();
      const f64 b = bits_f64(i < 121 ? specials[i / 11] : x);
      for (u32 op = 0; op < 4; ++op) {
        // Zeroing the whole structure and copying it makes padding bytes equal as well, which the
        // memcmp below relies on.
        std::memset(&a_cpu, 0, sizeof a_cpu);
        a_cpu.fpscr = (static_cast<u32>(x >> 32) & ~7u) | control;
        ppc_fpscr_apply(&a_cpu);
        std::memcpy(&b_cpu, &a_cpu, sizeof b_cpu);
        // Host flags are sticky, so they are cleared before each path; otherwise flags from the
        // slow run would hide a difference in the fast one.
        std::feclearexcept(FE_ALL_EXCEPT);
        ppc_fp_single_slow(&a_cpu, 2, a, b, op);
        const int slow_flags = std::fetestexcept(FE_ALL_EXCEPT);
        std::feclearexcept(FE_ALL_EXCEPT);
        ppc_fp_single(&b_cpu, 2, a, b, op);
        const int fast_flags = std::fetestexcept(FE_ALL_EXCEPT);
        if (slow_flags != fast_flags || std::memcmp(&a_cpu, &b_cpu, sizeof a_cpu) != 0) {
          std::fprintf(stderr, "[Scalar finite] mismatch control=%u i=%u op=%u\n", control, i, op);
          result = 1;
          break;
        }
        ++agreed;
      }
    }
  }

  std::fesetenv(&saved_env);
  _mm_setcsr(saved_csr);
  std::printf("[Scalar finite] %u complete CPU/FPSCR/host-exception comparisons result=%d\n", agreed, result);
  return result;
}
