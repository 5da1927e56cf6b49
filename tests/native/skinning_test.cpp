// The transcribed skinning routines of the native guest program, run
// translated: the transform function returns with its stack frame and
// saved registers restored and writes exactly its output span; the
// accumulate loop runs to its exit. Both also go through the comparison
// harness, the runtime's dispatch (replacement table and block entries)
// against translated code only.
#include <gtest/gtest.h>

#include <random>

#include "cpu/fpscr.h"
#include "guest/guest_addresses.h"
#include "native/native_kernels.h"
#include "shared/bytes.h"
#include "tests/native/kernel_harness.h"

namespace {

constexpr u32 kReturn = 0x80003100u;
constexpr u32 kMatrix = 0x80100000u;
constexpr u32 kIn = 0x80110000u;
constexpr u32 kOut = 0x80120000u;
constexpr u32 kStack = 0x80180000u;

struct Skinning : ::testing::Test {
  KernelHarness h;
  void SetUp() override {
    ASSERT_TRUE(h.init());
    kernel_test_reset();
    CpuState& c = h.ref;
    c.msr = MSR_FP;
    c.hid2 = HID2_PSE | HID2_LSQE;
    c.gqr[7] = 0x0A070A07u;  // s16 both ways, scale 10
    c.lr = kReturn;
    c.budget = 1024;
  }
  void TearDown() override { h.release(); }
  u8* at(u32 a) { return h.ref.ram + (a & 0x01FFFFFFu); }
};

TEST_F(Skinning, TransformReturnsAndWritesItsOutputOnly) {
  CpuState& c = h.ref;
  std::mt19937 rng(3);
  for (u32 i = 0; i < 12; ++i) store_be32(at(kMatrix + 4 * i), f32_bits(static_cast<f32>(static_cast<int>(rng() % 9) - 4) * 0.25f));
  const u32 count = 40;
  for (u32 i = 0; i < 6 * count + 6; ++i) store_be16(at(kIn + 2 * i), static_cast<u16>(static_cast<s16>(rng() % 2001) - 1000));
  std::memset(at(kOut - 16), 0xAB, 12 * count + 32);
  c.gpr[1] = kStack;
  c.gpr[3] = kMatrix;
  c.gpr[4] = kIn;
  c.gpr[5] = kOut;
  c.gpr[6] = count;
  for (int f = 14; f <= 18; ++f) c.fpr[f] = c.ps1[f] = f;
  c.pc = GUEST_SKIN_TRANSFORM;
  ASSERT_TRUE(h.compare(kReturn));
  const CpuState& r = h.ref;
  EXPECT_EQ(r.gpr[1], kStack);
  for (int f = 14; f <= 18; ++f) EXPECT_EQ(r.fpr[f], f);
  EXPECT_EQ(r.ctr, 0u);
  // Written: 12 bytes (six values) per pass from kOut; untouched before and after.
  const u8* ram = r.ram + (kOut & 0x01FFFFFFu);
  for (int i = -16; i < 0; ++i) EXPECT_EQ(ram[i], 0xAB) << i;
  for (u32 i = 12 * count; i < 12 * count + 16; ++i) EXPECT_EQ(ram[i], 0xAB) << i;
}

TEST_F(Skinning, AccumulateRunsToItsExit) {
  CpuState& c = h.ref;
  // Matrix rows in f0-f7 as the transform's prologue leaves them: identity.
  c.fpr[0] = 1.0; c.ps1[0] = 0.0;
  c.fpr[1] = 0.0; c.ps1[1] = 1.0;
  c.fpr[2] = 0.0; c.ps1[2] = 1.0;
  c.fpr[3] = 0.0; c.ps1[3] = 1.0;
  c.fpr[4] = 0.0; c.ps1[4] = 0.0;
  c.fpr[5] = 1.0; c.ps1[5] = 1.0;
  c.fpr[6] = 0.0; c.ps1[6] = 0.0;
  c.fpr[7] = 0.0; c.ps1[7] = 1.0;
  c.fpr[8] = 1.0; c.ps1[8] = 2.0;
  c.fpr[9] = 3.0; c.ps1[9] = 1.0;
  c.fpr[10] = 1.0; c.ps1[10] = 1.0;
  c.gqr[6] = 0x08040000u;  // unsigned bytes, scale 8
  const u32 n = 16;
  std::mt19937 rng(5);
  for (u32 i = 0; i < 6 * (n + 1); ++i) store_be16(at(kIn + 4 + 2 * i), static_cast<u16>(rng() % 512));
  for (u32 i = 0; i <= n; ++i) store_be16(at(kMatrix + 2 + 2 * i), static_cast<u16>(rng() % 8));
  for (u32 i = 0; i <= n; ++i) at(kStack + 1 + i)[0] = static_cast<u8>(rng());
  c.gpr[5] = kIn;
  c.gpr[7] = kMatrix;
  c.gpr[8] = kStack;
  c.gpr[6] = kOut;
  c.gpr[21] = kOut;
  c.ctr = n;
  c.pc = GUEST_SKIN_ACCUMULATE;
  ASSERT_TRUE(h.compare(kReturn));
  EXPECT_EQ(h.ref.ctr, 0u) << std::hex << h.ref.pc;
  EXPECT_EQ(h.ref.gpr[5], kIn + 12 * n);
  EXPECT_EQ(h.ref.gpr[7], kMatrix + 2 * n);
}

}  // namespace

namespace {

TEST_F(Skinning, BlendReturnsAndWritesItsOutputOnly) {
  CpuState& c = h.ref;
  std::mt19937 rng(9);
  for (u32 i = 0; i < 24; ++i)
    store_be32(at(kMatrix + 4 * i), f32_bits(static_cast<f32>(static_cast<int>(rng() % 9) - 4) * 0.25f));
  const u32 count = 30;
  for (u32 i = 0; i < 6 * count + 6; ++i) store_be16(at(kIn + 2 * i), static_cast<u16>(static_cast<s16>(rng() % 2001) - 1000));
  for (u32 i = 0; i < 2 * count + 2; ++i) at(kStack - 0x1000 + i)[0] = static_cast<u8>(rng());
  std::memset(at(kOut - 16), 0xAB, 12 * count + 32);
  c.gqr[6] = 0x08040000u;  // weights: unsigned bytes, scale 8
  c.gpr[1] = kStack;
  c.gpr[3] = kMatrix;
  c.gpr[4] = kMatrix + 48;
  c.gpr[5] = kStack - 0x1000;
  c.gpr[6] = kIn;
  c.gpr[7] = kOut;
  c.gpr[8] = count;
  c.gpr[25] = 0x12345678u;
  for (int f = 14; f <= 27; ++f) c.fpr[f] = c.ps1[f] = f;
  c.pc = GUEST_SKIN_BLEND;
  ASSERT_TRUE(h.compare(kReturn));
  const CpuState& r = h.ref;
  EXPECT_EQ(r.gpr[1], kStack);
  EXPECT_EQ(r.gpr[25], 0x12345678u);
  for (int f = 14; f <= 27; ++f) EXPECT_EQ(r.fpr[f], f) << f;
  const u8* ram = r.ram + (kOut & 0x01FFFFFFu);
  for (int i = -16; i < 0; ++i) EXPECT_EQ(ram[i], 0xAB) << i;
  for (u32 i = 12 * count; i < 12 * count + 16; ++i) EXPECT_EQ(ram[i], 0xAB) << i;
}

}  // namespace
