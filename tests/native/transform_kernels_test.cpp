// The transform and accumulate skinning kernels against the translated
// routines: edge cases of the loop kernels called directly (where they stop,
// what they charge, what they decline), then every case through both routes
// of the comparison harness, and random inputs over the bounded classes.
#include <gtest/gtest.h>

#include <random>

#include "tests/native/skinning_fixture.h"

namespace {

constexpr u32 kMatrix = 0x80100000u;
constexpr u32 kIn = 0x80110000u;
constexpr u32 kOut = 0x80120000u;
constexpr u32 kIndex = 0x80130000u;
constexpr u32 kWeights = 0x80138000u;
constexpr u32 kTable = 0x80140000u;

struct Transform : SkinFixture {
  // The function's arguments: matrix, count + 1 input vertices, count outputs.
  void function_call(u32 count, u32 in, u32 out, std::mt19937& rng) {
    fresh();
    CpuState& c = h.ref;
    for (u32 i = 0; i < 12; ++i) put32f(kMatrix + 4 * i, matrix_value(rng));
    for (u32 i = 0; i < 6 * count + 6; ++i) put16(in + 2 * i, static_cast<u16>(rng()));
    c.gpr[1] = kStack;
    c.gpr[3] = kMatrix;
    c.gpr[4] = in;
    c.gpr[5] = out;
    c.gpr[6] = count;
    for (int f = 14; f <= 18; ++f) c.fpr[f] = c.ps1[f] = f;
    c.pc = GUEST_SKIN_TRANSFORM;
    c.budget = 1024;
  }
  // The loop head with the registers as the prologue leaves them: matrix
  // f0-f7, current vertex f8-f10, previous results f15-f18, r4 / r5 before
  // the next input / output, CTR passes; r1 a stack frame for the epilogue.
  void loop_call(u32 ctr, std::mt19937& rng) {
    fresh();
    CpuState& c = h.ref;
    for (int f = 0; f <= 7; ++f) {
      c.fpr[f] = matrix_value(rng);
      c.ps1[f] = matrix_value(rng);
    }
    for (int f = 8; f <= 10; ++f) {
      c.fpr[f] = static_cast<f64>(rng() % 4000 + 1) / 8.0;
      c.ps1[f] = -static_cast<f64>(rng() % 4000 + 1) / 8.0;
    }
    for (int f = 15; f <= 18; ++f) c.fpr[f] = c.ps1[f] = 100.0 + f;
    for (u32 i = 0; i < 6 * ctr + 6; ++i) put16(kIn + 4 + 2 * i, static_cast<u16>(rng()));
    c.gpr[1] = kStack - 64;
    c.gpr[4] = kIn;
    c.gpr[5] = kOut - 2;
    c.ctr = ctr;
    c.pc = GUEST_SKIN_TRANSFORM_LOOP;
    c.budget = 1024;
  }
};

// Where the loop kernel stops and what it charges, then the same state
// through both routes.
TEST_F(Transform, StepStopsWhereTheLoopStops) {
  struct Case {
    u32 ctr;
    s64 budget;
    u32 pc;
    s64 budget_after;
    u32 ctr_after;
  };
  const Case cases[] = {
      {1, 0, 0x8024C064u, -20, 0},             // one pass to the exit
      {5, -256, 0x8024C014u, -276, 4},         // a spent budget still runs the pass it was dispatched to
      {100, 4096, 0x8024C064u, 2096, 0},       // the count ends first
      {300, 4096, 0x8024C014u, -264, 82},      // 218 passes, then the budget stop
      {0x10000, -255, 0x8024C014u, -275, 0xFFFF},
  };
  std::mt19937 rng(11);
  for (const Case& k : cases) {
    native_kernels_test_reset();
    loop_call(k.ctr, rng);
    h.ref.budget = k.budget;
    save();
    ASSERT_TRUE(paired_skinning_transform_step(&h.ref)) << k.ctr;
    EXPECT_EQ(h.ref.pc, k.pc) << k.ctr;
    EXPECT_EQ(h.ref.budget, k.budget_after) << k.ctr;
    EXPECT_EQ(h.ref.ctr, k.ctr_after) << k.ctr;
    EXPECT_EQ(h.ref.gpr[4], kIn + 12 * (k.ctr - k.ctr_after)) << k.ctr;
    EXPECT_EQ(paired_skinning_transformed(), k.ctr - k.ctr_after);
    restore();
    ASSERT_TRUE(routes(native_counters.transform)) << k.ctr;
  }
}

// Register bounds: accepted at the bound, declined (nothing changed) past it.
TEST_F(Transform, RegisterBoundsDecideAcceptance) {
  struct Case {
    int reg;
    f64 value;
    bool domain;
    bool accepted;
  };
  const Case cases[] = {
      {8, 0x1p31, true, true},  {8, 0x1p31 + 256.0, true, false}, {9, 0x1p-16, true, true},
      {9, 0x1p-17, true, false}, {3, 0x1p-20, true, true},         {3, 0x1p-20, false, false},
      {3, 65536.0, true, true},  {3, 65536.0 + 1.0 / 128, true, false}, {16, 0x1p80, true, true},
      {16, 0x1p81, true, false}, {16, 0x1p-20, false, false},      {0, 0.1, true, false},
  };
  std::mt19937 rng(12);
  for (const Case& k : cases) {
    loop_call(4, rng);
    h.ref.ps1[k.reg] = k.value;
    runtime_switches.domain.store(k.domain ? 1 : 0);
    save();
    EXPECT_EQ(paired_skinning_transform_step(&h.ref), k.accepted) << k.reg << " " << k.value;
    if (!k.accepted) {
      EXPECT_EQ(std::memcmp(&start, &h.ref, sizeof start), 0) << "a decline changed the record";
      EXPECT_EQ(std::memcmp(ram0.data(), h.ref.ram, ram0.size()), 0) << "a decline changed RAM";
    }
    native_kernels_test_reset();
    restore();
    // The bounds do not change the result: an out-of-range value is run by the
    // translated loop.
    ASSERT_TRUE(routes(native_counters.transform, kReturn, k.accepted ? kAllRoutes : 0)) << k.reg << " " << k.value;
  }
}

// The vertex register f8 at the boundary values, rounding toward +infinity,
// NI clear and set: a double denormal is no zero, NI or not (with f0 = f6 =
// 1.0 the translated ps_madds0 f11, f0, f8, f6 rounds the largest one up to
// 1 + 2^-23, where a kernel that took it for zero would leave 1.0).
TEST_F(Transform, VertexBoundaryValuesWithAndWithoutNi) {
  struct Case {
    u64 bits;
    bool accepted;
  };
  const Case cases[] = {
      {0x0000000000000000ull, true},   // +0
      {0x8000000000000000ull, true},   // -0
      {0x0000000000000001ull, false},  // the smallest double denormal
      {0x000FFFFFFFFFFFFFull, false},  // the largest double denormal
      {0x3810000000000000ull, false},  // 2^-126, below the bound
      {0x3EF0000000000000ull, true},   // 2^-16, the lower bound
      {0x41E0000000000000ull, true},   // 2^31, the upper bound
      {0x7FF0000000000000ull, false},  // +infinity
      {0x7FF8000000000000ull, false},  // NaN
  };
  std::mt19937 rng(16);
  for (const u32 ni : {0u, FPSCR_NI}) {
    for (const Case& k : cases) {
      loop_call(1, rng);
      CpuState& c = h.ref;
      c.fpscr = 2u | ni;  // toward +infinity
      c.fpr[0] = c.ps1[0] = 1.0;
      c.fpr[6] = c.ps1[6] = 1.0;
      c.fpr[8] = bits_f64(k.bits);
      c.ps1[8] = 0.0;
      ASSERT_TRUE(ppc_fpscr_apply(&c));
      save();
      EXPECT_EQ(paired_skinning_transform_step(&c), k.accepted) << std::hex << k.bits << " NI " << ni;
      if (!k.accepted) {
        EXPECT_EQ(std::memcmp(&start, &c, sizeof start), 0) << "a decline changed the record";
        EXPECT_EQ(std::memcmp(ram0.data(), c.ram, ram0.size()), 0) << "a decline changed RAM";
      }
      native_kernels_test_reset();
      restore();
      ASSERT_TRUE(routes(native_counters.transform, kReturn, k.accepted ? kAllRoutes : 0))
          << std::hex << k.bits << " NI " << ni;
      if (k.bits == 0x000FFFFFFFFFFFFFull) {
        EXPECT_EQ(f64_bits(h.ref.fpr[11]), 0x3FF0000020000000ull) << "NI " << ni;
        EXPECT_EQ(f64_bits(h.ref.ps1[11]), 0x3FF0000020000000ull) << "NI " << ni;
      }
    }
  }
}

// Stores saturate and truncate: +-40000 give 32767 / -32768, +-1.9 give +-1.
TEST_F(Transform, StoresSaturateAndTruncate) {
  std::mt19937 rng(13);
  loop_call(1, rng);
  h.ref.gqr[7] = 0x00070007u;  // scale 0
  h.ref.fpr[15] = 40000.0;
  h.ref.ps1[15] = -40000.0;
  h.ref.fpr[16] = static_cast<f32>(1.9);
  h.ref.fpr[17] = static_cast<f32>(-1.9);
  h.ref.ps1[17] = -0.0;
  h.ref.fpr[18] = 32767.5;
  save();
  ASSERT_TRUE(paired_skinning_transform_step(&h.ref));
  const s16 want[] = {32767, -32768, 1, -1, 0, 32767};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<s16>(load_be16(at(kOut + 2 * i))), want[i]) << i;
  restore();
  ASSERT_TRUE(routes(native_counters.transform));
}

// The function kernel: preconditions checked before the prologue.
TEST_F(Transform, FunctionDeclinesBeforeItsPrologue) {
  std::mt19937 rng(14);
  struct Case {
    u32 count;
    u32 in;
    u32 out;
    u32 stack;
  };
  // A count of 1; an input whose extra vertex lies past RAM; an odd output;
  // a misaligned stack.
  const Case cases[] = {{1, kIn, kOut, kStack},
                        {10, kRamEnd - 12 * 10 - 6, kOut, kStack},
                        {10, kIn, kOut + 1, kStack},
                        {10, kIn, kOut, kStack + 4}};
  for (const Case& k : cases) {
    function_call(k.count, kIn, k.out, rng);
    h.ref.gpr[4] = k.in;
    h.ref.gpr[1] = k.stack;
    save();
    EXPECT_FALSE(paired_skinning_transform_loop(&h.ref)) << k.count << " " << std::hex << k.in;
    restore();
  }
  // A count of 1 leaves CTR 0, which the loop counts down from 2^32: the
  // kernels decline it and the translated loop runs to its first budget stop
  // at the head, where both runs are compared.
  function_call(1, kIn, kOut, rng);
  ASSERT_TRUE(routes(native_counters.transform, GUEST_SKIN_TRANSFORM_LOOP, 0));
}

// The whole function, random classes: vertex data, matrices, scales (inside
// and outside -16..16), rounding modes and NI, budgets, counts, and spans in
// the middle and at the end of RAM, through the mirror, in the locked cache,
// in place and overlapping.
TEST_F(Transform, FunctionRandomClassesMatchTranslatedCode) {
  std::mt19937 rng(15);
  const s64 budgets[] = {-256, -255, 0, 4096, 4097};
  const u32 counts[] = {2, 3, 0x10000, 0x10001};
  const s32 scales[] = {-16, 0, 10, 16, -17, 17, 20};
  struct Place {
    u32 in, out;
  };
  for (int iter = 0; iter < 48; ++iter) {
    u32 count = iter < 4 ? counts[iter] : 2 + rng() % 300;
    Place p{kIn, kOut};
    switch (iter % 6) {
      case 1:  // one span ending exactly at the end of RAM
        p = (iter / 6) % 2 ? Place{kRamEnd - 12 * count - 12, kOut} : Place{kIn, kRamEnd - 12 * count};
        break;
      case 2: p = {kIn | 0x40000000u, kOut | 0x40000000u}; break;
      case 3: p = {0xE0000000u, 0xE0002000u}; break;  // the locked cache
      case 4: p = {kIn, kIn}; break;          // in place
      case 5: p = {kIn, kIn + 6}; break;      // output overlapping the next inputs
      default: break;
    }
    if (p.in == 0xE0000000u && 12 * count + 12 > 0x2000u) count = 0x2000u / 12 - 1;
    function_call(count, p.in, p.out, rng);
    CpuState& c = h.ref;
    const s32 ls = iter % 5 == 0 ? scales[rng() % 7] : static_cast<s32>(rng() % 33) - 16;
    const s32 ss = iter % 7 == 0 ? scales[rng() % 7] : static_cast<s32>(rng() % 33) - 16;
    c.gqr[7] = ((static_cast<u32>(ls) & 0x3Fu) << 24) | 0x70000u | ((static_cast<u32>(ss) & 0x3Fu) << 8) | 7u;
    c.fpscr = (rng() % 4) | ((rng() % 3 == 0) ? FPSCR_NI : 0u);
    c.budget = budgets[rng() % 5];
    runtime_switches.domain.store(rng() % 4 != 0);
    fast_float.store(rng() % 5 == 0);
    ASSERT_TRUE(routes(native_counters.transform, kReturn, 0)) << "iteration " << iter;
    fast_float.store(0);
  }
  EXPECT_GT(paired_skinning_transformed(), 0u);
}

struct Accumulate : SkinFixture {
  // The loop's registers: identity-like matrix, the current vertex, r5
  // before the next vertex, r7 before the next index, r8 before the next
  // weight, r6 the table, r21 the current entry.
  void loop_call(u32 ctr, u32 entries, std::mt19937& rng) {
    fresh();
    CpuState& c = h.ref;
    for (int f = 0; f <= 7; ++f) {
      c.fpr[f] = matrix_value(rng);
      c.ps1[f] = matrix_value(rng);
    }
    for (int f = 8; f <= 10; ++f) {
      c.fpr[f] = static_cast<f64>(rng() % 512 + 1) / 4.0;
      c.ps1[f] = static_cast<f64>(rng() % 512 + 1) / 4.0;
    }
    for (u32 i = 0; i < 6 * (ctr + 1); ++i) put16(kIn + 4 + 2 * i, static_cast<u16>(rng() % 4096));
    for (u32 i = 0; i <= ctr; ++i) put16(kIndex + 2 + 2 * i, static_cast<u16>(rng() % entries));
    for (u32 i = 0; i <= ctr; ++i) at(kWeights + 1 + i)[0] = static_cast<u8>(rng());
    for (u32 i = 0; i < 6 * entries; ++i) put16(kTable + 2 * i, static_cast<u16>(rng()));
    c.gpr[5] = kIn;
    c.gpr[7] = kIndex;
    c.gpr[8] = kWeights;
    c.gpr[6] = kTable;
    c.gpr[21] = kTable + 12 * (rng() % entries);
    c.gpr[20] = 0x5555u;
    c.ctr = ctr;
    c.pc = GUEST_SKIN_ACCUMULATE;
    c.budget = 1024;
  }
};

TEST_F(Accumulate, TailEntryWithOnePassLeft) {
  std::mt19937 rng(21);
  loop_call(1, 8, rng);
  h.ref.pc = 0x8024C2CCu;
  h.ref.budget = 0;
  save();
  ASSERT_TRUE(paired_skinning_accumulate_step(&h.ref));
  EXPECT_EQ(h.ref.pc, 0x8024C2D4u);
  EXPECT_EQ(h.ref.budget, -2);
  EXPECT_EQ(h.ref.ctr, 0u);
  EXPECT_EQ(h.ref.gpr[21], 0x5555u + kTable);
  EXPECT_EQ(paired_skinning_accumulated(), 0u);
  restore();
  ASSERT_TRUE(routes(native_counters.accumulate, kReturn, 0));
}

// An index that points the entry past RAM on the second pass: the first pass
// is kept and the loop head is left to the translated code.
TEST_F(Accumulate, EntryPastTheTableKeepsTheFirstPass) {
  std::mt19937 rng(22);
  loop_call(4, 8, rng);
  h.ref.gpr[6] = kRamEnd - 12 * 0x100;  // table near the end of RAM
  h.ref.gpr[21] = h.ref.gpr[6];
  put16(kIndex + 2, 0x200);  // the second entry lies past the end
  save();
  ASSERT_TRUE(paired_skinning_accumulate_step(&h.ref));
  EXPECT_EQ(h.ref.pc, 0x8024C244u);
  EXPECT_EQ(h.ref.ctr, 3u);
  EXPECT_EQ(h.ref.gpr[21], kRamEnd + 12 * 0x100);
  EXPECT_EQ(paired_skinning_accumulated(), 1u);
  restore();
  ASSERT_TRUE(routes(native_counters.accumulate));
}

// Random classes through every route: weights, scales, rounding, budgets,
// counts, tables in the middle of RAM, through the mirror, in the locked
// cache and over the vertex input.
TEST_F(Accumulate, RandomClassesMatchTranslatedCode) {
  std::mt19937 rng(23);
  const s64 budgets[] = {-256, -255, 0, 4096, 4097};
  const u32 ctrs[] = {1, 2, 0x10000};
  for (int iter = 0; iter < 40; ++iter) {
    const u32 ctr = iter < 3 ? ctrs[iter] : 1 + rng() % 200;
    loop_call(ctr, 1 + rng() % 64, rng);
    CpuState& c = h.ref;
    if (iter % 4 == 1) {
      c.pc = 0x8024C2CCu;
      c.gpr[20] = 12 * (rng() % 8);
    }
    switch (iter % 5) {
      case 2:  // the table through the mirror
        c.gpr[6] |= 0x40000000u, c.gpr[21] |= 0x40000000u;
        break;
      case 3:  // the table in the locked cache
        std::memcpy(at(0xE0000000u), at(kTable), 12 * 64);
        c.gpr[21] = c.gpr[21] - kTable + 0xE0000000u, c.gpr[6] = 0xE0000000u;
        break;
      case 4:  // the table over the vertices still to be read
        c.gpr[21] = c.gpr[21] - kTable + kIn + 16, c.gpr[6] = kIn + 16;
        break;
      default: break;
    }
    const s32 ls = static_cast<s32>(rng() % 35) - 17, ss = static_cast<s32>(rng() % 35) - 17;
    const s32 ws = static_cast<s32>(rng() % 35) - 17;
    c.gqr[7] = ((static_cast<u32>(ls) & 0x3Fu) << 24) | 0x70000u | ((static_cast<u32>(ss) & 0x3Fu) << 8) | 7u;
    c.gqr[6] = ((static_cast<u32>(ws) & 0x3Fu) << 24) | 0x40000u;
    c.fpscr = (rng() % 4) | ((rng() % 3 == 0) ? FPSCR_NI : 0u);
    c.budget = budgets[rng() % 5];
    fast_float.store(rng() % 5 == 0);
    ASSERT_TRUE(routes(native_counters.accumulate, kReturn, 0)) << "iteration " << iter;
    fast_float.store(0);
  }
  EXPECT_GT(paired_skinning_accumulated(), 0u);
}

}  // namespace
