#include <cmath>
#include <limits>
#include <random>

#include "cpu/fma.h"
#include "cpu/paired.h"
#include "tests/fp/fma_reference.h"
#include "tests/fp/fp_env_fixture.h"

using Fma = FpEnvTest;

namespace {

const f64 kInf = std::numeric_limits<f64>::infinity();

// Random finite singles: half from all bit patterns, half near 1 with short
// fractions so that products land on or next to halfway points.
f64 random_single(std::mt19937_64& rng) {
  for (;;) {
    u32 w;
    if (rng() & 1) {
      w = static_cast<u32>(rng());
    } else {
      const u32 exponent = 127 + static_cast<u32>(rng() % 40) - 20;
      const u32 fraction = static_cast<u32>(rng() & 0xFFF) << 11 | static_cast<u32>(rng() % 3);
      w = (static_cast<u32>(rng() & 1) << 31) | (exponent << 23) | fraction;
    }
    const f32 f = bits_f32(w);
    if (std::isfinite(f)) return f;
  }
}


}  // namespace

TEST_F(Fma, RoundedCoreMatchesReferenceInEveryMode) {
  for (bool absent : {false, true}) {
    host_fma_test_force_absent(absent);
    std::mt19937_64 rng(1234);
    for (u32 rn = 0; rn < 4; ++rn) {
      apply(rn);
      // With single operands the exact value never needs more than the
      // double's bits except next to a halfway point between two singles
      // (normal or denormal), which the core corrects, so no case is
      // excluded.
      for (int i = 0; i < 200000; ++i) {
        const f64 a = random_single(rng), c = random_single(rng), b = random_single(rng);
        const f32 want = reference_fmaf(a, c, b);
        const f32 got = static_cast<f32>(ppc_fma_rounded(&cpu, a, c, b));
        ASSERT_EQ(f32_bits(got), f32_bits(want)) << "rn " << rn << " " << a << " * " << c << " + " << b;
      }
    }
  }
}

TEST_F(Fma, FusedForms) {
  for (bool absent : {false, true}) {
    host_fma_test_force_absent(absent);
    std::mt19937_64 rng(99);
    for (u32 rn = 0; rn < 4; ++rn) {
      apply(rn);
      for (int i = 0; i < 40000; ++i) {
        const f64 a = random_single(rng), c = random_single(rng), b = random_single(rng);
        const bool neg_add = i & 1, neg_res = i & 2;
        const f64 bn = neg_add ? -b : b;
        const f32 want_s = reference_fmaf(a, c, bn);
        const f64 want_d = reference_fma(a, c, bn);
        f64 out = 0;
        ASSERT_TRUE(ppc_fma(&cpu, a, c, b, true, neg_add, neg_res, &out));
        const f64 ws = neg_res ? -static_cast<f64>(want_s) : static_cast<f64>(want_s);
        ASSERT_EQ(B(out), B(ws)) << "rn " << rn << " " << a << " * " << c << " + " << bn;
        EXPECT_EQ(fprf_of(cpu), ppc_fprf_single(ws));
        ASSERT_TRUE(ppc_fma(&cpu, a, c, b, false, neg_add, neg_res, &out));
        ASSERT_EQ(B(out), B(neg_res ? -want_d : want_d)) << "rn " << rn;
        // The fast form rounds once to single from the exact value.
        fast_float.store(1);
        ASSERT_TRUE(ppc_fma(&cpu, a, c, b, true, neg_add, neg_res, &out));
        ASSERT_EQ(B(out), B(neg_res ? -static_cast<f64>(want_s) : static_cast<f64>(want_s))) << "fast rn " << rn;
        ASSERT_TRUE(ppc_fma(&cpu, a, c, b, false, neg_add, neg_res, &out));
        ASSERT_EQ(B(out), B(neg_res ? -want_d : want_d)) << "fast rn " << rn;
        fast_float.store(0);
      }
    }
  }
}

TEST_F(Fma, HalfwayResultIsCorrected) {
  for (bool absent : {false, true}) {
    host_fma_test_force_absent(absent);
    apply(0);
    f64 out = 0;
    // 1 + 2^-24 + 2^-60 lies just above the halfway point 1 + 2^-24.
    ASSERT_TRUE(ppc_fma(&cpu, 1.0, 1.0, std::ldexp(1.0, -24) + std::ldexp(1.0, -60), true, false, false, &out));
    EXPECT_EQ(out, 1.0 + std::ldexp(1.0, -23));
    EXPECT_EQ(static_cast<f32>(std::fma(1.0, 1.0, std::ldexp(1.0, -24) + std::ldexp(1.0, -60))), 1.0f);
    // ... and just below it.
    ASSERT_TRUE(ppc_fma(&cpu, 1.0, 1.0, std::ldexp(1.0, -23) + std::ldexp(1.0, -24) - std::ldexp(1.0, -60), true,
                        false, false, &out));
    EXPECT_EQ(out, 1.0 + std::ldexp(1.0, -23));
    // Exactly halfway: ties to even.
    ASSERT_TRUE(ppc_fma(&cpu, 1.0, 1.0, std::ldexp(1.0, -24), true, false, false, &out));
    EXPECT_EQ(out, 1.0);
    // Singles only: (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24, a halfway point, plus 2^-80.
    const f64 a = 1.0 + std::ldexp(1.0, -12);
    ASSERT_TRUE(ppc_fma(&cpu, a, a, std::ldexp(1.0, -80), true, false, false, &out));
    EXPECT_EQ(out, 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -23));
    ASSERT_TRUE(ppc_fma(&cpu, a, a, std::ldexp(1.0, -80), true, true, false, &out));
    EXPECT_EQ(out, 1.0 + std::ldexp(1.0, -11));
  }
}

TEST_F(Fma, SingleFormRoundsTheMultiplicand) {
  apply(0);
  f64 out = 0;
  // frC = 1 + 2^-25 becomes 1 + 2^-24; 1.5 * that is past halfway.
  ASSERT_TRUE(ppc_fma(&cpu, 1.5, 1.0 + std::ldexp(1.0, -25), 0.0, true, false, false, &out));
  EXPECT_EQ(out, 1.5 + std::ldexp(1.0, -23));
  ASSERT_TRUE(ppc_fma(&cpu, 1.5, 1.0 + std::ldexp(1.0, -25), 0.0, false, false, false, &out));
  EXPECT_EQ(out, 1.5 * (1.0 + std::ldexp(1.0, -25)));
}

TEST_F(Fma, NaNAndInvalidRules) {
  const f64 qa = D(0x7FF8000000000AAAull), sb = D(0x7FF0000000000BBBull), qc = D(0xFFF8000000000CCCull);
  struct Case {
    f64 a, c, b;
    bool neg_add, neg_res;
    u64 out;
    u32 recorded;
  };
  const Case cases[] = {
      {qa, qc, sb, false, false, 0x7FF8000000000AAAull, FPSCR_VXSNAN},  // frA first
      {1.0, qc, sb, true, false, 0x7FF8000000000BBBull, FPSCR_VXSNAN},  // addend sign as on entry
      {1.0, qc, sb, true, true, 0x7FF8000000000BBBull, FPSCR_VXSNAN},   // NaNs keep their sign
      {1.0, qc, 2.0, false, false, 0xFFF8000000000CCCull, 0},
      {kInf, 0.0, 1.0, false, false, PPC_DEFAULT_NAN, FPSCR_VXIMZ},
      // A NaN addend is the result and the invalid product is not recorded.
      {-kInf, -0.0, qa, true, false, 0x7FF8000000000AAAull, 0},
      {0.0, kInf, sb, false, false, 0x7FF8000000000BBBull, FPSCR_VXSNAN},
      {0.0, -kInf, 1.0, false, true, PPC_DEFAULT_NAN, FPSCR_VXIMZ},
      {kInf, 1.0, kInf, true, false, PPC_DEFAULT_NAN, FPSCR_VXISI},
      {kInf, 1.0, -kInf, false, false, PPC_DEFAULT_NAN, FPSCR_VXISI},
  };
  for (bool single : {false, true}) {
    for (const Case& c : cases) {
      cpu.fpscr = FPSCR_FR | FPSCR_FI;
      f64 out = 0;
      ASSERT_TRUE(ppc_fma(&cpu, c.a, c.c, c.b, single, c.neg_add, c.neg_res, &out));
      EXPECT_EQ(B(out), c.out) << single << " " << c.a << " " << c.c << " " << c.b;
      EXPECT_EQ(cpu.fpscr & (FPSCR_VX_ALL | FPSCR_FR | FPSCR_FI), c.recorded);
      EXPECT_EQ(fprf_of(cpu), FPRF_QNAN);
      // With VE set the invalid ones are suppressed.
      cpu.fpscr = FPSCR_VE | (FPRF_POS_NORMAL << 12);
      out = 5.0;
      const bool ok = ppc_fma(&cpu, c.a, c.c, c.b, single, c.neg_add, c.neg_res, &out);
      EXPECT_EQ(ok, c.recorded == 0);
      if (!ok) {
        EXPECT_EQ(out, 5.0);
        EXPECT_EQ(fprf_of(cpu), FPRF_POS_NORMAL);
        EXPECT_NE(cpu.fpscr & FPSCR_FEX, 0u);
      }
    }
  }
}

TEST_F(Fma, InfiniteOperandsClearFrFiFiniteLeaveThem) {
  f64 out = 0;
  cpu.fpscr = FPSCR_FR | FPSCR_FI | FPSCR_XX;
  ASSERT_TRUE(ppc_fma(&cpu, 1.0, 3.0, std::ldexp(1.0, -40), true, false, false, &out));
  EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI | FPSCR_XX), FPSCR_FR | FPSCR_FI | FPSCR_XX);
  cpu.fpscr = FPSCR_FR | FPSCR_FI;
  ASSERT_TRUE(ppc_fma(&cpu, kInf, 3.0, 1.0, true, false, true, &out));
  EXPECT_EQ(out, -kInf);
  EXPECT_EQ(cpu.fpscr, FPRF_NEG_INF << 12);
  // Finite results never record XX.
  cpu.fpscr = 0;
  ASSERT_TRUE(ppc_fma(&cpu, 1.0, 1.0, std::ldexp(1.0, -40), true, false, false, &out));
  EXPECT_EQ(cpu.fpscr, FPRF_POS_NORMAL << 12);
  // Double results classify as doubles.
  ASSERT_TRUE(ppc_fma(&cpu, 1e-300, 1e-10, 0.0, false, false, false, &out));
  EXPECT_EQ(fprf_of(cpu), FPRF_POS_DENORMAL);
}

TEST_F(Fma, FeatureTestCanBeForcedAbsent) {
  host_fma_test_force_absent(true);
  EXPECT_FALSE(host_fma_available());
  EXPECT_EQ(ppc_host_fma_state.load(), 0);
  host_fma_test_force_absent(false);
  EXPECT_EQ(ppc_host_fma_state.load(), -1);
  const bool present = host_fma_available();
  EXPECT_EQ(ppc_host_fma_state.load(), present ? 1 : 0);
  // Both routes round once.
  EXPECT_EQ(host_fma(1.0 + 0x1p-30, 1.0 + 0x1p-30, -1.0), 0x1p-29 + 0x1p-60);
}

// Results in the single-denormal range have fewer significant bits, so the
// halfway points between two singles lie lower in the double than the
// normal-range pattern: (2^21 + 1) * 2^-150 is halfway between 2^-129 and
// 2^-129 + 2^-149, and a tiny addend must tip the rounding up.
TEST_F(Fma, DenormalRangeHalfwayResultIsRoundedOnce) {
  for (bool absent : {false, true}) {
    host_fma_test_force_absent(absent);
    apply(0);
    const f64 a = std::ldexp(std::ldexp(1.0, 21) + 1.0, -150);
    f64 out = 0;
    ASSERT_TRUE(ppc_fma(&cpu, a, 1.0, std::ldexp(1.0, -190), true, false, false, &out));
    EXPECT_EQ(out, std::ldexp(1.0, -129) + std::ldexp(1.0, -149));
    EXPECT_EQ(fprf_of(cpu), FPRF_POS_DENORMAL);
    ASSERT_TRUE(ppc_fma(&cpu, a, 1.0, std::ldexp(1.0, -190), true, true, false, &out));
    EXPECT_EQ(out, std::ldexp(1.0, -129));
    // The smallest halfway point, 2^-150, with an addend far below the
    // double range of the product's error: 2^-1100 must still round it up.
    ASSERT_TRUE(ppc_fma(&cpu, std::ldexp(1.0, -550), std::ldexp(1.0, -550), std::ldexp(1.0, -150), true, false,
                        false, &out));
    EXPECT_EQ(out, std::ldexp(1.0, -149));
  }
}

// Every halfway point of the single-denormal range (and the first normal
// binades) hit exactly by a product or an addend, then moved by a small
// second term of either sign, at to-nearest against the binary128 reference.
TEST_F(Fma, DenormalRangeHalfwaySweepMatchesReference) {
  std::mt19937_64 rng(4321);
  for (bool absent : {false, true}) {
    host_fma_test_force_absent(absent);
    apply(0);
    u32 cases = 0;
    for (int top = -150; top <= -124; ++top) {
      for (int i = 0; i < 400; ++i) {
        // An odd multiple of 2^-150 (2^-149 * 2^(top+149) in the normal range)
        // just under 2^(top + 1).
        const int step = top < -126 ? -150 : top - 24;
        const u64 span = u64{1} << (top - step);
        const u64 odd = (span | (rng() & (span - 1))) | 1;
        const f64 half = std::ldexp(static_cast<f64>(odd), step);
        const int shift = static_cast<int>(rng() % 1000) + 20;
        const f64 tiny = std::ldexp(rng() & 1 ? 1.0 : -1.0, top - shift);
        const f64 exact_scale = std::ldexp(1.0, static_cast<int>(rng() % 40) - 20);
        struct Op { f64 a, c, b; };
        const Op ops[] = {
            {half, 1.0, tiny},                          // product on the point, addend nudges
            {half / exact_scale, exact_scale, tiny},    // the same through a scaled product
            {tiny, 1.0, half},                          // addend on the point, product nudges
            {std::ldexp(1.0, top - shift / 2), std::ldexp(rng() & 1 ? 1.0 : -1.0, -shift + shift / 2), half},
            {half, 1.0, 0.0},                           // exactly halfway: ties to even
            {-half, 1.0, -tiny},
        };
        for (const Op& o : ops) {
          const f32 want = reference_fmaf(o.a, o.c, o.b);
          const f32 got = static_cast<f32>(ppc_fma_rounded(&cpu, o.a, o.c, o.b));
          ASSERT_EQ(f32_bits(got), f32_bits(want)) << o.a << " * " << o.c << " + " << o.b;
          ++cases;
        }
      }
    }
    EXPECT_GT(cases, 10000u);
  }
}

// The inline form the translated code runs for finite operands gives what
// ppc_fma gives: the same result bits, the same FPSCR once its FPRF is
// applied, and the same host exception flags, in every rounding mode, with
// the FPSCR's other bits random (NI included).
TEST_F(Fma, FiniteInlineFormEqualsTheRoutine) {
  std::mt19937_64 rng(0x5EED);
  u32 compared = 0;
  for (u32 control = 0; control < 8; ++control) {
    for (int i = 0; i < 3000; ++i) {
      const f64 a = random_single(rng), c = random_single(rng);
      // Addends that cancel the product now and then (exact zeros, halfway
      // points and denormal results).
      const f64 b = (i % 5 == 0) ? -a * c : (i % 7 == 0) ? std::ldexp(random_single(rng), -140) : random_single(rng);
      const bool msub = rng() & 1, nm = rng() & 1;
      apply((static_cast<u32>(rng()) & ~0xFFu & ~FPSCR_FEX & ~FPSCR_VX) | control);
      const u32 before = cpu.fpscr;
      std::feclearexcept(FE_ALL_EXCEPT);
      f64 want;
      ASSERT_TRUE(ppc_fma(&cpu, a, c, b, true, msub, nm, &want));
      const int want_flags = std::fetestexcept(FE_ALL_EXCEPT);
      std::feclearexcept(FE_ALL_EXCEPT);
      f64 got;
      u32 fprf = 0;
      ASSERT_TRUE(ppc_fma_single_finite(before, a, c, b, msub, nm, &got, &fprf));
      const int got_flags = std::fetestexcept(FE_ALL_EXCEPT);
      ASSERT_EQ(f64_bits(got), f64_bits(want)) << a << " * " << c << " + " << b << " control " << control;
      ASSERT_EQ((before & ~FPSCR_FPRF) | fprf, cpu.fpscr);
      ASSERT_EQ(got_flags, want_flags);
      ++compared;
    }
  }
  // Infinite and NaN operands are the routine's.
  f64 out;
  u32 fprf;
  EXPECT_FALSE(ppc_fma_single_finite(0, kInf, 1.0, 1.0, false, false, &out, &fprf));
  EXPECT_FALSE(ppc_fma_single_finite(0, 1.0, std::nan(""), 1.0, false, false, &out, &fprf));
  EXPECT_FALSE(ppc_fma_single_finite(0, 1.0, 1.0, -kInf, true, true, &out, &fprf));
  EXPECT_EQ(compared, 24000u);
}

// NI (non-IEEE mode, the host's flush-to-zero and denormals-are-zero): the
// single-precision multiply-add of the scalar, inline and paired forms, NI
// off and on, with and without the host's fused instruction.
// - (1 + 2^-22) 2^-75 x (3 - 3 x 2^-22) 2^-76 + (2^-126 - 2^-149) is
//   2^-126 - 2^-151 - 3 x 2^-195: the double result is the point halfway
//   between 2^-126 - 2^-150 and 2^-126 on the normal grid. With denormals it
//   rounds to 2^-126; under NI the exact value rounds below 2^-126 and is
//   flushed.
// - A double-denormal frA times -2^-1022 plus an addend halfway between two
//   singles: with denormals the tiny positive product decides the tie
//   (toward the smaller magnitude); under NI the operand is zero everywhere,
//   and the tie goes to even.
TEST_F(Fma, NonIeeeModeFlushesOnTheExactValueAndReadsDenormalOperandsAsZero) {
  struct Case {
    const char* name;
    f64 a, c, b;
    u64 want_ieee, want_ni;
  };
  const Case cases[] = {
      {"tie below 2^-126", std::ldexp(1.0 + 0x1p-22, -75), std::ldexp(3.0 - 3 * 0x1p-22, -76),
       std::ldexp(1.0, -126) - std::ldexp(1.0, -149), 0x3810000000000000ull, 0},
      {"denormal frA", D(0x80029EF6EB656229ull), -std::ldexp(1.0, -1022), D(0xC3021FB5B0000000ull),
       0xC3021FB5A0000000ull, 0xC3021FB5C0000000ull},
  };
  for (bool absent : {false, true}) {
    host_fma_test_force_absent(absent);
    for (bool ni : {false, true}) {
      apply(ni ? FPSCR_NI : 0);
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (ni ? " NI" : "") << (absent ? " no host FMA" : ""));
        const u64 want = ni ? c.want_ni : c.want_ieee;
        f64 out = 0;
        ASSERT_TRUE(ppc_fma(&cpu, c.a, c.c, c.b, true, false, false, &out));
        EXPECT_EQ(B(out), want);
        // The negative form flips the sign of the same rounding.
        ASSERT_TRUE(ppc_fma(&cpu, c.a, c.c, -c.b, true, true, true, &out));
        EXPECT_EQ(B(out), want ^ 0x8000000000000000ull);
        u32 fprf = 0;
        ASSERT_TRUE(ppc_fma_single_finite(cpu.fpscr, c.a, c.c, c.b, false, false, &out, &fprf));
        EXPECT_EQ(B(out), want);
        // ps_madd, slot 1.
        cpu.fpr[1] = cpu.fpr[2] = cpu.fpr[3] = 1.0;
        cpu.ps1[1] = c.a;
        cpu.ps1[3] = c.c;
        cpu.ps1[2] = c.b;
        ppc_ps_madd(&cpu, 10, 1, 3, 2, false, false);
        EXPECT_EQ(B(cpu.ps1[10]), want);
      }
    }
  }
}
