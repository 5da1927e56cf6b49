// The GX routines the program shell calls: GX's own headers, gathered here,
// and the one routine of the XFB slots the shell declares itself.
#pragma once

#include "cpu/cpu_state.h"
// The texture cache's entries and GPU-only write-backs (gx_gpu_only_count,
// gx_texture_cache_entry, gx_texture_materialize) are GX's own declarations.
#include "gx/texture/gpu_only.h"

// The frame pipeline and its render packet ring: gx_frame_pipeline_start,
// gx_frame_pipeline_stop, gx_frame_pipeline_running, gx_frame_xfb_copy_in_vram,
// gx_frame_set_presenter and the ring's consumer side (render_ring_consume,
// render_ring_alloc, render_ring_owner_thread, render_ring_frame_credit,
// render_ring_add_frame_limit_ticks, render_ring_count_queued_frame,
// render_ring_wake).
#include "gx/pipeline/frame_pipeline.h"

// Writes XFB slot 0-7 back to guest RAM as YUY2; true at once when the slot
// holds no pending picture.
bool xfb_slot_materialize(CpuState* cpu, u32 slot);

// ---- Used by the program's start-up and main loop ----
struct SDL_Renderer;
struct SDL_Window;

// The EFB target and its scale (gx/render/gx_efb.h), the GL backend's copy
// of the scale (gx_gl_set_scale, gx/render/gx_gl_backend.h) and the decoder's
// widescreen flag (gx_xf_set_widescreen, gx/vertex/gx_decode.h). The size of
// the last display copy is kept by the video interface (video_current_xfb,
// cpu/device_links.h).
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl_backend.h"
