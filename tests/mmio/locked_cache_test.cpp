/*
 * Exercises the locked cache DMA, which copies 32-byte lines between RAM and the 16 KiB cache
 * under control of two special registers. A test writes kSprDmaU first, because writing kSprDmaL
 * with the trigger bit set runs the transfer before the call returns, using whatever the upper
 * register holds. Results are then read from cpu.ram, locked_cache_bytes() and the transfer
 * counter. The cache, registers and counter live outside CpuState, so SetUp has to reset them
 * separately.
 */
#include "cpu/locked_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/mem.h"
#include "cpu/mmio.h"

namespace {

class LockedCacheDmaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    // The handlers are needed only for guest accesses such as mem_read8 at 0xE0003FE0; the DMA
    // tests call the register functions directly.
    cpu.mmio_read_fn = mmio_read;
    cpu.mmio_write_fn = mmio_write;
    locked_cache_reset();
  }
  void TearDown() override {
    // The watch is set without naming a CpuState, so it would stay installed for later tests if it
    // were not removed here.
    mem_set_write_watch(nullptr, nullptr);
    cpu_release(&cpu);
  }
  // Fills count bytes of RAM at ram offset with a pattern starting at seed.
  void fill_ram(u32 offset, u32 count, u8 seed) {
    // The step of 7 makes neighbouring lines differ: with seed 3 the first line starts with 3 and
    // the second with 3 + 224 = 227, so swapped lines fail the comparison.
    for (u32 i = 0; i < count; ++i) cpu.ram[offset + i] = static_cast<u8>(seed + i * 7);
  }
  u32 dma_l() {
    u32 v = 0;
    EXPECT_TRUE(locked_cache_spr_read(kSprDmaL, &v));
    return v;
  }

  CpuState cpu;
};

TEST_F(LockedCacheDmaTest, LoadWrapsPastTheEndOfTheCache) {
  fill_ram(0x6000, 64, 3);
  EXPECT_TRUE(locked_cache_spr_write(&cpu, kSprDmaU, 0x80006000u));
  // The low five bits, 0x1A, split into bit 4 for load, bits 3-2 holding length 2, and bit 1 as
  // the trigger.
  EXPECT_TRUE(locked_cache_spr_write(&cpu, kSprDmaL, 0xE0003FFAu));  // offset 0x3FE0, load, 2 lines, T
  const u8* cache = locked_cache_bytes();
  EXPECT_EQ(std::memcmp(cache + 0x3FE0, cpu.ram + 0x6000, 32), 0);
  EXPECT_EQ(std::memcmp(cache, cpu.ram + 0x6020, 32), 0);
  // Still zero from the reset in SetUp, which shows that the copy stopped after 64 bytes.
  EXPECT_EQ(cache[32], 0);
  EXPECT_EQ(dma_l(), 0xE0003FF8u);  // T cleared: finished at once
  u32 u = 0;
  EXPECT_TRUE(locked_cache_spr_read(kSprDmaU, &u));
  EXPECT_EQ(u, 0x80006000u);
  EXPECT_EQ(locked_cache_dma_count(), 1u);
  // Through the guest's view of the cache as well.
  EXPECT_EQ(mem_read8(&cpu, 0xE0003FE0u), cpu.ram[0x6000]);
}

TEST_F(LockedCacheDmaTest, StoreWrapsTheOtherWay) {
  u8* cache = locked_cache_bytes();
  for (u32 i = 0; i < kLockedCacheSize; ++i) cache[i] = static_cast<u8>(i * 13 + 1);
  locked_cache_spr_write(&cpu, kSprDmaU, 0xC0010000u | 0x0);  // the mask drops the top bits
  // Three lines make 96 bytes: 32 from the end of the cache, then 64 from its start. The pattern
  // byte at cache[64] is 65, so a fourth line would show up at RAM 0x10060.
  locked_cache_spr_write(&cpu, kSprDmaL, 0xE0003FEEu);         // offset 0x3FE0, store, 3 lines, T
  EXPECT_EQ(std::memcmp(cpu.ram + 0x10000, cache + 0x3FE0, 32), 0);
  EXPECT_EQ(std::memcmp(cpu.ram + 0x10020, cache, 64), 0);
  EXPECT_EQ(cpu.ram[0x10060], 0);
  EXPECT_EQ(dma_l(), 0xE0003FECu);
}

TEST_F(LockedCacheDmaTest, ZeroLinesMeans128) {
  // One line more than the expected 4096 bytes is filled. The RAM byte after them is 9, so copying
  // a 129th line would make cache[4096] nonzero.
  fill_ram(0x20000, 4096 + 32, 9);
  locked_cache_spr_write(&cpu, kSprDmaU, 0x80020000u);
  locked_cache_spr_write(&cpu, kSprDmaL, 0xE0000012u);  // offset 0, load, length bits 0, T
  const u8* cache = locked_cache_bytes();
  EXPECT_EQ(std::memcmp(cache, cpu.ram + 0x20000, 4096), 0);
  EXPECT_EQ(cache[4096], 0);
}

TEST_F(LockedCacheDmaTest, LengthCombinesBothRegisters) {
  fill_ram(0x30000, 0x1000, 1);
  // The upper bits count in fours: 0x1F * 4 + 3 = 127 lines, or 4064 bytes.
  locked_cache_spr_write(&cpu, kSprDmaU, 0x80030000u | 0x1F);  // upper five bits all set
  locked_cache_spr_write(&cpu, kSprDmaL, 0xE000001Eu);         // lower two bits 3: 127 lines
  const u8* cache = locked_cache_bytes();
  EXPECT_EQ(std::memcmp(cache, cpu.ram + 0x30000, 127 * 32), 0);
  EXPECT_EQ(cache[127 * 32], 0);
}

TEST_F(LockedCacheDmaTest, RangeOutsideRamMovesNothing) {
  struct Case {
    u32 dma_u;
    u32 dma_l;
    const char* message;
  };
  // The upper register supplies the RAM address through a mask that drops its top three and low
  // five bits. In the second case the low bit set there gives 1 * 4 = 4 lines, hence 128 bytes; in
  // the third both length fields are zero, which stands for 4096.
  const Case cases[] = {
      // 2 lines from 32 bytes before the end of RAM.
      {0x817FFFE0u, 0xE0000012u | 0x8, "[Locked cache DMA] invalid RAM range 017FFFE0 + 64\n"},
      // Beyond RAM altogether.
      {0x81800000u | 1, 0xE0000002u, "[Locked cache DMA] invalid RAM range 01800000 + 128\n"},
      {0x9FFFFFE0u, 0xE0000002u, "[Locked cache DMA] invalid RAM range 1FFFFFE0 + 4096\n"},
  };
  // Marks the last two lines of RAM, so a load that copied just the part that fits would leave
  // 0xAB in cache[0].
  std::memset(cpu.ram + cpu.ram_size - 64, 0xAB, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    locked_cache_reset();
    locked_cache_bytes()[5] = 0x5A;
    locked_cache_spr_write(&cpu, kSprDmaU, c.dma_u);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(locked_cache_spr_write(&cpu, kSprDmaL, c.dma_l));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(locked_cache_bytes()[0], 0);
    EXPECT_EQ(locked_cache_bytes()[5], 0x5A);
    // A refused transfer still clears the trigger bit, so the guest sees it as finished, but it is
    // not counted.
    EXPECT_EQ(dma_l(), c.dma_l & ~kDmaLTrigger);
    EXPECT_EQ(locked_cache_dma_count(), 0u);
  }
  // The same transfer ending exactly at the end of RAM is valid.
  locked_cache_spr_write(&cpu, kSprDmaU, 0x817FFFC0u);
  locked_cache_spr_write(&cpu, kSprDmaL, 0xE000001Au);
  EXPECT_EQ(locked_cache_bytes()[0], 0xAB);
  EXPECT_EQ(locked_cache_bytes()[63], 0xAB);
  EXPECT_EQ(locked_cache_dma_count(), 1u);
}

TEST_F(LockedCacheDmaTest, WithoutTriggerOnlyStoresTheRegister) {
  fill_ram(0, 64, 1);
  locked_cache_spr_write(&cpu, kSprDmaU, 0x80000000u);
  locked_cache_spr_write(&cpu, kSprDmaL, 0xE0000019u);  // load, F set, no T
  EXPECT_EQ(dma_l(), 0xE0000019u);
  // RAM byte 1 holds 8, so a transfer started by mistake would be visible here.
  EXPECT_EQ(locked_cache_bytes()[1], 0);
  EXPECT_EQ(locked_cache_dma_count(), 0u);
}

TEST_F(LockedCacheDmaTest, TraceShowsTheFirstEightTransfers) {
  locked_cache_spr_write(&cpu, kSprDmaU, 0x80001000u);
  testing::internal::CaptureStdout();
  locked_cache_spr_write(&cpu, kSprDmaL, 0xE0000106u);  // store, offset 0x100, 1 line
  for (int i = 0; i < 9; ++i) locked_cache_spr_write(&cpu, kSprDmaL, 0xE0000016u);
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(out.rfind("[Locked cache DMA] store RAM=00001000 LC=0100 bytes=32\n"
                      "[Locked cache DMA] load RAM=00001000 LC=0000 bytes=32\n",
                      0),
            0u);
  size_t lines = 0;
  for (char ch : out) lines += ch == '\n';
  // Ten transfers ran, but printing stops after eight while the counter goes on.
  EXPECT_EQ(lines, 8u);
  EXPECT_EQ(locked_cache_dma_count(), 10u);
}

u32 g_watch_calls = 0;
void count_watch(u32, u32, void*) { ++g_watch_calls; }

TEST_F(LockedCacheDmaTest, StoreIntoRamBypassesTheWriteWatch) {
  g_watch_calls = 0;
  mem_set_write_watch(count_watch, nullptr);
  locked_cache_bytes()[0] = 0x99;
  locked_cache_spr_write(&cpu, kSprDmaU, 0x80004000u);
  locked_cache_spr_write(&cpu, kSprDmaL, 0xE0000006u);
  EXPECT_EQ(cpu.ram[0x4000], 0x99);
  EXPECT_EQ(g_watch_calls, 0u);
}

TEST_F(LockedCacheDmaTest, OtherSprNumbersAreRefused) {
  locked_cache_spr_write(&cpu, kSprDmaU, 0x12340000u);
  for (const u16 spr : {u16{0}, u16{921}, u16{924}, u16{1008}}) {
    // The marker shows that a refused read leaves the output variable alone.
    u32 out = 0xFEEDu;
    EXPECT_FALSE(locked_cache_spr_read(spr, &out));
    EXPECT_EQ(out, 0xFEEDu);
    EXPECT_FALSE(locked_cache_spr_write(&cpu, spr, 0xFFFFFFFFu));
  }
  u32 u = 0;
  locked_cache_spr_read(kSprDmaU, &u);
  EXPECT_EQ(u, 0x12340000u);
  EXPECT_EQ(dma_l(), 0u);
}

TEST_F(LockedCacheDmaTest, ResetZeroesCacheAndRegisters) {
  // Byte 100 lies beyond the single line loaded below, so only the reset can clear it.
  locked_cache_bytes()[100] = 1;
  locked_cache_spr_write(&cpu, kSprDmaU, 0x80000000u);
  locked_cache_spr_write(&cpu, kSprDmaL, 0xE0000016u);
  locked_cache_reset();
  // Starts nonzero so that reading back 0 proves the register was really read.
  u32 u = 1;
  locked_cache_spr_read(kSprDmaU, &u);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(dma_l(), 0u);
  EXPECT_EQ(locked_cache_bytes()[100], 0);
  EXPECT_EQ(locked_cache_dma_count(), 0u);
}

}  // namespace
