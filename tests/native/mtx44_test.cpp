// The rebuilt 4x4 concatenation, run translated: R = A x B with each element
// one product and three fused multiply-adds, 65 units, the registers and
// FPRF its native kernel must reproduce.
#include <gtest/gtest.h>

#include <cmath>

#include "cpu/fpscr.h"
#include "guest/guest_addresses.h"
#include "shared/bytes.h"
#include "tests/native/kernel_harness.h"

namespace {

constexpr u32 kReturn = 0x80003100u;
constexpr u32 kA = 0x80100000u;
constexpr u32 kB = 0x80100040u;
constexpr u32 kR = 0x80100100u;

TEST(Mtx44Concat, ProductRegistersAndCharge) {
  KernelHarness h;
  ASSERT_TRUE(h.init());
  runtime_switches_test_reset();
  dispatch_test_reset();
  fpscr_test_reset();
  CpuState& c = h.ref;
  c.msr = MSR_FP;
  c.hid2 = HID2_PSE | HID2_LSQE;
  f32 a[16], b[16];
  for (int k = 0; k < 16; ++k) {
    a[k] = 0.1f * static_cast<f32>(k + 1) - 0.7f;
    b[k] = 1.0f / static_cast<f32>(k + 3) - 0.2f;
    store_be32(c.ram + (kA & 0x01FFFFFFu) + 4 * k, f32_bits(a[k]));
    store_be32(c.ram + (kB & 0x01FFFFFFu) + 4 * k, f32_bits(b[k]));
  }
  c.gpr[3] = kA;
  c.gpr[4] = kB;
  c.gpr[5] = kR;
  c.lr = kReturn;
  c.pc = GUEST_MTX44_CONCAT;
  ASSERT_TRUE(h.compare(kReturn));
  const CpuState& r = h.ref;
  EXPECT_EQ(r.budget, -65);
  f32 res[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      f32 t = a[4 * i] * b[j];
      t = std::fmaf(a[4 * i + 1], b[4 + j], t);
      t = std::fmaf(a[4 * i + 2], b[8 + j], t);
      t = std::fmaf(a[4 * i + 3], b[12 + j], t);
      res[4 * i + j] = t;
      EXPECT_EQ(load_be32(r.ram + (kR & 0x01FFFFFFu) + 16 * i + 4 * j), f32_bits(t)) << i << j;
    }
  auto pair = [&](int f, f32 x, f32 y) {
    EXPECT_EQ(r.fpr[f], static_cast<f64>(x)) << "f" << f;
    EXPECT_EQ(r.ps1[f], static_cast<f64>(y)) << "f" << f;
  };
  pair(0, a[12], a[13]);
  pair(1, a[14], a[15]);
  for (int k = 0; k < 4; ++k) pair(2 + k, b[4 * k + 2], b[4 * k + 3]);
  for (int k = 0; k < 8; ++k) pair(6 + k, res[2 * k], res[2 * k + 1]);
  EXPECT_EQ((r.fpscr & FPSCR_FPRF) >> 12, ppc_fprf_of_single_bits(f32_bits(res[14])));
  h.release();
}

}  // namespace
