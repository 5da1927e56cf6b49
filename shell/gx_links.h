// Routines of the GX graphics subsystem that the program shell calls, declared
// here so that both sides agree on one signature. Until GX defines them,
// shell/gx_standins.cpp holds minimal stand-ins (delete that file when the GX
// definitions land).
#pragma once

#include "cpu/cpu_state.h"
// The texture cache's entries and GPU-only write-backs (gx_gpu_only_count,
// gx_texture_cache_entry, gx_texture_materialize) are GX's own declarations.
#include "gx/gpu_only.h"

// Whether the frame pipeline (render packet ring and frame worker) runs.
bool gx_frame_pipeline_running();
// Stops the frame pipeline; true when it was not running or stopped cleanly.
bool gx_frame_pipeline_stop(CpuState* cpu);

// Writes XFB slot 0-7 back to guest RAM as YUY2; true at once when the slot
// holds no pending picture.
bool xfb_slot_materialize(CpuState* cpu, u32 slot);
