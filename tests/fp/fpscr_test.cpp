#include <cmath>
#include <limits>

#include "tests/fp/fp_env_fixture.h"

using Fpscr = FpEnvTest;

TEST_F(Fpscr, RecordingRuleTable) {
  struct Case {
    u32 before;
    u32 mask;
    u32 after;
  };
  const Case cases[] = {
      // A new bit sets FX and, for invalid operations, VX.
      {0x00000000, FPSCR_VXSNAN, FPSCR_FX | FPSCR_VX | FPSCR_VXSNAN},
      // Recording a bit that is already set leaves FX as it was (clear here).
      {FPSCR_VX | FPSCR_VXSNAN, FPSCR_VXSNAN, FPSCR_VX | FPSCR_VXSNAN},
      // ... and set here.
      {FPSCR_FX | FPSCR_VX | FPSCR_VXSNAN, FPSCR_VXSNAN, FPSCR_FX | FPSCR_VX | FPSCR_VXSNAN},
      // Enabled exception: FEX as well.
      {FPSCR_ZE, FPSCR_ZX, FPSCR_FX | FPSCR_FEX | FPSCR_ZX | FPSCR_ZE},
      {FPSCR_VE, FPSCR_VXCVI, FPSCR_FX | FPSCR_FEX | FPSCR_VX | FPSCR_VXCVI | FPSCR_VE},
      {FPSCR_XE, FPSCR_XX, FPSCR_FX | FPSCR_FEX | FPSCR_XX | FPSCR_XE},
      // Disabled: no FEX.
      {FPSCR_VE, FPSCR_XX, FPSCR_FX | FPSCR_XX | FPSCR_VE},
      // Partly new multi-bit mask still sets FX.
      {FPSCR_XX, FPSCR_XX | FPSCR_ZX, FPSCR_FX | FPSCR_XX | FPSCR_ZX},
      // A stale FEX is recomputed away; OX with OE left by the guest keeps it.
      {FPSCR_FEX, FPSCR_XX, FPSCR_FX | FPSCR_XX},
      {FPSCR_OX | FPSCR_OE, FPSCR_XX, FPSCR_FX | FPSCR_FEX | FPSCR_OX | FPSCR_OE | FPSCR_XX},
  };
  for (const Case& c : cases) {
    cpu.fpscr = c.before;
    ppc_fpscr_raise(&cpu, c.mask);
    EXPECT_EQ(cpu.fpscr, c.after) << std::hex << c.before << " " << c.mask;
  }
}

TEST_F(Fpscr, ApplyRecomputesSummariesOnly) {
  struct Case {
    u32 before;
    u32 after;
  };
  const Case cases[] = {
      {FPSCR_VXSNAN, FPSCR_VXSNAN | FPSCR_VX},
      {FPSCR_VXSOFT, FPSCR_VXSOFT | FPSCR_VX},
      {FPSCR_VX, 0},
      {FPSCR_FX | FPSCR_VX, FPSCR_FX},
      {FPSCR_ZX | FPSCR_ZE, FPSCR_ZX | FPSCR_ZE | FPSCR_FEX},
      {FPSCR_OX | FPSCR_OE, FPSCR_OX | FPSCR_OE | FPSCR_FEX},
      {FPSCR_UX | FPSCR_UE | FPSCR_FX, FPSCR_UX | FPSCR_UE | FPSCR_FX | FPSCR_FEX},
      {FPSCR_FEX | FPSCR_ZX, FPSCR_ZX},
      {FPSCR_VXVC | FPSCR_VE, FPSCR_VXVC | FPSCR_VE | FPSCR_VX | FPSCR_FEX},
  };
  for (const Case& c : cases) {
    cpu.fpscr = c.before;
    EXPECT_TRUE(ppc_fpscr_apply(&cpu));
    EXPECT_EQ(cpu.fpscr, c.after) << std::hex << c.before;
  }
}

TEST_F(Fpscr, FprfClasses) {
  struct Case {
    u64 bits;
    u32 single_class;
    u32 double_class;
  };
  const Case cases[] = {
      {0x7FF8000000000000ull, 0x11, 0x11},  // quiet NaN
      {0xFFF8000000000001ull, 0x11, 0x11},  // negative quiet NaN
      {0x7FF0000000000001ull, 0x11, 0x11},  // signalling NaN
      {0xFFF0000020000000ull, 0x11, 0x11},  // negative signalling NaN
      {0xFFF0000000000000ull, 0x09, 0x09},  // -inf
      {0x7FF0000000000000ull, 0x05, 0x05},  // +inf
      {0xBFF0000000000000ull, 0x08, 0x08},  // -1
      {0x3FF0000000000000ull, 0x04, 0x04},  // +1
      {0x8000000000000000ull, 0x12, 0x12},  // -0
      {0x0000000000000000ull, 0x02, 0x02},  // +0
      {0x36A0000000000000ull, 0x14, 0x04},  // 2^-149: smallest single denormal
      {0xB6A0000000000000ull, 0x18, 0x08},  // -2^-149
      {0x3810000000000000ull, 0x04, 0x04},  // 2^-126: smallest single normal
      {0x0000000000000001ull, 0x02, 0x14},  // double denormal, zero as a single
      {0x800FFFFFFFFFFFFFull, 0x12, 0x18},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ppc_fprf_single(D(c.bits)), c.single_class) << std::hex << c.bits;
    EXPECT_EQ(ppc_fprf_double(D(c.bits)), c.double_class) << std::hex << c.bits;
  }
  // Writing a class touches only the five FPRF bits.
  cpu.fpscr = 0xFFFFFFFFu;
  ppc_fpscr_set_fprf(&cpu, FPRF_NEG_ZERO);
  EXPECT_EQ(cpu.fpscr, (0xFFFFFFFFu & ~FPSCR_FPRF) | (0x12u << 12));
}

TEST_F(Fpscr, RoundingModeReachesSingleConversions) {
  const f64 v = 1.0 + std::ldexp(1.0, -30);
  const f64 nv = -v;
  struct Case {
    u32 rn;
    int host_mode;
    u32 pos;
    u32 neg;
  };
  const Case cases[] = {
      {0, FE_TONEAREST, 0x3F800000, 0xBF800000},
      {1, FE_TOWARDZERO, 0x3F800000, 0xBF800000},
      {2, FE_UPWARD, 0x3F800001, 0xBF800000},
      {3, FE_DOWNWARD, 0x3F800000, 0xBF800001},
  };
  for (const Case& c : cases) {
    apply(c.rn);
    EXPECT_EQ(std::fegetround(), c.host_mode) << c.rn;
    volatile f64 pv = v, nnv = nv;
    EXPECT_EQ(f32_bits(static_cast<f32>(pv)), c.pos) << c.rn;
    EXPECT_EQ(f32_bits(static_cast<f32>(nnv)), c.neg) << c.rn;
  }
}

TEST_F(Fpscr, NonIeeeModeFlushesOnTheHost) {
  volatile f32 a = 0x1p-70f, b = 0x1p-70f;  // product 2^-140, a single denormal
  apply(FPSCR_NI);
  EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
  EXPECT_EQ(f32_bits(a * b), 0u);
  // Denormal operands read as zero too.
  volatile f32 den = 0x1p-140f, one = 1.0f;
  apply(0);
  EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
  EXPECT_EQ(f32_bits(a * b), f32_bits(0x1p-140f));
  apply(FPSCR_NI);
  EXPECT_EQ(f32_bits(den * one), 0u);
  // Only FTZ and DAZ change: the rounding control stays with RN.
  apply(FPSCR_NI | 2);
  EXPECT_EQ(_mm_getcsr() & 0x6000u, 0x4000u);
  apply(0);
  EXPECT_EQ(_mm_getcsr() & 0x6000u, 0x0000u);
}

TEST_F(Fpscr, ResetClearsFastFloat) {
  fast_float.store(1);
  fpscr_test_reset();
  EXPECT_FALSE(ppc_fast_float());
}
