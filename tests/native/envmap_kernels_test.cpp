// The environment-mapping kernels against the translated loop: the three
// entries with their charges, failures before and during a batch (with the
// step kernel's re-entry through the hook sites), the alignment and range
// declines, fast_float, and random inputs over the bounded classes through
// the wrapper, each through every route of the comparison harness.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/native/skinning_fixture.h"

namespace {

constexpr u32 kIn = 0x80110000u;
constexpr u32 kOut = 0x80120000u;

s32 load_scale(u32 gqr7) { return static_cast<s32>((gqr7 >> 24) & 0x3Fu) - (((gqr7 >> 24) & 0x20u) ? 64 : 0); }

struct EnvMap : SkinFixture {
  // Records of twelve signed 16-bit values; record 0 is the current one.
  void records(u32 in, u32 count, std::mt19937& rng) {
    for (u32 i = 0; i < 12 * count; ++i) put16(in + 2 * i, static_cast<u16>(static_cast<s16>(rng() % 4001) - 2000));
  }
  void constants(std::mt19937& rng) {
    CpuState& c = h.ref;
    auto v = [&] { return static_cast<f64>(static_cast<int>(rng() % 2001) - 1000) / 64.0; };
    for (int f : {8, 9, 18, 19, 20, 21}) c.fpr[f] = v(), c.ps1[f] = v();
  }
  // The registers a pass leaves for the next: the record at r4 loaded as the
  // loop's tail does.
  void load_current(u32 in) {
    CpuState& c = h.ref;
    const f64 s = std::ldexp(1.0, -load_scale(c.gqr[7]));
    auto e = [&](int i) { return static_cast<s16>(load_be16(at(in + 2 * i))) * s; };
    c.fpr[0] = e(0), c.ps1[0] = e(1);
    c.fpr[1] = e(2), c.ps1[1] = e(8);
    c.fpr[3] = e(3), c.ps1[3] = e(4);
    c.fpr[4] = e(5), c.ps1[4] = e(11);
    c.fpr[2] = e(6), c.ps1[2] = e(7);
    c.fpr[6] = e(8), c.ps1[6] = 1.0;
    c.fpr[5] = e(9), c.ps1[5] = e(10);
    c.fpr[7] = e(11), c.ps1[7] = 1.0;
  }
  // The loop entered at `entry` with `ctr` passes to go: records at kIn
  // (ctr + 1 of them), output at kOut, previous results in f16 / f17.
  void loop_call(u32 entry, u32 ctr, std::mt19937& rng) {
    fresh();
    CpuState& c = h.ref;
    constants(rng);
    records(kIn, ctr + 1, rng);
    load_current(kIn);
    c.fpr[16] = 1.5, c.ps1[16] = -2.25, c.fpr[17] = 0.0, c.ps1[17] = 1024.0;
    if (entry == GUEST_ENV_MAP_INNER) {  // past the subtractions
      for (int r : {0, 2}) c.fpr[r] = static_cast<f32>(c.fpr[r] - c.fpr[8]), c.ps1[r] = static_cast<f32>(c.ps1[r] - c.ps1[8]);
      c.fpr[1] = static_cast<f32>(c.fpr[1] - c.fpr[9]), c.ps1[1] = static_cast<f32>(c.ps1[1] - c.ps1[9]);
    }
    c.gpr[4] = kIn;
    c.gpr[5] = kOut - 8;
    c.gpr[7] = 24;
    c.ctr = ctr;
    c.budget = 1024;
    c.pc = entry;
  }
  // Makes the record at `in` a zero-length vector for the first vertex.
  // A product outside the s16 range keeps the low 16 bits of its truncation
  // to s32 (0 beyond s32 or for a NaN), the bits the direct conversion gave
  // on x86; converting a double outside the target's range is undefined.
  static u16 low16(f64 v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
    return static_cast<u16>(static_cast<s32>(v));
  }
  void zero_vector(u32 in) {
    const CpuState& c = h.ref;
    const f64 s = std::ldexp(1.0, load_scale(c.gqr[7]));
    put16(in + 0, low16(c.fpr[8] * s));
    put16(in + 2, low16(c.ps1[8] * s));
    put16(in + 4, low16(c.fpr[9] * s));
  }
};

TEST_F(EnvMap, EntriesChargeTheirPassesAndMatchTranslatedCode) {
  struct Case {
    u32 entry;
    u32 ctr;
    s64 budget;
    s64 charged;   // by the entry kernel
    u32 ctr_after;
    u32 stores;    // 16-byte outputs written by the kernel
  };
  const Case cases[] = {
      {GUEST_ENV_MAP_LOOP, 1, 1024, 56, 0, 1},   {GUEST_ENV_MAP_LOOP, 7, 1024, 7 * 56, 0, 7},
      {GUEST_ENV_MAP_BODY, 3, 1024, 54 + 2 * 56, 0, 2},  {GUEST_ENV_MAP_INNER, 1, 1024, 0, 0, 0},
      {GUEST_ENV_MAP_INNER, 4, 1024, 3 * 56, 0, 3},       {GUEST_ENV_MAP_LOOP, 300, 0, 5 * 56, 295, 5},
      {GUEST_ENV_MAP_BODY, 0x10000, -256, 54, 0xFFFF, 0},  {GUEST_ENV_MAP_LOOP, 2, 4096, 112, 0, 2},
  };
  std::mt19937 rng(41);
  for (const Case& k : cases) {
    native_kernels_test_reset();
    loop_call(k.entry, k.ctr, rng);
    h.ref.budget = k.budget;
    save();
    ASSERT_TRUE(paired_skinning_environment_entry(&h.ref, false)) << std::hex << k.entry << std::dec << " " << k.ctr;
    EXPECT_EQ(h.ref.budget, k.budget - k.charged);
    EXPECT_EQ(h.ref.ctr, k.ctr_after);
    EXPECT_EQ(h.ref.pc, k.ctr_after ? GUEST_ENV_MAP_LOOP : GUEST_ENV_MAP_EXIT);
    EXPECT_EQ(h.ref.gpr[5], kOut - 8 + 16 * k.stores);
    EXPECT_EQ(h.ref.gpr[4], kIn + 24 * (k.ctr - k.ctr_after));
    EXPECT_EQ(paired_skinning_environment_vertices(), 2 * (k.ctr - k.ctr_after));
    EXPECT_EQ(paired_skinning_environment_batches(), 1u);
    restore();
    ASSERT_TRUE(routes(native_counters.envmap)) << std::hex << k.entry << std::dec << " " << k.ctr;
    // And with fast_float: the estimate is used rounded to single.
    restore();
    fast_float.store(1);
    ASSERT_TRUE(routes(native_counters.envmap)) << "fast_float " << std::hex << k.entry << std::dec << " " << k.ctr;
    fast_float.store(0);
  }
}

// One pass from 0x8024C518 charges nothing and, at the last pass, runs the
// translated code after the loop within the call.
TEST_F(EnvMap, LoopKernelRunsOnePassAndTheCodeAfterIt) {
  std::mt19937 rng(42);
  loop_call(GUEST_ENV_MAP_INNER, 1, rng);
  h.ref.fpscr = FPSCR_XE;  // the single pass does not test the enables
  save();
  ASSERT_TRUE(paired_skinning_environment_loop(&h.ref));
  EXPECT_EQ(h.ref.pc, kReturn);                  // the epilogue returned through LR
  EXPECT_EQ(h.ref.budget, 1024 - 3);             // only the epilogue's charge
  EXPECT_EQ(h.ref.gpr[5], kOut + 8);             // the epilogue stored f16 / f17
  restore();
  loop_call(GUEST_ENV_MAP_INNER, 3, rng);
  ASSERT_TRUE(paired_skinning_environment_loop(&h.ref));
  EXPECT_EQ(h.ref.pc, GUEST_ENV_MAP_LOOP);
  EXPECT_EQ(h.ref.ctr, 2u);
  EXPECT_EQ(dispatch_continue, 1);
  dispatch_continue = 0;
}

// A zero-length vector: at the first pass every kernel of the batch
// declines; at pass k the batch keeps the first k - 1 passes; the step kernel
// then continues in translated code, whose hook site takes the batch up
// again after the failing pass (one level of re-entry).
TEST_F(EnvMap, FailingPassEndsTheBatch) {
  std::mt19937 rng(43);
  loop_call(GUEST_ENV_MAP_LOOP, 10, rng);
  zero_vector(kIn);
  load_current(kIn);
  save();
  EXPECT_FALSE(paired_skinning_environment_entry(&h.ref, false));
  EXPECT_EQ(std::memcmp(&start, &h.ref, sizeof start), 0);
  restore();
  // Route A alone runs the whole loop translated after the failing pass; the
  // hook sites take it up two passes later.
  ASSERT_TRUE(routes(native_counters.envmap, kReturn, kRouteB | kRouteAB));

  for (u32 k : {2u, 3u, 9u}) {
    native_kernels_test_reset();
    loop_call(GUEST_ENV_MAP_LOOP, 10, rng);
    zero_vector(kIn + 24 * (k - 1));
    save();
    ASSERT_TRUE(paired_skinning_environment_entry(&h.ref, false)) << k;
    EXPECT_EQ(h.ref.ctr, 10 - (k - 1)) << k;
    EXPECT_EQ(h.ref.pc, GUEST_ENV_MAP_LOOP);
    EXPECT_EQ(h.ref.budget, 1024 - 56 * static_cast<s64>(k - 1));
    restore();
#if KORVANE_NATIVE_HOOKS
    // The step with the hook sites on: its batch, the translated failing pass,
    // then the head's hook declines the next pass (its previous results are
    // NaN) and the body's hook takes the rest; that batch ends at the exit.
    native_kernels_test_reset();
    ASSERT_TRUE(paired_skinning_environment_step(&h.ref));
    EXPECT_EQ(paired_skinning_environment_batches(), 2u) << k;
    EXPECT_EQ(h.ref.pc, GUEST_ENV_MAP_EXIT) << k;
    restore();
#endif
    ASSERT_TRUE(routes(native_counters.envmap)) << k;
  }
}

// Declines before the first write: an output not a multiple of 4 at the
// head (the translated store raises the alignment exception), a vector
// element past 2^32, a GQR7 load scale past 16, a reservation.
TEST_F(EnvMap, DeclinesAndTheTranslatedLoopRuns) {
  std::mt19937 rng(44);
  loop_call(GUEST_ENV_MAP_LOOP, 4, rng);
  h.ref.gpr[5] = kOut - 8 + 2;
  save();
  EXPECT_FALSE(paired_skinning_environment_entry(&h.ref, true));
  EXPECT_FALSE(paired_skinning_environment_step(&h.ref));
  EXPECT_EQ(std::memcmp(&start, &h.ref, sizeof start), 0);
  restore();
  ASSERT_TRUE(routes(native_counters.envmap, 0x00000600u, 0));
  EXPECT_NE(h.ref.exception, 0u);
  EXPECT_EQ(h.ref.dar, kOut + 2);

  struct Case {
    int reg;
    f64 value;
    bool accepted;
  };
  const Case cases[] = {{0, 0x1p32, true}, {0, 0x1p32 * (1 + 0x1p-23), false}, {3, -0x1p32, true},
                        {8, 65536.0, true}, {8, 65540.0, false}, {20, 0.1, false}};
  for (const Case& k : cases) {
    loop_call(GUEST_ENV_MAP_BODY, 4, rng);
    h.ref.fpr[k.reg] = k.value;
    save();
    EXPECT_EQ(paired_skinning_environment_entry(&h.ref, false), k.accepted) << k.reg << " " << k.value;
    restore();
    ASSERT_TRUE(routes(native_counters.envmap, kReturn, k.accepted ? kAllRoutes : 0)) << k.reg << " " << k.value;
  }
  loop_call(GUEST_ENV_MAP_BODY, 4, rng);
  h.ref.gqr[7] = 0x11070007u;  // load scale 17
  save();
  EXPECT_FALSE(paired_skinning_environment_entry(&h.ref, false));
  restore();
  ASSERT_TRUE(routes(native_counters.envmap, kReturn, 0));
}

// The wrapper, random classes: element scales (inside and outside
// -16..16), rounding modes and NI, fast_float, budgets, counts, and spans in
// the middle and at the end of RAM, through the mirror, in the locked cache
// and overlapping.
TEST_F(EnvMap, WrapperRandomClassesMatchTranslatedCode) {
  std::mt19937 rng(45);
  const s64 budgets[] = {-256, -255, 0, 4096, 4097};
  const u32 counts[] = {1, 2, 0x10000};
  const s32 scales[] = {-16, -4, 0, 6, 16, -17, 17};
  for (int iter = 0; iter < 40; ++iter) {
    u32 count = iter < 3 ? counts[iter] : 1 + rng() % 300;
    u32 in = kIn, out = kOut;
    switch (iter % 6) {
      case 1:
        if ((iter / 6) % 2) out = kRamEnd - 16 * count;
        else in = kRamEnd - 24 * count - 24;
        break;
      case 2: in |= 0x40000000u, out |= 0x40000000u; break;
      case 3:
        count = std::min<u32>(count, 0x2000u / 24 - 1);
        in = 0xE0000000u, out = 0xE0002000u;
        break;
      case 4: out = in + 40; break;  // each pass stores over the record it then loads
      default: break;
    }
    fresh();
    CpuState& c = h.ref;
    const s32 ls = iter % 4 == 0 ? scales[rng() % 7] : static_cast<s32>(rng() % 33) - 16;
    c.gqr[7] = ((static_cast<u32>(ls) & 0x3Fu) << 24) | 0x70007u;
    c.gqr[0] = 0;
    constants(rng);
    records(in, count + 1, rng);
    if (iter % 5 == 3) zero_vector(in + 24 * (rng() % (count + 1)));
    c.gpr[4] = in;
    c.gpr[5] = out;
    c.gpr[6] = count;
    c.fpscr = (rng() % 4) | ((rng() % 3 == 0) ? FPSCR_NI : 0u);
    c.budget = budgets[rng() % 5];
    c.pc = GUEST_ENV_MAP;
    fast_float.store(rng() % 4 == 0);
    ASSERT_TRUE(routes(native_counters.envmap, kReturn, 0)) << "iteration " << iter;
    fast_float.store(0);
  }
  EXPECT_GT(paired_skinning_environment_vertices(), 0u);
}

}  // namespace
namespace {

// Every rounding mode, with and without NI, at each entry: the lanes follow
// the core's formulas under the directed modes too (a negated fused
// multiply-add folded by the compiler once differed under rounding upward).
TEST_F(EnvMap, EveryRoundingModeAndNi) {
  std::mt19937 rng(46);
  for (u32 rn = 0; rn < 4; ++rn)
    for (u32 ni : {0u, FPSCR_NI})
      for (u32 entry : {GUEST_ENV_MAP_LOOP, GUEST_ENV_MAP_BODY, GUEST_ENV_MAP_INNER})
        for (int i = 0; i < 2; ++i) {
          loop_call(entry, 3, rng);
          h.ref.fpscr = rn | ni;
          ASSERT_TRUE(routes(native_counters.envmap)) << rn << " " << ni << " " << std::hex << entry;
        }
}

}  // namespace
