// The OpenGL backend as the renderer, the EFB clears, the copies, the frame
// pipeline's executor and the program see it (gx_gl_draw.cpp,
// gx_gl_clear.cpp): the draw state of a batch and the backend's draw, depth,
// scale, clear and release. The availability questions (gx_gl_available,
// gx_gl_xf_available) are in gx/front/gx_stage_links.h; the backend's own
// interface (entry points, programs, state mappings) is gx_gl.h.
#pragma once

#include <cstddef>
#include <cstring>

#include "gx/front/gx_records.h"
#include "gx/front/gx_stage_links.h"

struct SDL_Renderer;
struct SDL_Texture;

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
// Deletes the backend's buffers, depth buffer and programs (gx_pipe_shutdown).
void gx_gl_release();
