// Fixture of the rendering tests: the GX pipe fixture plus SDL's software
// renderer over a 640 x 528 surface (no window needed), the EFB, render and
// texture-cache state reset around each case, and a spy backend that records
// what would be drawn through the renderer's one backend seam.
#pragma once

#include <SDL2/SDL.h>

#include <cstdlib>
#include <vector>

#include "gx/texture/gpu_only.h"
#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/front/gx_stage_links.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_render.h"
#include "gx/render/gx_efb.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/copy/xfb_slots.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/pipeline/gx_capture.h"
#include "gx/texture/texture_cache.h"
#include "tests/gx/gx_fixture.h"

struct SpyDraw {
  u32 count;
  u32 primitive;
  bool raw;
  u64 key;
  const void* first;  // raw vertex or cpu vertex pointer handed over
  SDL_Texture* texture0;
};

struct SpyGeometry {
  std::vector<SDL_Vertex> vertices;
  SDL_Texture* texture;
};

struct RenderSpy {
  bool gl = true;  // what gl_available answers
  std::vector<SpyDraw> draws;
  std::vector<SpyGeometry> geometry;
};
extern RenderSpy render_spy;
extern const GxRenderBackend kSpyBackend;

class RenderTest : public GxTest {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);  // the software renderer needs no video driver; none is opened
    GxTest::SetUp();
    gx_efb_test_reset();
    gx_render_test_reset();
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    gx_tev_bind_batch(nullptr);
    render_spy = RenderSpy{};
    surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 528, 32, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(surface, nullptr);
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    gx_render_set_backend(nullptr);
    gx_efb_target_destroy();
    GxTest::TearDown();  // releases the texture cache while the renderer lives
    gx_gpu_only_test_reset();
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
  }

  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
};
