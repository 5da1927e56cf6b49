// Routines and state of the later GX stages that the parser and the pipe
// hand work to: vertex decoding, batch rendering, copies, the frame pipeline
// and its render ring, the GL backend, texture caching and captures. Each is
// called through exactly one name declared here. Until a stage exists its
// minimal stand-in lives in gx/gx_standins.cpp; landing the stage deletes the
// stand-in's lines there.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cpu/cpu_state.h"
#include "gx/front/gx_records.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Rect;

// Where a draw's vertex bytes are read: offset o reads buffer[o mod size].
struct GxVertexSource {
  const u32* cp;  // the 256 CP words
  const u8* buffer;
  u32 size;
};

// ---- Vertex decoding ----
// Decodes count vertices from the source offset into out (CPU transform) or,
// with raw set, into raw only. Returns the total decode ticks so far.
u64 gx_decode_draw(CpuState* cpu, const GxVertexFormat* format, u32 offset, GxVertex* out, u32 count,
                   u32 texcoord_index, bool software, GxRawVertex* raw, const GxVertexSource* source);
// Geometry key that the last gx_decode_draw left (0 unless memoised).
u64 gx_decode_geometry_key();
// Clears the decoded-vertex caches of the calling thread and every helper.
void gx_decode_caches_clear();
// First TEV stage that reads its texture (0 when none does).
u32 gx_tev_first_pixel_stage();
// Evaluates the TEV stages for one decoded vertex of a draw without GL and
// stores the result as its colour. Called on the helper threads too.
// The TEV registers are read from the bound batch's snapshot (none bound:
// the live registers).
void gx_tev_vertex_color(GxVertex* v);
// Binds the batch whose vertices are being decoded, so that the per-vertex
// TEV reads the state of that draw; null unbinds. Set by the decoding thread
// before it hands work to the helpers and cleared after they are done.
void gx_tev_bind_batch(const GxBatch* batch);
// Host matrix cache: one valid bit per position matrix.
extern u64 matrix_cache_valid;

// ---- Batches and copies ----
// Renders (or hands on) every pending batch; true when that was done.
bool gx_pipe_flush(CpuState* cpu);
// The copy command (BP 0x52) with and without the XFB bit (gx/gx_copy.h).
bool gx_copy_display(CpuState* cpu, u32 copy_value);
bool gx_copy_efb_to_texture(CpuState* cpu, u32 copy_value);

// ---- The EFB target: gx/gx_efb.h (gx_efb_target(), gx_efb_scale(),
// gx_efb_target_ensure, gx_efb_clear_rect) ----

// ---- GPU passes of the copies (gx/gx_copy_gl.cpp) ----
// Renders the EFB region rect (EFB units) of the current render target into
// texture, (w / box) x (h / box), in the colours of copy format F.
bool gx_gl_copy_pass(SDL_Texture* texture, const SDL_Rect* rect, u32 copy_format, u32 box, bool intensity);
// Converts rect of source to lines rows of YUY2 at destination (pitch bytes
// apart); the rectangle is in EFB units when source is a scaled target.
bool gx_gl_yuy2_pass(SDL_Texture* source, const SDL_Rect* rect, u32 lines, u8* destination, u32 pitch);

// ---- Frame pipeline and its render ring ----
// gx/render_ring.h and gx/frame_pipeline.h: render_pipeline_enabled,
// gx_async_copy, gx_submit_batches, gx_record_raw_draw, render_ring_submit,
// render_ring_fail, render_ring_count_pe_event, render_ring_stats.
#include "gx/pipeline/frame_pipeline.h"

// ---- What the frame pipeline's executor draws and copies with ----
struct SDL_Texture;
struct SDL_Rect;
// Batch lists, gx_render_batches: gx/gx_render.h. The EFB target, its
// scale, gx_efb_target_ensure and gx_efb_clear_rect: gx/gx_efb.h.
#include "gx/render/gx_efb.h"
#include "gx/render/gx_render.h"
// The display copy itself (the executor runs it for a recorded copy).
bool gx_copy_efb_to_xfb(CpuState* cpu, u32 copy_value);
// Display copies kept in an XFB slot so far ("copies" of the XFB VRAM line).
u64 gx_xfb_slot_store_count();
// Texture copies kept on the GPU only so far (vram_only_copies).
u64 gx_vram_only_copy_count();
// One pending XFB slot that holds a texture.
struct GxXfbSlotView {
  u32 address, width, height, pitch;
};
// Fills up to max views of the XFB slots that are pending and hold a
// texture; returns how many.
u32 gx_xfb_pending_slots(GxXfbSlotView* out, u32 max);

// ---- GL backend ----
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

// True when the renderer is SDL's "opengl" driver and the TEV program is built.
bool gx_gl_available(SDL_Renderer* renderer);
// True when gx_gl_available holds and the XF (transform) program is built.
bool gx_gl_xf_available(SDL_Renderer* renderer);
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

u64 gx_texture_upload_count();

// ---- Captures ----
extern std::FILE* gx_capture_file;
// End of every display copy: the recorder's frame hook (gx/gx_capture.h),
// which ignores the copies the frame pipeline's executor runs.
void gx_capture_frame(CpuState* cpu);
// Appends a texture copy's record (its registers and destination bytes) to
// the open capture.
void gx_capture_copy_record(u32 destination, u32 byte_length, bool clear, const u32* rect, const u32* clear_regs,
                            const u8* bytes);

// ---- Releases run by gx_pipe_shutdown, in its order ----
void gx_geometry_memo_release();
void gx_vertex_workers_stop();
void gx_capture_close();
void gx_xfb_slots_release();
void gx_gl_release();
void gx_texture_cache_release();
void gx_texture_decode_buffer_release();
