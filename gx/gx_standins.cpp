// Stand-ins for the GX stages that are not built yet, one per definition.
// Each does the least its caller can live with and never reports work it did
// not do; the stage that defines the real routine deletes its lines here.
#include <atomic>
#include <cstdio>
#include <cstring>

#include <SDL2/SDL.h>

#include "gx/gx_seams.h"
#include "gx/gx_state.h"

namespace {
// One line per missing stage, the first time it is asked for work.
void say_missing_once(bool& said, const char* what) {
  if (said) return;
  said = true;
  std::fprintf(stderr, "[GX] %s not built yet\n", what);
}
bool g_said_flush, g_said_clear;
}  // namespace

// Stand-in (per-vertex TEV): stage 0, the answer when no stage reads a texture.
u32 gx_tev_first_pixel_stage() { return 0; }
// Stand-in (per-vertex TEV): the vertex keeps its lit colour. Runs on the
// vertex helpers too, hence the atomic once-flag.
void gx_tev_vertex_color(GxVertex*) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) std::fputs("[GX] per-vertex TEV not built yet: vertices keep their lit colour\n", stderr);
}

// Stand-in (batch rendering): the pending draws are dropped, nothing is drawn,
// and the flush reports failure so no pixel-engine interrupt claims a picture.
bool gx_pipe_flush(CpuState*) {
  say_missing_once(g_said_flush, "batch rendering: pending draws are dropped");
  gx_pending.batch_count = 0;
  gx_pending.vertex_count = 0;
  return false;
}

// Stand-in (EFB target): no target exists until the EFB stage creates it.
SDL_Texture* efb_target = nullptr;
// Stand-in (EFB target): the internal scale at its default.
float efb_scale = 1.0f;
// Stand-in (EFB target): it cannot be created here, so it exists only when
// something else made it.
bool gx_efb_target_ensure() { return efb_target != nullptr; }
// Stand-in (EFB clears): the colour half only, with SDL on the current render
// target; the depth half needs the GL backend.
void gx_efb_clear_rect(const SDL_Rect* rect, u32 ar, u32 gb, u32) {
  SDL_Renderer* r = gx_pipe_state.renderer;
  if (r == nullptr || rect == nullptr) return;
  say_missing_once(g_said_clear, "EFB depth clears: only the colour is cleared");
  const float s = efb_scale;
  const SDL_Rect scaled{static_cast<int>(rect->x * s + 0.5f), static_cast<int>(rect->y * s + 0.5f),
                        static_cast<int>(rect->w * s + 0.5f), static_cast<int>(rect->h * s + 0.5f)};
  SDL_BlendMode mode = SDL_BLENDMODE_NONE;
  SDL_GetRenderDrawBlendMode(r, &mode);
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(r, ar & 0xFF, (gb >> 8) & 0xFF, gb & 0xFF, (ar >> 8) & 0xFF);
  SDL_RenderFillRect(r, &scaled);
  SDL_SetRenderDrawBlendMode(r, mode);
}

// Stand-in (frame pipeline): never running.
u8 render_pipeline_enabled = 0;
// Stand-in (frame pipeline): unreachable while the pipeline never runs.
bool gx_async_copy(CpuState*, u32, bool) { return false; }
// Stand-in (frame pipeline): unreachable while the pipeline never runs.
bool gx_submit_batches(CpuState*) { return false; }
// Stand-in (frame pipeline): unreachable while the pipeline never runs.
bool gx_record_raw_draw(CpuState*, const GxBatch*, const XfSnapshot*, const GxVertexFormat*, u32, bool, u32) {
  return false;
}
// Stand-in (render ring): there is no ring to submit to.
bool render_ring_submit(bool) { return false; }
// Stand-in (render ring): there is no ring to fail.
void render_ring_fail() {}
// Stand-in (render ring): there is no ring to count in.
void render_ring_count_pe_event() {}
// Stand-in (render ring): all statistics zero.
void render_ring_stats(RenderPipelineStats* out) { std::memset(out, 0, sizeof *out); }

// Stand-in (GL backend): no GL programs exist.
bool gx_gl_available(SDL_Renderer*) { return false; }
// Stand-in (GL backend): no GL programs exist.
bool gx_gl_xf_available(SDL_Renderer*) { return false; }


// Stand-in (captures): no capture is ever written.
std::FILE* gx_capture_file = nullptr;
// Stand-in (captures): no capture is open, so a frame ends nothing.
void gx_capture_frame(CpuState*) {}
// Stand-in (captures): unreachable while no capture is ever open.
void gx_capture_copy_record(u32, u32, bool, const u32*, const u32*, const u8*) {}

// Stand-ins of the shutdown steps of stages that allocate nothing yet.
void gx_capture_close() {}
void gx_gl_release() {}
void gx_texture_decode_buffer_release() {}
