// The frame pipeline must not change what the guest sees: one command stream
// (textured draws with CPU and GPU transform, a texture changed in RAM
// between draws, palette loads into TMEM, texture copies that are barriers,
// a 64 x 64 I4 copy kept on the GPU and read back by later draws, a copy with
// clear and a display copy kept in an XFB slot) is run once with the
// pipeline off and once with it on, on SDL's "opengl" renderer (label gl: an
// X display is required, CI runs it under xvfb-run -a with Mesa). The EFB
// read back and the whole of guest RAM (after every XFB slot and GPU-only
// texture has been written back) must be identical byte for byte.
//
// With the pipeline on the stream is parsed either on the test's thread
// (the owner; every barrier executes inline) or on a second thread while the
// test's thread executes the packets, as the frame worker and the main
// thread do.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/device_links.h"
#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "gx/gx.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/texture/gpu_only.h"
#include "gx/copy/gx_copy.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl.h"
#include "gx/front/gx_pipe.h"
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
#include "gx/front/gx_state.h"
#include "gx/texture/texture_cache.h"
#include "gx/front/tmem.h"
#include "gx/copy/xfb_slots.h"
#include "shared/bytes.h"
#include "tests/gx/gx_doubles.h"
#include "tests/gx/gx_fixture.h"
#include "tests/pipeline/pipeline_stream.h"
#include "tests/support/mesa_tsan_suppressions.h"

// The GL driver and SDL's X11 video keep allocations past exit that
// LeakSanitizer reports from unloaded driver modules; leak checking is off
// for this process only (the pipeline's own allocations are leak-checked in
// frame_pipeline_test and render_ring_test).
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

enum class Mode { kDirect, kPipelineOwner, kPipelineWorker };

constexpr u32 kTextureA = 0x10000;   // 4 x 4 RGBA8
constexpr u32 kPaletteA = 0x11000;   // 16 RGB565 entries
constexpr u32 kPaletteB = 0x11100;
constexpr u32 kTextureC4 = 0x12000;  // 8 x 8 C4
constexpr u32 kCopy565 = 0x200000;   // 32 x 32 RGB565 copy (a barrier)
constexpr u32 kCopyI4 = 0x210000;    // 64 x 64 I4 copy (GPU-only)
constexpr u32 kCopyClear = 0x220000; // 32 x 32 RGB565 copy with clear
constexpr u32 kXfb = 0x300000;       // 320 x 240 display copy, 640-byte lines
constexpr u32 kPositions = 0x40000;  // 4 x (x, y) f32, indexed positions
constexpr u32 kSparsePositions = 0x400000;  // up to 0x400000 + 65535 x 255 + 8
constexpr u32 kScatteredArray = kSparsePositions + 40;  // its elements lie between those of the above
constexpr u32 kScatteredTriangles = 400;

// Colour 0 (RGBA8888) of scattered triangle t.
u32 scattered_colour(u32 t) { return (t * 5 % 256) << 24 | (255 - t / 2) << 16 | 0x40FF; }

void write_texture_a(CpuState* cpu, u8 shade) {
  u8* t = cpu->ram + kTextureA;
  for (u32 k = 0; k < 16; ++k) {
    const bool left = (k % 4) < 2;
    t[2 * k] = 255;
    t[2 * k + 1] = left ? shade : 128;
    t[32 + 2 * k] = left ? 255 - shade : 64;
    t[33 + 2 * k] = left ? 255 : static_cast<u8>(k * 16);
  }
}

void write_palette(CpuState* cpu, u32 at, u32 seed) {
  for (u32 i = 0; i < 16; ++i) store_be16(cpu->ram + at + 2 * i, static_cast<u16>((i * 0x1111u) ^ seed));
}

void write_positions(CpuState* cpu, f32 x0, f32 y0, f32 x1, f32 y1) {
  const f32 v[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (u32 i = 0; i < 4; ++i)
    for (u32 k = 0; k < 2; ++k) store_be32(cpu->ram + kPositions + 8 * i + 4 * k, f32_bits(v[i][k]));
}

void indexed_quad(Bytes& s, u32 rgba) {
  put8(s, 0x80);
  put16(s, 4);
  for (u32 i = 0; i < 4; ++i) {
    put8(s, i);
    put32(s, rgba);
  }
}

void run_stream(CpuState* cpu) {
  Stream st{cpu};
  write_texture_a(cpu, 255);
  write_palette(cpu, kPaletteA, 0x0000);
  write_palette(cpu, kPaletteB, 0xF81F);
  for (u32 i = 0; i < 32; ++i) cpu->ram[kTextureC4 + i] = static_cast<u8>(i * 37 + 11);

  Bytes s;
  vertex_format(s);
  texture_map0(s, 4, 4, 6, kTextureA);
  bp_load(s, 0x28, 0x040);          // stage 0 reads map 0 with coordinate 0
  bp_load(s, 0xC0, 0x08F8AF);       // colour = texture x raster
  bp_load(s, 0xC1, 0x08F2F0);       // alpha = texture alpha x raster alpha
  quad(s, 20, 20, 120, 120, 0xFF0000FF);
  quad(s, 60, 60, 160, 100, 0x00FF80FF);
  draw_done(s);
  st.bytes(s);

  // The guest rewrites the texture after the draws were flushed.
  write_texture_a(cpu, 40);
  s.clear();
  quad(s, 140, 20, 240, 120, 0xFFFFFFFF);
  // Palettes into TMEM and a C4 texture reading them.
  bp_load(s, 0x64, kPaletteA >> 5);
  bp_load(s, 0x65, 0x400);          // one 32-byte line to TMEM palette slot 0
  bp_load(s, 0x98, 0x400);          // map 0 palette slot 0, RGB565
  texture_map0(s, 8, 8, 8, kTextureC4);
  quad(s, 260, 20, 360, 120, 0xFFFFFFFF);
  bp_load(s, 0x64, kPaletteB >> 5);
  bp_load(s, 0x65, 0x400);          // the same slot reloaded
  quad(s, 380, 20, 480, 120, 0xFFFFFFFF);
  st.bytes(s);

  // A 32 x 32 RGB565 copy (a barrier), then a draw reading its result.
  s.clear();
  copy(s, 20, 20, 32, 32, kCopy565, 8, 0x40);
  texture_map0(s, 32, 32, 4, kCopy565);
  quad(s, 20, 140, 120, 240, 0xFFFFFFFF);
  // A 64 x 64 I4 copy kept on the GPU, read as itself and as a smaller
  // texture inside it (which writes it back first).
  copy(s, 140, 20, 64, 64, kCopyI4, 8, 0);
  texture_map0(s, 64, 64, 0, kCopyI4);
  quad(s, 140, 140, 240, 240, 0xFF8000FF);
  texture_map0(s, 8, 8, 0, kCopyI4 + 0x100);
  quad(s, 260, 140, 360, 240, 0x80FF00FF);
  // A copy that clears its source to opaque blue.
  bp_load(s, 0x4F, 0xFF00);
  bp_load(s, 0x50, 0xFF);
  bp_load(s, 0x51, 0xFFFFFF);
  copy(s, 300, 40, 32, 32, kCopyClear, 8, 0x840);
  draw_done(s);
  st.bytes(s);

  // The guest rewrites the texture once more; the next draws go through the
  // GPU transform (identity position matrix, orthographic projection onto
  // EFB pixels).
  write_texture_a(cpu, 180);
  s.clear();
  texture_map0(s, 4, 4, 6, kTextureA);
  xf_load(s, 0x0000, {bits(1), 0, 0, 0, 0, bits(1), 0, 0, 0, 0, bits(1), 0});
  xf_load(s, 0x1020, {bits(1.0f / 320), bits(-1.0f), bits(-1.0f / 240), bits(1.0f), 0, bits(-0.5f), 1});
  quad(s, 400, 140, 520, 260, 0xFFFFFFFF);
  quad(s, 20, 260, 200, 400, 0x4080FFFF);
  // The display copy (kept in an XFB slot), then one more draw after it.
  bp_load(s, 0x4E, 0x100);
  copy(s, 0, 0, 320, 240, kXfb, 640 / 32, 0x4000);
  quad(s, 300, 300, 600, 500, 0xFF00FFFF);
  draw_done(s);
  st.bytes(s);

  // Indexed positions: the guest moves the array between two draws with no
  // flush between them; each draw keeps the array as it was when parsed.
  write_positions(cpu, 200, 420, 280, 500);
  s.clear();
  cp_load(s, 0x50, (2u << 9) | (1u << 13));  // position by 8-bit index, colour 0 direct
  cp_load(s, 0x60, 0);
  cp_load(s, 0xA0, kPositions);
  cp_load(s, 0xB0, 8);
  bp_load(s, 0x28, 0);         // no texture
  bp_load(s, 0xC0, 0x08FFFA);  // rasterised colour
  bp_load(s, 0xC1, 0x08FFD0);
  indexed_quad(s, 0xFFFF00FF);
  st.bytes(s);
  write_positions(cpu, 20, 420, 100, 500);
  s.clear();
  indexed_quad(s, 0x00FFFFFF);
  draw_done(s);
  st.bytes(s);

  // A sparse indexed triangle: 16-bit indices 0, 65535 and 30000 at stride
  // 255 span 16 MiB of the array for three elements.
  const u16 sparse[3] = {0, 65535, 30000};
  const f32 corners[3][2] = {{100, 242}, {300, 242}, {200, 258}};
  for (u32 i = 0; i < 3; ++i)
    for (u32 k = 0; k < 2; ++k)
      store_be32(cpu->ram + kSparsePositions + u32{sparse[i]} * 255 + 4 * k, f32_bits(corners[i][k]));
  s.clear();
  cp_load(s, 0x50, (3u << 9) | (1u << 13));  // position by 16-bit index, colour 0 direct
  cp_load(s, 0xA0, kSparsePositions);
  cp_load(s, 0xB0, 255);
  put8(s, 0x90);
  put16(s, 3);
  for (u16 index : sparse) {
    put16(s, index);
    put32(s, 0xFF8040FF);
  }
  draw_done(s);
  st.bytes(s);

  // 400 triangles in a 20 x 20 grid of 8 x 4 cells from (320, 400), with
  // six 16-bit indexed attributes in one array (position, both colours,
  // three texture coordinates: 40 bytes of element at stride 255) and every
  // vertex its own element, 53 elements apart: too many clusters for the
  // range table, so the draw's arrays would snapshot about 84 MiB. With the
  // pipeline on it is decoded by the parser instead of a raw draw.
  for (u32 v = 0; v < 3 * kScatteredTriangles; ++v) {
    const u32 t = v / 3, corner = v % 3;
    const f32 x = 320.0f + 8.0f * (t % 20) + (corner == 1 ? 7.0f : 0.0f);
    const f32 y = 400.0f + 4.0f * (t / 20) + (corner == 2 ? 3.0f : 0.0f);
    u8* e = cpu->ram + kScatteredArray + (v * 53 + 7) * 255;
    store_be32(e, f32_bits(x));
    store_be32(e + 4, f32_bits(y));
    store_be32(e + 8, scattered_colour(t));
    store_be32(e + 12, 0x204060FFu);
    for (u32 k = 16; k < 40; k += 4) store_be32(e + k, f32_bits(0.5f));
  }
  s.clear();
  cp_load(s, 0x50, (3u << 9) | (3u << 13) | (3u << 15));  // position and both colours by 16-bit index
  cp_load(s, 0x60, 3u | (3u << 2) | (3u << 4));           // texture coordinates 0-2 by 16-bit index
  cp_load(s, 0x71, (4u << 1) | (5u << 14) | (5u << 18) | (1u << 21) | (4u << 22));
  cp_load(s, 0x81, 1u | (4u << 1) | (1u << 9) | (4u << 10));
  constexpr u32 kAttributes[6] = {kAttrPosition, kAttrColor0, kAttrColor1, kAttrTex0, kAttrTex0 + 1, kAttrTex0 + 2};
  constexpr u32 kOffsets[6] = {0, 8, 12, 16, 24, 32};
  for (u32 k = 0; k < 6; ++k) {
    cp_load(s, 0xA0 + kAttributes[k], kScatteredArray + kOffsets[k]);
    cp_load(s, 0xB0 + kAttributes[k], 255);
  }
  put8(s, 0x91);  // triangles, vertex format 1
  put16(s, 3 * kScatteredTriangles);
  for (u32 v = 0; v < 3 * kScatteredTriangles; ++v)
    for (u32 k = 0; k < 6; ++k) put16(s, static_cast<u16>(v * 53 + 7));
  // A raw draw again after it.
  vertex_format(s);
  quad(s, 330, 340, 380, 390, 0x80FF80FF);
  draw_done(s);
  st.bytes(s);
}

struct Outcome {
  std::vector<u8> efb;
  std::vector<u8> ram;
  u64 raw_draws = 0;
  u64 live_copies = 0;
  u64 gpu_only_copies = 0;
  u64 xfb_slot_stores = 0;
  u64 snapshot_stored = 0;
};

class PipelineEquivalence : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "no X display: the gl tests must run under xvfb-run -a";
  }

  Outcome run(Mode mode) {
    Outcome out;
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_Window* window = SDL_CreateWindow("pipeline", 0, 0, 640, 528, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    EXPECT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer =
        SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    EXPECT_NE(renderer, nullptr) << SDL_GetError();
    if (!window || !renderer) return out;

    CpuState cpu{};
    EXPECT_TRUE(cpu_init(&cpu));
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
    EXPECT_TRUE(gx_pipe_init(&cpu));
    EXPECT_TRUE(gx_efb_target_create(renderer));

    if (mode == Mode::kDirect) {
      run_stream(&cpu);
    } else {
      EXPECT_TRUE(gx_frame_pipeline_start(&cpu, window));
      EXPECT_TRUE(gx_frame_pipeline_running());
      if (mode == Mode::kPipelineOwner) {
        run_stream(&cpu);
      } else {
        std::atomic<bool> done{false};
        std::thread worker([&] {
          run_stream(&cpu);
          // What the frame worker's frame ends with: everything recorded
          // reaches the owner.
          gx_submit_batches(&cpu);
          render_ring_submit(false);
          done = true;
        });
        while (!done.load()) render_ring_consume();
        worker.join();
      }
      EXPECT_TRUE(render_ring_submit(true));
      RenderPipelineStats stats;
      render_ring_stats(&stats);
      out.raw_draws = stats.slot[36];
      out.live_copies = stats.slot[39];
      out.snapshot_stored = stats.slot[kStatSnapshotStored];
      EXPECT_FALSE(render_ring_failed());
      EXPECT_TRUE(gx_frame_pipeline_stop(&cpu));
    }
    out.gpu_only_copies = gx_vram_only_copy_count();
    out.xfb_slot_stores = gx_xfb_slot_store_count();

    // The EFB as the GPU holds it.
    const int w = gx_efb_target_width(), h = gx_efb_target_height();
    out.efb.assign(static_cast<size_t>(w) * h * 4, 0);
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, gx_efb_target());
    EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, out.efb.data(), w * 4), 0)
        << SDL_GetError();
    SDL_SetRenderTarget(renderer, previous);

    // Guest RAM with everything kept on the GPU written back.
    for (u32 slot = 0; slot < kXfbSlotCount; ++slot) EXPECT_TRUE(xfb_slot_materialize(&cpu, slot));
    EXPECT_TRUE(gx_texture_materialize_range(&cpu, 0x80000000u, cpu.ram_size, false));
    out.ram.assign(cpu.ram, cpu.ram + cpu.ram_size);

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
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return out;
  }
};

// The first differing byte of two images, or -1.
long first_difference(const std::vector<u8>& a, const std::vector<u8>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

void expect_same(const Outcome& direct, const Outcome& piped) {
  const long efb = first_difference(direct.efb, piped.efb);
  EXPECT_EQ(efb, -1) << "EFB differs at pixel " << efb / 4 % 640 << "," << efb / 4 / 640;
  const long ram = first_difference(direct.ram, piped.ram);
  EXPECT_EQ(ram, -1) << "guest RAM differs at offset 0x" << std::hex << ram;
  EXPECT_EQ(direct.gpu_only_copies, piped.gpu_only_copies);
  EXPECT_EQ(direct.xfb_slot_stores, piped.xfb_slot_stores);
}

TEST_F(PipelineEquivalence, PipelineOnGivesTheSameEfbAndRamAsOff) {
  const Outcome direct = run(Mode::kDirect);
  ASSERT_FALSE(direct.efb.empty());
  // The stream did what it says: pictures in the EFB, the copies in RAM
  // (one kept on the GPU, one in an XFB slot).
  auto pixel_lit = [&](int x, int y) {
    const u8* p = &direct.efb[(static_cast<size_t>(y) * 640 + x) * 4];
    return p[0] + p[1] + p[2] > 0;
  };
  EXPECT_TRUE(pixel_lit(40, 40));
  EXPECT_TRUE(pixel_lit(300, 60));
  EXPECT_TRUE(pixel_lit(450, 200));
  EXPECT_TRUE(pixel_lit(240, 460));  // the first indexed draw
  EXPECT_TRUE(pixel_lit(60, 460));   // the second, from the moved array
  EXPECT_TRUE(pixel_lit(200, 248));  // the sparse triangle
  // The first and the last of the scattered triangles, in their colours.
  for (u32 t : {0u, kScatteredTriangles - 1}) {
    const int x = 321 + 8 * static_cast<int>(t % 20), y = 401 + 4 * static_cast<int>(t / 20);
    const u8* p = &direct.efb[(static_cast<size_t>(y) * 640 + x) * 4];
    const u32 rgb = u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | 0xFF;
    EXPECT_EQ(rgb, scattered_colour(t)) << "triangle " << t;
  }
  EXPECT_EQ(direct.gpu_only_copies, 1u);
  EXPECT_EQ(direct.xfb_slot_stores, 1u);
  bool copied = false;
  for (u32 i = 0; i < 2048 && !copied; ++i) copied = direct.ram[kCopy565 + i] != 0;
  EXPECT_TRUE(copied);

  const Outcome owner = run(Mode::kPipelineOwner);
  EXPECT_GT(owner.raw_draws, 8u);
  EXPECT_GE(owner.live_copies, 2u);
  // The sparse triangle stored its three elements, not its 16 MiB span; the
  // scattered triangles stored none (decoded by the parser).
  EXPECT_LT(owner.snapshot_stored, 1u << 20);
  expect_same(direct, owner);
}

TEST_F(PipelineEquivalence, StreamParsedOnASecondThreadGivesTheSameResult) {
  const Outcome direct = run(Mode::kDirect);
  const Outcome worker = run(Mode::kPipelineWorker);
  EXPECT_GT(worker.raw_draws, 8u);
  expect_same(direct, worker);
}

}  // namespace
