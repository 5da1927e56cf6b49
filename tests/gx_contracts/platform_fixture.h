// The platform the self-test's GX contract routines run on, as its platform
// phase builds it: SDL video, a hidden window, a renderer (SDL's software
// renderer headless, "opengl" under a display), a CpuState prepared with the
// hooks of a normal run, the GX pipe and the EFB target. Each case runs in a
// process of its own (ctest runs them so): the GL copy passes keep their
// programs for the life of the process, so a second renderer in the same
// process would see the first one's objects.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "diagnostics/gx_contracts.h"
#include "diagnostics/self_test.h"
#include "gx/gx.h"
#include "gx/texture/gpu_only.h"
#include "gx/copy/gx_copy.h"
#include "gx/render/gx_gl.h"
#include "gx/front/gx_pipe.h"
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
#include "gx/texture/texture_cache.h"
#include "gx/copy/xfb_slots.h"

template <bool kOpenGl>
class GxContractPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing carried over from an earlier case's renderer and context.
    gx_efb_test_reset();
    gx_gl_test_reset();
    xfb_slots_test_reset();
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    gx_copy_test_reset();
    if (kOpenGl) {
      if (!std::getenv("DISPLAY")) GTEST_FAIL() << "no X display: the gl tests must run under xvfb-run -a";
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    } else {
      setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    before_sdl();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("Platform contracts", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    const Uint32 flags = kOpenGl ? SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE
                                 : SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE;
    renderer_ = SDL_CreateRenderer(window_, -1, flags);
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    if (kOpenGl) {
      SDL_RendererInfo info;
      ASSERT_EQ(SDL_GetRendererInfo(renderer_, &info), 0);
      ASSERT_STREQ(info.name, "opengl");
    }
    std::memset(static_cast<void*>(&st_), 0, sizeof st_);
    ASSERT_TRUE(self_test_prepare_cpu(&st_));
    ASSERT_TRUE(gx_pipe_init(&st_.cpu));
    started_ = true;
    gx_efb_target_create(renderer_);
    ASSERT_TRUE(gx_pipe_set_vram_only(&st_.cpu, false));
  }
  void TearDown() override {
    if (started_) gx_pipe_shutdown();
    if (st_.cpu.ram) cpu_release(&st_.cpu);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  CpuState* cpu() { return &st_.cpu; }
  // Runs before SDL starts (environment the driver reads at context creation).
  virtual void before_sdl() {}

  SelfTest st_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  bool started_ = false;
};
