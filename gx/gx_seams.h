// Routines and state of the later GX stages that the parser and the pipe
// hand work to: vertex decoding, batch rendering, copies, the frame pipeline
// and its render ring, the GL backend, texture caching and captures. Each is
// called through exactly one name declared here. Until a stage exists its
// minimal stand-in lives in gx/gx_standins.cpp; landing the stage deletes the
// stand-in's lines there.
#pragma once

#include <cstdio>

#include "cpu/cpu_state.h"
#include "gx/gx_records.h"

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
void gx_tev_vertex_color(GxVertex* v);
// Host matrix cache: one valid bit per position matrix.
extern u64 matrix_cache_valid;

// ---- Batches and copies ----
// Renders (or hands on) every pending batch; true when that was done.
bool gx_pipe_flush(CpuState* cpu);
// The copy command (BP 0x52) with and without the XFB bit (gx/gx_copy.h).
bool gx_copy_display(CpuState* cpu, u32 copy_value);
bool gx_copy_efb_to_texture(CpuState* cpu, u32 copy_value);

// ---- The EFB target (the render target every batch is drawn into) ----
// ABGR8888 render target of trunc(640 s + 0.5) x trunc(528 s + 0.5); null
// until created. Copies read it through the GX pipe's renderer.
extern SDL_Texture* efb_target;
// The internal scale s (1.0-4.0).
extern float efb_scale;
// Creates efb_target when it is missing; true when it exists.
bool gx_efb_target_ensure();
// Clears a rectangle (EFB units) of the current render target's colour and
// of the depth buffer; the caller has made efb_target the render target.
void gx_efb_clear_rect(const SDL_Rect* rect, u32 clear_ar, u32 clear_gb, u32 clear_z);

// ---- GPU passes of the copies (gx/gx_copy_gl.cpp) ----
// Renders the EFB region rect (EFB units) of the current render target into
// texture, (w / box) x (h / box), in the colours of copy format F.
bool gx_gl_copy_pass(SDL_Texture* texture, const SDL_Rect* rect, u32 copy_format, u32 box, bool intensity);
// Converts rect of source to lines rows of YUY2 at destination (pitch bytes
// apart); the rectangle is in EFB units when source is a scaled target.
bool gx_gl_yuy2_pass(SDL_Texture* source, const SDL_Rect* rect, u32 lines, u8* destination, u32 pitch);

// ---- Frame pipeline and its render ring ----
extern u8 render_pipeline_enabled;
bool gx_async_copy(CpuState* cpu, u32 copy_value, bool is_xfb);
bool gx_submit_batches(CpuState* cpu);
bool gx_record_raw_draw(CpuState* cpu, const GxBatch* batch, const XfSnapshot* snapshot,
                        const GxVertexFormat* format, u32 command_offset, bool gpu_transform, u32 texcoord_index);
bool render_ring_submit(bool wait);
// Sets the ring's error flag under its mutex and wakes its waiters.
void render_ring_fail();
// Counts one pixel-engine event under the ring mutex.
void render_ring_count_pe_event();
void render_ring_stats(RenderPipelineStats* out);

// ---- GL backend ----
bool gx_gl_available(SDL_Renderer* renderer);
bool gx_gl_xf_available(SDL_Renderer* renderer);

u64 gx_texture_upload_count();

// ---- Captures ----
extern std::FILE* gx_capture_file;
// End of a display copy outside the executor: the recorder's frame hook.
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
