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
bool g_said_flush, g_said_display_copy, g_said_texture_copy, g_said_render;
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

// Stand-in (GL backend): without the backend a clear has no depth half.
void gx_gl_clear(SDL_Renderer*, int, int, int, int, u32) {}


// Stand-in (captures): no capture is ever written.
std::FILE* gx_capture_file = nullptr;

// Stand-ins of the shutdown steps of stages that allocate nothing yet.
void gx_capture_close() {}
void gx_xfb_slots_release() {}
void gx_texture_decode_buffer_release() {}
