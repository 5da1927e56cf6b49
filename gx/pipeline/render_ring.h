// The render packet ring: three growable arenas that carry render packets
// from the thread that runs guest code (the producer) to the thread that owns
// SDL and OpenGL (the owner, which executes them in submission order through
// a backend callback). Barriers (a submit with wait) block the producer until
// everything it submitted has executed; the owner never blocks there, it
// executes work itself instead. The ring also keeps the pipeline statistics.
//
// A packet is exactly one render_ring_alloc: an allocation that would pass
// the 64 MiB per-fill cap submits the arena and continues in a fresh one, so
// a packet made of two allocations could be split across arenas.
#pragma once

#include "gx/front/gx_records.h"
#include "gx/front/gx_stage_links.h"
#include "shared/types.h"

struct FrameArena {
  u8* buffer;
  u32 used;
  u32 capacity;
  u32 state;  // kArenaFree .. kArenaExecuting
  u32 reserved;
  u64 sequence;     // submission number given at submit
  u64 fill_number;  // new for every fill: recognises the same fill of an arena
};
static_assert(sizeof(FrameArena) == 40);

constexpr u32 kArenaFree = 0;
constexpr u32 kArenaFilling = 1;
constexpr u32 kArenaReady = 2;
constexpr u32 kArenaExecuting = 3;
constexpr u32 kRingArenas = 3;
constexpr u32 kRingMaxAlloc = 0x3FFFFF0;
constexpr u32 kRingFillCap = 0x4000000;
constexpr u32 kRingFirstCapacity = 0x100000;

// The ring fills slots 28-31 and 40-48 of RenderPipelineStats (gx/gx_records.h).

// Executes one arena's packets; false sets the ring's error flag for good.
using RenderRingBackend = bool (*)(const u8* buffer, u32 size, void* user);
// Called under the ring mutex with the statistics record after each arena.
using RenderRingStatsHook = void (*)(RenderPipelineStats* stats);

// render_pipeline_enabled (set while the ring exists), render_ring_submit,
// render_ring_fail, render_ring_stats and render_ring_count_pe_event are
// declared in gx/front/gx_stage_links.h: the stages before this one call them.

// Creates the ring with the calling thread as its owner; false (and nothing
// left behind) when a synchronisation object cannot be made. Sets
// render_pipeline_enabled only with set_enabled (the frame pipeline sets it
// itself after its first statistics snapshot).
bool render_ring_create(RenderRingBackend backend, RenderRingStatsHook hook, void* user, bool set_enabled);
// Final waiting submit, then frees the arenas and the synchronisation
// objects and zeroes the ring; the submit's result (true without a ring).
bool render_ring_destroy();
// Calls the statistics hook under the mutex (the pipeline's first snapshot).
void render_ring_snapshot_stats();

// Executes one ready arena (waits at most 1 ms for one); owner thread only.
bool render_ring_consume();
// Takes a free arena for filling; null after a backend error.
FrameArena* render_ring_acquire();
// Reserves n bytes (rounded up to 16) in the filling arena; null when n is 0
// or over kRingMaxAlloc, without a ring, or on failure. Valid until the next
// allocation (growth may move the buffer; offsets stay).
u8* render_ring_alloc(u32 n);
// Gives back the tail of the last allocation: it keeps keep bytes (rounded up
// to 16). p must be what the last render_ring_alloc returned.
void render_ring_shrink_last(const u8* p, u32 keep);
// The arena being filled (null when none): the raw-draw recorder addresses
// earlier packets of the same fill by their offset from its buffer.
FrameArena* render_ring_filling();
// Whether the backend has failed (sticky until the ring is destroyed).
bool render_ring_failed();
// True on the owner thread while the ring exists.
bool render_ring_owner_thread();
// Under the mutex: ok = no backend error; ahead = more than one frame queued
// beyond the ones presented.
void render_ring_frame_credit(bool* ok, bool* ahead);
void render_ring_add_frame_limit_ticks(u64 ticks);
void render_ring_count_queued_frame();
// Under the mutex: one frame presented (the present packet's executor).
void render_ring_count_presented_frame();
// Posts the semaphore so a consumer waiting there wakes at once.
void render_ring_wake();
