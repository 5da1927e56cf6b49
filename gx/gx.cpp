// Start and end of every GX stage, in order.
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

bool gx_init(CpuState* cpu) { return gx_pipe_init(cpu); }

void gx_shutdown() {
  gx_capture_close();
  gx_copy_release();
  gx_xfb_slots_release();
  runtime_switches.xfb_in_vram.store(0, std::memory_order_relaxed);
  gx_gl_release();
  gx_gpu_only_free_buffer();
  gx_texture_cache_release();
  gx_vertex_workers_stop();
  gx_geometry_memo_release();
  gx_pipe_shutdown();
}

bool gx_use_renderer(SDL_Renderer* renderer) {
  gx_pipe_set_renderer(renderer);
  gx_gpu_only_use_renderer(renderer);
  return gx_efb_target_ensure();
}
