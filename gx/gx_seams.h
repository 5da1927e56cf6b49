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
bool gx_copy_display(CpuState* cpu, u32 copy_value);
bool gx_copy_efb_to_texture(CpuState* cpu, u32 copy_value);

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
// Draws one batch or merged run into the current render target. state is the
// batch record (its bp through scissor_written fields are read); textures
// holds one texture per map (null: none). CPU-transformed vertices are given
// from the hx field of the first GxVertex with their stride; raw vertices
// come with their XfSnapshot and geometry key (0: compute it).
bool gx_gl_draw(SDL_Renderer* renderer, const GxBatch* state, SDL_Texture* const textures[8], const f32* cpu_vertices,
                u32 stride, u32 count, u32 primitive, const GxRawVertex* raw_vertices, const XfSnapshot* snapshot,
                u64 key);
// The depth half of a clear (rectangle in EFB units, 24-bit depth).
void gx_gl_clear(SDL_Renderer* renderer, int x, int y, int w, int h, u32 z);

u64 gx_texture_upload_count();

// ---- Captures ----
extern std::FILE* gx_capture_file;

// ---- Releases run by gx_pipe_shutdown, in its order ----
void gx_geometry_memo_release();
void gx_vertex_workers_stop();
void gx_capture_close();
void gx_xfb_slots_release();
void gx_gl_release();
void gx_texture_cache_release();
void gx_texture_decode_buffer_release();
