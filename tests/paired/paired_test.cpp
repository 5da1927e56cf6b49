/*
 * Runs paired-single arithmetic on a CpuState, where fpr[n] holds slot zero of a register and
 * ps1[n] slot one, and checks result bits and fpscr. The randomised tests load operands, copy the
 * state, send the copy down another route (the exact path, or one scalar fused multiply-add per
 * slot) and require agreement. The remaining tests use fixed operands whose results can be worked
 * out by hand. Rounding mode, fast_float and the forced absence of host FMA change which path
 * runs, so they are set before the calls they should affect.
 */
#include <cmath>
#include <limits>
#include <random>

#include "cpu/fma.h"
#include "cpu/fp_estimate.h"
#include "cpu/fp_scalar.h"
#include "cpu/paired.h"
#include "tests/fp/fp_env_fixture.h"

using Paired = FpEnvTest;

namespace {

const f64 kInf = std::numeric_limits<f64>::infinity();
// The largest finite single. Adding it to itself overflows a single but not a double, which is how
// the tests below get an overflow in one chosen slot.
constexpr f64 kMaxSingle = 3.4028234663852886e38;
// Not a single: forces the exact path for a whole instruction.
const f64 kNotSingle = 1.0 + 0x1p-40;

// Rejection sampling: a candidate goes back into the loop until ppc_exact_single accepts it, so
// callers get operands that are zero or normal finite singles, never denormals, infinities or
// NaNs.
f64 random_exact_single(std::mt19937_64& rng) {
  for (;;) {
    u32 w;
    if (rng() & 1) {
      // Raw bits reach the extremes of the exponent range, but two such operands seldom overlap in
      // an addition.
      w = static_cast<u32>(rng());
    } else {
      // Biased exponents 102 to 151, that is magnitudes from 2^-25 up to just under 2^25, so that
      // sums of two operands often round or cancel.
      const u32 exponent = 127 + static_cast<u32>(rng() % 50) - 25;
      w = (static_cast<u32>(rng() & 1) << 31) | (exponent << 23) | (static_cast<u32>(rng()) & 0x7FFFFF);
    }
    const f64 v = bits_f32(w);
    if (ppc_exact_single(v)) return v;
  }
}

enum class Form { Add, Sub, Mul, Muls0, Muls1, Sum0, Sum1, Madd, Msub, Nmadd, Nmsub, Madds0, Madds1 };
constexpr Form kForms[] = {Form::Add,   Form::Sub,   Form::Mul,   Form::Muls0, Form::Muls1,  Form::Sum0,  Form::Sum1,
                           Form::Madd,  Form::Msub,  Form::Nmadd, Form::Nmsub, Form::Madds0, Form::Madds1};

// Registers: d = 10, a = 1, b = 2, c = 3.
void run(CpuState* cpu, Form f) {
  switch (f) {
    case Form::Add: ppc_ps_add(cpu, 10, 1, 2); break;
    case Form::Sub: ppc_ps_sub(cpu, 10, 1, 2); break;
    // The multiply forms take their second factor from register 3 (c), not from 2 (b), which is
    // the addend of the fused forms.
    case Form::Mul: ppc_ps_mul(cpu, 10, 1, 3); break;
    case Form::Muls0: ppc_ps_muls0(cpu, 10, 1, 3); break;
    case Form::Muls1: ppc_ps_muls1(cpu, 10, 1, 3); break;
    case Form::Sum0: ppc_ps_sum0(cpu, 10, 1, 3, 2); break;
    case Form::Sum1: ppc_ps_sum1(cpu, 10, 1, 3, 2); break;
    // The two flags negate the addend and then the whole result. With a = 2, c = 5, b = 1, (true,
    // true) gives -(2 * 5 - 1) = -9.
    case Form::Madd: ppc_ps_madd(cpu, 10, 1, 3, 2, false, false); break;
    case Form::Msub: ppc_ps_madd(cpu, 10, 1, 3, 2, true, false); break;
    case Form::Nmadd: ppc_ps_madd(cpu, 10, 1, 3, 2, false, true); break;
    case Form::Nmsub: ppc_ps_madd(cpu, 10, 1, 3, 2, true, true); break;
    case Form::Madds0: ppc_ps_madds0(cpu, 10, 1, 3, 2); break;
    case Form::Madds1: ppc_ps_madds1(cpu, 10, 1, 3, 2); break;
  }
}

// An operand that feeds only the slot not compared: poisoning it with a
// non-single sends the whole instruction down the exact path while the
// compared slot's computation stays the same. Sums compare their sum slot.
f64* poison_operand(CpuState* cpu, Form f) {
  switch (f) {
    case Form::Sum0: return &cpu->ps1[3];  // the copied c1
    case Form::Sum1: return &cpu->fpr[3];  // the copied c0
    // In the remaining forms slot zero reads a0 and never a1, even where c0 or c1 serves both
    // slots.
    default: return &cpu->ps1[1];          // a1
  }
}

}  // namespace

// Slot one is left uncompared outside Sum1 because its input differs between the two runs. What
// must agree is slot zero, bit for bit, and fpscr, under four rounding modes with host FMA present
// and forced absent.
TEST_F(Paired, FastPathEqualsExactPathOnExactSingles) {
  for (bool absent : {false, true}) {
    host_fma_test_force_absent(absent);
    std::mt19937_64 rng(absent ? 7 : 8);
    for (u32 rn = 0; rn < 4; ++rn) {
      apply(rn);
      for (int i = 0; i < 20000; ++i) {
        for (Form f : kForms) {
          // Clears the status bits left by the previous form but keeps the rounding mode, which
          // occupies the low two bits.
          cpu.fpscr = rn;
          for (u8 r = 1; r <= 3; ++r) {
            cpu.fpr[r] = random_exact_single(rng);
            cpu.ps1[r] = random_exact_single(rng);
          }
          // Copied after the operands are loaded, so the poisoned slot is the one difference
          // between the two runs.
          CpuState exact = cpu;
          *poison_operand(&exact, f) = kNotSingle;
          run(&cpu, f);
          run(&exact, f);
          if (f == Form::Sum1) {
            ASSERT_EQ(B(cpu.ps1[10]), B(exact.ps1[10]));
            continue;  // FPRF comes from the poisoned copy
          }
          ASSERT_EQ(B(cpu.fpr[10]), B(exact.fpr[10]))
              << static_cast<int>(f) << " rn " << rn << " " << cpu.fpr[1] << " " << cpu.fpr[3] << " " << cpu.fpr[2];
          ASSERT_EQ(cpu.fpscr, exact.fpscr) << static_cast<int>(f);
        }
      }
    }
  }
}

TEST_F(Paired, MaddMatchesScalarFmaWithAndWithoutHostFma) {
  std::mt19937_64 rng(3);
  for (bool absent : {false, true}) {
    host_fma_test_force_absent(absent);
    for (u32 rn = 0; rn < 4; ++rn) {
      apply(rn);
      for (int i = 0; i < 20000; ++i) {
        // The low two bits of i walk through the four sign variants, 5,000 iterations each.
        const bool neg_add = i & 1, neg_res = i & 2;
        for (u8 r = 1; r <= 3; ++r) {
          cpu.fpr[r] = random_exact_single(rng);
          cpu.ps1[r] = random_exact_single(rng);
        }
        CpuState scalar = cpu;
        ppc_ps_madd(&cpu, 10, 1, 3, 2, neg_add, neg_res);
        f64 s0 = 0, s1 = 0;
        // Slot one goes first and slot zero last: the scalar operation overwrites FPRF, and the
        // paired form must end with the FPRF of slot zero. Swapping these two calls would break
        // the fpscr comparison below.
        ASSERT_TRUE(ppc_fma(&scalar, scalar.ps1[1], scalar.ps1[3], scalar.ps1[2], true, neg_add, neg_res, &s1));
        ASSERT_TRUE(ppc_fma(&scalar, scalar.fpr[1], scalar.fpr[3], scalar.fpr[2], true, neg_add, neg_res, &s0));
        ASSERT_EQ(B(cpu.fpr[10]), B(s0)) << absent << " rn " << rn;
        ASSERT_EQ(B(cpu.ps1[10]), B(s1)) << absent << " rn " << rn;
        ASSERT_EQ(cpu.fpscr, scalar.fpscr);
      }
    }
  }
}

// Slot zero computes 0.5 + 0.5 while slot one overflows to infinity. Comparing the whole fpscr
// shows that slot one's overflow leaves no mark there.
TEST_F(Paired, FprfFollowsSlotZero) {
  cpu.fpr[1] = 0.5;
  cpu.fpr[2] = 0.5;
  cpu.ps1[1] = kMaxSingle;
  cpu.ps1[2] = kMaxSingle;
  ppc_ps_add(&cpu, 10, 1, 2);
  EXPECT_EQ(cpu.fpr[10], 1.0);
  EXPECT_EQ(cpu.ps1[10], kInf);
  EXPECT_EQ(cpu.fpscr, FPRF_POS_NORMAL << 12);  // no XX/OX/FR/FI either
  // The sums: ps_sum1 takes FPRF from the copied c0.
  cpu.fpr[3] = -0.0;
  ppc_ps_sum1(&cpu, 10, 1, 3, 2);
  EXPECT_EQ(B(cpu.fpr[10]), 0x8000000000000000ull);
  // Computed as a double, where neighbouring values near 2^128 are 2^75 apart, so the 0.5 vanishes
  // and the expected value is kMaxSingle itself.
  EXPECT_EQ(cpu.ps1[10], 0.5 + kMaxSingle);
  EXPECT_EQ(fprf_of(cpu), FPRF_NEG_ZERO);
  cpu.ps1[3] = 7.0;
  ppc_ps_sum0(&cpu, 10, 1, 3, 2);
  EXPECT_EQ(cpu.fpr[10], static_cast<f64>(static_cast<f32>(0.5 + kMaxSingle)));
  EXPECT_EQ(cpu.ps1[10], 7.0);
}

// The operands differ in every slot, so a mixed-up slot changes the answer: muls0 gives 2 * 5 and
// 3 * 5, muls1 gives 2 * 7 and 3 * 7, and the madds forms add 1 and 0.5 to those.
TEST_F(Paired, ScalarSlotForms) {
  cpu.fpr[1] = 2.0;
  cpu.ps1[1] = 3.0;
  cpu.fpr[3] = 5.0;
  cpu.ps1[3] = 7.0;
  cpu.fpr[2] = 1.0;
  cpu.ps1[2] = 0.5;
  ppc_ps_muls0(&cpu, 10, 1, 3);
  EXPECT_EQ(cpu.fpr[10], 10.0);
  EXPECT_EQ(cpu.ps1[10], 15.0);
  ppc_ps_muls1(&cpu, 10, 1, 3);
  EXPECT_EQ(cpu.fpr[10], 14.0);
  EXPECT_EQ(cpu.ps1[10], 21.0);
  ppc_ps_madds0(&cpu, 10, 1, 3, 2);
  EXPECT_EQ(cpu.fpr[10], 11.0);
  EXPECT_EQ(cpu.ps1[10], 15.5);
  ppc_ps_madds1(&cpu, 10, 1, 3, 2);
  EXPECT_EQ(cpu.fpr[10], 15.0);
  EXPECT_EQ(cpu.ps1[10], 21.5);
  // Destination may alias a source: operands are read first.
  ppc_ps_madd(&cpu, 1, 1, 3, 2, true, true);
  EXPECT_EQ(cpu.fpr[1], -9.0);
  EXPECT_EQ(cpu.ps1[1], -20.5);
}

TEST_F(Paired, ExactPathForNonSingles) {
  apply(0);
  // Narrowing this operand first would leave 1 + 2^-24, a tie that goes to even and yields 1.0.
  // The expected 1 + 2^-23 therefore proves that the addition sees the full double.
  cpu.fpr[1] = 1.0 + 0x1p-40;
  cpu.fpr[2] = 0x1p-24;
  cpu.ps1[1] = 1.0;
  cpu.ps1[2] = 1.0;
  ppc_ps_add(&cpu, 10, 1, 2);
  // One rounding of the double sum 1 + 2^-24 + 2^-40: up.
  EXPECT_EQ(cpu.fpr[10], 1.0 + 0x1p-23);
  EXPECT_EQ(cpu.ps1[10], 2.0);
  cpu.fpr[1] = 1.5;
  // Not a single either, but here the multiplicand is rounded to 1 + 2^-23 before the product is
  // formed.
  cpu.fpr[3] = 1.0 + 0x1p-24 + 0x1p-25;
  ppc_ps_mul(&cpu, 10, 1, 3);
  // 1.5 * (1 + 2^-23) is a tie that goes to even; the unrounded multiplicand
  // would give 1.5 + 2^-23.
  EXPECT_EQ(cpu.fpr[10], 1.5 + 0x1p-22);
}

TEST_F(Paired, NaNRules) {
  const f64 snan = D(0x7FF0000000000123ull);
  cpu.fpr[1] = 2.0;
  cpu.fpr[3] = 3.0;
  cpu.ps1[1] = snan;
  cpu.ps1[3] = D(0x7FF8000000000456ull);
  ppc_ps_mul(&cpu, 10, 1, 3);
  EXPECT_EQ(cpu.fpr[10], 6.0);
  // Narrowing drops the low 29 fraction bits, so the payload 0x123 disappears and the sign,
  // exponent and quiet bit remain.
  EXPECT_EQ(B(cpu.ps1[10]), B(static_cast<f64>(static_cast<f32>(ppc_quiet(snan)))));
  EXPECT_FALSE(ppc_is_snan(cpu.ps1[10]));
  EXPECT_EQ(cpu.fpscr, FPRF_POS_NORMAL << 12);  // no VXSNAN

  // Infinity times zero is the default NaN with nothing recorded.
  cpu.fpscr = 0;
  cpu.fpr[1] = kInf;
  cpu.fpr[3] = 0.0;
  cpu.fpr[2] = 1.0;
  cpu.ps1[1] = 1.0;
  cpu.ps1[3] = 1.0;
  cpu.ps1[2] = 1.0;
  // Slot one computes -(1 * 1 + 1) = -2 in the same instruction, so an invalid slot zero does not
  // disturb its neighbour.
  ppc_ps_madd(&cpu, 10, 1, 3, 2, false, true);
  EXPECT_EQ(B(cpu.fpr[10]), PPC_DEFAULT_NAN);  // the exact path leaves NaN signs alone
  EXPECT_EQ(cpu.ps1[10], -2.0);
  EXPECT_EQ(cpu.fpscr, FPRF_QNAN << 12);

  // frA's NaN wins over frB's and frC's; frB's over frC's.
  cpu.fpr[1] = 1.0;
  cpu.fpr[2] = D(0xFFF0000000000001ull);
  cpu.fpr[3] = D(0x7FF8000000000002ull);
  ppc_ps_madd(&cpu, 10, 1, 3, 2, true, false);
  EXPECT_EQ(B(cpu.fpr[10]), 0xFFF8000000000000ull);  // frB quieted, sign as on entry, narrowed
  cpu.fpr[2] = 1.0;
  // Register 3 still holds a NaN, which a subtraction must not read: 1 - 1 stays 0.
  ppc_ps_sub(&cpu, 10, 1, 2);
  EXPECT_EQ(cpu.fpr[10], 0.0);
}

TEST_F(Paired, FastFloatAndMissingHostFma) {
  fast_float.store(1);
  // A marker value rather than zero, so that both a cleared and a freshly written FPRF would be
  // noticed.
  cpu.fpscr = 0x3000;
  cpu.fpr[1] = 1.0 + 0x1p-40;
  cpu.fpr[2] = 1.0;
  ppc_ps_add(&cpu, 10, 1, 2);
  EXPECT_EQ(cpu.fpr[10], 2.0);  // singles first, then the host add
  EXPECT_EQ(cpu.fpscr, 0x3000u);
  // Without host FMA the multiply-add takes the exact path even now, and
  // leaves FPRF alone.
  host_fma_test_force_absent(true);
  cpu.fpr[3] = 1.0;
  ppc_ps_madd(&cpu, 10, 1, 3, 2, false, false);
  EXPECT_EQ(cpu.fpr[10], 2.0);
  EXPECT_EQ(cpu.fpscr, 0x3000u);
  // Must come before the query below, which would otherwise report the forced absence instead of
  // what the host offers.
  host_fma_test_force_absent(false);
  if (host_fma_available()) {
    // The fused path flips NaN signs with the result.
    cpu.fpr[1] = kInf;
    cpu.fpr[3] = 0.0;
    ppc_ps_madd(&cpu, 10, 1, 3, 2, false, true);
    EXPECT_TRUE(ppc_is_nan(cpu.fpr[10]));
    EXPECT_EQ(cpu.fpscr, 0x3000u);
  }
}

TEST_F(Paired, Rsqrte) {
  struct Case {
    u32 fpscr;
    f64 x0, x1;
    u64 out0;
    u32 recorded;
    u32 fprf;
  };
  const Case cases[] = {
      {FPSCR_VE, -1.0, 4.0, PPC_DEFAULT_NAN, FPSCR_VXSQRT, FPRF_QNAN},
      {FPSCR_ZE, 0.0, 1.0, 0x7FF0000000000000ull, FPSCR_ZX, FPRF_POS_INF},
      {0, 4.0, -0.0, 0x3FDFFE8000000000ull, FPSCR_ZX, FPRF_POS_NORMAL},
      {0, 1.0, D(0x7FF0000000000001ull), 0x3FEFFE8000000000ull, FPSCR_VXSNAN, FPRF_POS_NORMAL},
      {0, -kInf, 0.0, PPC_DEFAULT_NAN, FPSCR_VXSQRT | FPSCR_ZX, FPRF_QNAN},
  };
  for (const Case& c : cases) {
    // FR and FI start set so that their clearing can be observed.
    cpu.fpscr = c.fpscr | FPSCR_FR | FPSCR_FI;
    f64 o0 = 9, o1 = 9;
    ppc_ps_rsqrte(&cpu, c.x0, c.x1, &o0, &o1);
    EXPECT_EQ(B(o0), c.out0);
    EXPECT_EQ(B(o1), B(ppc_frsqrte_estimate(c.x1)));
    // Masked to the cause bits, which leaves the enable bits and any summary bits out of the
    // comparison.
    EXPECT_EQ(cpu.fpscr & (FPSCR_VX_ALL | FPSCR_ZX), c.recorded);
    EXPECT_EQ(fprf_of(cpu), c.fprf);
    EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI), 0u);
  }
  // Finite positive operands leave FR and FI.
  cpu.fpscr = FPSCR_FR | FPSCR_FI;
  f64 o0, o1;
  ppc_ps_rsqrte(&cpu, 2.0, 3.0, &o0, &o1);
  EXPECT_EQ(cpu.fpscr & (FPSCR_FR | FPSCR_FI), FPSCR_FR | FPSCR_FI);
  // fast_float: estimates only.
  fast_float.store(1);
  cpu.fpscr = 0;
  ppc_ps_rsqrte(&cpu, 0.0, -1.0, &o0, &o1);
  EXPECT_EQ(o0, kInf);
  EXPECT_EQ(B(o1), PPC_DEFAULT_NAN);
  EXPECT_EQ(cpu.fpscr, 0u);
}

// Exact means zero or a normal finite single. 2^-126, the smallest normal, passes; 2^-127 fails
// although a denormal single could hold it, and so do infinity and NaN.
TEST_F(Paired, ExactSingleTest) {
  const struct {
    f64 v;
    bool exact;
  } cases[] = {
      {0.0, true},   {-0.0, true},          {1.0, true},       {kMaxSingle, true}, {0x1p-126, true},
      {0x1p-127, false}, {kInf, false},     {kNotSingle, false}, {std::nan(""), false}, {0x1p127, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ppc_exact_single(c.v), c.exact) << c.v;
}
