// Routines of the GX graphics subsystem that the program shell calls, declared
// here so that both sides agree on one signature. Until GX defines them,
// shell/gx_standins.cpp holds minimal stand-ins (delete that file when the GX
// definitions land).
#pragma once

#include "cpu/cpu_state.h"

struct TextureCacheEntry;

// Whether the frame pipeline (render packet ring and frame worker) runs.
bool gx_frame_pipeline_running();
// Stops the frame pipeline; true when it was not running or stopped cleanly.
bool gx_frame_pipeline_stop(CpuState* cpu);

// Writes XFB slot 0-7 back to guest RAM as YUY2; true at once when the slot
// holds no pending picture.
bool xfb_slot_materialize(CpuState* cpu, u32 slot);

// Texture-cache entries kept as GPU-only textures (not yet in guest RAM).
u32 gx_gpu_only_count();
// Texture-cache entry by index, in cache order; null past the last entry.
TextureCacheEntry* gx_texture_cache_entry(u32 index);
// Writes a GPU-only entry back to guest RAM; true for other entries.
bool gx_texture_materialize(CpuState* cpu, TextureCacheEntry* entry);
