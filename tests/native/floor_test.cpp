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

namespace {

constexpr u32 kReturn = 0x80003100u;
constexpr u32 kSmallData = 0x80190000u;  // r13
constexpr u32 kStack = 0x80180000u;

struct Floor : ::testing::Test {
  KernelHarness h;
  void SetUp() override {
    ASSERT_TRUE(h.init());
    runtime_switches_test_reset();
    native_kernels_test_reset();
    dispatch_test_reset();
    fpscr_test_reset();
    CpuState& c = h.ref;
    c.msr = MSR_FP;
    c.gpr[13] = kSmallData;
    store_be64(c.ram + ((kSmallData - GUEST_FLOOR_HUGE_BACK) & 0x01FFFFFFu), std::bit_cast<u64>(1e300));
    store_be64(c.ram + ((kSmallData - GUEST_FLOOR_ZERO_BACK) & 0x01FFFFFFu), 0);
    c.lr = kReturn;
  }
  void TearDown() override { h.release(); }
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

}  // namespace
