// The frame pipeline's statistics hook: after a small command stream (two
// textured draws, a 32 x 32 texture copy through RAM, a 64 x 64 I4 copy kept
// on the GPU, a display copy kept in an XFB slot) the record shows what the
// stream did, with the pipeline off (the hook on the live counters) and on
// (the ring's copy, filled by the hook after every executed arena). Runs on
// SDL's "opengl" renderer (label gl: an X display is required, CI runs it
// under xvfb-run -a).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "cpu/cpu_state.h"
#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "gx/gx.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/texture/gpu_only.h"
#include "gx/copy/gx_copy.h"
#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl.h"
#include "gx/front/gx_pipe.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/front/gx_state.h"
#include "gx/texture/texture_cache.h"
#include "gx/copy/xfb_slots.h"
#include "tests/gx/gx_doubles.h"
#include "tests/pipeline/pipeline_stream.h"

// The GL driver and SDL's X11 video keep allocations past exit that
// LeakSanitizer reports from unloaded driver modules.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

constexpr u32 kTexture = 0x10000;   // 4 x 4 RGBA8
constexpr u32 kCopy565 = 0x200000;  // 32 x 32 RGB565 copy through RAM
constexpr u32 kCopyI4 = 0x210000;   // 64 x 64 I4 copy kept on the GPU
constexpr u32 kXfb = 0x300000;      // 320 x 240 display copy, 640-byte lines

void run_stream(CpuState* cpu) {
  for (u32 i = 0; i < 64; ++i) cpu->ram[kTexture + i] = static_cast<u8>(0x80 + i);
  Bytes s;
  vertex_format(s);
  texture_map0(s, 4, 4, 6, kTexture);
  bp_load(s, 0x28, 0x040);     // stage 0 reads map 0 with coordinate 0
  bp_load(s, 0xC0, 0x08F8AF);  // colour = texture x raster
  bp_load(s, 0xC1, 0x08F2F0);
  quad(s, 20, 20, 120, 120, 0xFF0000FF);
  quad(s, 140, 20, 240, 120, 0x00FF80FF);
  copy(s, 20, 20, 32, 32, kCopy565, 8, 0x40);
  copy(s, 140, 20, 64, 64, kCopyI4, 8, 0);
  bp_load(s, 0x4E, 0x100);
  copy(s, 0, 0, 320, 240, kXfb, 640 / 32, 0x4000);
  draw_done(s);
  Stream{cpu}.bytes(s);
}

// What the stream must have added to a slot: exactly min when max is 0,
// else at least min (draw and tick counts depend on batching and the clock).
struct SlotDelta {
  u32 slot;
  u64 min;
  u64 max;  // 0: exact
};

constexpr SlotDelta kGxSlots[] = {
    {kStatDraws, 1, ~0ull},
    {kStatStreamBytes, 1, ~0ull},
    {kStatVramCopies, 2, 0},  // the 32 x 32 copy's texture and the GPU-only pass
    {kStatRenderTicks, 1, ~0ull},
    {kStatXfbCopyTicks, 1, ~0ull},
    {kStatTextureCopyTicks, 1, ~0ull},
    {kStatTextureUploads, 1, ~0ull},
    {kStatEfbReadbacks, 1, 0},  // the copy through RAM
    {kStatVramOnlyCopies, 1, 0},
    {kStatVramMaterializations, 0, 0},
    {kStatXfbSlotStores, 1, 0},
    {kStatXfbSlotResolves, 0, 0},
    {kStatXfbCopies, 1, 0},
    {kStatVramPending, 1, 0},
};

constexpr SlotDelta kExecutorSlots[] = {
    {kStatExecDrawTicks, 1, ~0ull},
    {kStatExecCopyTicks, 1, ~0ull},
    {kStatRawDraws, 2, 0},
    {kStatRawVertices, 8, 0},
    {kStatLiveCopies, 1, 0},  // the 32 x 32 copy is a barrier
    {kStatArenasExecuted, 1, ~0ull},
};

void expect_deltas(const RenderPipelineStats& before, const RenderPipelineStats& after, const SlotDelta* table,
                   size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const SlotDelta& d = table[i];
    const u64 delta = after.slot[d.slot] - before.slot[d.slot];
    if (d.max == 0)
      EXPECT_EQ(delta, d.min) << "slot " << d.slot;
    else
      EXPECT_GE(delta, d.min) << "slot " << d.slot;
  }
}

class FrameStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "no X display: the gl tests must run under xvfb-run -a";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    window = SDL_CreateWindow("stats", 0, 0, 640, 528, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    ASSERT_TRUE(cpu_init(&cpu));
    gx_gl_test_reset();
    gx_test_reset();
    gx_doubles_reset();
    gx_efb_test_reset();
    gx_render_test_reset();
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    xfb_slots_test_reset();
    gx_copy_test_reset();
    host_thread_state_reset();
    runtime_switches_test_reset();
    ASSERT_TRUE(gx_pipe_init(&cpu));
    ASSERT_TRUE(gx_efb_target_create(renderer));
    gx_frame_stats_snapshot(&before);
  }
  void TearDown() override {
    if (gx_frame_pipeline_running()) gx_frame_pipeline_stop(&cpu);
    gx_pipe_shutdown();
    xfb_slots_test_reset();
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    gx_copy_test_reset();
    gx_efb_target_destroy();
    gx_gl_release();
    gx_pipe_state.renderer = nullptr;
    gx_test_reset();
    cpu_release(&cpu);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  CpuState cpu{};
  RenderPipelineStats before{};
};

TEST_F(FrameStatsTest, LiveCountersAfterAStreamWithThePipelineOff) {
  run_stream(&cpu);
  RenderPipelineStats after{};
  gx_frame_stats_snapshot(&after);
  expect_deltas(before, after, kGxSlots, std::size(kGxSlots));
  // The hook leaves the ring's slots alone.
  RenderPipelineStats marked{};
  marked.slot[kStatArenasExecuted] = 77;
  marked.slot[kStatBarriers] = 78;
  gx_frame_stats_snapshot(&marked);
  EXPECT_EQ(marked.slot[kStatArenasExecuted], 77u);
  EXPECT_EQ(marked.slot[kStatBarriers], 78u);
}

TEST_F(FrameStatsTest, RingRecordAfterAStreamWithThePipelineOn) {
  ASSERT_TRUE(gx_frame_pipeline_start(&cpu, window));
  RenderPipelineStats start{};
  render_ring_stats(&start);
  // The pipeline's first snapshot already holds the GX totals.
  EXPECT_EQ(start.slot[kStatTextureUploads], before.slot[kStatTextureUploads]);
  run_stream(&cpu);
  ASSERT_TRUE(gx_submit_batches(&cpu));
  ASSERT_TRUE(render_ring_submit(true));
  RenderPipelineStats ring{};
  render_ring_stats(&ring);
  EXPECT_FALSE(render_ring_failed());
  expect_deltas(before, ring, kGxSlots, std::size(kGxSlots));
  expect_deltas(RenderPipelineStats{}, ring, kExecutorSlots, std::size(kExecutorSlots));
  // The ring's GX slots are what the hook reads on the owner thread now.
  RenderPipelineStats live{};
  gx_frame_stats_snapshot(&live);
  for (u32 slot = 0; slot <= kStatVramPending; ++slot) EXPECT_EQ(ring.slot[slot], live.slot[slot]) << "slot " << slot;
  EXPECT_TRUE(gx_frame_pipeline_stop(&cpu));
}

}  // namespace
