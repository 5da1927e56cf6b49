// "--gx-replay": a GX capture (gx/gx_capture.h, read by gxc_reader) drawn
// again offline. Guest RAM and the EFB picture are restored, every flush is
// rendered through the normal batch renderer, every copy record is put back
// into RAM (and its clear applied), and the EFB at the end is saved as BMP.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/gxc_reader.h"
#include "gx/gx.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/render/gx_efb.h"
#include "gx/front/gx_pipe.h"
#include "gx/render/gx_render.h"
#include "gx/front/gx_state.h"
#include "gx/pipeline/render_ring.h"
#include "gx/front/tmem.h"
#include "shared/file_utf8.h"
#include "shell/main_links.h"

// Flushes are read straight into the pending store.
static_assert(kGxcMaxBatches <= kGxMaxBatches && kGxcMaxVertices <= kGxMaxVertices);

namespace {

// Everything the replay holds, released in step 8's order on every path.
struct ReplayRun {
  std::FILE* file = nullptr;
  bool sdl = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  CpuState cpu{};
  bool pipe = false;
  bool pipeline = false;

  // Step 7's stop; false when the pipeline reports a failure.
  bool stop_pipeline() {
    if (!pipeline) return true;
    pipeline = false;
    return gx_frame_pipeline_stop(&cpu);
  }
  ~ReplayRun() {
    stop_pipeline();
    // The EFB target goes while its renderer lives and is no longer bound
    // (the software renderer otherwise rebuilds its window surface while it
    // is destroyed, and that surface is never freed).
    if (renderer) {
      SDL_SetRenderTarget(renderer, nullptr);
      gx_efb_target_destroy();
    }
    if (pipe) gx_pipe_shutdown();
    std::free(cpu.ram);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    if (sdl) SDL_Quit();
    if (file) std::fclose(file);
  }
};

bool read_exact(std::FILE* f, void* out, u64 bytes) { return std::fread(out, 1, bytes, f) == bytes; }

// Step 4: the stored picture into the EFB target, left bound.
bool restore_efb(ReplayRun* run) {
  SDL_Surface* image = SDL_CreateRGBSurfaceWithFormat(0, kGxcEfbWidth, kGxcEfbHeight, 32, SDL_PIXELFORMAT_ABGR8888);
  if (!image) return false;
  bool ok = SDL_LockSurface(image) == 0;
  if (ok) {
    u8* row = static_cast<u8*>(image->pixels);
    for (u32 y = 0; y < kGxcEfbHeight && ok; ++y, row += image->pitch) ok = read_exact(run->file, row, kGxcEfbWidth * 4);
    SDL_UnlockSurface(image);
  }
  SDL_Texture* texture = ok ? SDL_CreateTextureFromSurface(run->renderer, image) : nullptr;
  SDL_FreeSurface(image);
  ok = texture != nullptr && SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE) == 0 &&
       SDL_SetRenderTarget(run->renderer, gx_efb_target()) == 0 &&
       SDL_RenderCopy(run->renderer, texture, nullptr, nullptr) == 0;
  if (texture) SDL_DestroyTexture(texture);
  SDL_RenderFlush(run->renderer);
  return ok;
}

// A copy record's clear: through the pipeline as a clear packet, else at once.
void apply_clear(ReplayRun* run, const GxcCopyRecord& c) {
  if (run->pipeline) {
    u8* p = render_ring_alloc(sizeof(ClearPacket));
    if (!p) return;
    const ClearPacket packet{5, sizeof(ClearPacket), c.x, c.y, c.width, c.height, c.clear_ar, c.clear_gb, c.clear_z, {}};
    std::memcpy(p, &packet, sizeof packet);
    return;
  }
  const SDL_Rect rect{static_cast<int>(c.x), static_cast<int>(c.y), static_cast<int>(c.width),
                      static_cast<int>(c.height)};
  gx_efb_clear_rect(&rect, c.clear_ar & 0xFFFF, c.clear_gb & 0xFFFF, c.clear_z);
}

// Step 6: every record up to the end record; true at the end record.
bool replay_records(ReplayRun* run, const GxcHeader& h, u32* flushes) {
  const GxcTarget target{run->cpu.ram, run->cpu.ram_size, tmem, gx_pending.batches, gx_pending.vertices};
  for (;;) {
    GxcRecord r;
    if (!gxc_read_record(run->file, h, target, &r)) return false;
    if (r.kind == kGxcEnd) return true;
    if (r.kind == kGxcCopy) {
      if (r.copy.clear) apply_clear(run, r.copy);
      continue;
    }
    if (++*flushes > kGxcMaxFlushes) return false;
    // Replayed draws are CPU-transformed: nothing of an earlier draw's GPU
    // path (raw flags, snapshots, geometry keys) may stay attached.
    std::memset(gx_pending.raw_flags, 0, sizeof gx_pending.raw_flags[0] * r.batches);
    std::memset(gx_pending.geometry_keys, 0, sizeof gx_pending.geometry_keys[0] * r.batches);
    std::memset(gx_pending.xf_snapshots, 0, sizeof gx_pending.xf_snapshots[0] * r.batches);
    gx_pending.batch_count = r.batches;
    gx_pending.vertex_count = r.vertices;
    gx_render_pending(run->renderer, &run->cpu, kGxcEfbWidth, 480);
  }
}

// Step 7: the EFB target as BMP.
bool save_efb(ReplayRun* run, const char* output) {
  SDL_Surface* image = SDL_CreateRGBSurfaceWithFormat(0, kGxcEfbWidth, kGxcEfbHeight, 32, SDL_PIXELFORMAT_ABGR8888);
  if (!image) return false;
  SDL_Texture* previous = SDL_GetRenderTarget(run->renderer);
  bool ok = SDL_SetRenderTarget(run->renderer, gx_efb_target()) == 0 &&
            SDL_RenderReadPixels(run->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, image->pixels, image->pitch) == 0;
  SDL_SetRenderTarget(run->renderer, previous);
  ok = ok && SDL_SaveBMP(image, output) == 0;
  SDL_FreeSurface(image);
  return ok;
}

int replay(ReplayRun* run, const char* path, const char* output, bool software) {
  // 1.
  run->file = fopen_utf8(path, "rb");
  if (!run->file) {
    std::fprintf(stderr, "Cannot open GX capture %s\n", path);
    return 1;
  }
  u8 head[kGxcHeaderBytes];
  GxcHeader h;
  if (!read_exact(run->file, head, sizeof head) || !gxc_parse_header(head, &h)) return 1;
  SDL_SetMainReady();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  run->sdl = true;
  // 2.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, software ? "software" : "opengl");
  run->window = SDL_CreateWindow("GX replay", 0, 0, kGxcEfbWidth, kGxcEfbHeight, SDL_WINDOW_HIDDEN);
  if (!run->window) return 1;
  const u32 flags = (software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED) | SDL_RENDERER_TARGETTEXTURE;
  run->renderer = SDL_CreateRenderer(run->window, -1, flags);
  if (!run->renderer) return 1;
  // 3.
  CpuState& cpu = run->cpu;
  cpu.ram = static_cast<u8*>(std::calloc(kGxcRamBytes, 1));
  if (!cpu.ram) {
    std::fprintf(stderr, "error: failed to allocate %u bytes for RAM\n", kGxcRamBytes);
    return 1;
  }
  cpu.ram_size = kGxcRamBytes;
  if (!read_exact(run->file, cpu.ram, kGxcRamBytes)) return 1;
  if (!gx_pipe_init(&cpu)) return 1;
  run->pipe = true;
  if (!gx_efb_target_create(run->renderer)) return 1;
  // 4.
  if (!restore_efb(run)) return 1;
  // 5.
  if (std::getenv("GX_FRAME_REPLAY")) {
    if (!gx_frame_pipeline_start(&cpu, run->window)) return 1;
    run->pipeline = true;
  }
  // 6.
  u32 flushes = 0;
  int result = replay_records(run, h, &flushes) ? 0 : 1;
  // 7.
  if (!run->stop_pipeline()) result = 1;
  if (result != 0) return result;
  if (!save_efb(run, output)) result = 1;
  std::printf("[GX replay] batches=%u result=%d output=%s\n", flushes, result, output);
  std::fflush(stdout);
  return result;
}

}  // namespace

int gx_replay(const char* capture, const char* output, bool software) {
  ReplayRun run;
  return replay(&run, capture, output, software);
}
