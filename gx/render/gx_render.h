// Batch rendering: the pending draws turned into pixels in the EFB target,
// through the OpenGL backend or the SDL renderer fallback, chosen per batch.
// Consecutive GPU-transformed batches with identical state are merged into
// one backend draw. Renderer-owning thread only.
#pragma once

#include "cpu/cpu_state.h"
#include "gx/front/gx_records.h"
#include "gx/front/gx_stage_links.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Vertex;
struct GxDrawState;

// The calls through which the renderer reaches a backend: the GL question and
// draw (gx_gl_available, gx_gl_draw) and SDL's geometry call. One seam, so a
// test can watch what would be drawn without a window.
struct GxRenderBackend {
  bool (*gl_available)(SDL_Renderer* renderer);
  bool (*gl_draw)(SDL_Renderer* renderer, const GxDrawState* state, SDL_Texture* const textures[8],
                  const void* cpu_vertices, u32 stride, u32 count, u8 primitive, const GxRawVertex* raw_vertices,
                  const XfSnapshot* snapshot, u64 key);
  int (*geometry)(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Vertex* vertices, int count);
};

struct GxRenderStats {
  u64 merged_packets;  // batches drawn as part of a preceding batch's draw
  u64 render_ticks;    // performance-counter ticks in gx_render_batches
  u64 render_calls;    // calls of gx_render_batches that drew a list
};
extern GxRenderStats gx_render_stats;

// Records the pending store in an open capture, renders it into the current
// render target and empties it (with the frame pipeline's producer: hands it
// to the pipeline instead).
void gx_render_pending(SDL_Renderer* renderer, CpuState* cpu, int viewport_width, int viewport_height);
// Draws a batch list into the current render target. The viewport size is
// what the SDL fallback maps the 640 x 480 vertex space onto.
void gx_render_batches(SDL_Renderer* renderer, CpuState* cpu, int viewport_width, int viewport_height,
                       const GxBatchList* list);

// The counters of the statistics lines.
u64 gx_render_merged_packets();
u64 gx_render_ticks();
u64 gx_render_calls();

// ---- SDL renderer fallback (gx_sdl_fallback.cpp) ----
constexpr u32 kGxSdlTriangleVertices = 2048;
// Draws one batch with SDL_RenderGeometry; the triangles are buffered and
// drawn when the texture changes, the buffer is full, or at the next batch.
void gx_sdl_draw_batch(SDL_Renderer* renderer, CpuState* cpu, int viewport_width, int viewport_height,
                       const GxBatch& batch, const GxVertex* vertices);
// Draws and empties the buffered triangles.
void gx_sdl_flush_triangles(SDL_Renderer* renderer);

// Test-only: the backend seam (null: the real one), and every counter, the
// SDL triangle buffer and the once-printed lines back to their start.
void gx_render_set_backend(const GxRenderBackend* backend);
const GxRenderBackend& gx_render_backend();
void gx_render_test_reset();
