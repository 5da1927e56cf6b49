// Stand-ins for the GPU transform checks until they are built: each says so
// once on standard error and fails, so a GPU validation run never passes
// without having compared anything. Delete this file when the real checks
// land.
#include <cstdio>

#include "diagnostics/gx_validate_links.h"

int gpu_xf_feedback_validate(SDL_Renderer*, const XfSnapshot*, const GxRawVertex*, const u8*, u32) {
  std::fputs("[GX decode] GPU XF validation is not available in this build\n", stderr);
  return 1;
}

bool gx_raw_captured_check(CpuState*, SDL_Window*, const GxVertexFormat*, u32, u32, const XfSnapshot*,
                           const GxRawVertex*, const u8*) {
  std::fputs("[GX decode] the frame pipeline's raw check is not available in this build\n", stderr);
  return false;
}
