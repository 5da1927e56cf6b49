// The rebuilt 4x4 concatenation, run translated: R = A x B with each element
// one product and three fused multiply-adds, 65 units, the registers and
// FPRF its native kernel must reproduce.
#include <gtest/gtest.h>

#include <cmath>

#include "cpu/fpscr.h"
#include "guest/guest_addresses.h"
#include "shared/bytes.h"
#include "tests/native/kernel_harness.h"
#include "tests/native/table_route.h"

#include <immintrin.h>

#include <random>

#include "cpu/host_features.h"
#include "cpu/locked_cache.h"
#include "native/native_kernels.h"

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

struct Mtx44Kernel : ::testing::Test {
  KernelHarness h;
  void SetUp() override {
    ASSERT_TRUE(h.init());
    kernel_test_reset();
  }
  void TearDown() override {
    host_fma_test_force_absent(false);
    fast_float.store(0);
    h.release();
  }
  // A and B as single words, R at r5; the call from the concatenation's
  // entry, through the table or the block's own entry hook.
  void prepare(const u32* a, const u32* b, u32 r, Route route) {
    CpuState& c = h.ref;
    c.msr = MSR_FP;
    c.hid2 = HID2_PSE | HID2_LSQE;
    c.gqr[0] = 0;
    c.fpscr = 0;
    c.translate_fn = locked_cache_translate;
    for (int k = 0; k < 16; ++k) {
      store_be32(c.ram + (kA & 0x01FFFFFFu) + 4 * k, a[k]);
      store_be32(c.ram + (kB & 0x01FFFFFFu) + 4 * k, b[k]);
    }
    c.replacement_fn = route == Route::Table ? table_route : nullptr;
    c.gpr[3] = kA;
    c.gpr[4] = kB;
    c.gpr[5] = r;
    c.budget = 500;
    c.lr = kReturn;
    c.pc = GUEST_MTX44_CONCAT;
  }
};

u32 bits(f32 f) { return f32_bits(f); }

struct Matrices {
  u32 a[16];
  u32 b[16];
};

// A plain pair of matrices with one element of A replaced.
Matrices plain_with(int k, u32 word) {
  Matrices m;
  for (int i = 0; i < 16; ++i) {
    m.a[i] = bits(0.25f * static_cast<f32>(i + 1) - 1.5f);
    m.b[i] = bits(1.0f / static_cast<f32>(i + 2));
  }
  if (k >= 0) m.a[k] = word;
  return m;
}

// The concatenation's cases against the translated routine: the output may
// not overlap an input (also through the mirror), elements must be zero or
// of magnitude 2^-126 .. 65536, and no lane may turn denormal (products that
// underflow, a sum that cancels); products that underflow to zero are fine,
// and R may be in the locked cache.
TEST_F(Mtx44Kernel, CasesAgainstTheTranslatedRoutine) {
  if (!sdk_mtx44_available()) GTEST_SKIP() << "no fused multiply-add on this host";
  Matrices tiny;
  for (int i = 0; i < 16; ++i) {
    tiny.a[i] = bits(0x1p-100f);
    tiny.b[i] = bits(0x1p-30f);
  }
  Matrices vanishing;
  for (int i = 0; i < 16; ++i) {
    vanishing.a[i] = bits(0x1p-126f);
    vanishing.b[i] = bits(-0x1p-126f);
  }
  Matrices cancelling = plain_with(-1, 0);
  std::fill(std::begin(cancelling.a), std::end(cancelling.a), 0u);
  cancelling.a[0] = cancelling.a[1] = bits(1.0f);
  cancelling.b[0] = bits(0x1.8p-126f);
  cancelling.b[4] = bits(-0x1p-126f);
  struct Case {
    const char* what;
    Matrices m;
    u32 r;
    bool accepted;
  };
  const Case cases[] = {
      {"plain", plain_with(-1, 0), kR, true},
      {"in place", plain_with(-1, 0), kA, false},
      {"in place through the mirror", plain_with(-1, 0), kA | 0x40000000u, false},
      {"over B", plain_with(-1, 0), kB + 16, false},
      {"last word over A", plain_with(-1, 0), kA - 60, false},
      {"right after B", plain_with(-1, 0), kB + 64, true},
      {"65536", plain_with(5, bits(65536.0f)), kR, true},
      {"-65536", plain_with(5, bits(-65536.0f)), kR, true},
      {"65536.01", plain_with(5, bits(65536.01f)), kR, false},
      {"2^-126", plain_with(9, bits(0x1p-126f)), kR, true},
      {"2^-127", plain_with(9, 0x00400000u), kR, false},
      {"-0.0", plain_with(3, 0x80000000u), kR, true},
      {"infinity", plain_with(3, 0x7F800000u), kR, false},
      {"products underflow to denormals", tiny, kR, false},
      {"products underflow to zero", vanishing, kR, true},
      {"a sum cancels to a denormal", cancelling, kR, false},
      {"R in the locked cache", plain_with(-1, 0), kLockedCacheBase + 0x100, true},
  };
  for (const Route route : {Route::Table, Route::OwnHook})
    for (const Case& c : cases) {
      prepare(c.m.a, c.m.b, c.r, route);
      const u64 before = sdk_mtx44_calls();
      ASSERT_TRUE(h.compare(kReturn)) << c.what << " " << route_name(route);
      EXPECT_EQ(h.ref.budget, 500 - 65) << c.what;
      EXPECT_EQ(sdk_mtx44_calls() - before, (c.accepted && route_reaches_kernel(route)) ? 1u : 0u)
          << c.what << " " << route_name(route);
    }
}

// State the kernel leaves to the translated routine: m44 off, a quantized
// GQR0, an exception enable in FPSCR, the feature test forced absent.
TEST_F(Mtx44Kernel, DeclinedStates) {
  const Matrices m = plain_with(-1, 0);
  struct Case {
    const char* what;
    void (*change)(CpuState&);
  };
  const Case cases[] = {
      {"m44 off", [](CpuState&) { runtime_switches.m44.store(0); }},
      {"GQR0 quantized", [](CpuState& c) { c.gqr[0] = 0x00050005u; }},
      {"inexact enabled", [](CpuState& c) { c.fpscr = 0x08u; }},
      {"feature absent", [](CpuState&) { host_fma_test_force_absent(true); }},
  };
  for (const Route route : {Route::Table, Route::OwnHook})
    for (const Case& c : cases) {
      prepare(m.a, m.b, kR, route);
      c.change(h.ref);
      ASSERT_TRUE(h.compare(kReturn)) << c.what << " " << route_name(route);
      EXPECT_EQ(sdk_mtx44_calls(), 0u) << c.what;
      EXPECT_EQ(platform_native_block_entries(), 0u) << c.what;
      runtime_switches.m44.store(1);
      host_fma_test_force_absent(false);
    }
  // Misaligned matrices would raise the alignment exception in the routine;
  // the kernel alone must decline without a change.
  prepare(m.a, m.b, kR + 2, Route::Table);
  CpuState before;
  std::memcpy(&before, &h.ref, sizeof before);
  EXPECT_FALSE(sdk_mtx44_concat(&h.ref));
  EXPECT_EQ(std::memcmp(&before, &h.ref, sizeof before), 0);
}

// A lane that turns denormal part-way: the host status word is back as it
// was (no underflow or inexact flag left behind) and nothing is written.
TEST_F(Mtx44Kernel, DenormalLaneRestoresTheHostStatus) {
  if (!sdk_mtx44_available()) GTEST_SKIP() << "no fused multiply-add on this host";
  Matrices tiny;
  for (int i = 0; i < 16; ++i) {
    tiny.a[i] = bits(0x1p-100f);
    tiny.b[i] = bits(0x1p-30f);
  }
  prepare(tiny.a, tiny.b, kR, Route::Table);
  const unsigned csr = _mm_getcsr();
  _mm_setcsr(csr & ~0x3Fu);
  const unsigned clean = _mm_getcsr();
  CpuState before;
  std::memcpy(&before, &h.ref, sizeof before);
  const bool accepted = sdk_mtx44_concat(&h.ref);
  const unsigned after = _mm_getcsr();
  _mm_setcsr(csr);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(after, clean);
  EXPECT_EQ(std::memcmp(&before, &h.ref, sizeof before), 0);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(h.ref.ram[(kR & 0x01FFFFFFu) + k], 0u);
}

// Random matrices (magnitudes 2^-20 .. 2^16, zeros, both signs), with and
// without fast_float (which leaves FPSCR alone), both routes.
TEST_F(Mtx44Kernel, RandomMatrices) {
  std::mt19937 rng(44);
  auto element = [&]() -> u32 {
    if (rng() % 10 == 0) return rng() & 0x80000000u;
    return static_cast<u32>((rng() & 0x80000000u) | ((127u - 20u + rng() % 36u) << 23) | (rng() & 0x007FFFFFu));
  };
  for (int i = 0; i < 120; ++i) {
    Matrices m;
    for (u32& w : m.a) w = element();
    for (u32& w : m.b) w = element();
    const Route route = (rng() & 1) ? Route::Table : Route::OwnHook;
    fast_float.store(rng() & 1);
    prepare(m.a, m.b, kR, route);
    h.ref.fpscr = rng() & 0x0001F000u;  // some FPRF to keep or replace
    ASSERT_TRUE(h.compare(kReturn)) << i << " " << route_name(route);
  }
  if (sdk_mtx44_available()) {
    EXPECT_GT(sdk_mtx44_calls(), 0u);
  }
}

}  // namespace
