// GPU-only I4 copies: bookkeeping and write-back through a fake read-back
// (no renderer needed; the SDL read-back has its own test).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/runtime_switches.h"
#include "gx/texture/gpu_only.h"
#include "gx/texture/texture_cache.h"
#include "shell/frame_phase.h"

namespace {

// Exercises the marking of GPU-only entries, their write-back to RAM and the vram_only switch. The
// fake read-back fills the image with one colour, logs the frame phase and can be told to fail.
// The fixture resets the shared cache, GPU-only, switch and phase state before each test, then
// installs the fake. Tests mark entries through copy_at, materialise them singly, by range or by
// switching off, and check RAM, flags, counts and span; an empty phase log shows that no read-back
// ran.
struct FakeGpu {
  u8 red = 0;
  bool fail = false;
  std::vector<int> phases;  // frame phase at each read-back
};

// The phase is logged before the failure check, so refused read-backs are counted too.
bool fake_readback(TextureCacheEntry*, u8* pixels, void* context) {
  FakeGpu* gpu = static_cast<FakeGpu*>(context);
  gpu->phases.push_back(frame_phase_timer.phase);
  if (gpu->fail) return false;
  for (u32 i = 0; i < 64 * 64; ++i) {
    pixels[4 * i + 0] = gpu->red;
    pixels[4 * i + 1] = 0x12;  // other channels must not matter
    pixels[4 * i + 2] = 0x34;
    pixels[4 * i + 3] = 0x56;
  }
  return true;
}

class GpuOnlyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    runtime_switches_test_reset();
    frame_phase_test_reset();
    gx_gpu_only_set_readback(fake_readback, &gpu);
  }
  void TearDown() override {
    gx_gpu_only_test_reset();
    gx_texture_cache_test_reset();
    cpu_release(&cpu);
  }

  // Registers a GPU-only copy at address as the EFB copy does: the entry's
  // hash is that of the RAM bytes as they stand.
  TextureCacheEntry* copy_at(u32 address) {
    const u8* bytes = cpu.ram + (address - 0x80000000u);
    // The entry has no texture, which is enough because the fake read-backs ignore the entry they
    // are given.
    const u32 i = gx_texture_cache_insert(address, 64, 64, 0, 0, gx_texture_content_hash(bytes, kGpuOnlyBytes),
                                          nullptr);
    EXPECT_NE(i, kTextureNone);
    TextureCacheEntry* e = gx_texture_cache_entry(i);
    gx_gpu_only_set(e);
    return e;
  }

  u8* ram(u32 address) { return cpu.ram + (address - 0x80000000u); }

  CpuState cpu;
  FakeGpu gpu;
};

TEST_F(GpuOnlyTest, MaterialisationPacksTheRedNibble) {
  // Only the high nibble of red survives, without rounding, and it fills both halves of each byte:
  // 0x7F gives 7 and so 0x77, 0x0F gives 0.
  const struct {
    u8 red, want;
  } cases[] = {{0xF0, 0xFF}, {0x7F, 0x77}, {0x0F, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.red));
    gx_texture_cache_test_reset();
    // Filled before copy_at so that the stored hash matches these bytes; 0x5A is none of the
    // wanted values, so an unwritten byte would show.
    std::memset(ram(0x80020000), 0x5A, kGpuOnlyBytes);
    TextureCacheEntry* e = copy_at(0x80020000);
    ASSERT_EQ(gx_gpu_only_count(), 1u);
    gpu.red = c.red;
    // The counter runs on over the cases, hence the comparison with its earlier value.
    const u64 before = gx_gpu_only.materializations;
    ASSERT_TRUE(gx_texture_materialize(&cpu, e));
    for (u32 i = 0; i < kGpuOnlyBytes; ++i) ASSERT_EQ(ram(0x80020000)[i], c.want) << i;
    EXPECT_EQ(ram(0x80020000)[kGpuOnlyBytes], 0);  // nothing beyond the footprint
    EXPECT_EQ(e->gpu_only, 0);
    EXPECT_EQ(gx_gpu_only_count(), 0u);
    EXPECT_EQ(gx_gpu_only.materializations, before + 1);
    EXPECT_EQ(e->hash, gx_texture_content_hash(ram(0x80020000), kGpuOnlyBytes));
    // A complement can never equal the current generation, so the entry does not pass as already
    // checked and its hash is compared at the next lookup.
    EXPECT_EQ(e->generation, ~gx_texture_cache.texture_generation);
  }
}

TEST_F(GpuOnlyTest, MaterialisationPlacesTexelsInI4Tiles) {
  // Distinct red per texel: texel (x, y) red = ((x + y) & 15) << 4.
  struct Gradient {
    static bool read(TextureCacheEntry*, u8* px, void*) {
      // A row is 64 x 4 = 256 bytes. Texel (8, 10) gets nibble 18 & 15 = 2 and texel (9, 10) gets
      // 3, so their shared byte must be 0x23.
      for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 64; ++x) px[y * 256 + x * 4] = u8(((x + y) & 15) << 4);
      return true;
    }
  };
  gx_gpu_only_set_readback(Gradient::read, nullptr);
  TextureCacheEntry* e = copy_at(0x80040000);
  ASSERT_TRUE(gx_texture_materialize(&cpu, e));
  // Texel (9, 10): tile (10 / 8) x 8 + 9 / 8 = 9, byte (10 % 8) x 4 + (9 % 8) / 2 = 8, low
  // nibble; texel (8, 10) is the high nibble of the same byte.
  EXPECT_EQ(ram(0x80040000)[9 * 32 + 8], (((8 + 10) & 15) << 4) | ((9 + 10) & 15));
  // Texel (0, 0) and (1, 0) share byte 0.
  EXPECT_EQ(ram(0x80040000)[0], 0x01);
}

TEST_F(GpuOnlyTest, GuestWriteInTheFootprintWins) {
  TextureCacheEntry* e = copy_at(0x80020000);
  // Changing the last of the 2048 bytes is enough to break the hash match. The call still
  // succeeds, but drops the copy and keeps RAM as the guest left it.
  ram(0x80020000)[2047] = 0x99;
  gpu.red = 0xF0;
  ASSERT_TRUE(gx_texture_materialize(&cpu, e));
  EXPECT_TRUE(gpu.phases.empty());  // no read-back
  EXPECT_EQ(ram(0x80020000)[2047], 0x99);
  EXPECT_EQ(ram(0x80020000)[0], 0x00);
  EXPECT_EQ(e->gpu_only, 0);
  EXPECT_EQ(gx_gpu_only_count(), 0u);
  EXPECT_EQ(gx_gpu_only.materializations, 0u);
  EXPECT_EQ(e->generation, ~gx_texture_cache.texture_generation);
}

TEST_F(GpuOnlyTest, SpanWidensAndResetsAfterTheLastEntry) {
  TextureCacheEntry* a = copy_at(0x80030000);
  TextureCacheEntry* b = copy_at(0x80010000);
  // The span runs from the lowest start to the highest end, exclusive: 0x80030000 + 0x800 =
  // 0x80030800.
  EXPECT_EQ(gx_gpu_only.span_low, 0x80010000u);
  EXPECT_EQ(gx_gpu_only.span_high, 0x80030800u);
  EXPECT_TRUE(gx_gpu_only_span_overlaps(0x80020000, 32));  // between the two, still inside the span
  EXPECT_FALSE(gx_gpu_only_span_overlaps(0x80030800, 32));
  // 32 bytes from 0x8000FFE0 end just before the span; the 33rd is its first byte.
  EXPECT_TRUE(gx_gpu_only_span_overlaps(0x8000FFE0, 33));
  gx_gpu_only_set(a);  // a second mark counts once
  EXPECT_EQ(gx_gpu_only_count(), 2u);

  ASSERT_TRUE(gx_texture_materialize(&cpu, a));
  EXPECT_EQ(gx_gpu_only.span_low, 0x80010000u);  // only widens while entries remain
  EXPECT_EQ(gx_gpu_only.span_high, 0x80030800u);
  ASSERT_TRUE(gx_texture_materialize(&cpu, b));
  // Low above high is the empty span, which overlaps no range.
  EXPECT_EQ(gx_gpu_only.span_low, 0xFFFFFFFFu);
  EXPECT_EQ(gx_gpu_only.span_high, 0u);
  EXPECT_FALSE(gx_gpu_only_span_overlaps(0x80010000, 2048));
  gx_gpu_only_clear(b);  // clearing an unflagged entry changes nothing
  EXPECT_EQ(gx_gpu_only_count(), 0u);
}

TEST_F(GpuOnlyTest, RefusalsLeaveTheEntryGpuOnly) {
  // Not GPU-only: accepted at once.
  const u32 plain = gx_texture_cache_insert(0x80050000, 64, 64, 0, 0, 0, nullptr);
  EXPECT_TRUE(gx_texture_materialize(&cpu, gx_texture_cache_entry(plain)));

  TextureCacheEntry* e = copy_at(0x80020000);
  // Each refusal below has one cause, undone before the next, so the same entry can be reused and
  // must still be marked at the end.
  gpu.fail = true;
  EXPECT_FALSE(gx_texture_materialize(&cpu, e));
  gx_gpu_only_set_readback(nullptr, nullptr);
  EXPECT_FALSE(gx_texture_materialize(&cpu, e));
  gx_gpu_only_set_readback(fake_readback, &gpu);
  gpu.fail = false;
  // A footprint that runs past the end of RAM.
  e->address = 0x80000000u + cpu.ram_size - 1024;
  // Only 1024 of the 2048 bytes needed remain before the end of RAM.
  EXPECT_FALSE(gx_texture_materialize(&cpu, e));
  e->address = 0x80020000;
  e->width = 32;
  EXPECT_FALSE(gx_texture_materialize(&cpu, e));
  e->width = 64;
  EXPECT_EQ(e->gpu_only, 1);
  EXPECT_EQ(gx_gpu_only_count(), 1u);
  for (u32 i = 0; i < kGpuOnlyBytes; ++i) ASSERT_EQ(ram(0x80020000)[i], 0);
}

TEST_F(GpuOnlyTest, RangeMaterialisesOverlapsOnly) {
  TextureCacheEntry* a = copy_at(0x80020000);
  // b starts right where a ends, so the ranges below test both sides of that boundary; c lies well
  // apart.
  TextureCacheEntry* b = copy_at(0x80020800);
  TextureCacheEntry* c = copy_at(0x80030000);
  gpu.red = 0xF0;
  // [0x80020800, +1) touches only b; skip_same keeps an entry at exactly the address.
  ASSERT_TRUE(gx_texture_materialize_range(&cpu, 0x80020800, 1, true));
  EXPECT_EQ(b->gpu_only, 1);
  EXPECT_EQ(a->gpu_only, 1);
  ASSERT_TRUE(gx_texture_materialize_range(&cpu, 0x80020800, 1, false));
  EXPECT_EQ(b->gpu_only, 0);
  EXPECT_EQ(a->gpu_only, 1);
  // The last byte of a's footprint.
  ASSERT_TRUE(gx_texture_materialize_range(&cpu, 0x800207FF, 1, false));
  EXPECT_EQ(a->gpu_only, 0);
  EXPECT_EQ(c->gpu_only, 1);
  // Only c is still marked. The first range covers it and fails with its read-back; the second
  // meets no entry, so it succeeds although the fake would still fail.
  gpu.fail = true;
  EXPECT_FALSE(gx_texture_materialize_range(&cpu, 0x80000000, 0x100000, false));
  EXPECT_TRUE(gx_texture_materialize_range(&cpu, 0x80040000, 0x100, false));
}

TEST_F(GpuOnlyTest, SwitchingOffWithNoEntriesOnlyClearsTheSwitch) {
  gx_texture_cache_insert(0x80050000, 64, 64, 0, 0, 0, nullptr);  // an ordinary entry
  ASSERT_EQ(runtime_switches.vram_only.load(), 1);
  EXPECT_TRUE(gx_pipe_set_vram_only(&cpu, false));
  EXPECT_EQ(runtime_switches.vram_only.load(), 0);
  EXPECT_TRUE(gpu.phases.empty());
  EXPECT_TRUE(gx_pipe_set_vram_only(&cpu, true));
  EXPECT_EQ(runtime_switches.vram_only.load(), 1);
}

TEST_F(GpuOnlyTest, SwitchingOffMaterialisesEverythingInTheCopyPhase) {
  copy_at(0x80020000);
  copy_at(0x80030000);
  frame_phase_start_frame();
  // One failed write-back must leave the switch on and both entries marked, so that the same call
  // can be repeated.
  gpu.fail = true;
  EXPECT_FALSE(gx_pipe_set_vram_only(&cpu, false));
  EXPECT_EQ(runtime_switches.vram_only.load(), 1);  // unchanged on failure
  EXPECT_EQ(gx_gpu_only_count(), 2u);
  gpu.fail = false;
  gpu.red = 0x7F;
  // The failed attempt has logged a phase as well, which would upset the exact comparison below.
  gpu.phases.clear();
  EXPECT_TRUE(gx_pipe_set_vram_only(&cpu, false));
  EXPECT_EQ(runtime_switches.vram_only.load(), 0);
  EXPECT_EQ(gx_gpu_only_count(), 0u);
  // One read-back per entry, each in the EFB copy phase; afterwards the timer must be back in
  // kPhaseHostOther.
  EXPECT_EQ(gpu.phases, (std::vector<int>{kPhaseGlEfbCopy, kPhaseGlEfbCopy}));
  EXPECT_EQ(frame_phase_timer.phase, kPhaseHostOther);
  EXPECT_EQ(ram(0x80030000)[100], 0x77);
}

TEST_F(GpuOnlyTest, ShellViewOfTheCache) {
  EXPECT_EQ(gx_texture_cache_entry(0), nullptr);
  copy_at(0x80020000);
  EXPECT_NE(gx_texture_cache_entry(0), nullptr);
  EXPECT_EQ(gx_texture_cache_entry(1), nullptr);
  // Releasing the cache must also take its entries out of the GPU-only count, though none was
  // materialised.
  gx_texture_cache_release();
  EXPECT_EQ(gx_gpu_only_count(), 0u);
  EXPECT_EQ(gx_texture_cache_entry(0), nullptr);
}

}  // namespace
