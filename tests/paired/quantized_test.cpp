/*
 * Checks quantized paired loads and stores, and the single/double bit conversions beneath them,
 * against hand-made tables, a reference calculation and one another. A GQR selects element type
 * and scale, separately for loads and stores. The fast form may decline by returning false, the
 * full form handles the access or raises the exception, and the inline form tries the first and
 * then the second. The fixture gives each test real RAM plus a small array standing in for the
 * locked cache, reached through the CpuState hooks. That array, the call counter and the write
 * watch are global, so SetUp and TearDown reset them.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cpu/exceptions.h"
#include "cpu/mem.h"
#include "cpu/quantized.h"
#include "tests/fp/fp_env_fixture.h"

namespace {

const f64 kInf = std::numeric_limits<f64>::infinity();
const f64 kNaN = D(0x7FF8000000000000ull);

// Locked-cache double: 16 KiB at 0xE0000000 served both through the
// translate hook and through the device hooks, as the real router does.
u8 g_lc[0x4000];
// Incremented before the range check, so refused lookups count too. Tests zero it before they
// measure.
int g_translate_calls = 0;

u8* lc_translate(CpuState*, u32 address, u32 size) {
  ++g_translate_calls;
  const u64 off = static_cast<u64>(address) - 0xE0000000ull;
  // Testing size first keeps the subtraction from wrapping. For 8 bytes at 0xE0003FFC the offset
  // 0x3FFC exceeds 0x4000 - 8, so the whole range is refused rather than shortened; 4 bytes there
  // just fit.
  if (address < 0xE0000000u || size > sizeof g_lc || off > sizeof g_lc - size) return nullptr;
  return g_lc + off;
}
u64 lc_read(CpuState*, u32 address, u8 size) {
  const u64 off = static_cast<u64>(address) - 0xE0000000ull;
  // No separate size test is needed, since a u8 size can't exceed the array. Reads outside it
  // yield 0, and lc_write ignores such writes.
  if (address < 0xE0000000u || off > sizeof g_lc - size) return 0;
  u64 v = 0;
  for (u8 i = 0; i < size; ++i) v = (v << 8) | g_lc[off + i];
  return v;
}
void lc_write(CpuState*, u32 address, u64 value, u8 size) {
  const u64 off = static_cast<u64>(address) - 0xE0000000ull;
  if (address < 0xE0000000u || off > sizeof g_lc - size) return;
  // Big-endian, the mirror of lc_read: a two-byte 0x1234 stores 0x12 and then 0x34.
  for (u8 i = 0; i < size; ++i) g_lc[off + i] = static_cast<u8>(value >> (8 * (size - 1 - i)));
}

struct WatchLog {
  std::vector<std::pair<u32, u32>> writes;
};
// The user pointer must be a live WatchLog for as long as the watch is installed.
void watch(u32 offset, u32 size, void* user) { static_cast<WatchLog*>(user)->writes.emplace_back(offset, size); }

class Quantized : public FpEnvTest {
 protected:
  void SetUp() override {
    FpEnvTest::SetUp();
    ASSERT_TRUE(cpu_init(&cpu));
    // Both enables are on by default, so that tests of other behaviour are not refused;
    // EnableMatrix sets its own combinations.
    cpu.hid2 = HID2_PSE | HID2_LSQE;
    cpu.translate_fn = lc_translate;
    cpu.mmio_read_fn = lc_read;
    cpu.mmio_write_fn = lc_write;
    std::memset(g_lc, 0, sizeof g_lc);
    g_translate_calls = 0;
  }
  void TearDown() override {
    // Removes the watch even when a failed assertion left a test early, because the log it points
    // to lives on that test's stack.
    mem_set_write_watch(nullptr, nullptr);
    cpu_release(&cpu);
    FpEnvTest::TearDown();
  }
  // Dropping the top two address bits makes 0x80001000 and 0xC0001000 the same byte. There is no
  // bounds check, so this is for RAM addresses, not for 0xE0000000.
  u8* ram(u32 ea) { return cpu.ram + (ea & 0x3FFFFFFFu); }
};

// The scale is a six-bit two's complement field, so -1 becomes 0x3F and gqr_load(6, -1) is
// 0x3F060000. Loads use the upper half of the register, stores the lower, and the two can be ORed
// together.
u32 gqr_load(u32 type, s32 scale) { return (type << 16) | ((static_cast<u32>(scale) & 0x3F) << 24); }
u32 gqr_store(u32 type, s32 scale) { return type | ((static_cast<u32>(scale) & 0x3F) << 8); }

}  // namespace

using SingleConversion = FpEnvTest;

// The conversions work on bits and do not round or quiet. A denormal single is normalised when
// widened: 0x00000001 is 2^-149, whose double exponent is 1023 - 149 = 874, or 0x36A.
TEST_F(SingleConversion, BitTable) {
  const struct {
    u32 w;
    u64 d;
  } to_double[] = {
      {0x00000001, 0x36A0000000000000ull}, {0x00400000, 0x3800000000000000ull},
      {0x807FFFFF, 0xB80FFFFFC0000000ull}, {0x7F800001, 0x7FF0000020000000ull},
      {0xFFC00001, 0xFFF8000020000000ull}, {0x80000000, 0x8000000000000000ull},
      {0x7F800000, 0x7FF0000000000000ull}, {0x3F800000, 0x3FF0000000000000ull},
      {0x00800000, 0x3810000000000000ull}, {0x7F7FFFFF, 0x47EFFFFFE0000000ull},
  };
  for (const auto& c : to_double) EXPECT_EQ(B(ppc_single_to_double(c.w)), c.d) << std::hex << c.w;
  // Narrowing drops the low 29 bits, so 0x3FF000001FFFFFFF still gives 1.0. Below exponent 874 the
  // top two bits are kept and bits 58 to 29 follow them, which turns 0x3690000000000000 into
  // 0x34800000.
  const struct {
    u64 d;
    u32 w;
  } to_single[] = {
      {0x3800000000000000ull, 0x00400000}, {0x36A0000000000000ull, 0x00000001},
      {0x3FF0000004000000ull, 0x3F800000},  // 1 + 2^-30: truncated
      {0x3FF000001FFFFFFFull, 0x3F800000}, {0x8000000000000000ull, 0x80000000},
      {0x7FF0000020000000ull, 0x7F800001},  // signalling NaN kept
      {0xB80FFFFFC0000000ull, 0x807FFFFF}, {0x36A8000000000000ull, 0x00000001},
      {0x3690000000000000ull, 0x34800000},  // below 874: plain bit selection
      {0x47EFFFFFE0000000ull, 0x7F7FFFFF},
  };
  for (const auto& c : to_single) EXPECT_EQ(ppc_double_to_single(D(c.d)), c.w) << std::hex << c.d;
  // Every single pattern survives the round trip.
  for (u64 w = 0; w <= 0xFFFFFFFFull; w += 0x10001) {
    // The step of 0x10001 visits 65,536 patterns whose upper and lower halves are equal, ending
    // exactly at 0xFFFFFFFF. The counter is 64 bits wide because a 32-bit one would wrap there and
    // never leave the loop.
    ASSERT_EQ(ppc_double_to_single(ppc_single_to_double(static_cast<u32>(w))), static_cast<u32>(w));
  }
}

// Storing multiplies by 2^scale, truncates toward zero and saturates; loading multiplies by
// 2^-scale. For type 4 at scale 1, 1.99 becomes 3.98, is stored as 3 and loads back as 1.5.
TEST_F(Quantized, QuantizeDequantizeSweep) {
  struct Limits {
    u8 type;
    s32 lo, hi;
  };
  const Limits types[] = {{4, 0, 255}, {5, 0, 65535}, {6, -128, 127}, {7, -32768, 32767}};
  const f64 samples[] = {0.0, -0.0, 0.4, -0.6, 1.0, 1.99, -1.0, -2.5, 100.7, -100.7, 1e5, -1e5, 3e-9, 12345.678};
  for (const Limits& t : types) {
    const u32 size = (t.type == 4 || t.type == 6) ? 1 : 2;
    for (s32 scale = -32; scale <= 31; ++scale) {
      for (f64 x : samples) {
        const f64 y = x * std::ldexp(1.0, scale);
        // The limits are tested before the cast, because converting a double beyond the s32 range
        // is undefined and 1e5 * 2^31 is far outside it.
        const s32 want = y <= t.lo ? t.lo : y >= t.hi ? t.hi : static_cast<s32>(std::trunc(y));
        ASSERT_EQ(ppc_quantize_value(x, t.type, scale), want) << int(t.type) << " " << scale << " " << x;
        ppc_quantize_store(&cpu, 0x80001000u, t.type, scale, x);
        const f64 back = ppc_dequantize_load(&cpu, 0x80001000u, t.type, scale);
        // Exact equality is justified: an integer of at most 16 bits times a power of two has no
        // rounding in a double.
        ASSERT_EQ(back, want * std::ldexp(1.0, -scale));
        if (size == 1) EXPECT_EQ(*ram(0x80001000u), static_cast<u8>(want));
        else EXPECT_EQ(load_be16(ram(0x80001000u)), static_cast<u16>(want));
      }
      // A NaN saturates to the upper limit whatever its sign, so it can't be treated like
      // -infinity, which goes to the lower one.
      EXPECT_EQ(ppc_quantize_value(kNaN, t.type, scale), t.hi);
      EXPECT_EQ(ppc_quantize_value(-kNaN, t.type, scale), t.hi);
      EXPECT_EQ(ppc_quantize_value(kInf, t.type, scale), t.hi);
      EXPECT_EQ(ppc_quantize_value(-kInf, t.type, scale), t.lo);
    }
  }
  const struct {
    u8 type;
    f64 x;
    u32 stored;
  } table[] = {
      {4, 300.7, 0xFF}, {4, -3.2, 0x00}, {4, 254.9, 0xFE}, {4, kNaN, 0xFF},   {4, -kInf, 0x00},
      {6, kNaN, 0x7F},  {6, -kInf, 0x80}, {6, -128.5, 0x80}, {6, -127.9, 0x81}, {5, kNaN, 0xFFFF},
      {7, kNaN, 0x7FFF}, {7, -40000, 0x8000},
  };
  for (const auto& c : table) {
    ppc_quantize_store(&cpu, 0x80002000u, c.type, 0, c.x);
    const u32 got = (c.type == 4 || c.type == 6) ? *ram(0x80002000u) : load_be16(ram(0x80002000u));
    EXPECT_EQ(got, c.stored) << int(c.type) << " " << c.x;
  }
  // A signed load of the byte 0x80 with scale -1.
  *ram(0x80003000u) = 0x80;
  // Load type 6 with scale field 0x3F, which is -1. The byte 0x80 is -128, and multiplying by 2^1
  // gives -256.
  cpu.gqr[2] = 0x3F060000u;
  ASSERT_TRUE(ppc_psq_load(&cpu, 5, 0x80003000u, true, 2, false, 0x80004000u));
  EXPECT_EQ(cpu.fpr[5], -256.0);
  EXPECT_EQ(cpu.ps1[5], 1.0);
  // Reserved types neither read nor write.
  EXPECT_EQ(ppc_dequantize_load(&cpu, 0x80003000u, 2, 0), 0.0);
  ppc_quantize_store(&cpu, 0x80003000u, 3, 0, 1.0);
  EXPECT_EQ(*ram(0x80003000u), 0x80);
}

TEST_F(Quantized, FloatStoresDropDenormals) {
  const struct {
    f64 x;
    u32 rn;
    u32 word;
  } cases[] = {
      {1e-40, 0, 0x00000000},  {-1e-40, 0, 0x00000000}, {0x1p-149, 2, 0x00000000},
      {-0.0, 0, 0x80000000},   {1.0 + 0x1p-30, 2, 0x3F800001}, {1.0 + 0x1p-30, 0, 0x3F800000},
      {0x1p-126, 0, 0x00800000}, {1e39, 0, 0x7F800000},
  };
  cpu.gqr[0] = 0;
  for (const auto& c : cases) {
    apply(c.rn);
    cpu.fpr[1] = c.x;
    cpu.ps1[1] = c.x;
    ASSERT_TRUE(ppc_psq_store(&cpu, 1, 0x80000100u, false, 0, false, 0));
    EXPECT_EQ(load_be32(ram(0x80000100u)), c.word) << c.x;
    EXPECT_EQ(load_be32(ram(0x80000104u)), c.word) << c.x;
    // Overwrites what the full store left, so the fast store has to produce both words itself.
    std::memset(ram(0x80000100u), 0xAA, 8);
    ASSERT_TRUE(ppc_psq_store_fast(&cpu, 1, 0x80000100u, false, 0));
    EXPECT_EQ(load_be32(ram(0x80000100u)), c.word) << c.x;
    EXPECT_EQ(load_be32(ram(0x80000104u)), c.word) << c.x;
  }
}

// PSE is required in each case, and the non-indexed form needs LSQE as well. The full and inline
// forms must agree on this for loads and for stores.
TEST_F(Quantized, EnableMatrix) {
  struct Case {
    u32 hid2;
    bool indexed;
    bool ok;
  };
  const Case cases[] = {
      {HID2_PSE | HID2_LSQE, false, true}, {HID2_PSE | HID2_LSQE, true, true}, {HID2_PSE, true, true},
      {HID2_PSE, false, false},            {HID2_LSQE, true, false},           {HID2_LSQE, false, false},
      {0, true, false},
  };
  store_be32(ram(0x80000200u), 0x40000000u);  // 2.0
  store_be32(ram(0x80000204u), 0x40400000u);  // 3.0
  for (const Case& c : cases) {
    for (int store = 0; store < 2; ++store) {
      for (int inl = 0; inl < 2; ++inl) {
        cpu.hid2 = c.hid2;
        // The exception state is reset on each pass, or a refused case would leave its exception
        // behind for the next one.
        cpu.exception = 0;
        cpu.program_cause = 0;
        cpu.srr1 = 0;
        cpu.msr = MSR_FP;
        cpu.fpr[4] = 5.0;
        cpu.ps1[4] = 6.0;
        const u32 pc = 0x80010000u;
        const u32 ea = store ? 0x80000300u : 0x80000200u;
        std::memset(ram(0x80000300u), 0, 8);
        bool ok;
        if (store) ok = inl ? ppc_psq_store_inline(&cpu, 4, ea, false, 0, c.indexed, pc)
                            : ppc_psq_store(&cpu, 4, ea, false, 0, c.indexed, pc);
        else ok = inl ? ppc_psq_load_inline(&cpu, 4, ea, false, 0, c.indexed, pc)
                      : ppc_psq_load(&cpu, 4, ea, false, 0, c.indexed, pc);
        EXPECT_EQ(ok, c.ok) << std::hex << c.hid2 << " " << c.indexed << " " << store;
        if (c.ok) {
          EXPECT_EQ(cpu.exception, 0u);
          if (store) EXPECT_EQ(load_be32(ram(0x80000300u)), 0x40A00000u);
          else EXPECT_EQ(cpu.fpr[4], 2.0);
        } else {
          EXPECT_EQ(cpu.exception, EXC_PROGRAM);
          EXPECT_EQ(cpu.srr0, pc);
          EXPECT_NE(cpu.srr1 & PROGRAM_ILLEGAL, 0u);
          // A refusal has to come before any transfer: the register keeps 5.0 and the target word
          // stays zero.
          EXPECT_EQ(cpu.fpr[4], 5.0);
          EXPECT_EQ(load_be32(ram(0x80000300u)), 0u);
        }
      }
    }
  }
}

TEST_F(Quantized, ReservedTypesAndAlignment) {
  for (u32 type : {1u, 2u, 3u}) {
    for (int store = 0; store < 2; ++store) {
      cpu.exception = 0;
      cpu.fpr[4] = 5.0;
      cpu.ps1[4] = 6.0;
      // Sets only the half that the access uses. The other half stays type 0, a valid float, so an
      // access that consulted the wrong half would succeed and fail the test.
      cpu.gqr[1] = store ? gqr_store(type, 0) : gqr_load(type, 0);
      store_be32(ram(0x80000400u), 0x11223344u);
      const bool ok = store ? ppc_psq_store_inline(&cpu, 4, 0x80000400u, false, 1, false, 0x80010004u)
                            : ppc_psq_load_inline(&cpu, 4, 0x80000400u, false, 1, false, 0x80010004u);
      EXPECT_FALSE(ok);
      EXPECT_EQ(cpu.exception, EXC_PROGRAM);
      EXPECT_EQ(cpu.srr0, 0x80010004u);
      EXPECT_EQ(cpu.fpr[4], 5.0);
      EXPECT_EQ(cpu.ps1[4], 6.0);
      EXPECT_EQ(load_be32(ram(0x80000400u)), 0x11223344u);
    }
  }
  // Float elements need a multiple of 4; integer elements do not.
  for (int store = 0; store < 2; ++store) {
    cpu.exception = 0;
    cpu.dar = 0;
    cpu.gqr[1] = 0;
    // 0x80001002 is 2 past a multiple of 4. The refused access must report that address in DAR and
    // its own pc in SRR0.
    const bool ok = store ? ppc_psq_store_inline(&cpu, 4, 0x80001002u, false, 1, false, 0x80010008u)
                          : ppc_psq_load_inline(&cpu, 4, 0x80001002u, false, 1, false, 0x80010008u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(cpu.exception, EXC_ALIGNMENT);
    EXPECT_EQ(cpu.dar, 0x80001002u);
    EXPECT_EQ(cpu.srr0, 0x80010008u);
  }
  cpu.exception = 0;
  // Same address, now as two unsigned halfwords: 0x0007 and 0x0009 load without an alignment
  // exception.
  cpu.gqr[1] = gqr_load(5, 0);
  store_be32(ram(0x80001002u), 0x00070009u);
  ASSERT_TRUE(ppc_psq_load(&cpu, 4, 0x80001002u, false, 1, false, 0));
  EXPECT_EQ(cpu.fpr[4], 7.0);
  EXPECT_EQ(cpu.ps1[4], 9.0);
  EXPECT_EQ(cpu.exception, 0u);
}

TEST_F(Quantized, LockedCacheThroughBothRoutes) {
  // Store type 7 with scale 0x0C = 12, a factor of 4096: -0.5 becomes -2048 (0xF800) and 0.75
  // becomes 3072 (0x0C00).
  cpu.gqr[3] = 0x00000C07u;
  cpu.fpr[6] = -0.5;
  cpu.ps1[6] = 0.75;
  ASSERT_TRUE(ppc_psq_store_fast(&cpu, 6, 0xE0000000u, false, 3));
  EXPECT_EQ(load_be32(g_lc), 0xF8000C00u);
  std::memset(g_lc, 0, 4);
  ASSERT_TRUE(ppc_psq_store(&cpu, 6, 0xE0000000u, false, 3, false, 0));
  EXPECT_EQ(load_be32(g_lc), 0xF8000C00u);
  // Loads back with the matching load scale.
  cpu.gqr[4] = gqr_load(7, 12);
  ASSERT_TRUE(ppc_psq_load_fast(&cpu, 7, 0xE0000000u, false, 4, false));
  EXPECT_EQ(cpu.fpr[7], -0.5);
  EXPECT_EQ(cpu.ps1[7], 0.75);
  // A pair that runs off the end of the locked cache: the hook refuses the
  // whole range and the fast path declines.
  cpu.gqr[5] = 0;
  EXPECT_FALSE(ppc_psq_load_fast(&cpu, 7, 0xE0003FFCu, false, 5, false));
  // Weighted, the access is a single 4-byte float and ends exactly at the end of the array.
  EXPECT_TRUE(ppc_psq_load_fast(&cpu, 7, 0xE0003FFCu, true, 5, false));
  // The hook is consulted whenever the RAM test fails, not only for 0xE...
  g_translate_calls = 0;
  // Eight bytes starting 4 below the end of RAM cross its edge, so the hook is asked once and
  // refuses an address below 0xE0000000.
  EXPECT_FALSE(ppc_psq_load_fast(&cpu, 7, 0x80000000u + GC_RAM_SIZE - 4, false, 5, false));
  EXPECT_EQ(g_translate_calls, 1);
  // The last 8 bytes of RAM seen through 0xC0000000 fit, so the counter must stay at 1.
  EXPECT_TRUE(ppc_psq_load_fast(&cpu, 7, 0xC0000000u + GC_RAM_SIZE - 8, false, 5, false));
  EXPECT_EQ(g_translate_calls, 1);
  // Without a hook, outside RAM the fast path declines.
  cpu.translate_fn = nullptr;
  EXPECT_FALSE(ppc_psq_load_fast(&cpu, 7, 0xE0000000u, false, 4, false));
}

TEST_F(Quantized, WeightedLoadSetsSlotOneToOne) {
  for (u32 type : {0u, 4u, 5u, 6u, 7u}) {
    cpu.gqr[0] = gqr_load(type, 3);
    // Only the first word is a sensible value. For type 0 the second element would be the NaN
    // 0xFFFFFFFF if a weighted load read it.
    std::memset(ram(0x80000500u), 0xFF, 8);
    store_be32(ram(0x80000500u), 0x3F800000u);
    for (int fast = 0; fast < 2; ++fast) {
      cpu.ps1[2] = 5.0;
      if (fast) ASSERT_TRUE(ppc_psq_load_fast(&cpu, 2, 0x80000500u, true, 0, false));
      else ASSERT_TRUE(ppc_psq_load(&cpu, 2, 0x80000500u, true, 0, false, 0));
      EXPECT_EQ(B(cpu.ps1[2]), B(1.0));
    }
  }
  // A weighted store writes slot 0 only.
  cpu.gqr[0] = gqr_store(5, 0);
  cpu.fpr[2] = 3.0;
  cpu.ps1[2] = 4.0;
  std::memset(ram(0x80000600u), 0, 4);
  ASSERT_TRUE(ppc_psq_store_inline(&cpu, 2, 0x80000600u, true, 0, false, 0));
  // 3.0 is stored as 0x0003, and the halfword after it stays zero where slot one would have put
  // 0x0004.
  EXPECT_EQ(load_be32(ram(0x80000600u)), 0x00030000u);
}

// Runs one access both as the inline form (fast path, then full) and as the
// full form alone on two records with separate RAM, and compares everything.
TEST_F(Quantized, FastPlusFullEqualsFullAlone) {
  CpuState other;
  ASSERT_TRUE(cpu_init(&other));
  const u32 float_words[] = {0x3F800000u, 0x7F800001u, 0xFFC00000u, 0x7F800000u, 0xFF800000u,
                             0x00000001u, 0x807FFFFFu, 0x80000000u, 0x00000000u, 0x00800000u};
  const f64 reg_values[] = {1.5, -0.0, kInf, -kInf, kNaN, D(0x7FF0000000000001ull), 1e-40, -1e-45, 1e39, 300.25, -7.75,
                            D(0x0000000000000001ull)};
  // Load and store halves carry the same type and scale, so one value serves both directions. Type
  // 0 and the four integer types are covered, with scales reaching both ends of the range, 31 and
  // -32.
  const u32 gqrs[] = {0, gqr_load(4, 2) | gqr_store(4, 2), gqr_load(5, -3) | gqr_store(5, -3),
                      gqr_load(6, 31) | gqr_store(6, 31), gqr_load(7, -32) | gqr_store(7, -32)};
  // RAM, the same RAM through 0xC0000000, an address misaligned for floats, the locked cache, and
  // the last word of RAM, where a pair of floats does not fit but smaller accesses do.
  const u32 eas[] = {0x80000800u, 0xC0000800u, 0x80000802u, 0xE0000010u, 0x80000000u + GC_RAM_SIZE - 4};
  WatchLog log_a, log_b;
  int cases = 0;
  for (u32 g : gqrs) {
    for (u32 ea : eas) {
      for (int mode = 0; mode < 3; ++mode) {  // 0 plain, 1 reservation held, 2 write watch
        for (int w = 0; w < 2; ++w) {
          for (size_t i = 0; i < std::size(float_words); ++i) {
            for (int store = 0; store < 2; ++store) {
              for (CpuState* c : {&cpu, &other}) {
                u8* keep = c->ram;
                // Both records restart from the same bytes, padding included, so the memcmp below
                // can't trip over leftovers. Hooks from mmio_read_fn onward are outside the
                // cleared range.
                std::memset(reinterpret_cast<u8*>(c) , 0, offsetof(CpuState, mmio_read_fn));
                c->ram = keep;
                c->hid2 = HID2_PSE | HID2_LSQE;
                c->gqr[1] = g;
                c->fpr[3] = reg_values[i];
                c->ps1[3] = reg_values[(i + 5) % std::size(reg_values)];
                c->reserve_valid = mode == 1;
                c->reserve_address = ea;
                store_be32(c->ram + 0x800, float_words[i]);
                store_be32(c->ram + 0x804, float_words[(i + 3) % std::size(float_words)]);
                store_be32(c->ram + GC_RAM_SIZE - 4, float_words[i]);
              }
              other.translate_fn = lc_translate;
              other.mmio_read_fn = lc_read;
              other.mmio_write_fn = lc_write;
              store_be32(g_lc + 0x10, float_words[i]);
              store_be32(g_lc + 0x14, float_words[(i + 7) % std::size(float_words)]);
              // The locked cache is shared by both records, unlike RAM. It is saved here, the
              // first run's outcome is kept in lc_a, and the saved bytes are put back so that the
              // second run starts from the same contents.
              u8 lc_before[0x20];
              std::memcpy(lc_before, g_lc, sizeof lc_before);

              log_a.writes.clear();
              log_b.writes.clear();
              if (mode == 2) mem_set_write_watch(watch, &log_a);
              const bool ok_a = store ? ppc_psq_store_inline(&cpu, 3, ea, w, 1, false, 0x80020000u)
                                      : ppc_psq_load_inline(&cpu, 3, ea, w, 1, false, 0x80020000u);
              u8 lc_a[0x20];
              std::memcpy(lc_a, g_lc, sizeof lc_a);
              std::memcpy(g_lc, lc_before, sizeof lc_before);
              // The watch is global, so it is pointed at the second log before the second run;
              // otherwise both runs would write into one list.
              if (mode == 2) mem_set_write_watch(watch, &log_b);
              const bool ok_b = store ? ppc_psq_store(&other, 3, ea, w, 1, false, 0x80020000u)
                                      : ppc_psq_load(&other, 3, ea, w, 1, false, 0x80020000u);
              mem_set_write_watch(nullptr, nullptr);

              ASSERT_EQ(ok_a, ok_b);
              // Covers the part of the record cleared above, so a difference in registers,
              // reservation or exception state shows up here even when both calls return the same
              // value.
              ASSERT_EQ(std::memcmp(&cpu, &other, offsetof(CpuState, mmio_read_fn)), 0)
                  << std::hex << g << " " << ea << " mode " << mode << " w " << w << " i " << i << " st " << store;
              ASSERT_EQ(std::memcmp(cpu.ram + 0x800, other.ram + 0x800, 8), 0);
              ASSERT_EQ(std::memcmp(cpu.ram + GC_RAM_SIZE - 4, other.ram + GC_RAM_SIZE - 4, 4), 0);
              ASSERT_EQ(std::memcmp(lc_a, g_lc, sizeof lc_a), 0);
              ASSERT_EQ(log_a.writes, log_b.writes);
              ++cases;
            }
          }
        }
      }
    }
  }
  // 3,000 combinations. The count catches a loop that silently skips some of them.
  EXPECT_EQ(cases, 5 * 5 * 3 * 2 * 10 * 2);
  // Released by hand, since TearDown releases only the fixture's own cpu.
  cpu_release(&other);
}

TEST_F(Quantized, FastPathDeclines) {
  cpu.gqr[0] = 0;
  // Non-normal float elements are left to the full load, which keeps a
  // signalling NaN signalling.
  for (u32 word : {0x7F800001u, 0x7F800000u, 0x00000001u}) {
    store_be32(ram(0x80000900u), 0x3F800000u);
    store_be32(ram(0x80000904u), word);
    cpu.fpr[1] = 9.0;
    // The first element is a plain 1.0 and only the second is unsuitable, so both must be examined
    // before either slot is written. That is why fpr[1] still reads 9.0.
    EXPECT_FALSE(ppc_psq_load_fast(&cpu, 1, 0x80000900u, false, 0, false));
    EXPECT_EQ(cpu.fpr[1], 9.0);
    ASSERT_TRUE(ppc_psq_load_inline(&cpu, 1, 0x80000900u, false, 0, false, 0));
    EXPECT_EQ(B(cpu.ps1[1]), B(ppc_single_to_double(word)));
  }
  // A held reservation: the fast store declines; the full store clears the
  // reservation when it hits the reserved granule.
  cpu.reserve_valid = 1;
  // The reservation is held through 0xC0000910 and the store goes to 0x80000900. They count as one
  // granule because the two address ranges name the same RAM and both offsets lie in the same 32
  // bytes.
  cpu.reserve_address = 0xC0000910u;
  cpu.fpr[1] = 2.0;
  cpu.ps1[1] = 2.0;
  EXPECT_FALSE(ppc_psq_store_fast(&cpu, 1, 0x80000900u, false, 0));
  EXPECT_EQ(load_be32(ram(0x80000900u)), 0x3F800000u);
  ASSERT_TRUE(ppc_psq_store_inline(&cpu, 1, 0x80000900u, false, 0, false, 0));
  EXPECT_EQ(cpu.reserve_valid, 0);
  EXPECT_EQ(load_be32(ram(0x80000900u)), 0x40000000u);
  cpu.reserve_valid = 1;
  // 0x920 starts the next 32 bytes. The store covers 0x900 to 0x907, so this reservation survives.
  cpu.reserve_address = 0x80000920u;
  ASSERT_TRUE(ppc_psq_store_inline(&cpu, 1, 0x80000900u, false, 0, false, 0));
  EXPECT_EQ(cpu.reserve_valid, 1);
  // Non-indexed stores decline without LSQE even though the indexed form
  // would be allowed; the full store then decides.
  cpu.reserve_valid = 0;
  cpu.hid2 = HID2_PSE;
  // The fast store has no parameter for the indexed form and must therefore assume the stricter
  // rule. Declining costs nothing but time, because the inline form goes on to the full store,
  // which knows the form.
  EXPECT_FALSE(ppc_psq_store_fast(&cpu, 1, 0x80000900u, false, 0));
  EXPECT_TRUE(ppc_psq_store_inline(&cpu, 1, 0x80000900u, false, 0, true, 0));
}
