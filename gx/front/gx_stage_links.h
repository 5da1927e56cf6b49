// The routines and switches of the later GX stages that the command stream
// hands work to: a draw to vertex decoding, a flush to the renderer, a copy
// command to the copies, and (with the frame pipeline on) every one of them
// to the pipeline's recorders; the renderer and the copies hand their work to
// the recorders and the capture the same way. They are declared here, below
// the stages that define them, so that every include points from a later
// stage to an earlier one; each defining stage includes this header, so both
// sides agree on one signature. Nothing in front/ defines them.
#pragma once

#include <cstdio>

#include "cpu/cpu_state.h"
#include "gx/front/gx_records.h"

struct SDL_Renderer;

// Where a draw's vertex bytes are read: offset o reads buffer[o mod size].
struct GxVertexSource {
  const u32* cp;  // the 256 CP words
  const u8* buffer;
  u32 size;
};

// ---- Vertex decoding (vertex/) ----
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
// Binds the batch whose vertices are being decoded, so that the per-vertex
// TEV reads the state of that draw; null unbinds. Set by the decoding thread
// before it hands work to the helpers and cleared after they are done.
void gx_tev_bind_batch(const GxBatch* batch);
// Host matrix cache: one valid bit per position matrix (XF loads of matrix
// memory clear bits).
extern u64 matrix_cache_valid;

// ---- Textures (texture/) ----
// A TLUT load changed TMEM: every cached texture is looked at again.
void gx_texture_generation_advance();
// Textures uploaded so far.
u64 gx_texture_upload_count();

// ---- Rendering (render/) ----
// Renders (or hands on) every pending batch; true when that was done.
bool gx_pipe_flush(CpuState* cpu);
// True when the renderer is SDL's "opengl" driver and the TEV program is built.
bool gx_gl_available(SDL_Renderer* renderer);
// True when gx_gl_available holds and the XF (transform) program is built.
bool gx_gl_xf_available(SDL_Renderer* renderer);

// ---- Copies (copy/) ----
// The copy command (BP 0x52) with and without the XFB bit.
bool gx_copy_display(CpuState* cpu, u32 copy_value);
bool gx_copy_efb_to_texture(CpuState* cpu, u32 copy_value);

// ---- The frame pipeline and its render ring (pipeline/) ----
// Set while the ring exists (last on creation, cleared on destruction).
extern u8 render_pipeline_enabled;
// Hands the filling arena to the owner; with wait, blocks until everything
// submitted so far has executed. False after a backend error.
bool render_ring_submit(bool wait);
// Sets the error flag under the mutex and wakes every waiter.
void render_ring_fail();
// Copies the statistics (zero without a ring); slot 31 = producer wait ticks.
void render_ring_stats(RenderPipelineStats* out);
// Under the mutex: one asynchronous pixel-engine submit.
void render_ring_count_pe_event();
// The recorders: the pending batches, one raw draw, one copy.
bool gx_submit_batches(CpuState* cpu);
// What became of a raw draw. Too large: the indexed arrays it reads would
// take more snapshot bytes than the pipeline allows one draw
// (kRawDrawArrayLimit, gx/pipeline/frame_pipeline.h); nothing was recorded
// and the caller decodes the draw itself, behind a barrier, and hands it on
// as a pending batch.
enum GxRawDrawResult : u32 {
  kRawDrawFailed = 0,
  kRawDrawRecorded = 1,
  kRawDrawTooLarge = 2,
};
GxRawDrawResult gx_record_raw_draw(CpuState* cpu, const GxBatch* batch, const XfSnapshot* snapshot,
                                   const GxVertexFormat* format, u32 command_offset, bool gpu_transform,
                                   u32 texcoord_index);
bool gx_async_copy(CpuState* cpu, u32 copy_value, bool is_xfb);

// ---- Captures (pipeline/gx_capture.h) ----
// The open capture, or none.
extern std::FILE* gx_capture_file;
// End of every display copy: the recorder's frame hook, which ignores the
// copies the frame pipeline's executor runs.
void gx_capture_frame(CpuState* cpu);
// Appends a texture copy's record (its registers and destination bytes) to
// the open capture.
void gx_capture_copy_record(u32 destination, u32 byte_length, bool clear, const u32* rect, const u32* clear_regs,
                            const u8* bytes);
