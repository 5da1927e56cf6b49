/*
 * Runs the emulated PowerPC's scalar floating-point routines on tables of operands and compares
 * result bits, target registers and FPSCR bits. The arithmetic core is tested alone first, then
 * through the single and double wrappers that write fpr, ps1 and the FPRF class, and last through
 * the register-level instructions and the fast path. Tests share the fixture's cpu. After apply()
 * the host rounds and flushes as the given FPSCR says, while assigning cpu.fpscr changes the guest
 * word alone, so rows that depend on host rounding must go through apply().
 */
#include <cmath>
#include <limits>

#include "cpu/fp_scalar.h"
#include "tests/fp/fp_env_fixture.h"

using Scalar = FpEnvTest;

namespace {
const f64 kInf = std::numeric_limits<f64>::infinity();
// The two NaNs differ only in the quiet bit, so a quieted kSNaN has exactly the bits of kQNaN. The
// nonzero payload tells a propagated operand from the default NaN.
const f64 kQNaN = D(0x7FF8000000000123ull);
const f64 kSNaN = D(0x7FF0000000000123ull);
// Largest finite single. Adding it to itself overflows a single but is still an ordinary double.
constexpr f64 kMaxSingle = 3.4028234663852886e38;
}  // namespace

TEST_F(Scalar, FctiwTiesSaturationAndNaN) {
  struct Case {
    f64 x;
    u32 rn;
    bool toward_zero;
    u64 out;
    u32 bits;  // FPSCR bits expected afterwards (FPRF untouched: starts 0)
  };
  // Inexact without FR means the magnitude was cut: -2.5 becomes -2. Rows add FR where the
  // magnitude grew: -2.2 under RN 3 becomes -3.
  const u32 XFI = FPSCR_FX | FPSCR_XX | FPSCR_FI;
  const u32 CVI = FPSCR_FX | FPSCR_VX | FPSCR_VXCVI;
  // The integer is in the low word, under a high word of 0xFFF80000 whose lowest bit is set only
  // for a zero from a negative operand. Range is judged after rounding: 2147483647.5 ties to
  // 2147483648 and saturates as invalid, while 2147483647.4 and -2147483648.5 round into range and
  // are merely inexact. NaNs give 0x80000000.
  const Case cases[] = {
      {-0.0, 0, false, 0xFFF8000100000000ull, 0},
      {-0.4, 0, false, 0xFFF8000100000000ull, XFI},  // rounds to zero, sign kept
      {1.5, 0, false, 0xFFF8000000000002ull, XFI | FPSCR_FR},
      {2.5, 0, false, 0xFFF8000000000002ull, XFI},
      {-1.5, 0, false, 0xFFF80000FFFFFFFEull, XFI | FPSCR_FR},
      {-2.5, 0, false, 0xFFF80000FFFFFFFEull, XFI},
      {2.75, 0, false, 0xFFF8000000000003ull, XFI | FPSCR_FR},
      {3.0, 0, false, 0xFFF8000000000003ull, 0},
      {2.7, 1, false, 0xFFF8000000000002ull, XFI},
      {2.2, 2, false, 0xFFF8000000000003ull, XFI | FPSCR_FR},
      {-2.2, 3, false, 0xFFF80000FFFFFFFDull, XFI | FPSCR_FR},
      {-2.7, 2, true, 0xFFF80000FFFFFFFEull, XFI},  // fctiwz ignores RN
      {2147483647.5, 0, false, 0xFFF800007FFFFFFFull, CVI},
      {2147483647.4, 0, false, 0xFFF800007FFFFFFFull, XFI},
      {-2147483648.0, 0, false, 0xFFF8000080000000ull, 0},
      {-2147483648.5, 0, false, 0xFFF8000080000000ull, XFI},  // tie to even
      {-2147483649.0, 0, false, 0xFFF8000080000000ull, CVI},
      {kInf, 0, false, 0xFFF800007FFFFFFFull, CVI},
      {-kInf, 1, false, 0xFFF8000080000000ull, CVI},
      {kQNaN, 0, false, 0xFFF8000080000000ull, CVI},
      {kSNaN, 0, false, 0xFFF8000080000000ull, CVI | FPSCR_VXSNAN},
  };
  for (const Case& c : cases) {
    // FR and FI start set, so exact and invalid conversions must clear them to match their rows.
    apply(c.rn | FPSCR_FR | FPSCR_FI);
    u64 out = 0;
    ASSERT_TRUE(ppc_fctiw(&cpu, c.x, c.toward_zero, &out)) << c.x;
    EXPECT_EQ(out, c.out) << c.x << " rn " << c.rn;
    EXPECT_EQ(cpu.fpscr & ~FPSCR_RN, c.bits) << std::hex << c.x << " rn " << c.rn;
  }
  // With VE set an invalid conversion writes nothing.
  apply(FPSCR_VE);
  // No converted result has a zero high word, so this value shows up any write.
  u64 out = 0x1234;
  EXPECT_FALSE(ppc_fctiw(&cpu, kQNaN, false, &out));
  EXPECT_EQ(out, 0x1234u);
  EXPECT_EQ(cpu.fpscr, FPSCR_VE | FPSCR_FX | FPSCR_FEX | FPSCR_VX | FPSCR_VXCVI);
}

// The expected code is one CR field: 8 less, 4 greater, 2 equal, 1 unordered. An ordered compare
// with a NaN records VXVC, except that a signalling NaN with VE set records VXSNAN alone.
TEST_F(Scalar, FcmpOrderedUnorderedAndNaNs) {
  struct Case {
    f64 a, b;
    bool ordered;
    u32 ve;
    u32 c;
    u32 recorded;
  };
  const Case cases[] = {
      {1.0, 2.0, true, 0, 8, 0},
      {2.0, 1.0, false, 0, 4, 0},
      {0.0, -0.0, true, 0, 2, 0},
      {-kInf, kInf, false, 0, 8, 0},
      {kQNaN, 1.0, false, 0, 1, 0},
      {kQNaN, 1.0, true, 0, 1, FPSCR_VXVC},
      {1.0, kSNaN, false, 0, 1, FPSCR_VXSNAN},
      {1.0, kSNaN, true, 0, 1, FPSCR_VXSNAN | FPSCR_VXVC},
      {kSNaN, kQNaN, true, FPSCR_VE, 1, FPSCR_VXSNAN},
      {kQNaN, kQNaN, true, FPSCR_VE, 1, FPSCR_VXVC},
  };
  for (const Case& c : cases) {
    for (u8 crf : {u8{0}, u8{3}, u8{7}}) {
      cpu.fpscr = c.ve | 0x00010000u;  // class descriptor C set: it stays
      // With all bits set, the check below catches both a target field that was not cleared first
      // and a neighbouring field that was touched.
      cpu.cr = 0xFFFFFFFFu;
      // Field 0 is the top nibble: crf 0 shifts by 28, crf 3 by 16 and crf 7 by 0.
      const u32 shift = 28 - 4 * crf;
      const u32 cr = ppc_fcmp(&cpu, crf, c.a, c.b, c.ordered);
      EXPECT_EQ(cr, cpu.cr);
      EXPECT_EQ(cpu.cr, (0xFFFFFFFFu & ~(0xFu << shift)) | (c.c << shift));
      // The compare code replaces the low four FPRF bits; 0x10 is the preset C bit moved down by
      // 12.
      EXPECT_EQ((cpu.fpscr >> 12) & 0x1F, 0x10 | c.c);
      EXPECT_EQ(cpu.fpscr & (FPSCR_VXSNAN | FPSCR_VXVC), c.recorded) << c.a << " " << c.b;
    }
  }
}

TEST_F(Scalar, ArithCoreDivideAndInvalidTable) {
  struct Case {
    u32 op;
    f64 a, b;
    u64 value;
    u32 exception;
  };
  // Invalid operations without a NaN operand give the default NaN. With NaN operands the first one
  // wins, quieted, even when only the second is signalling, and a signalling operand in either
  // place records VXSNAN.
  const Case cases[] = {
      {PPC_FP_DIV, 1.0, -0.0, 0xFFF0000000000000ull, FPSCR_ZX},
      {PPC_FP_DIV, 0.0, 0.0, PPC_DEFAULT_NAN, FPSCR_VXZDZ},
      {PPC_FP_DIV, kInf, -kInf, PPC_DEFAULT_NAN, FPSCR_VXIDI},
      {PPC_FP_DIV, kInf, 0.0, 0x7FF0000000000000ull, FPSCR_ZX},  // kept: ZX, not a plain infinity
      {PPC_FP_DIV, 1e300, 1e-300, 0x7FF0000000000000ull, 0},     // overflow is not a zero divide
      {PPC_FP_DIV, kQNaN, 0.0, 0x7FF8000000000123ull, 0},
      {PPC_FP_MUL, kInf, 0.0, PPC_DEFAULT_NAN, FPSCR_VXIMZ},
      {PPC_FP_ADD, kInf, -kInf, PPC_DEFAULT_NAN, FPSCR_VXISI},
      {PPC_FP_SUB, kInf, kInf, PPC_DEFAULT_NAN, FPSCR_VXISI},
      {PPC_FP_ADD, 1.0, kSNaN, 0x7FF8000000000123ull, FPSCR_VXSNAN},
      {PPC_FP_ADD, D(0xFFF8000000000001ull), kSNaN, 0xFFF8000000000001ull, FPSCR_VXSNAN},  // frA first
      {PPC_FP_SUB, kQNaN, D(0xFFF0000000000001ull), 0x7FF8000000000123ull, FPSCR_VXSNAN},
  };
  for (const Case& c : cases) {
    cpu.fpscr = FPSCR_FR | FPSCR_FI;
    FpArithResult r;
    // Starts nonzero so that the zero expected below must have been written by the core.
    r.pad = 77;
    ppc_fp_arith(&r, &cpu, c.op, c.a, c.b);
    EXPECT_EQ(B(r.value), c.value) << c.op << " " << c.a << " " << c.b;
    EXPECT_EQ(r.exception, c.exception) << c.op << " " << c.a << " " << c.b;
    EXPECT_EQ(r.pad, 0u);
    if (c.exception) {
      EXPECT_EQ(cpu.fpscr & c.exception, c.exception);
    }
    // NaN results clear FR and FI; a zero divide leaves them.
    const bool nan = ppc_is_nan(D(c.value));
    // The rows without a NaN result all give infinities, and the overflowing divide keeps FR and
    // FI just as the zero divides do.
    EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI), nan ? 0u : (FPSCR_FR | FPSCR_FI));
  }
}

TEST_F(Scalar, SuppressionLeavesTargetAndFprf) {
  struct Case {
    u32 enable;
    u32 op;
    f64 a, b;
    u32 bit;
  };
  const Case cases[] = {
      {FPSCR_ZE, PPC_FP_DIV, 1.0, 0.0, FPSCR_ZX},
      {FPSCR_VE, PPC_FP_MUL, kInf, 0.0, FPSCR_VXIMZ},
      {FPSCR_VE, PPC_FP_ADD, kSNaN, 1.0, FPSCR_VXSNAN},
  };
  for (const Case& c : cases) {
    for (int single = 0; single < 2; ++single) {
      // Class 0x04 is a positive normal. Neither an infinity nor a NaN has that class, so an FPRF
      // update that should have been suppressed is noticed.
      cpu.fpscr = c.enable | (0x04u << 12);
      cpu.fpr[3] = 5.0;
      cpu.ps1[3] = 6.0;
      if (single) ppc_fp_single_slow(&cpu, 3, c.a, c.b, c.op);
      else ppc_fp_double(&cpu, 3, c.a, c.b, c.op);
      EXPECT_EQ(cpu.fpr[3], 5.0);
      EXPECT_EQ(cpu.ps1[3], 6.0);
      EXPECT_EQ(fprf_of(cpu), 0x04u);
      EXPECT_EQ(cpu.fpscr & (c.bit | FPSCR_FEX | FPSCR_FX), c.bit | FPSCR_FEX | FPSCR_FX);
    }
  }
  // Disabled zero divide writes the infinity.
  cpu.fpscr = 0;
  // ZE is clear now, so the same kind of divide stores its result and sets the class.
  ppc_fp_single_slow(&cpu, 3, -1.0, 0.0, PPC_FP_DIV);
  EXPECT_EQ(B(cpu.fpr[3]), 0xFFF0000000000000ull);
  EXPECT_EQ(fprf_of(cpu), FPRF_NEG_INF);
}

TEST_F(Scalar, SingleOverflowAndTinyResults) {
  apply(0);
  ppc_fp_single(&cpu, 1, kMaxSingle, kMaxSingle, PPC_FP_ADD);
  EXPECT_EQ(B(cpu.fpr[1]), 0x7FF0000000000000ull);
  EXPECT_EQ(B(cpu.ps1[1]), 0x7FF0000000000000ull);
  // OX is in the mask but not in the expected value: the overflow shows only as inexact and
  // rounded up.
  EXPECT_EQ(cpu.fpscr & (FPSCR_XX | FPSCR_FI | FPSCR_FR | FPSCR_OX), FPSCR_XX | FPSCR_FI | FPSCR_FR);
  EXPECT_EQ(fprf_of(cpu), FPRF_POS_INF);

  // 2^-130 is below the smallest normal single, 2^-126, but is an exact single denormal. Under NI
  // it is flushed to a zero of the same sign and counts as inexact; without NI it is stored
  // unchanged with no exception bits.
  const f64 tiny = std::ldexp(1.0, -130);
  apply(FPSCR_NI);
  ppc_fp_single_slow(&cpu, 1, tiny, 1.0, PPC_FP_MUL);
  EXPECT_EQ(B(cpu.fpr[1]), 0u);
  EXPECT_EQ(cpu.fpscr & (FPSCR_XX | FPSCR_FI | FPSCR_FR), FPSCR_XX | FPSCR_FI);
  EXPECT_EQ(fprf_of(cpu), FPRF_POS_ZERO);
  ppc_fp_single_slow(&cpu, 1, -tiny, 1.0, PPC_FP_MUL);
  EXPECT_EQ(B(cpu.fpr[1]), 0x8000000000000000ull);

  apply(0);
  ppc_fp_single_slow(&cpu, 1, tiny, 1.0, PPC_FP_MUL);
  EXPECT_EQ(cpu.fpr[1], tiny);
  EXPECT_EQ(cpu.fpscr & (FPSCR_XX | FPSCR_FI | FPSCR_FR | FPSCR_FX), 0u);
  EXPECT_EQ(fprf_of(cpu), FPRF_POS_DENORMAL);
}

TEST_F(Scalar, SingleRoundingUnderEachMode) {
  // The sum 1 + 2^-30 lies between the singles 1 and 1 + 2^-23, nearer to 1. Only RN 2, upward,
  // reaches the higher one and sets FR; all four modes are inexact.
  const f64 a = 1.0, b = std::ldexp(1.0, -30);
  struct Case {
    u32 rn;
    u64 result;
    u32 fr;
  };
  const Case cases[] = {
      {0, 0x3FF0000000000000ull, 0},
      {1, 0x3FF0000000000000ull, 0},
      {2, 0x3FF0000020000000ull, FPSCR_FR},
      {3, 0x3FF0000000000000ull, 0},
  };
  for (const Case& c : cases) {
    apply(c.rn);
    cpu.fpr[1] = a;
    cpu.fpr[2] = b;
    ppc_fadds(&cpu, 3, 1, 2);
    EXPECT_EQ(B(cpu.fpr[3]), c.result) << c.rn;
    EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI | FPSCR_XX), c.fr | FPSCR_FI | FPSCR_XX) << c.rn;
  }
}

TEST_F(Scalar, FmulsRoundsTheMultiplicand) {
  apply(0);
  cpu.fpr[1] = 1.0 + std::ldexp(1.0, -30);
  // This is 1 + 1.5 * 2^-24. Keeping 24 fraction bits leaves a tie, which goes away from zero to 1
  // + 2^-23.
  cpu.fpr[2] = 1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -25);
  EXPECT_EQ(ppc_round_multiplicand(cpu.fpr[2]), 1.0 + std::ldexp(1.0, -23));
  ppc_fmuls(&cpu, 3, 1, 2);
  EXPECT_EQ(cpu.fpr[3], static_cast<f64>(static_cast<f32>(cpu.fpr[1] * (1.0 + std::ldexp(1.0, -23)))));
  // The double multiply takes frC as it is.
  ppc_fmul(&cpu, 4, 1, 2);
  EXPECT_EQ(cpu.fpr[4], cpu.fpr[1] * cpu.fpr[2]);
  // 1.5 * (1 + 2^-25) rounds down as a single; the rounded multiplicand
  // 1 + 2^-24 pushes it past the halfway point.
  cpu.fpr[1] = 1.5;
  cpu.fpr[2] = 1.0 + std::ldexp(1.0, -25);
  // In units of 2^-23 the product exceeds 1.5 by 0.375 with the raw multiplicand and by 0.75 with
  // the rounded one, so only the latter rounds up.
  ppc_fmuls(&cpu, 3, 1, 2);
  EXPECT_EQ(cpu.fpr[3], 1.5 + std::ldexp(1.0, -23));
  EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI), FPSCR_FR | FPSCR_FI);
}

// Rounding keeps 25 significant bits. A normal double has its leading one at bit 52, so the round
// bit is 27. A denormal counts from its highest set bit n, with the round bit at n - 25: bit 26
// for n = 51, bit 0 for n = 25.
TEST_F(Scalar, RoundMultiplicandTable) {
  const struct {
    u64 in, out;
  } cases[] = {
      {0x3FF0000008000000ull, 0x3FF0000010000000ull},  // first discarded bit set: up
      {0x3FF0000007FFFFFFull, 0x3FF0000000000000ull},  // below it: down
      {0xBFF0000018000000ull, 0xBFF0000020000000ull},  // ties away from zero
      {0x3FFFFFFFF8000000ull, 0x4000000000000000ull},  // carry into the exponent
      {0x7FEFFFFFF8000000ull, 0x7FF0000000000000ull},  // largest doubles to infinity
      {0x8000000000000000ull, 0x8000000000000000ull},
      {0x7FF0000000000001ull, 0x7FF0000000000001ull},  // NaN unchanged
      {0x0000000001FFFFFFull, 0x0000000001FFFFFFull},  // 25 significant bits: unchanged
      {0x0000000003000001ull, 0x0000000003000002ull},  // leading one at 25: round bit 0
      {0x0008000000000001ull, 0x0008000000000001ull - 1},  // n=51: bits below 26 dropped
      {0x0008000004000000ull, 0x0008000008000000ull},
  };
  // Compared as bits because a NaN never equals itself and the two zeros compare equal.
  for (const auto& c : cases) EXPECT_EQ(B(ppc_round_multiplicand(D(c.in))), c.out) << std::hex << c.in;
}

TEST_F(Scalar, DoubleOpsFrFiAndNi) {
  apply(FPSCR_FR | FPSCR_FI);
  cpu.fpr[1] = 1.0;
  cpu.fpr[2] = 3.0;
  ppc_fmul(&cpu, 3, 1, 2);
  EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI), 0u);
  // The multiply has just cleared both bits; they are set again to show that subtract and divide
  // leave them alone.
  cpu.fpscr |= FPSCR_FR | FPSCR_FI;
  ppc_fsub(&cpu, 3, 1, 2);
  EXPECT_EQ(cpu.fpr[3], -2.0);
  EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI), FPSCR_FR | FPSCR_FI);
  ppc_fdiv(&cpu, 3, 1, 2);
  EXPECT_EQ(cpu.fpr[3], 1.0 / 3.0);
  EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI | FPSCR_XX), FPSCR_FR | FPSCR_FI);  // XX never recorded
  EXPECT_EQ(fprf_of(cpu), FPRF_POS_NORMAL);
  // Unlike the single forms, a double result leaves ps1 as it was.
  cpu.ps1[3] = 9.0;
  ppc_fp_double(&cpu, 3, 1.0, 2.0, PPC_FP_ADD);
  EXPECT_EQ(cpu.fpr[3], 3.0);
  EXPECT_EQ(cpu.ps1[3], 9.0);
  // A denormal double result becomes a signed zero under NI.
  const f64 den = D(0x8000000000000010ull);
  apply(0);
  ppc_fp_double(&cpu, 3, den, 1.0, PPC_FP_MUL);
  EXPECT_EQ(B(cpu.fpr[3]), 0x8000000000000010ull);
  EXPECT_EQ(fprf_of(cpu), FPRF_NEG_DENORMAL);
  cpu.fpscr = FPSCR_NI;  // no host flush: the explicit flush alone
  ppc_fp_double(&cpu, 3, den, 1.0, PPC_FP_MUL);
  EXPECT_EQ(B(cpu.fpr[3]), 0x8000000000000000ull);
  EXPECT_EQ(fprf_of(cpu), FPRF_NEG_ZERO);
}

TEST_F(Scalar, Frsp) {
  apply(0);
  cpu.fpr[1] = 1.0 + std::ldexp(1.0, -30);
  ppc_frsp(&cpu, 2, 1);
  EXPECT_EQ(cpu.fpr[2], 1.0);
  EXPECT_EQ(cpu.ps1[2], 1.0);
  EXPECT_EQ(cpu.fpscr & (FPSCR_XX | FPSCR_FI | FPSCR_FR), FPSCR_XX | FPSCR_FI);
  cpu.fpscr = FPSCR_FR | FPSCR_FI;
  cpu.fpr[1] = kQNaN;
  ppc_frsp(&cpu, 2, 1);
  EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI | FPSCR_VXSNAN), 0u);
  EXPECT_EQ(fprf_of(cpu), FPRF_QNAN);
  cpu.fpscr = FPSCR_VE;
  cpu.fpr[1] = kSNaN;
  cpu.fpr[2] = 4.0;
  ppc_frsp(&cpu, 2, 1);
  EXPECT_EQ(cpu.fpr[2], 4.0);
  EXPECT_NE(cpu.fpscr & FPSCR_VXSNAN, 0u);
  cpu.fpscr = 0;
  // fpr[1] still holds the signalling NaN. With VE clear the target is written, with the NaN made
  // quiet.
  ppc_frsp(&cpu, 2, 1);
  EXPECT_TRUE(ppc_is_nan(cpu.fpr[2]));
  EXPECT_FALSE(ppc_is_snan(cpu.fpr[2]));
  // NI flushes tiny values explicitly.
  cpu.fpscr = FPSCR_NI;
  cpu.fpr[1] = -std::ldexp(1.0, -127);
  ppc_frsp(&cpu, 2, 1);
  EXPECT_EQ(B(cpu.fpr[2]), 0x8000000000000000ull);
}

TEST_F(Scalar, FastFloatSkipsBookkeeping) {
  apply(0);
  fast_float.store(1);
  // FPRF starts as 0x05, the class of +infinity. The inexact sum, the zero divide and the final
  // 1.5 would each alter this word if anything were recorded.
  cpu.fpscr = 0x00005000u;
  ppc_fp_single(&cpu, 1, 1.0, std::ldexp(1.0, -30), PPC_FP_ADD);
  EXPECT_EQ(cpu.fpr[1], 1.0);
  ppc_fp_single(&cpu, 1, 1.0, 0.0, PPC_FP_DIV);
  EXPECT_EQ(cpu.fpr[1], kInf);
  cpu.fpr[2] = 1.5;
  cpu.fpr[3] = 1.0 + std::ldexp(1.0, -25);
  ppc_fmuls(&cpu, 4, 2, 3);  // unrounded multiplicand
  EXPECT_EQ(cpu.fpr[4], 1.5);
  EXPECT_EQ(cpu.fpscr, 0x00005000u);
}

TEST_F(Scalar, FastPathEqualsExactPath) {
  EXPECT_EQ(ppc_scalar_fast_contracts(), 0);
  // The self-check restores the host environment it found.
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
}

TEST_F(Scalar, FastContractsCountsEveryComparison) {
  testing::internal::CaptureStdout();
  ppc_scalar_fast_contracts();
  const std::string out = testing::internal::GetCapturedStdout();
  // The count and wording are matched literally, so a change to the self-check's coverage or
  // message has to be made here too.
  EXPECT_EQ(out, "[Scalar finite] 131072 complete CPU/FPSCR/host-exception comparisons result=0\n");
}
