// Doubles of the GX routines the tuning reload calls (shell/gx_links.h),
// recording every call in order with the state it saw.
#pragma once

#include <string>
#include <vector>

#include "shared/types.h"

struct GxWorld {
  bool pipeline_running = false;
  int stops = 0;
  u32 gpu_only = 0;         // pending GPU-only copies
  u32 entries = 0;          // texture-cache entries
  int fail_xfb_slot = -1;   // slot whose write-back fails
  int fail_entry = -1;      // entry whose write-back fails
  // "stop q=<quantum>", "xfb <slot>", "tex <index> phase=<phase> memo=<m> cache=<c>"
  std::vector<std::string> calls;
};

extern GxWorld g_gx;

void gx_doubles_reset();
