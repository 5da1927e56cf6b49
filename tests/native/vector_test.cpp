// The rebuilt vector transform, run translated: one block of 31 units, the
// outputs and the registers its native kernel must reproduce.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "cpu/fpscr.h"
#include "guest/guest_addresses.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"
#include "tests/native/kernel_harness.h"
#include "tests/native/table_route.h"

#include <random>

#include "cpu/host_features.h"

namespace {

// The matrix takes 64 bytes at kM and the vector 12 at kV, so with the output at kOut no store
// touches an input. Only the case that passes kV as the output makes them overlap.
constexpr u32 kReturn = 0x80003100u;
constexpr u32 kM = 0x80100000u;
constexpr u32 kV = 0x80100100u;
constexpr u32 kOut = 0x80100200u;

// Checks the translated routine against arithmetic written out in host C++, not only against a
// second run. A plain TEST has no fixture, so it resets the global switches itself.
TEST(VectorTransform, BothCopiesComputeTheRowsAndCharge31) {
  KernelHarness h;
  ASSERT_TRUE(h.init());
  runtime_switches_test_reset();
  dispatch_test_reset();
  fpscr_test_reset();
  f32 m[16];
  // Each element is a multiple of 1/8 and so exact in single precision, as are the first two
  // vector components. Only 0.1f is inexact, which makes the rounding of the z step matter.
  for (int k = 0; k < 16; ++k) m[k] = 0.5f + 0.375f * static_cast<f32>(k) - (k % 3 == 0 ? 2.0f : 0.0f);
  const f32 v[3] = {1.25f, -3.5f, 0.1f};
  for (const u32 entry : {GUEST_VECTOR_TRANSFORM_A, GUEST_VECTOR_TRANSFORM_B}) {
    CpuState& c = h.ref;
    c.msr = MSR_FP;
    for (int k = 0; k < 16; ++k) store_be32(c.ram + (kM & 0x01FFFFFFu) + 4 * k, f32_bits(m[k]));
    for (int k = 0; k < 3; ++k) store_be32(c.ram + (kV & 0x01FFFFFFu) + 4 * k, f32_bits(v[k]));
    c.gpr[3] = kM;
    c.gpr[4] = kV;
    c.gpr[5] = kOut;
    // Starting from 0 makes the final budget the charge itself.
    c.budget = 0;
    c.lr = kReturn;
    c.pc = entry;
    ASSERT_TRUE(h.compare(kReturn));
    const CpuState& r = h.ref;
    EXPECT_EQ(r.budget, -31);
    f32 q[3], out[3];
    for (int i = 0; i < 3; ++i) {
      // The order of rounding is part of the result: the y product is rounded to single, x and z
      // are fused in, and the translation is added separately. For i = 0: p = 2 * -3.5 = -7, q =
      // -1.5 * 1.25 - 7 = -8.875, and out is about 3.5 * 0.1 - 8.875 + 3 = -5.525.
      const f32 p = m[4 + i] * v[1];
      q[i] = std::fmaf(m[i], v[0], p);
      out[i] = std::fmaf(m[8 + i], v[2], q[i]) + m[12 + i];
      EXPECT_EQ(load_be32(r.ram + (kOut & 0x01FFFFFFu) + 4 * i), f32_bits(out[i])) << i;
    }
    // The scratch registers the routine leaves behind, with the same value in both halves. A
    // kernel that stores the right output but skips these would still leave a different record.
    const struct {
      int reg;
      f32 value;
    } regs[] = {{0, out[2]}, {5, m[14]}, {6, m[10]}, {7, q[2]}, {8, q[1]}, {9, q[0]},
                {10, m[13]}, {11, m[12]}, {12, out[0]}, {13, out[1]}};
    for (const auto& e : regs) {
      EXPECT_EQ(r.fpr[e.reg], static_cast<f64>(e.value)) << "f" << e.reg;
      EXPECT_EQ(r.ps1[e.reg], static_cast<f64>(e.value)) << "f" << e.reg;
    }
  }
  h.release();
}

// Turns fast_float on for each test, since the kernel declines without it. TearDown puts both
// global settings back even when a failed ASSERT leaves a test early.
struct VectorKernel : ::testing::Test {
  KernelHarness h;
  void SetUp() override {
    ASSERT_TRUE(h.init());
    kernel_test_reset();
    fast_float.store(1);
  }
  void TearDown() override {
    host_fma_test_force_absent(false);
    fast_float.store(0);
    h.release();
  }
  // Matrix and vector as single words; the call at `entry` with r5 = out.
  void prepare(const u32* m, const u32* v, u32 entry, Route route, s64 budget, u32 out = kOut) {
    // Everything the call reads is written again each time, because h.ref holds the end state of
    // the previous comparison and an output at kV has overwritten the vector. Raw words let a case
    // hold exact denormal, infinity and NaN patterns.
    CpuState& c = h.ref;
    c.msr = MSR_FP;
    for (int k = 0; k < 16; ++k) store_be32(c.ram + (kM & 0x01FFFFFFu) + 4 * k, m[k]);
    for (int k = 0; k < 3; ++k) store_be32(c.ram + (kV & 0x01FFFFFFu) + 4 * k, v[k]);
    // Without the table, only the routine's own hook can reach the kernel, so a counter change
    // belongs to the route under test.
    c.replacement_fn = route == Route::Table ? table_route : nullptr;
    c.gpr[3] = kM;
    c.gpr[4] = kV;
    c.gpr[5] = out;
    c.budget = budget;
    c.lr = kReturn | 2u;  // the low bits of lr are dropped on return
    c.pc = entry;
  }
};

u32 bits(f32 f) { return f32_bits(f); }

// Inputs the kernel takes and those it leaves to the translated routine,
// from the table and from the routine's own call, on both copies: the whole
// record and RAM are the translated routine's either way.
TEST_F(VectorKernel, InputsAcceptedAndDeclined) {
  struct Case {
    const char* what;
    u32 m[16];
    u32 v[3];
    u32 out;
    bool accepted;
  };
  const u32 one = bits(1.0f), two = bits(2.0f), half = bits(0.5f), big = bits(3e38f);
  // Denormal inputs are declined, but results may leave the normal range: 2^-125 - 0x1.fffffep-126
  // gives 2^-149, the smallest denormal, and 3e38 * 2 overflows to infinity. Words 3, 7, 11 and 15
  // are the unused ones. An output at 0x817FFFF8 ends at 0x81800004, four bytes past RAM, so the
  // whole call is declined although two words would fit.
  const Case cases[] = {
      {"all zero", {}, {}, kOut, true},
      {"plain", {one, two, half, 0, half, one, two, 0, two, half, one, 0, one, bits(-1.0f), two, 0},
       {bits(1.5f), bits(-2.25f), bits(3.0f)}, kOut, true},
      {"denormal y", {one, one, one, 0, one, one, one, 0, one, one, one, 0, 0, 0, 0, 0}, {one, 0x00000001u, one}, kOut, false},
      {"infinite x", {one}, {0x7F800000u, one, one}, kOut, false},
      {"NaN in M[5]", {0, 0, 0, 0, 0, 0x7FC00000u}, {one, one, one}, kOut, false},
      {"unused words are not read", {one, 0, 0, 0x00000001u, 0, 0, 0, 0x7F800000u, 0, 0, 0, 0x7FC00000u, 0, 0, 0, 0x7FC00000u},
       {one, one, one}, kOut, true},
      {"denormal result", {bits(0x1p-125f), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, bits(-0x1.fffffep-126f), 0, 0, 0},
       {one, one, one}, kOut, true},
      {"overflowing result", {big, big, 0, 0, big, 0, 0, 0, big, 0, 0, 0, big, big, 0, 0}, {two, two, two}, kOut, true},
      {"output over the vector", {one, two, half, 0, half, one, two, 0, two, half, one, 0, one, one, one, 0},
       {bits(1.5f), bits(-2.25f), bits(3.0f)}, kV, true},
      {"output past the end of RAM", {one}, {one, one, one}, 0x817FFFF8u, false},
  };
  for (const Route route : {Route::Table, Route::OwnHook})
    for (const u32 entry : {GUEST_VECTOR_TRANSFORM_A, GUEST_VECTOR_TRANSFORM_B})
      for (const Case& c : cases) {
        prepare(c.m, c.v, entry, route, 100, c.out);
        // The counter runs on across cases, so only its difference tells whether this call was
        // taken.
        const u64 before = native_vector_transforms();
        ASSERT_TRUE(h.compare(kReturn)) << c.what << " " << route_name(route);
        EXPECT_EQ(h.ref.budget, 100 - 31) << c.what;
        // A matching comparison alone cannot tell an accepted call from a declined one, since the
        // translated routine then does the work.
        EXPECT_EQ(native_vector_transforms() - before, (c.accepted && route_reaches_kernel(route)) ? 1u : 0u)
            << c.what << " " << route_name(route);
      }
}

// The table's entry needs 31 units: 30 declines, 31 ends at 0. The routine's
// own call after its charge of 31 gives the same thresholds. Without
// fast_float, or with the fused multiply-add forced absent, it declines.
TEST_F(VectorKernel, BudgetFastFloatAndFeature) {
  const u32 m[16] = {bits(1.0f), bits(2.0f), 0, 0, bits(3.0f), 0, bits(4.0f), 0, 0, bits(5.0f), 0, 0, bits(6.0f)};
  const u32 v[3] = {bits(0.5f), bits(0.25f), bits(0.125f)};
  struct Case {
    s64 budget;
    bool fast;
    bool fma_absent;
    bool accepted;
  };
  // On the routine's own call the charge comes first, so 31 leaves 0 and is accepted, while 30
  // leaves -1 and is declined. The last two cases have ample budget, so only the switch or the
  // missing feature can cause the decline.
  const Case cases[] = {{30, true, false, false}, {31, true, false, true}, {1000, false, false, false},
                        {1000, true, true, false}};
  for (const Route route : {Route::Table, Route::OwnHook})
    for (const Case& c : cases) {
      fast_float.store(c.fast ? 1 : 0);
      host_fma_test_force_absent(c.fma_absent);
      prepare(m, v, GUEST_VECTOR_TRANSFORM_A, route, c.budget);
      const u64 before = native_vector_transforms();
      ASSERT_TRUE(h.compare(kReturn)) << c.budget << " " << route_name(route);
      if (c.budget == 31) {
        EXPECT_EQ(h.ref.budget, 0);
      }
      EXPECT_EQ(native_vector_transforms() - before, (c.accepted && route_reaches_kernel(route)) ? 1u : 0u)
          << c.budget << " " << route_name(route);
      host_fma_test_force_absent(false);
    }
}

// Random normal inputs over a wide range of magnitudes, both copies and both
// routes.
TEST_F(VectorKernel, RandomNormalInputs) {
  std::mt19937 rng(34);
  // Gives zero once in 16 on average, otherwise a biased exponent from 87 to 167, that is 2^-40 up
  // to just under 2^41. No input is denormal, infinite or NaN, and products stay below 2^82, far
  // from overflow.
  auto random_single = [&]() -> u32 {
    if (rng() % 16 == 0) return 0u;
    return static_cast<u32>((rng() & 0x80000000u) | ((127u - 40u + rng() % 81u) << 23) | (rng() & 0x007FFFFFu));
  };
  for (int i = 0; i < 150; ++i) {
    u32 m[16], v[3];
    for (u32& w : m) w = random_single();
    for (u32& w : v) w = random_single();
    const Route route = (rng() & 1) ? Route::Table : Route::OwnHook;
    // The budget is 31 to 230, so it is never the reason for a decline.
    prepare(m, v, (rng() & 1) ? GUEST_VECTOR_TRANSFORM_A : GUEST_VECTOR_TRANSFORM_B, route, 31 + rng() % 200);
    ASSERT_TRUE(h.compare(kReturn)) << i << " " << route_name(route);
  }
  // Checked once over the whole run, because passes that draw the own hook do no kernel work in a
  // translation without hooks.
  EXPECT_GT(native_vector_transforms(), 0u);
}

}  // namespace
