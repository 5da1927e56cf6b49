// The GPU passes on the SDL "opengl" renderer (needs an X display): the copy
// pass's texture against the copy formula for all 13 formats at scale 1, and
// the GPU YUY2 conversion byte for byte against the CPU one at scales 1 and
// 3, directly, through the display copy with GX_VALIDATE_COPY, and through a
// scaled XFB slot.
#include <gtest/gtest.h>

#include "gx/render/gx_efb.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "gx/texture/gpu_only.h"
#include "gx/copy/gx_copy.h"
#include "gx/front/gx_stage_links.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/render/gx_efb.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/copy/xfb_slots.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/pipeline/gx_capture.h"
#include "gx/front/gx_state.h"
#include "gx/texture/texture_cache.h"
#include "gx/copy/xfb_slots.h"
#include "gx/copy/yuy2.h"

// The GL driver and the D-Bus library SDL's X11 video loads keep allocations
// past exit that LeakSanitizer reports (from frames in unloaded driver
// modules that no suppression can name). Leak checking is off for this
// process only; the same copy code runs leak-checked in copy_format_test and
// copy_paths_test.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

class CopyGlTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("copies", 0, 0, 64, 64, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0);
    ASSERT_STREQ(info.name, "opengl");
    ASSERT_TRUE(cpu_init(&cpu));
    gx_test_reset();
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    xfb_slots_test_reset();
    gx_copy_test_reset();
    runtime_switches_test_reset();
    host_thread_state_reset();
    gx_pipe_state.renderer = renderer;
  }
  void TearDown() override {
    xfb_slots_test_reset();
    gx_texture_cache_test_reset();
    gx_copy_test_reset();
    if (gx_efb.target) SDL_DestroyTexture(gx_efb.target);
    gx_efb.target = nullptr;
    gx_efb.scale = 1.0f;
    gx_pipe_state.renderer = nullptr;
    cpu_release(&cpu);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
  }

  // An EFB target at scale s filled with random bytes (alpha included).
  void make_efb(float s, u32 seed) {
    gx_efb.scale = s;
    efb_w = static_cast<int>(640 * s + 0.5f);
    efb_h = static_cast<int>(528 * s + 0.5f);
    gx_efb.target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, efb_w, efb_h);
    ASSERT_NE(gx_efb.target, nullptr) << SDL_GetError();
    std::mt19937 rng(seed);
    std::vector<u8> pixels(static_cast<size_t>(efb_w) * efb_h * 4);
    for (u8& b : pixels) b = static_cast<u8>(rng());
    ASSERT_EQ(SDL_UpdateTexture(gx_efb.target, nullptr, pixels.data(), efb_w * 4), 0) << SDL_GetError();
    ASSERT_EQ(SDL_SetRenderTarget(renderer, gx_efb.target), 0);
  }
  std::vector<u8> read_texture(SDL_Texture* t, int w, int h) {
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_Texture* target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    std::vector<u8> out(static_cast<size_t>(w) * h * 4);
    SDL_SetRenderTarget(renderer, target);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    EXPECT_EQ(SDL_RenderCopy(renderer, t, nullptr, nullptr), 0);
    EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, out.data(), w * 4), 0);
    SDL_SetRenderTarget(renderer, previous);
    SDL_DestroyTexture(target);
    return out;
  }
  // The CPU YUY2 of rect at the current scale.
  std::vector<u8> cpu_yuy2(const GxCopyRect& rect, u32 lines, u32 pitch) {
    EXPECT_TRUE(gx_copy_read_efb(renderer, rect, gx_efb.scale));
    std::vector<u8> out(static_cast<size_t>(lines) * pitch, 0);
    gx_yuy2_convert(gx_copy.pixels, rect.w * 4, rect.w, rect.h, lines, out.data(), pitch);
    return out;
  }

  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  CpuState cpu{};
  int efb_w = 0, efb_h = 0;
};

TEST_F(CopyGlTest, CopyPassMatchesTheFormulaForEveryFormat) {
  make_efb(1.0f, 5);
  const GxCopyRect rect{37, 21, 20, 12};
  ASSERT_TRUE(gx_copy_read_efb(renderer, rect, 1.0f));
  const std::vector<u8> efb(gx_copy.pixels, gx_copy.pixels + rect.w * rect.h * 4);
  for (u32 format = 0; format < kCopyFormats; ++format) {
    for (u32 variant = 0; variant < 4; ++variant) {
      const u32 box = (variant & 1) ? 2 : 1;
      const bool intensity = variant & 2;
      const int w = static_cast<int>(rect.w / box), h = static_cast<int>(rect.h / box);
      SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
      ASSERT_NE(t, nullptr);
      const SDL_Rect r{static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.w),
                       static_cast<int>(rect.h)};
      ASSERT_TRUE(gx_gl_copy_pass(t, &r, format, box, intensity)) << format;
      const std::vector<u8> got = read_texture(t, w, h);
      SDL_DestroyTexture(t);
      for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
          u32 sum[4] = {};
          for (u32 dy = 0; dy < box; ++dy)
            for (u32 dx = 0; dx < box; ++dx)
              for (u32 k = 0; k < 4; ++k) sum[k] += efb[((i * box + dy) * rect.w + j * box + dx) * 4 + k];
          u8 c[4], want[4];
          for (u32 k = 0; k < 4; ++k) c[k] = static_cast<u8>(sum[k] / (box * box));
          gx_copy_model_color(format, c, intensity, want);
          ASSERT_EQ(std::memcmp(&got[(i * w + j) * 4], want, 4), 0)
              << "format " << format << " box " << box << " intensity " << intensity << " at " << j << "," << i;
        }
      }
    }
  }
  EXPECT_EQ(SDL_GetRenderTarget(renderer), gx_efb.target);
}

// Every 5-, 6- and 3-bit value the expansions meet: a 32 x 8 ramp holds each
// byte once per channel (so every q of q x 255 / 31, / 63 and / 7), copied as
// RGB565 and RGB5A3 on the GPU and compared with the CPU formula. A GPU whose
// division lands just below a whole result would give 254 for q = 31 without
// the shader's bias.
TEST_F(CopyGlTest, EveryExpandedChannelValueMatchesTheCpu) {
  make_efb(1.0f, 9);
  std::vector<u8> ramp(256 * 4);
  for (u32 i = 0; i < 256; ++i) {
    ramp[4 * i] = static_cast<u8>(i);
    ramp[4 * i + 1] = static_cast<u8>(255 - i);
    ramp[4 * i + 2] = static_cast<u8>(i * 7);
    ramp[4 * i + 3] = static_cast<u8>(i * 3);
  }
  const SDL_Rect r{64, 32, 32, 8};
  ASSERT_EQ(SDL_UpdateTexture(gx_efb.target, &r, ramp.data(), 32 * 4), 0) << SDL_GetError();
  const GxCopyRect rect{64, 32, 32, 8};
  ASSERT_TRUE(gx_copy_read_efb(renderer, rect, 1.0f));
  ASSERT_EQ(std::memcmp(gx_copy.pixels, ramp.data(), ramp.size()), 0);
  for (const u32 format : {4u, 5u}) {
    SCOPED_TRACE(format);
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 32, 8);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(gx_gl_copy_pass(t, &r, format, 1, false));
    const std::vector<u8> got = read_texture(t, 32, 8);
    SDL_DestroyTexture(t);
    for (u32 i = 0; i < 256; ++i) {
      u8 want[4];
      gx_copy_model_color(format, &ramp[4 * i], false, want);
      ASSERT_EQ(std::memcmp(&got[4 * i], want, 4), 0) << "pixel " << i;
    }
  }
}

// The copy and YUY2 programs and the framebuffer belong to one GL context:
// after the pipe's release a renderer made later compiles its own, instead
// of using names of the destroyed context (whose pass drew nothing).
TEST_F(CopyGlTest, PassesWorkAgainInALaterRenderer) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      TearDown();
      SetUp();
    }
    make_efb(1.0f, 23);
    const GxCopyRect rect{8, 4, 16, 8};
    ASSERT_TRUE(gx_copy_read_efb(renderer, rect, 1.0f));
    const std::vector<u8> efb(gx_copy.pixels, gx_copy.pixels + rect.w * rect.h * 4);
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 16, 8);
    ASSERT_NE(t, nullptr);
    const SDL_Rect r{8, 4, 16, 8};
    ASSERT_TRUE(gx_gl_copy_pass(t, &r, 4, 1, false));
    const std::vector<u8> got = read_texture(t, 16, 8);
    SDL_DestroyTexture(t);
    for (u32 i = 0; i < 16 * 8; ++i) {
      u8 want[4];
      gx_copy_model_color(4, &efb[i * 4], false, want);
      ASSERT_EQ(std::memcmp(&got[i * 4], want, 4), 0) << "texel " << i;
    }
    const std::vector<u8> yuy2 = cpu_yuy2(rect, 8, 32);
    std::vector<u8> gpu(yuy2.size(), 0);
    ASSERT_TRUE(gx_gl_yuy2_pass(gx_efb.target, &r, 8, gpu.data(), 32));
    EXPECT_EQ(gpu, yuy2);
    SDL_DestroyTexture(gx_efb.target);
    gx_efb.target = nullptr;
  }
}

TEST_F(CopyGlTest, Yuy2PassEqualsTheCpuConversionAtScalesOneAndThree) {
  for (float s : {1.0f, 3.0f}) {
    make_efb(s, 9);
    struct Case {
      GxCopyRect rect;
      u32 lines;
    } cases[] = {{{0, 0, 640, 480}, 480}, {{6, 3, 100, 50}, 99}, {{10, 500, 30, 28}, 13}};
    for (const Case& c : cases) {
      const u32 pitch = c.rect.w * 2 + 32;
      const std::vector<u8> want = cpu_yuy2(c.rect, c.lines, pitch);
      std::vector<u8> got(want.size(), 0);
      const SDL_Rect r{static_cast<int>(c.rect.x), static_cast<int>(c.rect.y), static_cast<int>(c.rect.w),
                       static_cast<int>(c.rect.h)};
      ASSERT_TRUE(gx_gl_yuy2_pass(gx_efb.target, &r, c.lines, got.data(), pitch));
      for (u32 i = 0; i < c.lines; ++i)
        ASSERT_EQ(std::memcmp(&got[i * pitch], &want[i * pitch], c.rect.w * 2), 0)
            << "scale " << s << " rect " << c.rect.w << "x" << c.rect.h << " line " << i;
    }
    SDL_DestroyTexture(gx_efb.target);
    gx_efb.target = nullptr;
  }
}

// With the check on and both conversions equal the display copy succeeds
// and RAM holds the GPU result.
TEST_F(CopyGlTest, ValidatedDisplayCopySucceeds) {
  setenv("GX_VALIDATE_COPY", "1", 1);
  make_efb(3.0f, 13);
  runtime_switches.xfb_in_vram.store(0);
  u32 bp[256] = {};
  bp[0x49] = 4 | (2 << 10);
  bp[0x4A] = 319 | (199 << 10);
  bp[0x4B] = 0x100000 >> 5;
  bp[0x4D] = 20;
  bp[0x4E] = 128 | 0;
  GxXfbCopyPlan plan;
  ASSERT_TRUE(gx_xfb_copy_plan(bp, (1u << 14) | (1u << 10), cpu.ram_size, &plan));
  ASSERT_EQ(plan.lines, 2u * 199 + 1);
  ASSERT_TRUE(gx_copy_xfb_execute(&cpu, bp, plan));
  const std::vector<u8> want = cpu_yuy2(plan.source, plan.lines, 640);
  EXPECT_EQ(std::memcmp(cpu.ram + 0x100000, want.data(), want.size()), 0);
  unsetenv("GX_VALIDATE_COPY");
}

// A 64 x 64 I4 copy with vram_only on stays on the GPU (RAM untouched);
// its write-back gives the bytes the CPU copy would have written.
TEST_F(CopyGlTest, GpuOnlyCopyMaterialisesLikeTheCpuCopy) {
  make_efb(1.0f, 17);
  u32 bp[256] = {};
  bp[0x49] = 100 | (50 << 10);
  bp[0x4A] = 63 | (63 << 10);
  bp[0x4B] = 0x40000 >> 5;
  bp[0x4D] = 8;
  GxTextureCopyPlan plan;
  ASSERT_TRUE(gx_copy_texture_plan(bp, 1u << 15, cpu.ram_size, &plan));
  std::memset(cpu.ram + 0x40000, 0x33, 2048);
  ASSERT_TRUE(gx_copy_texture_execute(&cpu, bp, plan));
  EXPECT_EQ(gx_copy.vram_only_copies, 1u);
  EXPECT_EQ(gx_copy.efb_readbacks, 0u);
  for (u32 i = 0; i < 2048; ++i) ASSERT_EQ(cpu.ram[0x40000 + i], 0x33);
  const u32 index = gx_texture_lookup(0x80040000u, 64, 64, 0, 0);
  ASSERT_NE(index, kTextureNone);
  TextureCacheEntry* e = &gx_texture_cache.entries[index];
  ASSERT_EQ(e->gpu_only, 1);

  ASSERT_TRUE(gx_copy_read_efb(renderer, plan.source, 1.0f));
  std::vector<u8> want(2048);
  gx_copy_encode(plan, gx_copy.pixels, 64 * 4, want.data());
  ASSERT_TRUE(gx_texture_materialize(&cpu, e));
  EXPECT_EQ(std::memcmp(cpu.ram + 0x40000, want.data(), 2048), 0);
  EXPECT_EQ(e->gpu_only, 0);
  EXPECT_EQ(gx_gpu_only_count(), 0u);
}

// A slot kept at scale 3 is written back with the bytes the CPU path would
// have written for the same EFB region.
TEST_F(CopyGlTest, ScaledSlotMaterialisesLikeTheCpuPath) {
  make_efb(3.0f, 21);
  const SDL_Rect rect{0, 0, 640, 480};
  ASSERT_TRUE(xfb_slot_store(&cpu, 0x80200000u, 640, 480, 1280, &rect));
  EXPECT_EQ(gx_xfb_slots.slots[0].texture_width, 1920);
  ASSERT_TRUE(xfb_slot_materialize(&cpu, 0));
  const std::vector<u8> want = cpu_yuy2({0, 0, 640, 480}, 480, 1280);
  EXPECT_EQ(std::memcmp(cpu.ram + 0x200000, want.data(), want.size()), 0);
  EXPECT_EQ(gx_xfb_slots.slots[0].pending, 0);
}

}  // namespace
