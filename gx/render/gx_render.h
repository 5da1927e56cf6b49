// Batch rendering: the pending draws turned into pixels in the EFB target,
// through the OpenGL backend or the SDL renderer fallback, chosen per batch.
// Consecutive GPU-transformed batches with identical state are merged into
// one backend draw. Renderer-owning thread only.
#pragma once

#include <cstddef>
#include <cstring>

#include "cpu/cpu_state.h"
#include "gx/front/gx_records.h"
#include "gx/front/gx_stage_links.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Vertex;

// ---- The OpenGL backend as the renderer, the copies and the executor use it
// (gx_gl_draw.cpp, gx_gl_clear.cpp; gx_gl_available and gx_gl_xf_available
// are in gx/front/gx_stage_links.h, the backend's own interface in gx_gl.h) ----

// The draw state of a batch: its record from `bp` through `scissor_written`
// (bytes 32-1123 of GxBatch, the bytes that decide whether batches merge).
struct GxDrawState {
  u32 bp[256];
  u32 tev_color[8];
  u32 tev_konst[8];
  u8 tev_written;
  u8 alpha_test_written;
  u8 scissor_written;
  u8 reserved;
};
static_assert(sizeof(GxDrawState) == 1092);
static_assert(offsetof(GxBatch, reserved4) + 1 - offsetof(GxBatch, bp) == sizeof(GxDrawState));
// The draw state of a batch, copied out of its record.
inline GxDrawState gx_draw_state_of(const GxBatch& batch) {
  GxDrawState s;
  std::memcpy(&s, batch.bp, sizeof s);
  return s;
}

// Draws one batch (or merged run) into the current render target. Without
// raw_vertices, cpu_vertices points at the hx field of the first GxVertex
// (30 floats: hx, hy, depth, w, z_clip, 24 texture coordinates, the lit
// colour bytes) and stride steps between vertices; with raw_vertices the XF
// program transforms them with the snapshot's uniforms and key is their
// geometry key (0: computed here). textures[m] is map m's texture or null.
bool gx_gl_draw(SDL_Renderer* renderer, const GxDrawState* state, SDL_Texture* const textures[8],
                const void* cpu_vertices, u32 stride, u32 count, u8 primitive, const GxRawVertex* raw_vertices,
                const XfSnapshot* snapshot, u64 key);
// Equips the bound framebuffer (not the window) with the EFB depth buffer.
void gx_gl_attach_depth();
// The OpenGL copy of the internal scale; a change deletes the depth buffer.
void gx_gl_set_scale(f32 scale);
// The depth half of a clear (rectangle in EFB units, 24-bit depth).
void gx_gl_clear(SDL_Renderer* renderer, int x, int y, int w, int h, u32 z);
// Deletes the backend's buffers, depth buffer and programs (gx_shutdown).
void gx_gl_release();

// ---- Batch rendering ----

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
