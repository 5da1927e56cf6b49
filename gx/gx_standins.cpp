// Stand-ins for the GX stages that are not built yet, one per definition.
// Each does the least its caller can live with and never reports work it did
// not do; the stage that defines the real routine deletes its lines here.
#include <cstdio>
#include <cstring>

#include "gx/gx_seams.h"
#include "gx/gx_state.h"

namespace {
// One line per missing stage, the first time it is asked for work.
void say_missing_once(bool& said, const char* what) {
  if (said) return;
  said = true;
  std::fprintf(stderr, "[GX] %s not built yet\n", what);
}
bool g_said_display_copy, g_said_texture_copy;
}  // namespace

// Stand-in (XFB copies): no copy is made and none is counted.
bool gx_copy_display(CpuState*, u32) {
  say_missing_once(g_said_display_copy, "display copies: the copy is skipped");
  return false;
}
// Stand-in (EFB texture copies): no copy is made.
bool gx_copy_efb_to_texture(CpuState*, u32) {
  say_missing_once(g_said_texture_copy, "texture copies: the copy is skipped");
  return false;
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
// Stand-in (GL backend): unreachable while gx_gl_available is false; draws
// nothing and reports failure.
bool gx_gl_draw(SDL_Renderer*, const GxBatch*, SDL_Texture* const[8], const f32*, u32, u32, u32, const GxRawVertex*,
                const XfSnapshot*, u64) {
  return false;
}
// Stand-in (GL backend): without the backend a clear has no depth half.
void gx_gl_clear(SDL_Renderer*, int, int, int, int, u32) {}


// Stand-in (captures): no capture is ever written.
std::FILE* gx_capture_file = nullptr;

// Stand-ins of the shutdown steps of stages that allocate nothing yet.
void gx_capture_close() {}
void gx_xfb_slots_release() {}
void gx_gl_release() {}
void gx_texture_decode_buffer_release() {}
