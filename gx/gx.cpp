// Start and end of every GX stage.
#include "gx/gx.h"

#include "cpu/runtime_switches.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/xfb_slots.h"
#include "gx/front/gx_pipe.h"
#include "gx/pipeline/gx_capture.h"
#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/texture/gpu_only.h"
#include "gx/texture/texture_cache.h"
#include "gx/vertex/gx_decode.h"

bool gx_pipe_init(CpuState* cpu) { return gx_pipe_start(cpu); }

// GL objects and textures go while the pipe still has its renderer; gx_pipe_release_ring, which
// forgets it, therefore comes last.
void gx_pipe_shutdown() {
  gx_pipe_release_draws();
  gx_geometry_memo_release();
  gx_gpu_only_free_buffer();
  gx_copy_release();
  gx_vertex_workers_stop();
  gx_capture_close();
  gx_xfb_slots_release();
  runtime_switches.xfb_in_vram.store(0, std::memory_order_relaxed);
  gx_gl_release();
  gx_texture_cache_release();
  gx_pipe_release_ring();
}

bool gx_efb_target_create(SDL_Renderer* renderer) {
  // The renderer has to be set first: gx_efb_target_ensure takes no argument and creates the
  // target on the one the pipe holds.
  gx_pipe_set_renderer(renderer);
  gx_gpu_only_use_renderer(renderer);
  return gx_efb_target_ensure();
}
