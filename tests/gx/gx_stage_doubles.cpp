// Doubles of the later GX stages for tests built from the front end's
// sources alone: each records its call; the flush result is chosen by the
// test.
#include <cstring>

#include "gx/front/gx_stage_links.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/render/gx_efb.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/copy/xfb_slots.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/pipeline/gx_capture.h"
#include "gx/front/gx_state.h"
#include "tests/gx/gx_doubles.h"

namespace {
void note(const char* routine, u32 value = 0, u32 extra = 0) { stage_double.calls.push_back({routine, value, extra, {}}); }
}  // namespace

// Records the vertex bytes the decoder would read (through the source, so a
// draw that wraps the ring shows both ends) and marks each vertex.
u64 gx_decode_draw(CpuState*, const GxVertexFormat* format, u32 offset, GxVertex* out, u32 count, u32, bool,
                   GxRawVertex* raw, const GxVertexSource* source) {
  StageCall c{"decode", count, offset, {}};
  const u64 total = u64{count} * format->vertex_size;
  for (u64 i = 0; i < total; ++i) c.bytes.push_back(source->buffer[(offset + i) % source->size]);
  stage_double.calls.push_back(std::move(c));
  for (u32 i = 0; i < count; ++i) {
    if (raw) std::memset(&raw[i], 0, sizeof raw[i]);
    else std::memset(&out[i], 0, sizeof out[i]);
  }
  return 0;
}
u64 gx_decode_geometry_key() { return 0; }
void gx_decode_caches_clear() { note("caches_clear"); }
u32 gx_tev_first_pixel_stage() { return 0; }
void gx_tev_bind_batch(const GxBatch*) {}
u64 matrix_cache_valid = 0;

bool gx_pipe_flush(CpuState*) {
  note("flush", gx_pending.batch_count, gx_pending.vertex_count);
  if (!stage_double.flush_result) return false;
  stage_double.flushed_batches += gx_pending.batch_count;
  gx_pending.batch_count = 0;
  gx_pending.vertex_count = 0;
  return true;
}
bool gx_copy_display(CpuState*, u32 v) {
  note("copy_display", v);
  return true;
}
bool gx_copy_efb_to_texture(CpuState*, u32 v) {
  note("copy_texture", v);
  return true;
}

u8 render_pipeline_enabled = 0;
bool gx_async_copy(CpuState*, u32 v, bool is_xfb) {
  note("async_copy", v, is_xfb);
  return true;
}
bool gx_submit_batches(CpuState*) {
  note("submit_batches", gx_pending.batch_count);
  return true;
}
GxRawDrawResult gx_record_raw_draw(CpuState*, const GxBatch* b, const XfSnapshot*, const GxVertexFormat*, u32 offset,
                                   bool, u32) {
  note("raw_draw", b->vertex_count, offset);
  return kRawDrawRecorded;
}
bool render_ring_submit(bool) {
  note("ring_submit");
  return stage_double.ring_submit_result;
}
void render_ring_fail() { note("ring_fail"); }
void render_ring_count_pe_event() { note("pe_event"); }
void render_ring_stats(RenderPipelineStats* out) { std::memset(out, 0, sizeof *out); }

// The GL questions are recorded: with the pipeline on they must not be asked
// (the parser then runs on the frame worker, which may not touch SDL or GL).
bool gx_gl_available(SDL_Renderer*) {
  ++stage_double.gl_questions;
  return false;
}
bool gx_gl_xf_available(SDL_Renderer*) {
  ++stage_double.gl_questions;
  return false;
}
u32 texture_generation = 0;  // advances seen
u64 gx_texture_upload_count() { return 0; }
std::FILE* gx_capture_file = nullptr;

void gx_geometry_memo_release() {}
void gx_gpu_only_free_buffer() {}
void gx_copy_release() {}
void gx_texture_generation_advance() { ++texture_generation; }
void gx_vertex_workers_stop() {}
void gx_capture_close() {}
void gx_gpu_only_use_renderer(SDL_Renderer*) {}
bool gx_efb_target_ensure() { return false; }
void gx_xfb_slots_release() {}
void gx_gl_release() {}
void gx_texture_cache_release() {}
