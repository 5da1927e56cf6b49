// The first picture: a command stream written through the write-gather pipe
// with the FIFO helpers sets up a vertex format, a texture and one TEV stage
// and draws a quad; the draw-done token flushes it through the SDL fallback
// into the EFB target of SDL's software renderer on the dummy video driver,
// and a few pixels are read back.
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "gx/gx.h"
#include "gx/texture/gpu_only.h"
#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/texture/texture_cache.h"
#include "tests/gx/gx_fixture.h"
#include "tests/render/fifo_test_helpers.h"

namespace {

class PictureTest : public GxTest {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    GxTest::SetUp();
    gx_efb_test_reset();
    gx_render_test_reset();
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    window = SDL_CreateWindow("picture", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    gx_efb_target_destroy();
    GxTest::TearDown();
    gx_gpu_only_test_reset();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
  }

  // EFB pixel (x, y) as R, G, B, A.
  std::vector<int> efb_pixel(int x, int y) {
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, gx_efb_target());
    u8 p[4] = {};
    const SDL_Rect one{x, y, 1, 1};
    EXPECT_EQ(SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_ABGR8888, p, 4), 0) << SDL_GetError();
    SDL_SetRenderTarget(renderer, previous);
    return {p[0], p[1], p[2], p[3]};
  }

  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
};

// An RGBA8 texture of 4 x 4 texels at guest 0x80010000: columns 0-1 white,
// columns 2-3 (128, 64, 32); alpha 255. One 64-byte tile: AR pairs, then GB.
void write_texture(CpuState& cpu) {
  u8* t = cpu.ram + 0x10000;
  for (u32 k = 0; k < 16; ++k) {
    const bool left = (k % 4) < 2;
    t[2 * k] = 255;
    t[2 * k + 1] = left ? 255 : 128;
    t[32 + 2 * k] = left ? 255 : 64;
    t[33 + 2 * k] = left ? 255 : 32;
  }
}

TEST_F(PictureTest, TheFifoHelpersStoreTheirCommandsBigEndian) {
  fifo_test_bp(&cpu, 0x52, 0x4000);
  fifo_test_xf(&cpu, 0x100C, 0xFF00FF);
  const u8 expected[] = {0x61, 0x52, 0x00, 0x40, 0x00, 0x10, 0x00, 0x00, 0x10, 0x0C, 0x00, 0xFF, 0x00, 0xFF};
  ASSERT_EQ(gx_pipe_state.ring_write, sizeof expected);
  EXPECT_EQ(std::memcmp(gx_pipe_state.ring, expected, sizeof expected), 0);
}

TEST_F(PictureTest, AColouredTexturedQuadReachesTheEfb) {
  ASSERT_TRUE(gx_efb_target_create(renderer));
  write_texture(cpu);
  // Vertex format 0: position xy f32, colour 0 RGBA8888, texture 0 st f32, all direct.
  fifo_test_cp(&cpu, 0x50, (1u << 9) | (1u << 13));
  fifo_test_cp(&cpu, 0x60, 1u);
  fifo_test_cp(&cpu, 0x70, (4u << 1) | (5u << 14) | (1u << 21) | (4u << 22));
  // Texture map 0: 4 x 4 RGBA8 at 0x10000; stage 0 reads it with coordinate 0.
  fifo_test_bp(&cpu, 0x88, 3u | (3u << 10) | (6u << 20));
  fifo_test_bp(&cpu, 0x94, 0x10000 >> 5);
  fifo_test_bp(&cpu, 0x28, 0x040);
  // Stage 0: colour = texture x raster, alpha = texture alpha x raster alpha, clamped.
  fifo_test_bp(&cpu, 0xC0, 0x08F8AF);
  fifo_test_bp(&cpu, 0xC1, 0x08F2F0);
  // One quad from (100, 100) to (300, 300) in EFB pixels (no projection loaded).
  fifo_test_write(&cpu, 0x80, 1);
  fifo_test_write(&cpu, 4, 2);
  const f32 corners[4][4] = {{100, 100, 0, 0}, {300, 100, 1, 0}, {300, 300, 1, 1}, {100, 300, 0, 1}};
  for (const auto& c : corners) {
    fifo_test_vertex(&cpu, c[0], c[1]);
    u32 s, t;
    std::memcpy(&s, &c[2], 4);
    std::memcpy(&t, &c[3], 4);
    fifo_test_write(&cpu, s, 4);
    fifo_test_write(&cpu, t, 4);
  }
  fifo_test_bp(&cpu, 0x45, 0x000002);  // draw done: flush
  gx_pipe_drain(&cpu);

  EXPECT_EQ(pe_double.finish_raises, 1u);
  EXPECT_EQ(gx_render_calls(), 1u);
  EXPECT_EQ(gx_pending.batch_count, 0u);
  auto near = [](const std::vector<int>& got, const std::vector<int>& want) {
    for (size_t i = 0; i < 4; ++i)
      if (std::abs(got[i] - want[i]) > 2) return false;
    return true;
  };
  // Red vertices modulate the texture: white columns give red, the others 128 red.
  EXPECT_PRED2(near, efb_pixel(140, 200), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_PRED2(near, efb_pixel(260, 150), (std::vector<int>{128, 0, 0, 255}));
  EXPECT_PRED2(near, efb_pixel(50, 50), (std::vector<int>{0, 0, 0, 255}));    // outside: cleared black
  EXPECT_PRED2(near, efb_pixel(350, 200), (std::vector<int>{0, 0, 0, 255}));
}

}  // namespace
