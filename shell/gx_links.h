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

// ---- Used by the program's start-up and main loop ----
struct SDL_Renderer;
struct SDL_Window;

// Internal EFB scale (1..4) for the EFB target and the GL backend's copy.
void gx_set_efb_scale(float scale);
// Widescreen flag of the vertex decoder and of the GL transform upload (which
// marks its cached uniforms stale when the flag changes).
void gx_set_widescreen(bool widescreen);
// Creates the EFB render target at 640 x 528 times the EFB scale.
bool gx_efb_target_create(SDL_Renderer* renderer);
// Starts the frame pipeline (render packet ring and its executor on this
// thread); false when it declines, and the frame then runs on the main thread.
bool gx_frame_pipeline_start(CpuState* cpu, SDL_Window* window);
// Whether a display copy with exactly this address and size is kept in VRAM
// in this frame (the present packet then carries no snapshot).
bool gx_frame_xfb_copy_in_vram(u32 address, u32 width, u32 height, u32 pitch);

// ---- Render packet ring, consumer side (main thread) ----
// Executes queued packets; waits at most 1 ms for one when the ring is empty.
void render_ring_consume();
// Room for one packet of size bytes (16-byte aligned), or null.
u8* render_ring_alloc(u32 size);
// True on the thread that owns the ring (its consumer).
bool render_ring_owner_thread();
// Under the ring mutex: ok = the backend has not failed; ahead = more than
// one frame is queued beyond the one presented.
void render_ring_frame_credit(bool* ok, bool* ahead);
// Under the ring mutex: ticks spent waiting for a frame credit.
void render_ring_add_frame_limit_ticks(u64 ticks);
// Under the ring mutex: one more frame queued.
void render_ring_count_queued_frame();
// Posts the ring's work semaphore, so a consumer waiting there wakes at once.
void render_ring_wake();
