// The texture and display copies after their checks, over the software
// renderer: the read-back at EFB resolution (also from a scaled target),
// the CPU copy into RAM, the clear after the copy, and the CPU YUY2 path
// with its bookkeeping.
#include <cstring>

#include "cpu/device_links.h"
#include "gx/copy/yuy2.h"
#include "tests/copies/copy_sdl_fixture.h"

// The display copy geometry the video interface double last received.
extern XfbPresentDesc stub_xfb_geometry;

namespace {

struct Regs {
  u32 bp[256] = {};
};

Regs texture_regs(u32 x, u32 y, u32 w, u32 h, u32 dst, u32 stride_units) {
  Regs r;
  r.bp[0x49] = x | (y << 10);
  r.bp[0x4A] = (w - 1) | ((h - 1) << 10);
  r.bp[0x4B] = dst >> 5;
  r.bp[0x4D] = stride_units;
  r.bp[0x4F] = 0xFF00 | 0x10;  // clear: alpha FF, red 10
  r.bp[0x50] = 0x2030;         // green 20, blue 30
  return r;
}

void pattern(int x, int y, u8* p) {
  p[0] = static_cast<u8>(x * 7 + y);
  p[1] = static_cast<u8>(y * 3);
  p[2] = static_cast<u8>(x ^ y);
  p[3] = static_cast<u8>(255 - x);
}

// EFB position (x + X, y + Y) is target pixel trunc((x + X + 0.5) s).
TEST_F(CopySdlTest, ReadBackFromAScaledTargetTakesThePixelUnderEachCentre) {
  make_efb(2.0f);
  fill_efb([](int x, int y, u8* p) {
    p[0] = static_cast<u8>(x);
    p[1] = static_cast<u8>(y);
    p[2] = static_cast<u8>(x >> 8);
    p[3] = static_cast<u8>(y >> 8);
  });
  ASSERT_EQ(SDL_SetRenderTarget(renderer, gx_efb.target), 0);
  ASSERT_TRUE(gx_copy_read_efb(renderer, GxCopyRect{630, 520, 10, 8}, 2.0f));
  for (u32 Y = 0; Y < 8; ++Y) {
    for (u32 X = 0; X < 10; ++X) {
      const u8* p = gx_copy.pixels + (Y * 10 + X) * 4;
      const u32 tx = 2 * (630 + X) + 1, ty = 2 * (520 + Y) + 1;
      ASSERT_EQ(p[0] | (p[2] << 8), tx) << X << "," << Y;
      ASSERT_EQ(p[1] | (p[3] << 8), ty) << X << "," << Y;
    }
  }
  // The scaled read-back's buffer is sized from the scaled rectangle.
  EXPECT_GE(gx_copy.scaled_capacity, u64{19} * 15 * 4);
}

// Without GL the GPU-only candidate goes through RAM: the bytes are the
// encoder's of the EFB region, the read-back is counted, nothing is left
// GPU-only, and the clear comes after the read-back.
TEST_F(CopySdlTest, TextureCopyThroughRamThenClear) {
  fill_efb([](int x, int y, u8* p) { pattern(x, y, p); });
  Regs regs = texture_regs(8, 16, 64, 64, 0x30000, 8);
  GxTextureCopyPlan plan;
  ASSERT_TRUE(gx_copy_texture_plan(regs.bp, (1u << 11) | (1u << 15), cpu.ram_size, &plan));
  ASSERT_TRUE(gx_copy_stays_on_gpu(plan));
  std::memset(ram(0x30000), 0xCC, 4096);
  ASSERT_TRUE(gx_copy_texture_execute(&cpu, regs.bp, plan));

  std::vector<u8> region(64 * 64 * 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) pattern(8 + x, 16 + y, &region[(y * 64 + x) * 4]);
  std::vector<u8> want(2048);
  gx_copy_encode(plan, region.data(), 64 * 4, want.data());
  EXPECT_EQ(std::memcmp(ram(0x30000), want.data(), 2048), 0);
  EXPECT_EQ(ram(0x30000)[2048], 0xCC);  // nothing past the copy
  EXPECT_EQ(gx_copy.efb_readbacks, 1u);
  EXPECT_EQ(gx_gpu_only_count(), 0u);
  EXPECT_EQ(gx_copy.vram_only_copies, 0u);
  EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);  // restored

  const std::vector<u8> efb = read_texture(gx_efb.target, efb_w, efb_h);
  const u8* cleared = &efb[(20 * efb_w + 10) * 4];
  EXPECT_EQ(cleared[0], 0x10);
  EXPECT_EQ(cleared[1], 0x20);
  EXPECT_EQ(cleared[2], 0x30);
  const u8* outside = &efb[(20 * efb_w + 80) * 4];
  EXPECT_EQ(outside[0], static_cast<u8>(80 * 7 + 20));
}

// An overlapping GPU-only texture is written back before the copy lands.
TEST_F(CopySdlTest, OverlappingGpuOnlyTextureIsWrittenBackFirst) {
  fill_efb_solid(0, 0, 0);
  static u32 readbacks = 0;
  readbacks = 0;
  gx_gpu_only_set_readback(
      [](TextureCacheEntry*, u8* pixels, void*) {
        ++readbacks;
        std::memset(pixels, 0xF0, 64 * 64 * 4);
        return true;
      },
      nullptr);
  ASSERT_TRUE(gx_copy_cache_enter(&cpu, 0x80030400u, 64, 64, 2048, 0, nullptr, true));
  Regs regs = texture_regs(0, 0, 32, 8, 0x30000, 4);  // I4 32 x 8: one row of 4 tiles
  GxTextureCopyPlan plan;
  ASSERT_TRUE(gx_copy_texture_plan(regs.bp, 0, cpu.ram_size, &plan));
  ASSERT_EQ(plan.byte_length, 128u);
  Regs far = texture_regs(0, 0, 8, 8, 0x30000, 0x3FF);  // a wide stride reaches into 0x30400
  GxTextureCopyPlan far_plan;
  ASSERT_TRUE(gx_copy_texture_plan(far.bp, 0, cpu.ram_size, &far_plan));
  ASSERT_TRUE(gx_copy_texture_execute(&cpu, regs.bp, plan));
  EXPECT_EQ(readbacks, 0u);  // no overlap
  ASSERT_TRUE(gx_copy_texture_execute(&cpu, far.bp, far_plan));
  EXPECT_EQ(readbacks, 1u);
  EXPECT_EQ(gx_gpu_only_count(), 0u);
}

// The CPU conversion: red everywhere gives 52 5A 52 F0 in every line, the
// dimensions are recorded, the slot holding the address stops being pending
// and the copy is counted.
TEST_F(CopySdlTest, DisplayCopyConvertsOnTheCpuWithoutGl) {
  fill_efb_solid(255, 0, 0);
  Regs regs;
  regs.bp[0x4A] = (639) | (479 << 10);
  regs.bp[0x4B] = 0x200000 >> 5;
  regs.bp[0x4D] = 40;
  regs.bp[0x4E] = 256;
  GxXfbCopyPlan plan;
  ASSERT_TRUE(gx_xfb_copy_plan(regs.bp, 1u << 14, cpu.ram_size, &plan));

  const SDL_Rect rect{0, 0, 640, 480};
  ASSERT_TRUE(xfb_slot_store(&cpu, 0x80200000u, 640, 480, 1280, &rect));
  ASSERT_EQ(gx_xfb_slots.slots[0].pending, 1);
  ASSERT_TRUE(gx_copy_xfb_execute(&cpu, regs.bp, plan));
  EXPECT_EQ(gx_xfb_slots.slots[0].pending, 0);
  for (u32 line : {0u, 239u, 479u}) {
    const u8* p = ram(0x200000 + line * 1280);
    for (u32 k = 0; k < 1280; k += 4) {
      ASSERT_EQ(p[k], 0x52);
      ASSERT_EQ(p[k + 1], 0x5A);
      ASSERT_EQ(p[k + 2], 0x52);
      ASSERT_EQ(p[k + 3], 0xF0);
    }
  }
  EXPECT_EQ(stub_xfb_geometry.width, 640u);
  EXPECT_EQ(stub_xfb_geometry.height, 480u);
  EXPECT_EQ(stub_xfb_geometry.pitch, 1280u);
  EXPECT_EQ(gx_copy.xfb_copies, 1u);
}

// Inside the executor the dimensions the main loop presents with stay.
TEST_F(CopySdlTest, DisplayCopyInsideTheExecutorKeepsTheDimensions) {
  fill_efb_solid(0, 0, 255);
  Regs regs;
  regs.bp[0x4A] = (319) | (239 << 10);
  regs.bp[0x4D] = 20;
  regs.bp[0x4E] = 256;
  regs.bp[0x4B] = 0x200000 >> 5;
  GxXfbCopyPlan plan;
  ASSERT_TRUE(gx_xfb_copy_plan(regs.bp, 1u << 14, cpu.ram_size, &plan));
  host_thread_state()->inside_executor = 1;
  ASSERT_TRUE(gx_copy_xfb_execute(&cpu, regs.bp, plan));
  host_thread_state()->inside_executor = 0;
  EXPECT_EQ(stub_xfb_geometry.width, 640u);
  EXPECT_EQ(stub_xfb_geometry.height, 480u);
  const u8 blue[4] = {0x29, 0xF0, 0x29, 0x6E};
  EXPECT_EQ(std::memcmp(ram(0x200000 + 239 * 640 + 636), blue, 4), 0);
}

}  // namespace
