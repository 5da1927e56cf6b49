// Stand-ins for the GX stages that are not built yet, one per definition.
// Each does the least its caller can live with and never reports work it did
// not do; the stage that defines the real routine deletes its lines here.
#include <atomic>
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
bool g_said_flush, g_said_display_copy, g_said_texture_copy, g_said_render;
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

// Stand-in (batch rendering): nothing is drawn.
void gx_render_batches(SDL_Renderer*, CpuState*, int, int, const GxBatchList*) {
  say_missing_once(g_said_render, "batch rendering: recorded batches are not drawn");
}
// Stand-in (EFB target): no target exists, so executed draws and clears fail.
SDL_Texture* efb_target = nullptr;
float efb_scale = 1.0f;
bool gx_efb_target_ensure() { return false; }
// Stand-in (EFB clears): nothing is cleared.
void gx_efb_clear_rect(const SDL_Rect*, u32, u32, u32) {}
// Stand-in (XFB copies): no copy is made.
bool gx_copy_efb_to_xfb(CpuState*, u32) {
  say_missing_once(g_said_display_copy, "display copies: the copy is skipped");
  return false;
}
// Stand-in (XFB slots): no slot ever stores a copy.
u64 gx_xfb_slot_store_count() { return 0; }
u32 gx_xfb_pending_slots(GxXfbSlotView*, u32) { return 0; }
// Stand-in (EFB texture copies): no copy stays on the GPU.
u64 gx_vram_only_copy_count() { return 0; }



// Stand-in (captures): no capture is ever written.
std::FILE* gx_capture_file = nullptr;

// Stand-ins of the shutdown steps of stages that allocate nothing yet.
void gx_capture_close() {}
void gx_xfb_slots_release() {}
void gx_texture_decode_buffer_release() {}
