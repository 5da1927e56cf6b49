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

namespace {

constexpr u32 kReturn = 0x80003100u;
constexpr u32 kM = 0x80100000u;
constexpr u32 kV = 0x80100100u;
constexpr u32 kOut = 0x80100200u;

TEST(VectorTransform, BothCopiesComputeTheRowsAndCharge31) {
  KernelHarness h;
  ASSERT_TRUE(h.init());
  runtime_switches_test_reset();
  dispatch_test_reset();
  fpscr_test_reset();
  f32 m[16];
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
    c.budget = 0;
    c.lr = kReturn;
    c.pc = entry;
    ASSERT_TRUE(h.compare(kReturn));
    const CpuState& r = h.ref;
    EXPECT_EQ(r.budget, -31);
    f32 q[3], out[3];
    for (int i = 0; i < 3; ++i) {
      const f32 p = m[4 + i] * v[1];
      q[i] = std::fmaf(m[i], v[0], p);
      out[i] = std::fmaf(m[8 + i], v[2], q[i]) + m[12 + i];
      EXPECT_EQ(load_be32(r.ram + (kOut & 0x01FFFFFFu) + 4 * i), f32_bits(out[i])) << i;
    }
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

}  // namespace
