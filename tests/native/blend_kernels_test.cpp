// The blend skinning kernels against the translated routine: where the
// vector kernel stops and what it charges, when it hands the loop to the
// per-instruction kernel, what both decline, and random inputs over the
// bounded classes, each through both routes of the comparison harness.
#include <gtest/gtest.h>

#include <random>

#include "tests/native/skinning_fixture.h"

namespace {

constexpr u32 kMatrices = 0x80100000u;
constexpr u32 kIn = 0x80110000u;
constexpr u32 kOut = 0x80120000u;
constexpr u32 kWeights = 0x80138000u;

struct Blend : SkinFixture {
  // The routine's arguments: two matrices, count + 1 weight pairs and input
  // vertices, count outputs.
  void function_call(u32 count, u32 weights, u32 in, u32 out, std::mt19937& rng) {
    fresh();
    CpuState& c = h.ref;
    for (u32 i = 0; i < 24; ++i) put32f(kMatrices + 4 * i, matrix_value(rng));
    for (u32 i = 0; i < 6 * count + 6; ++i) put16(in + 2 * i, static_cast<u16>(rng()));
    for (u32 i = 0; i < 2 * count + 4; ++i) at(weights + i)[0] = static_cast<u8>(rng());
    c.gpr[1] = kStack;
    c.gpr[3] = kMatrices;
    c.gpr[4] = kMatrices + 48;
    c.gpr[5] = weights;
    c.gpr[6] = in;
    c.gpr[7] = out;
    c.gpr[8] = count;
    for (int f = 14; f <= 27; ++f) c.fpr[f] = c.ps1[f] = f;
    c.pc = GUEST_SKIN_BLEND;
    c.budget = 1024;
  }
  // The loop head with the registers as the prologue leaves them, and a
  // stack frame for the epilogue.
  void loop_call(u32 ctr, std::mt19937& rng) {
    fresh();
    CpuState& c = h.ref;
    for (int f : {0, 1, 2, 3, 4, 5, 6, 7, 19, 20, 21, 22, 23, 24, 25, 26}) {
      c.fpr[f] = matrix_value(rng);
      c.ps1[f] = matrix_value(rng);
    }
    for (int f = 8; f <= 10; ++f) {
      c.fpr[f] = static_cast<f64>(rng() % 4000 + 1) / 8.0;
      c.ps1[f] = -static_cast<f64>(rng() % 4000 + 1) / 8.0;
    }
    for (int f = 11; f <= 14; ++f) c.fpr[f] = c.ps1[f] = 100.0 + f;
    c.fpr[27] = c.ps1[27] = bits_f64(0x7FF8000000000001ull);  // reloaded before use
    for (u32 i = 0; i < 6 * ctr + 6; ++i) put16(kIn + 4 + 2 * i, static_cast<u16>(rng()));
    for (u32 i = 0; i < 2 * ctr + 4; ++i) at(kWeights + 2 + i)[0] = static_cast<u8>(rng());
    c.gpr[1] = kStack - 160;
    c.gpr[5] = kWeights;
    c.gpr[6] = kIn;
    c.gpr[7] = kOut - 2;
    c.ctr = ctr;
    c.pc = GUEST_SKIN_BLEND_LOOP;
    c.budget = 1024;
  }
};

TEST_F(Blend, VectorStepRunsTheBudgetsPasses) {
  struct Case {
    u32 ctr;
    s64 budget;
    u32 pc;
    s64 budget_after;
    u32 ctr_after;
  };
  const Case cases[] = {
      {0x10000, 4096, 0x8024BC48u, -291, 0x10000 - 107},  // (4096 + 296) / 41 passes
      {5, -256, 0x8024BC48u, -297, 4},                     // one pass
      {3, 1000, 0x8024BCECu, 877, 0},                      // the count ends first
  };
  std::mt19937 rng(31);
  for (const Case& k : cases) {
    native_kernels_test_reset();
    loop_call(k.ctr, rng);
    h.ref.budget = k.budget;
    save();
    ASSERT_TRUE(paired_skinning_blend_step(&h.ref)) << k.ctr;
    EXPECT_EQ(h.ref.pc, k.pc);
    EXPECT_EQ(h.ref.budget, k.budget_after);
    EXPECT_EQ(h.ref.ctr, k.ctr_after);
    EXPECT_EQ(h.ref.gpr[7], kOut - 2 + 12 * (k.ctr - k.ctr_after));
    EXPECT_EQ(paired_skinning_blended(), k.ctr - k.ctr_after);
    restore();
    ASSERT_TRUE(routes(native_counters.blend)) << k.ctr;
  }
}

// Forms the vector kernel declines and the per-instruction kernel accepts:
// unsigned 16-bit weights, a store scale outside -16..16, a matrix element
// that is a double, an exception enable; each emulated exactly.
TEST_F(Blend, PerInstructionStepTakesWhatTheVectorStepDeclines) {
  struct Case {
    const char* what;
    u32 gqr6, gqr7;
    int reg;
    f64 value;
    u32 fpscr;
  };
  const Case cases[] = {
      {"u16 weights", 0x08050000u, 0x0A070A07u, -1, 0, 0},
      {"store scale 20", 0x08040000u, 0x0A071407u, -1, 0, 0},
      {"inexact double", 0x08040000u, 0x0A070A07u, 20, 0.1, 0},
      {"domain bound", 0x08040000u, 0x0A070A07u, 8, 0x1p-17, 0},
      {"enable bit", 0x08040000u, 0x0A070A07u, -1, 0, FPSCR_XE},
  };
  std::mt19937 rng(32);
  for (const Case& k : cases) {
    native_kernels_test_reset();
    loop_call(20, rng);
    h.ref.gqr[6] = k.gqr6;
    h.ref.gqr[7] = k.gqr7;
    if (k.reg >= 0) h.ref.fpr[k.reg] = k.value;
    h.ref.fpscr = k.fpscr;
    save();
    EXPECT_FALSE(paired_skinning_blend_step(&h.ref)) << k.what;
    ASSERT_TRUE(paired_skinning_step(&h.ref)) << k.what;
    EXPECT_EQ(h.ref.ctr, 0u) << k.what;
    EXPECT_EQ(h.ref.pc, 0x8024BCECu) << k.what;
    EXPECT_EQ(paired_skinning_loop_vertices(), 20u) << k.what;
    restore();
    // Only the replacement table's entry reaches the per-instruction kernel.
    ASSERT_TRUE(routes(native_counters.loop_vertices, kReturn, kRouteA | kRouteAB)) << k.what;
  }
}

// Unresolvable spans: both loop kernels decline an output outside RAM that
// the translate hook does not map; the routine kernel declines a count of 1
// and an output span one byte past RAM, before its prologue.
TEST_F(Blend, DeclinesBeforeTheFirstWrite) {
  std::mt19937 rng(33);
  loop_call(4, rng);
  h.ref.gpr[7] = 0x00001000u;
  save();
  EXPECT_FALSE(paired_skinning_blend_step(&h.ref));
  EXPECT_FALSE(paired_skinning_step(&h.ref));
  EXPECT_EQ(std::memcmp(&start, &h.ref, sizeof start), 0);
  restore();
  ASSERT_TRUE(routes(native_counters.loop_vertices, kReturn, 0));

  struct Case {
    u32 count;
    u32 out;
  };
  const Case cases[] = {{1, kOut}, {8, kRamEnd - 12 * 8 + 1}, {8, kOut + 1}};
  for (const Case& k : cases) {
    function_call(k.count, kWeights, kIn, kOut, rng);
    h.ref.gpr[7] = k.out;
    save();
    EXPECT_FALSE(paired_skinning_blend_loop(&h.ref)) << k.count << " " << std::hex << k.out;
    EXPECT_EQ(std::memcmp(&start, &h.ref, sizeof start), 0);
    EXPECT_EQ(std::memcmp(ram0.data(), h.ref.ram, ram0.size()), 0);
    restore();
    if (k.count > 1) {
      ASSERT_TRUE(routes(native_counters.blend, kReturn, 0)) << std::hex << k.out;
    }
  }
  // A count of 1 leaves CTR 0 for the loop, which then counts down from
  // 2^32: the kernels decline it and the translated loop runs until its
  // first budget stop at the head, where both runs are compared.
  function_call(1, kWeights, kIn, kOut, rng);
  ASSERT_TRUE(routes(native_counters.loop_vertices, GUEST_SKIN_BLEND_LOOP, 0));
}

// The whole routine, random classes: weights u8 and u16, scales inside and
// outside -16..16, rounding modes and NI, budgets, counts, spans in the
// middle and at the end of RAM, through the mirror, in the locked cache, in
// place and overlapping.
TEST_F(Blend, RoutineRandomClassesMatchTranslatedCode) {
  std::mt19937 rng(34);
  const s64 budgets[] = {-256, -255, 0, 4096, 4097};
  const u32 counts[] = {2, 3, 0x10000, 0x10001};
  const s32 scales[] = {-16, 0, 8, 16, -17, 17, 20};
  for (int iter = 0; iter < 40; ++iter) {
    u32 count = iter < 4 ? counts[iter] : 2 + rng() % 200;
    u32 weights = kWeights, in = kIn, out = kOut;
    switch (iter % 6) {
      case 1:
        if ((iter / 6) % 2) out = kRamEnd - 12 * count;
        else in = kRamEnd - 12 * count - 12;
        break;
      case 2: weights |= 0x40000000u, in |= 0x40000000u, out |= 0x40000000u; break;
      case 3:
        count = std::min<u32>(count, 0x1000u / 12 - 1);
        in = 0xE0000000u, out = 0xE0001000u, weights = 0xE0002000u;
        break;
      case 4: out = in; break;
      case 5: out = in + 6; break;
      default: break;
    }
    function_call(count, weights, in, out, rng);
    CpuState& c = h.ref;
    const s32 ls = iter % 5 == 0 ? scales[rng() % 7] : static_cast<s32>(rng() % 33) - 16;
    const s32 ss = iter % 7 == 0 ? scales[rng() % 7] : static_cast<s32>(rng() % 33) - 16;
    const s32 ws = static_cast<s32>(rng() % 33) - 16;
    c.gqr[7] = ((static_cast<u32>(ls) & 0x3Fu) << 24) | 0x70000u | ((static_cast<u32>(ss) & 0x3Fu) << 8) | 7u;
    c.gqr[6] = ((static_cast<u32>(ws) & 0x3Fu) << 24) | (iter % 3 == 2 ? 0x50000u : 0x40000u);
    c.fpscr = (rng() % 4) | ((rng() % 3 == 0) ? FPSCR_NI : 0u);
    c.budget = budgets[rng() % 5];
    runtime_switches.domain.store(rng() % 4 != 0);
    fast_float.store(rng() % 5 == 0);
    ASSERT_TRUE(routes(native_counters.blend, kReturn, 0)) << "iteration " << iter;
    fast_float.store(0);
  }
  EXPECT_GT(paired_skinning_blended(), 0u);
  EXPECT_GT(paired_skinning_loop_vertices(), 0u);
}

}  // namespace
