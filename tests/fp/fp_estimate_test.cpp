/*
 * Checks the reciprocal and reciprocal square root estimates at two levels. The plain estimate
 * functions map a double to a double and are compared bit for bit with fixed tables. The routines
 * taking the CPU record also update cpu.fpscr, and they return false when an enabled exception
 * suppresses the result. The fixture gives each test a zeroed cpu, but calls inside one test share
 * its FPSCR, so a step that needs known bits sets them just before the call.
 */
#include <cmath>
#include <limits>

#include "cpu/fp_estimate.h"
#include "tests/fp/fp_env_fixture.h"

using Estimate = FpEnvTest;

namespace {
const f64 kInf = std::numeric_limits<f64>::infinity();
}

// The rows cover ordinary table lookups and both ends of the range. Nonzero inputs of 2^-129 and
// below saturate to the largest single, 2^-128 goes through the table again, 2^126 already gives a
// zero with the operand's sign, and only a true zero gives infinity.
TEST_F(Estimate, ReciprocalEstimateBits) {
  const struct {
    u64 in, out;
  } cases[] = {
      {0x4000000000000000ull, 0x3FDFFF0000000000ull},  // 2
      {0x3FF0000000000000ull, 0x3FEFFF0000000000ull},  // 1
      {0xBFF0000000000000ull, 0xBFEFFF0000000000ull},  // -1
      // 1.5: i = 0x4000, entry 16 {0x2AA800, 446}, k = 0: v = 0x2AA800 - 0.
      {0x3FF8000000000000ull, 0x3FE5550000000000ull},
      // 1.75 with k = 0x3FF in entry 24: v = 0x124400 - (323 * 1023 + 1) / 2.
      {0x3FFC000000000000ull | (0x3FFull << 37), 0x3FE0000000000000ull | (u64(0x124400 - (323 * 1023 + 1) / 2) << 29)},
      {0x37E0000000000000ull, 0x47EFFFFFE0000000ull},  // 2^-129: largest single
      {0xB7E0000000000000ull, 0xC7EFFFFFE0000000ull},
      {0x37F0000000000000ull, 0x47EFFF0000000000ull},  // 2^-128: table path
      {0x0000000000000001ull, 0x47EFFFFFE0000000ull},  // denormal
      {0x47D0000000000000ull, 0x0000000000000000ull},  // 2^126: +0
      {0xC7D0000000000000ull, 0x8000000000000000ull},
      {0x0000000000000000ull, 0x7FF0000000000000ull},
      {0x8000000000000000ull, 0xFFF0000000000000ull},
      {0xFFF0000000000000ull, 0x8000000000000000ull},
      {0x7FF0000000000001ull, 0x7FF8000000000001ull},  // NaN quieted
  };
  // Bits are compared because == would accept -0 for +0 and would fail on equal NaNs.
  for (const auto& c : cases) EXPECT_EQ(B(ppc_fres_estimate(D(c.in))), c.out) << std::hex << c.in;
}

// A result's exponent is half of 0xBFC minus the operand's exponent field: for 3 that is (0xBFC -
// 0x400) / 2 = 0x3FE, so the estimate lies between 0.5 and 1.
TEST_F(Estimate, ReciprocalSqrtEstimateBits) {
  const struct {
    u64 in, out;
  } cases[] = {
      {0x3FF0000000000000ull, 0x3FEFFE8000000000ull},  // 1
      {0x4000000000000000ull, 0x3FE69FA000000000ull},  // 2
      {0x4010000000000000ull, 0x3FDFFE8000000000ull},  // 4
      {0x0000000000000001ull, 0x617FFE8000000000ull},  // smallest denormal, normalised
      // 3: e = 0x400 (even), top four fraction bits 8: entry 8 {0x09E5000, -764}.
      {0x4008000000000000ull, (u64(0xBFC - 0x400) / 2 << 52) | (u64(0x09E5000) << 26)},
      {0x0000000000000000ull, 0x7FF0000000000000ull},
      {0x8000000000000000ull, 0xFFF0000000000000ull},
      {0x7FF0000000000000ull, 0x0000000000000000ull},
      {0xFFF0000000000000ull, PPC_DEFAULT_NAN},
      {0xBFF0000000000000ull, PPC_DEFAULT_NAN},
      {0xFFF0000000000005ull, 0xFFF8000000000005ull},
  };
  for (const auto& c : cases) EXPECT_EQ(B(ppc_frsqrte_estimate(D(c.in))), c.out) << std::hex << c.in;
}

TEST_F(Estimate, FresExceptions) {
  f64 out = 0;
  // FR and FI start set so that the comparison of the whole register below shows that a zero
  // operand clears them.
  cpu.fpscr = FPSCR_FR | FPSCR_FI;
  ASSERT_TRUE(ppc_fres(&cpu, 0.0, &out));
  EXPECT_EQ(out, kInf);
  EXPECT_EQ(cpu.fpscr, FPSCR_FX | FPSCR_ZX | (FPRF_POS_INF << 12));

  // With ZE set the same operand is suppressed: 7.0 and the old FPRF value 0x04 must survive,
  // while FR and FI are still cleared and FEX joins ZX and FX.
  cpu.fpscr = FPSCR_ZE | FPSCR_FR | FPSCR_FI | (0x04u << 12);
  out = 7.0;
  EXPECT_FALSE(ppc_fres(&cpu, -0.0, &out));
  EXPECT_EQ(out, 7.0);
  EXPECT_EQ(cpu.fpscr, FPSCR_ZE | FPSCR_FX | FPSCR_FEX | FPSCR_ZX | (0x04u << 12));

  cpu.fpscr = FPSCR_VE;
  EXPECT_FALSE(ppc_fres(&cpu, D(0x7FF0000000000001ull), &out));
  EXPECT_NE(cpu.fpscr & FPSCR_VXSNAN, 0u);
  cpu.fpscr = FPSCR_FR | FPSCR_FI;
  ASSERT_TRUE(ppc_fres(&cpu, -kInf, &out));
  EXPECT_EQ(B(out), 0x8000000000000000ull);
  // An infinite operand is exact: no exception bit is set, yet FR and FI are cleared.
  EXPECT_EQ(cpu.fpscr, FPRF_NEG_ZERO << 12);
  // Finite operands leave FR and FI alone.
  cpu.fpscr = FPSCR_FR | FPSCR_FI;
  ASSERT_TRUE(ppc_fres(&cpu, 2.0, &out));
  EXPECT_EQ(cpu.fpscr, FPSCR_FR | FPSCR_FI | (FPRF_POS_NORMAL << 12));
  ASSERT_TRUE(ppc_fres(&cpu, std::ldexp(1.0, 126), &out));
  EXPECT_EQ(fprf_of(cpu), FPRF_POS_ZERO);
}

TEST_F(Estimate, FrsqrteExceptions) {
  f64 out = 0;
  ASSERT_TRUE(ppc_frsqrte(&cpu, -0.0, &out));
  EXPECT_EQ(out, -kInf);
  // -0 counts as a zero divide, not as the square root of a negative number.
  EXPECT_EQ(cpu.fpscr & (FPSCR_ZX | FPSCR_VXSQRT), FPSCR_ZX);
  EXPECT_EQ(fprf_of(cpu), FPRF_NEG_INF);

  cpu.fpscr = 0;
  ASSERT_TRUE(ppc_frsqrte(&cpu, -1.0, &out));
  EXPECT_EQ(B(out), PPC_DEFAULT_NAN);
  EXPECT_EQ(cpu.fpscr, FPSCR_FX | FPSCR_VX | FPSCR_VXSQRT | (FPRF_QNAN << 12));

  cpu.fpscr = FPSCR_VE;
  out = 3.0;
  // Minus infinity is an invalid operand here, unlike -0, so VE suppresses it.
  EXPECT_FALSE(ppc_frsqrte(&cpu, -kInf, &out));
  EXPECT_EQ(out, 3.0);

  cpu.fpscr = FPSCR_FR;
  ASSERT_TRUE(ppc_frsqrte(&cpu, kInf, &out));
  EXPECT_EQ(B(out), 0u);
  EXPECT_EQ(cpu.fpscr, FPRF_POS_ZERO << 12);

  // A negative NaN is a NaN, not a negative operand.
  cpu.fpscr = 0;
  ASSERT_TRUE(ppc_frsqrte(&cpu, D(0xFFF0000000000001ull), &out));
  // Quieting sets only the top fraction bit; the sign and the payload 1 stay.
  EXPECT_EQ(B(out), 0xFFF8000000000001ull);
  EXPECT_EQ(cpu.fpscr & (FPSCR_VXSNAN | FPSCR_VXSQRT), FPSCR_VXSNAN);

  // FPRF of frsqrte follows the double: the denormal's estimate is normal.
  ASSERT_TRUE(ppc_frsqrte(&cpu, D(1), &out));
  // The operand is bit pattern 1, whose estimate is close to 2^537: beyond the single range, but a
  // normal double.
  EXPECT_EQ(fprf_of(cpu), FPRF_POS_NORMAL);
}

TEST_F(Estimate, FastFloatWritesEstimatesOnly) {
  fast_float.store(1);
  f64 out = 0;
  // ZE would suppress the zero divide in the normal mode. Here both calls must succeed, and the
  // final comparison shows that neither exception bits nor FPRF were written.
  cpu.fpscr = FPSCR_ZE;
  EXPECT_TRUE(ppc_fres(&cpu, 0.0, &out));
  EXPECT_EQ(out, kInf);
  EXPECT_TRUE(ppc_frsqrte(&cpu, -1.0, &out));
  EXPECT_EQ(B(out), PPC_DEFAULT_NAN);
  EXPECT_EQ(cpu.fpscr, FPSCR_ZE);
}

// Every suppressing case of both estimates: the output and FPRF stay, FR and
// FI are cleared, the recorded bit and FEX are set.
TEST_F(Estimate, SuppressionTable) {
  // rsqrt selects the routine, enable is the FPSCR bit that suppresses the case, and recorded is
  // the exception bit that must appear either way.
  struct Case {
    bool rsqrt;
    u32 enable;
    f64 x;
    u32 recorded;
  };
  const Case cases[] = {
      {false, FPSCR_ZE, 0.0, FPSCR_ZX},
      {false, FPSCR_VE, D(0xFFF0000000000001ull), FPSCR_VXSNAN},
      {true, FPSCR_ZE, 0.0, FPSCR_ZX},
      {true, FPSCR_ZE, -0.0, FPSCR_ZX},
      {true, FPSCR_VE, -2.0, FPSCR_VXSQRT},
      {true, FPSCR_VE, D(0x7FF0000000000001ull), FPSCR_VXSNAN},
  };
  for (const Case& c : cases) {
    // None of these operands would give a positive normal result, so an FPRF written by mistake
    // would show.
    cpu.fpscr = c.enable | FPSCR_FR | FPSCR_FI | (FPRF_POS_NORMAL << 12);
    f64 out = 7.0;
    const bool ok = c.rsqrt ? ppc_frsqrte(&cpu, c.x, &out) : ppc_fres(&cpu, c.x, &out);
    EXPECT_FALSE(ok) << c.rsqrt << " " << c.x;
    EXPECT_EQ(out, 7.0);
    EXPECT_EQ(fprf_of(cpu), FPRF_POS_NORMAL);
    EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI), 0u);
    EXPECT_EQ(cpu.fpscr & (c.recorded | FPSCR_FX | FPSCR_FEX), c.recorded | FPSCR_FX | FPSCR_FEX);
    // The other enable does not suppress.
    cpu.fpscr = (c.enable ^ (FPSCR_ZE | FPSCR_VE)) | (FPRF_POS_NORMAL << 12);
    // The XOR swaps ZE and VE, so each case now runs with only the unrelated enable: the result is
    // written and the exception is still recorded.
    EXPECT_TRUE(c.rsqrt ? ppc_frsqrte(&cpu, c.x, &out) : ppc_fres(&cpu, c.x, &out));
    EXPECT_NE(cpu.fpscr & c.recorded, 0u);
  }
}
