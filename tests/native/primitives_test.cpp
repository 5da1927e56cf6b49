/*
 * Checks the paired-single arithmetic, quantized load and store and range-check primitives, mostly
 * by comparing them with the core's ppc_ routines. The random tests fill the register record, copy
 * it byte for byte, run the primitive on one copy and the core routine on the other, then compare
 * the whole records. Loads and stores may also refuse, and must then leave the record as it was.
 * The copies share one guest RAM through the ram pointer, so the store test has to save and
 * restore memory between the two runs. Rounding mode and denormal flushing are host state, which
 * has to be put back after use.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>

#include "cpu/fpscr.h"
#include "cpu/host_features.h"
#include "cpu/paired.h"
#include "cpu/quantized.h"
#include "native/native_kernels.h"
#include "native/paired_primitives.h"
#include "shared/bytes.h"

namespace {

constexpr int kModes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};

// SetUp turns on both HID2 bits that quantized accesses need; a load with PSE alone is refused.
// TearDown returns the host to round-to-nearest because the tests leave it in whichever mode they
// set last.
struct Primitives : ::testing::Test {
  CpuState cpu;
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    cpu.hid2 = HID2_PSE | HID2_LSQE;
    cpu.msr = MSR_FP;
    native_kernels_test_reset();
    fpscr_test_reset();
  }
  void TearDown() override {
    ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
    fpscr_test_reset();
    host_fma_test_force_absent(false);
    cpu_release(&cpu);
  }
};

// Builds the load half of a GQR: type from bit 16, scale as six-bit two's complement from bit 24.
// The mask keeps a negative scale out of the bits above: type 5 with scale -1 gives 0x3F050000.
u32 gqr_load(u32 type, s32 scale) { return (type << 16) | ((static_cast<u32>(scale) & 0x3F) << 24); }
// The store half sits in the low 16 bits: type 5 with scale -1 gives 0x3F05.
u32 gqr_store(u32 type, s32 scale) { return type | ((static_cast<u32>(scale) & 0x3F) << 8); }

// Mostly exact singles of moderate magnitude, sometimes inexact doubles,
// zeros, huge or tiny values.
f64 random_value(std::mt19937_64& rng) {
  switch (rng() % 8) {
    // The shift leaves a 53-bit integer, which a double holds exactly but a single usually cannot.
    case 0: return std::ldexp(static_cast<f64>(static_cast<s64>(rng() >> 11)) , -static_cast<int>(rng() % 80));
    case 1: return (rng() & 1) ? -0.0 : 0.0;
    // Raw 32-bit patterns, so infinities, NaNs and single denormals turn up too.
    case 2: return static_cast<f64>(bits_f32(static_cast<u32>(rng())));
    default: {
      // The biased exponent runs from 107 to 146, which gives magnitudes from 2^-20 up to just
      // under 2^20.
      const u32 e = 127 + static_cast<u32>(rng() % 40) - 20;
      return static_cast<f64>(bits_f32((static_cast<u32>(rng() & 1) << 31) | (e << 23) | (static_cast<u32>(rng()) & 0x7FFFFF)));
    }
  }
}

// Overwrites both slots of all 32 registers, so results of one iteration do not carry into the
// next.
void randomize(CpuState* c, std::mt19937_64& rng) {
  for (int i = 0; i < 32; ++i) {
    c->fpr[i] = random_value(rng);
    c->ps1[i] = random_value(rng);
  }
  c->fpscr = static_cast<u32>(rng()) & 0x0007F000u;  // FPRF and a few sticky bits, RN 0
}

// The primitive and the core's routine give byte-identical records.
TEST_F(Primitives, ArithmeticMatchesCoreInEveryRoundingMode) {
  std::mt19937_64 rng(33);
  // Both settings of the host FMA switch must give the core's results.
  for (const bool absent : {false, true}) {
    host_fma_test_force_absent(absent);
    for (const int mode : kModes) {
      // The mode is set on the host only; randomize leaves RN at 0 in the guest's FPSCR.
      ASSERT_EQ(std::fesetround(mode), 0);
      for (int n = 0; n < 4000; ++n) {
        randomize(&cpu, rng);
        const int op = n % 4;
        // The registers are drawn independently, so d can coincide with a source; a primitive that
        // wrote one slot before reading the other's operands would differ here.
        const u8 d = static_cast<u8>(rng() % 32), a = static_cast<u8>(rng() % 32);
        const u8 c = static_cast<u8>(rng() % 32), b = static_cast<u8>(rng() % 32);
        CpuState ref;
        std::memcpy(&ref, &cpu, sizeof cpu);
        switch (op) {
          case 0: ppc_ps_madds0(&ref, d, a, c, b); paired_skinning_ps_madds0(&cpu, d, a, c, b); break;
          case 1: ppc_ps_madds1(&ref, d, a, c, b); paired_skinning_ps_madds1(&cpu, d, a, c, b); break;
          // The muls primitives take no multiplier register: they must act as the core does with
          // register 27 here and register 9 below.
          case 2: ppc_ps_muls0(&ref, d, a, 27); paired_skinning_ps_muls0(&cpu, d, a); break;
          default: ppc_ps_muls1(&ref, d, a, 9); paired_skinning_ps_muls1(&cpu, d, a); break;
        }
        // A byte comparison also tells -0 from +0 and one NaN payload from another, and covers the
        // FPSCR.
        ASSERT_EQ(std::memcmp(&ref, &cpu, sizeof cpu), 0) << "op " << op << " mode " << mode << " n " << n;
      }
    }
  }
}

TEST_F(Primitives, InexactOperandRunsTheExactRoutine) {
  cpu.fpr[1] = 0.1;  // not a single
  cpu.ps1[1] = 1.0;
  cpu.fpr[3] = 3.0;
  cpu.fpr[2] = 0.5;
  cpu.ps1[2] = 0.25;
  CpuState ref;
  std::memcpy(&ref, &cpu, sizeof cpu);
  ppc_ps_madds0(&ref, 10, 1, 3, 2);
  paired_skinning_ps_madds0(&cpu, 10, 1, 3, 2);
  EXPECT_EQ(std::memcmp(&ref, &cpu, sizeof cpu), 0);
}

TEST_F(Primitives, FastFloatSkipsChecksAndFprf) {
  fast_float.store(1);
  // All five FPRF bits start set, a pattern that no result class uses, so an update of the field
  // would show.
  cpu.fpscr = 0x0001F000u;
  cpu.fpr[1] = 2.0;
  cpu.ps1[1] = -4.0;
  cpu.fpr[27] = 0.5;
  paired_skinning_ps_muls0(&cpu, 5, 1);
  EXPECT_EQ(cpu.fpr[5], 1.0);
  EXPECT_EQ(cpu.ps1[5], -2.0);
  EXPECT_EQ(cpu.fpscr, 0x0001F000u);
}

// Loads: against ppc_psq_load for every type, random data and scales,
// and on refusal nothing changes.
TEST_F(Primitives, LoadsMatchCoreOrChangeNothing) {
  std::mt19937_64 rng(7);
  const u32 types[] = {0, 1, 4, 5, 6, 7};
  for (int n = 0; n < 3000; ++n) {
    randomize(&cpu, rng);
    const u32 type = types[rng() % 6];
    // Covers the whole signed six-bit range, -32 to 31.
    const s32 scale = static_cast<s32>(rng() % 64) - 32;
    const u32 g = static_cast<u32>(rng() % 8);
    cpu.gqr[g] = gqr_load(type, scale);
    // Guest 0x80001000 is ram + 0x1000, and the 16 offsets give every alignment of an element.
    const u32 ea = 0x80001000u + static_cast<u32>(rng() % 16);
    for (int i = 0; i < 16; ++i) cpu.ram[0x1000 + i] = static_cast<u8>(rng());
    const bool w = rng() & 1;
    const u8 fd = static_cast<u8>(rng() % 32);
    CpuState before;
    std::memcpy(&before, &cpu, sizeof cpu);
    if (native_psq_load(&cpu, fd, ea, w, g)) {
      CpuState ref;
      std::memcpy(&ref, &before, sizeof cpu);
      // Starts from the state before the native load. Where the primitive accepts, the core must
      // succeed as well.
      ASSERT_TRUE(ppc_psq_load(&ref, fd, ea, w, g, false, 0x80003000u));
      ASSERT_EQ(std::memcmp(&ref, &cpu, sizeof cpu), 0) << n;
    } else {
      ASSERT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0) << n;
    }
  }
}

TEST_F(Primitives, LoadEdgeCases) {
  // s16 0x8000 with scale 16: -0.5 in both slots.
  cpu.gqr[7] = gqr_load(QUANT_S16, 16);
  store_be16(cpu.ram + 0x100, 0x8000);
  store_be16(cpu.ram + 0x102, 0x8000);
  ASSERT_TRUE(paired_skinning_psq_load(&cpu, 4, 0x80000100u, 0, 7));
  EXPECT_EQ(cpu.fpr[4], -0.5);
  EXPECT_EQ(cpu.ps1[4], -0.5);
  // w: ps1 = 1.0 whatever follows.
  ASSERT_TRUE(native_psq_load(&cpu, 4, 0x80000100u, true, 7));
  EXPECT_EQ(cpu.ps1[4], 1.0);
  // Float at address % 4 == 2, a denormal, a NaN: refused, register unchanged.
  cpu.gqr[0] = 0;
  cpu.fpr[4] = 7.0;
  store_be32(cpu.ram + 0x200, 0x3F800000u);
  store_be32(cpu.ram + 0x204, 0x3F800000u);
  EXPECT_FALSE(native_psq_load(&cpu, 4, 0x80000202u, false, 0));
  // The first element is still 1.0, so the second alone causes the refusal: a pair is loaded whole
  // or not at all.
  store_be32(cpu.ram + 0x204, 0x00000001u);
  EXPECT_FALSE(native_psq_load(&cpu, 4, 0x80000200u, false, 0));
  store_be32(cpu.ram + 0x204, 0x7FC00000u);
  EXPECT_FALSE(native_psq_load(&cpu, 4, 0x80000200u, false, 0));
  EXPECT_TRUE(native_psq_load(&cpu, 4, 0x80000200u, true, 0));  // only the first element is read
  // Without PSE and LSQE: refused.
  cpu.hid2 = HID2_PSE;
  EXPECT_FALSE(native_psq_load(&cpu, 4, 0x80000200u, true, 0));
}

TEST_F(Primitives, StoresMatchCoreOrChangeNothing) {
  std::mt19937_64 rng(11);
  const u32 types[] = {0, 2, 4, 5, 6, 7};
  std::vector<u8> ram_ref(GC_RAM_SIZE);
  for (int n = 0; n < 3000; ++n) {
    randomize(&cpu, rng);
    const u32 type = types[rng() % 6];
    const s32 scale = static_cast<s32>(rng() % 64) - 32;
    // The store primitive takes no GQR index, so the format goes in GQR 7, the index handed to the
    // core below.
    cpu.gqr[7] = gqr_store(type, scale);
    const u32 ea = 0x80002000u + static_cast<u32>(rng() % 16);
    const bool w = rng() & 1;
    const u8 fs = static_cast<u8>(rng() % 32);
    ASSERT_EQ(std::fesetround(kModes[n % 4]), 0);
    CpuState before;
    std::memcpy(&before, &cpu, sizeof cpu);
    // The highest start offset is 15 and a float pair takes 8 bytes, so the span ends by byte 23
    // and the window also catches stray writes after it.
    u8 mem_before[32];
    std::memcpy(mem_before, cpu.ram + 0x2000, 32);
    if (paired_skinning_psq_store(&cpu, fs, ea, w)) {
      u8 mem_native[32];
      std::memcpy(mem_native, cpu.ram + 0x2000, 32);
      // RAM is shared with the reference, so the window is rolled back before the core stores.
      // Otherwise a stray byte from the native store would still be there and compare equal.
      std::memcpy(cpu.ram + 0x2000, mem_before, 32);
      CpuState ref;
      std::memcpy(&ref, &before, sizeof cpu);
      ASSERT_TRUE(ppc_psq_store(&ref, fs, ea, w, 7, false, 0x80003000u));
      ASSERT_EQ(std::memcmp(&ref, &cpu, sizeof cpu), 0) << n;
      ASSERT_EQ(std::memcmp(mem_native, cpu.ram + 0x2000, 32), 0) << n;
    } else {
      ASSERT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0) << n;
      ASSERT_EQ(std::memcmp(mem_before, cpu.ram + 0x2000, 32), 0) << n;
    }
  }
}

TEST_F(Primitives, StoreEdgeCases) {
  cpu.gqr[7] = gqr_store(QUANT_F32, 0);
  // Both values are below 2^-126, the smallest normal single, and are stored as +0, the negative
  // one too.
  for (const f64 v : {1e-40, -1e-40}) {
    cpu.fpr[3] = v;
    cpu.ps1[3] = v;
    // Filled with ones so that a store that writes nothing cannot pass for one that writes zero.
    store_be32(cpu.ram + 0x300, 0xFFFFFFFFu);
    store_be32(cpu.ram + 0x304, 0xFFFFFFFFu);
    ASSERT_TRUE(paired_skinning_psq_store(&cpu, 3, 0x80000300u, false));
    EXPECT_EQ(load_be32(cpu.ram + 0x300), 0u);
    EXPECT_EQ(load_be32(cpu.ram + 0x304), 0u);
  }
  // A reservation held: refused, memory untouched.
  cpu.reserve_valid = 1;
  cpu.fpr[3] = 1.0;
  EXPECT_FALSE(paired_skinning_psq_store(&cpu, 3, 0x80000300u, true));
  // This is the zero left by the loop above; storing 1.0 would have put 0x3F800000 here.
  EXPECT_EQ(load_be32(cpu.ram + 0x300), 0u);
}

// The bounds apply to the magnitude and are inclusive, both slots must pass, and a zero passes
// although it lies below the low bound.
TEST_F(Primitives, FprInRange) {
  cpu.fpr[2] = -0.0;
  cpu.ps1[2] = 1.0;
  EXPECT_TRUE(native_fpr_in_range(&cpu, 2, 0x1p-16, 65536.0));
  // 65536.5 is an exact single, so only the upper bound can reject it.
  cpu.ps1[2] = 65536.5;
  EXPECT_FALSE(native_fpr_in_range(&cpu, 2, 0x1p-16, 65536.0));
  cpu.ps1[2] = -65536.0;
  EXPECT_TRUE(native_fpr_in_range(&cpu, 2, 0x1p-16, 65536.0));
  cpu.ps1[2] = 0x1p-17;
  EXPECT_FALSE(native_fpr_in_range(&cpu, 2, 0x1p-16, 65536.0));
  cpu.ps1[2] = 0.1;  // not a single
  EXPECT_FALSE(native_fpr_in_range(&cpu, 2, 0x1p-20, 65536.0));
}

// The boundary values in either slot, with NI clear and set: only +-0 and
// exact normal singles inside the range pass. Under NI the host environment
// treats denormals as zero, which must not make a double denormal pass as a
// zero.
TEST_F(Primitives, FprInRangeBoundariesWithAndWithoutNi) {
  struct Range {
    f64 low, high;
  };
  // The second range spans all normal singles, so a case that fails it is a denormal, an infinity,
  // a NaN or not exactly a single.
  const Range ranges[] = {{0x1p-16, 65536.0}, {0x1p-126, 0x1.fffffep127}};
  struct Case {
    u64 bits;
    bool in_narrow, in_wide;  // within ranges[0], ranges[1]
  };
  const Case cases[] = {
      {0x0000000000000000ull, true, true},    // +0
      {0x8000000000000000ull, true, true},    // -0
      {0x0000000000000001ull, false, false},  // smallest double denormal
      {0x8000000000000001ull, false, false},
      {0x000FFFFFFFFFFFFFull, false, false},  // largest double denormal
      {0x800FFFFFFFFFFFFFull, false, false},
      {0x0010000000000000ull, false, false},  // smallest normal double: no single
      {0x36A0000000000000ull, false, false},  // 2^-149, the smallest single denormal
      {0x380FFFFFC0000000ull, false, false},  // the largest single denormal
      {0x3810000000000000ull, false, true},   // 2^-126, the smallest normal single
      {0xB810000000000000ull, false, true},
      {0x3EF0000000000000ull, true, true},    // 2^-16
      {0x3EEFFFFFE0000000ull, false, true},   // just below 2^-16
      {0x40F0000000000000ull, true, true},    // 65536
      {0x40F0000020000000ull, false, true},   // the next single up
      {0x47EFFFFFE0000000ull, false, true},   // the largest single
      {0xC7EFFFFFE0000000ull, false, true},
      {0x47EFFFFFF0000000ull, false, false},  // between it and the next double: no single
      {0x47F0000000000000ull, false, false},  // 2^128
      {0x7FF0000000000000ull, false, false},  // +infinity
      {0xFFF0000000000000ull, false, false},  // -infinity
      {0x7FF8000000000000ull, false, false},  // quiet NaN
      {0x7FF0000000000001ull, false, false},  // signalling NaN
      {0x3FF0000000000001ull, false, false},  // 1 + 2^-52: no single
  };
  for (const bool ni : {false, true}) {
    ppc_host_set_flush(ni);
    for (const Case& k : cases) {
      for (const int slot : {0, 1}) {
        // The other slot holds 1.0, which lies in both ranges, so the answer depends on the tested
        // slot alone.
        cpu.fpr[5] = slot == 0 ? bits_f64(k.bits) : 1.0;
        cpu.ps1[5] = slot == 1 ? bits_f64(k.bits) : 1.0;
        EXPECT_EQ(native_fpr_in_range(&cpu, 5, ranges[0].low, ranges[0].high), k.in_narrow)
            << std::hex << k.bits << " slot " << slot << " NI " << ni;
        EXPECT_EQ(native_fpr_in_range(&cpu, 5, ranges[1].low, ranges[1].high), k.in_wide)
            << std::hex << k.bits << " slot " << slot << " NI " << ni;
      }
    }
  }
  // Flushing is host state that outlasts the loop, so it is switched off again for the tests that
  // follow.
  ppc_host_set_flush(false);
}

}  // namespace
