// The rebuilt guest floor, run translated, against the values and charges
// its native kernel must reproduce; then the same calls through the
// comparison harness.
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

namespace {

constexpr u32 kReturn = 0x80003100u;
constexpr u32 kSmallData = 0x80190000u;  // r13
constexpr u32 kStack = 0x80180000u;

struct Floor : ::testing::Test {
  KernelHarness h;
  void SetUp() override {
    ASSERT_TRUE(h.init());
    kernel_test_reset();
    CpuState& c = h.ref;
    c.msr = MSR_FP;
    c.gpr[13] = kSmallData;
    store_be64(c.ram + ((kSmallData - GUEST_FLOOR_HUGE_BACK) & 0x01FFFFFFu), std::bit_cast<u64>(1e300));
    store_be64(c.ram + ((kSmallData - GUEST_FLOOR_ZERO_BACK) & 0x01FFFFFFu), 0);
    c.lr = kReturn;
  }
  void TearDown() override {
    fast_float.store(0);
    h.release();
  }
  void set_huge(f64 huge) {
    store_be64(h.ref.ram + ((kSmallData - GUEST_FLOOR_HUGE_BACK) & 0x01FFFFFFu), std::bit_cast<u64>(huge));
  }
  // One call of floor(x) from its entry with a budget the kernel accepts.
  void prepare(f64 x, Route route, s64 budget = 1000) {
    CpuState& c = h.ref;
    c.replacement_fn = route == Route::Table ? table_route : nullptr;
    c.fpr[1] = x;
    c.ps1[0] = 5.0;  // ps1 slots are never written
    c.ps1[1] = 7.0;
    c.ps1[13] = 3.0;
    c.gpr[1] = kStack;
    c.budget = budget;
    c.cr = 0x13572468u;
    c.xer = XER_SO | XER_CA;
    c.pc = GUEST_FLOOR;
  }
};

TEST_F(Floor, TranslatedValuesAndCharges) {
  struct Case {
    f64 x;
    f64 result;
    s64 charge;
  };
  const Case cases[] = {
      {-0.5, -1.0, 34},     {-0.0, -0.0, 31},        {0.25, 0.0, 31},     {2.0, 2.0, 21},
      {2.5, 2.0, 37},       {-2.5, -3.0, 40},        {0x1p60, 0x1p60, 17}, {1048577.5, 1048577.0, -1},
      {-1048577.5, -1048578.0, -1}, {-4503599627370495.5, -4503599627370496.0, -1}, {-3.75e9 - 0.5, -3.75e9 - 1, -1},
      {0.0, 0.0, 31},       {1e-300, 0.0, 31},       {-1e-300, -1.0, 34},
  };
  for (const Case& c : cases) {
    CpuState& cpu = h.ref;
    cpu.fpr[1] = c.x;
    cpu.gpr[1] = kStack;
    cpu.budget = 0;
    cpu.pc = GUEST_FLOOR;
    ASSERT_TRUE(h.compare(kReturn)) << c.x;
    const CpuState& r = h.ref;
    EXPECT_EQ(std::bit_cast<u64>(r.fpr[1]), std::bit_cast<u64>(c.result)) << c.x;
    EXPECT_EQ(r.gpr[1], kStack);
    if (c.charge >= 0) {
      EXPECT_EQ(-r.budget, c.charge) << c.x;
    }
    EXPECT_EQ(std::bit_cast<u64>(r.fpr[1]), std::bit_cast<u64>(std::floor(c.x))) << c.x;
    // Restart the next case from a clean record.
    h.ref.cr = 0;
    h.ref.xer = 0;
  }
}

TEST_F(Floor, RegistersOfThePaths) {
  CpuState& cpu = h.ref;
  // floor(-0.5): j0 < 0, hi < 0, non-zero.
  cpu.fpr[1] = -0.5;
  cpu.gpr[1] = kStack;
  cpu.pc = GUEST_FLOOR;
  ASSERT_TRUE(h.compare(kReturn));
  EXPECT_EQ(h.ref.gpr[10], 0xBFF00000u);
  EXPECT_EQ(h.ref.gpr[6], 0u);
  EXPECT_EQ(h.ref.gpr[7], 0xBFF00000u);
  EXPECT_EQ(h.ref.gpr[8], 0u);
  EXPECT_EQ(h.ref.fpr[0], -1.0);
  EXPECT_EQ(h.ref.budget, -34);
  // floor(2.0): CR0 EQ, r0 = 0, r5 = 0x7FFFF, CA clear.
  cpu.fpr[1] = 2.0;
  cpu.gpr[1] = kStack;
  cpu.budget = 0;
  cpu.xer = XER_CA | XER_SO;
  cpu.pc = GUEST_FLOOR;
  ASSERT_TRUE(h.compare(kReturn));
  EXPECT_EQ(h.ref.cr >> 28, 0x2u | 0x1u);
  EXPECT_EQ(h.ref.gpr[0], 0u);
  EXPECT_EQ(h.ref.gpr[5], 0x7FFFFu);
  EXPECT_EQ(h.ref.xer & XER_CA, 0u);
  // 2^60: CR0 LT; the frame holds the back chain and x.
  cpu.fpr[1] = 0x1p60;
  cpu.gpr[1] = kStack;
  cpu.budget = 0;
  cpu.xer = 0;
  cpu.pc = GUEST_FLOOR;
  ASSERT_TRUE(h.compare(kReturn));
  EXPECT_EQ(h.ref.cr >> 28, 0x8u);
  EXPECT_EQ(load_be32(h.ref.ram + ((kStack - 16) & 0x01FFFFFFu)), kStack);
  EXPECT_EQ(load_be64(h.ref.ram + ((kStack - 8) & 0x01FFFFFFu)), std::bit_cast<u64>(0x1p60));
}

// Entered at 0x8029D88C (after the push, which the test does itself), the
// block has not charged its 11.
TEST_F(Floor, DirectEntryAfterThePushChargesElevenLess) {
  CpuState& cpu = h.ref;
  cpu.fpr[1] = -0.5;
  cpu.gpr[1] = kStack - 16;
  store_be32(cpu.ram + ((kStack - 16) & 0x01FFFFFFu), kStack);
  cpu.pc = GUEST_FLOOR + 4;
  ASSERT_TRUE(h.compare(kReturn));
  EXPECT_EQ(h.ref.budget, -(34 - 11));
  EXPECT_EQ(h.ref.fpr[1], -1.0);
  EXPECT_EQ(h.ref.gpr[1], kStack);
}

// Every path of the kernel against the translated function, from the table
// and from the function's own call after its push: the kernel accepts the
// paths it implements (and declines 20 <= j0 <= 51, infinities and NaNs),
// and the whole record, the frame, the charge and FPSCR's compare bits are
// the translated function's. A negative huge takes the "not above zero"
// paths, whose write-back keeps x.
TEST_F(Floor, KernelMatchesTranslatedOnEveryPath) {
  struct Case {
    f64 x;
    f64 huge;
    s64 charge;  // from the entry; -1: the low-word path, not checked
    bool accepted;
  };
  const Case cases[] = {
      {-0.5, 1e300, 34, true},       {-0.0, 1e300, 31, true},       {0.0, 1e300, 31, true},
      {0.25, 1e300, 31, true},       {2.0, 1e300, 21, true},        {2.5, 1e300, 37, true},
      {-2.5, 1e300, 40, true},       {0x1p60, 1e300, 17, true},     {-0x1p60, 1e300, 17, true},
      {0x1p52, 1e300, 17, true},     {0.25, -1e300, 26, true},      {2.5, -1e300, 32, true},
      {1e-310, 1e300, 31, true},     {-1e-310, 1e300, 34, true},    {-524287.5, 1e300, 40, true},
      {1048575.5, 1e300, 37, true},  {-1.0, 1e300, 21, true},       {1048577.5, 1e300, -1, false},
      {-4503599627370495.5, 1e300, -1, false},
      {INFINITY, 1e300, -1, false},  {-INFINITY, 1e300, -1, false}, {NAN, 1e300, -1, false},
  };
  fast_float.store(1);
  for (const Route route : {Route::Table, Route::OwnHook}) {
    for (const Case& c : cases) {
      set_huge(c.huge);
      prepare(c.x, route);
      const u64 before = native_floor_calls();
      ASSERT_TRUE(h.compare(kReturn)) << c.x << " " << route_name(route);
      if (c.charge >= 0) {
        EXPECT_EQ(h.ref.budget, 1000 - c.charge) << c.x;
      }
      if (c.huge > 0 && std::isfinite(c.x)) {
        EXPECT_EQ(std::bit_cast<u64>(h.ref.fpr[1]), std::bit_cast<u64>(std::floor(c.x))) << c.x;
      }
      EXPECT_EQ(native_floor_calls() - before, (c.accepted && route_reaches_kernel(route)) ? 1u : 0u)
          << c.x << " " << route_name(route);
    }
  }
}

// Conditions under which the kernel must leave the work to the translated
// function, each compared through the harness: no fast_float, too small a
// budget (63 from the entry), rounding toward zero, blocks off, the huge
// constant inside the frame (the function stores x over it first), and
// constants outside guest memory.
TEST_F(Floor, DeclinesAndTheTranslatedFunctionRuns) {
  struct Case {
    const char* what;
    void (*change)(CpuState&);
  };
  const Case cases[] = {
      {"fast_float clear", [](CpuState&) { fast_float.store(0); }},
      {"budget 63", [](CpuState& c) { c.budget = 63; }},
      {"round toward zero", [](CpuState& c) { c.fpscr = 1; }},
      {"blocks off", [](CpuState&) { runtime_switches.blocks.store(0); }},
      // The slot holds 1e300 until the function stores x over it.
      {"huge in the frame",
       [](CpuState& c) {
         c.gpr[13] = kStack - 8 + GUEST_FLOOR_HUGE_BACK;
         store_be64(c.ram + ((kStack - 8) & 0x01FFFFFFu), std::bit_cast<u64>(1e300));
       }},
      {"constants unmapped", [](CpuState& c) { c.gpr[13] = 0x81800000u + GUEST_FLOOR_HUGE_BACK - 4; }},
  };
  for (const Route route : {Route::Table, Route::OwnHook}) {
    for (const Case& c : cases) {
      fast_float.store(1);
      runtime_switches.blocks.store(1);
      prepare(-2.5, route);
      h.ref.gpr[13] = kSmallData;
      h.ref.fpscr = 0;
      c.change(h.ref);
      ASSERT_TRUE(h.compare(kReturn)) << c.what << " " << route_name(route);
      EXPECT_EQ(native_floor_calls(), 0u) << c.what << " " << route_name(route);
    }
  }
  // The preconditions that the harness cannot run through translated code,
  // on the kernel alone: nothing changes.
  fast_float.store(1);
  runtime_switches.blocks.store(1);
  prepare(-2.5, Route::Table);
  h.ref.gpr[13] = kSmallData;
  const Case direct[] = {
      {"reservation", [](CpuState& c) { c.reserve_valid = 1; }},
      {"veto", [](CpuState& c) { c.native_veto = 1; }},
      {"exception pending", [](CpuState& c) { c.exception = 0x20; }},
      {"FP unavailable", [](CpuState& c) { c.msr = 0; }},
      {"not at its entry", [](CpuState& c) { c.pc = GUEST_FLOOR + 8; }},
  };
  for (const Case& c : direct) {
    CpuState cpu;
    std::memcpy(&cpu, &h.ref, sizeof cpu);
    c.change(cpu);
    CpuState before;
    std::memcpy(&before, &cpu, sizeof cpu);
    EXPECT_FALSE(native_floor(&cpu, false)) << c.what;
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0) << c.what;
  }
}

// Entered at 0x8029D88C without the entry block's charge: the kernel needs
// 64 - 11 = 53 units there.
TEST_F(Floor, AfterThePushNeedsFiftyThree) {
  fast_float.store(1);
  for (const s64 budget : {53, 52}) {
    CpuState& cpu = h.ref;
    prepare(-0.5, Route::OwnHook, budget);
    cpu.gpr[1] = kStack - 16;
    store_be32(cpu.ram + ((kStack - 16) & 0x01FFFFFFu), kStack);
    cpu.pc = GUEST_FLOOR + 4;
    const u64 before = native_floor_calls();
    ASSERT_TRUE(h.compare(kReturn)) << budget;
    EXPECT_EQ(h.ref.budget, budget - (34 - 11));
    EXPECT_EQ(native_floor_calls() - before, (budget == 53 && KORVANE_NATIVE_HOOKS) ? 1u : 0u) << budget;
  }
}

// Random doubles around the paths (exponents from -40 to 70, both signs,
// some with a huge that is not above zero), budgets around the threshold.
TEST_F(Floor, RandomDoubles) {
  fast_float.store(1);
  std::mt19937_64 rng(20261219);
  for (int i = 0; i < 300; ++i) {
    const u64 sign = (rng() & 1) << 63;
    const u64 e = static_cast<u64>(1023 - 40 + static_cast<int>(rng() % 111));
    const u64 fraction = (rng() & 1) ? rng() & 0xFFFFFFFFFFFFFull : (rng() & 0xFFFFFull) << 32;
    const f64 x = std::bit_cast<f64>(sign | (e << 52) | fraction);
    set_huge(rng() % 8 == 0 ? -1e300 : 1e300);
    const Route route = (rng() & 1) ? Route::Table : Route::OwnHook;
    prepare(x, route, 40 + static_cast<s64>(rng() % 100));
    h.ref.xer = (rng() & 1) ? XER_SO : 0;
    ASSERT_TRUE(h.compare(kReturn)) << std::hexfloat << x << " " << route_name(route);
  }
  if (KORVANE_NATIVE_HOOKS) {
    EXPECT_GT(native_floor_calls(), 0u);
  }
}

}  // namespace
