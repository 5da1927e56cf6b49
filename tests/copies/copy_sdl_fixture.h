// A GX pipe over SDL's software renderer with an EFB target the test fills:
// the copy paths without GL (every GPU pass declines, so the CPU paths run).
#pragma once

#include <gtest/gtest.h>

#include "gx/render/gx_efb.h"

#include <SDL2/SDL.h>

#include <cstdlib>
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

// Each test gets a fresh CPU, reset GX state and a software renderer with an EFB target at scale
// 1. A test then paints the target with fill_efb, runs a copy, and checks the result through ram()
// or read_texture.
class CopySdlTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The dummy drivers let SDL start on a machine with no display or sound; SDL reads these
    // variables while initialising, so they are set before SDL_Init.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    ASSERT_TRUE(cpu_init(&cpu));
    gx_test_reset();
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    xfb_slots_test_reset();
    gx_copy_test_reset();
    runtime_switches_test_reset();
    host_thread_state_reset();
    surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 528, 32, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(surface, nullptr);
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    gx_pipe_state.renderer = renderer;
    // Needs the renderer created above, since the target texture belongs to it.
    make_efb(1.0f);
  }
  void TearDown() override {
    xfb_slots_test_reset();
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    gx_copy_test_reset();
    // Destroying a renderer also frees its textures, so the target goes first and the global
    // pointer is cleared; otherwise the next make_efb would destroy a stale texture.
    if (gx_efb.target) SDL_DestroyTexture(gx_efb.target);
    gx_efb.target = nullptr;
    gx_efb.scale = 1.0f;
    gx_pipe_state.renderer = nullptr;
    // The renderer draws into the surface, so it is destroyed before the surface is freed.
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    cpu_release(&cpu);
  }

  // Replaces the target, so a test can call it again for another scale; the new texture needs a
  // fill before its pixels mean anything.
  void make_efb(float scale) {
    if (gx_efb.target) SDL_DestroyTexture(gx_efb.target);
    gx_efb.scale = scale;
    // Adding 0.5 before truncating rounds to the nearest pixel: scale 2 gives 1280 x 1056.
    efb_w = static_cast<int>(640 * scale + 0.5f);
    efb_h = static_cast<int>(528 * scale + 0.5f);
    // ABGR8888 is a packed format, which on a little-endian host puts the bytes in memory as R, G,
    // B, A.
    gx_efb.target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, efb_w, efb_h);
    ASSERT_NE(gx_efb.target, nullptr) << SDL_GetError();
  }
  // Fills the whole target with bytes R, G, B, A per pixel from f(x, y, rgba).
  template <typename F>
  void fill_efb(F f) {
    std::vector<u8> pixels(static_cast<size_t>(efb_w) * efb_h * 4);
    for (int y = 0; y < efb_h; ++y)
      for (int x = 0; x < efb_w; ++x) f(x, y, &pixels[(static_cast<size_t>(y) * efb_w + x) * 4]);
    ASSERT_EQ(SDL_UpdateTexture(gx_efb.target, nullptr, pixels.data(), efb_w * 4), 0) << SDL_GetError();
  }
  void fill_efb_solid(u8 r, u8 g, u8 b) {
    fill_efb([=](int, int, u8* p) {
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    });
  }
  // Reads a whole texture back through a render target.
  std::vector<u8> read_texture(SDL_Texture* t, int w, int h) {
    // SDL reads pixels from the current target, so the caller's target is saved here and put back
    // afterwards. The buffer is sized from w and h, which must be the texture's full size.
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    std::vector<u8> out(static_cast<size_t>(w) * h * 4);
    EXPECT_EQ(SDL_SetRenderTarget(renderer, t), 0);
    EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, out.data(), w * 4), 0);
    SDL_SetRenderTarget(renderer, previous);
    return out;
  }
  // Masking off the top two bits lets 0x80200000 and 0x200000 reach the same RAM byte.
  u8* ram(u32 address) { return cpu.ram + (address & 0x3FFFFFFFu); }

  CpuState cpu{};
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  // Size of the current target in pixels, set by make_efb and used by fill_efb for its buffer and
  // pitch.
  int efb_w = 0, efb_h = 0;
};
