// The render packet ring (see render_ring.h). One mutex guards the arena
// states, sequences, the error flag and the statistics; an arena's buffer is
// touched without it by exactly one side at a time (the filler until submit,
// the executor until it frees the arena).
#include "gx/pipeline/render_ring.h"

#include <SDL.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "cpu/host_thread.h"

// Hands packet bytes from the filling thread to the owner thread through a fixed set of reusable
// buffers. An arena goes from free to filling in render_ring_acquire, to ready in
// render_ring_submit, to executing in consume_one and back to free, keeping its buffer for the
// next fill. Two counters, last_submitted and last_executed, tell a barrier when the work is done.
// A thread that has to wait goes through wait_for_progress, where the owner runs arenas itself
// because no other thread would. A backend failure sets a sticky error flag that ends the waits
// and makes later acquisitions return null.
u8 render_pipeline_enabled = 0;

namespace {

struct RenderRing {
  FrameArena arenas[kRingArenas];
  SDL_threadID owner;
  SDL_mutex* mutex;
  SDL_sem* ready;     // counts ready arenas
  SDL_cond* freed;    // broadcast whenever an arena is freed (or on failure)
  RenderRingBackend backend;
  RenderRingStatsHook hook;
  void* user;
  u32 filling;  // index of the filling arena, kRingArenas = none
  // Sequences start at 1, so 0 in both counters means nothing has been submitted or executed yet.
  u64 last_submitted;
  u64 last_executed;
  u64 fills;
  // Sum of the free-arena and barrier waits; render_ring_stats copies it into its slot on reading.
  u64 producer_wait_ticks;
  bool error;
  bool exists;
  const u8* last_alloc;  // what the last render_ring_alloc returned
  u32 last_alloc_size;
  RenderPipelineStats stats;
};

RenderRing g_ring{};

u64 now() { return SDL_GetPerformanceCounter(); }

bool owner() { return g_ring.exists && SDL_ThreadID() == g_ring.owner; }

// Runs one ready arena. Called with the mutex unlocked.
bool consume_one(bool wait_for_work) {
  // The result is ignored: the semaphore only shortens the wait, and the scan of the arena states
  // below decides whether there is work. Surplus posts from render_ring_wake or render_ring_fail
  // therefore cost one empty scan.
  if (wait_for_work) SDL_SemWaitTimeout(g_ring.ready, 1);
  SDL_LockMutex(g_ring.mutex);
  FrameArena* a = nullptr;
  // Arena indices are reused in any order, so the lowest sequence, not the index, gives submission
  // order.
  for (FrameArena& c : g_ring.arenas)
    if (c.state == kArenaReady && (!a || c.sequence < a->sequence)) a = &c;
  if (!a) {
    SDL_UnlockMutex(g_ring.mutex);
    return false;
  }
  // Once marked executing, the arena belongs to this call and its buffer can be read without the
  // mutex while the producer fills another one.
  a->state = kArenaExecuting;
  SDL_UnlockMutex(g_ring.mutex);

  HostThreadState* t = host_thread_state();
  // The old values are put back afterwards instead of zeros, so a caller that had already set them
  // keeps its setting.
  const u8 old_inside = t->inside_executor, old_timing = t->phase_timing_off;
  t->inside_executor = 1;
  t->phase_timing_off = 1;
  const u64 t0 = now();
  const bool ok = g_ring.backend ? g_ring.backend(a->buffer, a->used, g_ring.user) : true;
  const u64 ticks = now() - t0;
  t->phase_timing_off = old_timing;

  SDL_LockMutex(g_ring.mutex);
  // A failed arena is still counted and freed below; the flag alone carries the failure to the
  // producer.
  if (!ok) g_ring.error = true;
  g_ring.stats.slot[kStatArenasExecuted] += 1;
  g_ring.stats.slot[kStatBytesExecuted] += a->used;
  g_ring.stats.slot[kStatBackendTicks] += ticks;
  if (g_ring.hook) g_ring.hook(&g_ring.stats);
  // Updated under the same lock as the state and before the broadcast, so a woken barrier sees the
  // new sequence.
  g_ring.last_executed = a->sequence;
  a->used = 0;
  a->state = kArenaFree;
  SDL_CondBroadcast(g_ring.freed);
  SDL_UnlockMutex(g_ring.mutex);
  t->inside_executor = old_inside;
  return true;
}

// With the mutex held: waits for progress. The owner executes an arena
// itself (unlocking around it); other threads wait on the condition.
void wait_for_progress() {
  if (SDL_ThreadID() == g_ring.owner) {
    // The mutex is dropped while the backend runs, so ring state may have changed on return;
    // callers test their condition again in a loop.
    SDL_UnlockMutex(g_ring.mutex);
    consume_one(true);
    SDL_LockMutex(g_ring.mutex);
  } else {
    // The 10 ms limit makes the caller recheck its condition even if no broadcast arrives.
    SDL_CondWaitTimeout(g_ring.freed, g_ring.mutex, 10);
  }
}

}  // namespace

bool render_ring_create(RenderRingBackend backend, RenderRingStatsHook hook, void* user, bool set_enabled) {
  if (g_ring.exists) return false;
  g_ring = RenderRing{};
  // Zero would name arena 0 as the one being filled.
  g_ring.filling = kRingArenas;
  g_ring.backend = backend;
  g_ring.hook = hook;
  g_ring.user = user;
  g_ring.owner = SDL_ThreadID();
  g_ring.mutex = SDL_CreateMutex();
  g_ring.ready = SDL_CreateSemaphore(0);
  g_ring.freed = SDL_CreateCond();
  if (!g_ring.mutex || !g_ring.ready || !g_ring.freed) {
    if (g_ring.freed) SDL_DestroyCond(g_ring.freed);
    if (g_ring.ready) SDL_DestroySemaphore(g_ring.ready);
    if (g_ring.mutex) SDL_DestroyMutex(g_ring.mutex);
    g_ring = RenderRing{};
    return false;
  }
  g_ring.exists = true;
  if (set_enabled) render_pipeline_enabled = 1;
  return true;
}

bool render_ring_destroy() {
  if (!g_ring.exists) return true;
  // Drains the submitted arenas before their buffers are freed; after an error the wait ends early
  // and false is returned.
  const bool ok = render_ring_submit(true);
  for (FrameArena& a : g_ring.arenas) std::free(a.buffer);
  SDL_DestroyCond(g_ring.freed);
  SDL_DestroySemaphore(g_ring.ready);
  SDL_DestroyMutex(g_ring.mutex);
  g_ring = RenderRing{};
  render_pipeline_enabled = 0;
  return ok;
}

void render_ring_snapshot_stats() {
  if (!g_ring.exists) return;
  SDL_LockMutex(g_ring.mutex);
  if (g_ring.hook) g_ring.hook(&g_ring.stats);
  SDL_UnlockMutex(g_ring.mutex);
}

bool render_ring_consume() {
  if (!owner()) return false;
  return consume_one(true);
}

FrameArena* render_ring_acquire() {
  if (!g_ring.exists) return nullptr;
  SDL_LockMutex(g_ring.mutex);
  bool counted = false;
  // Taking an arena overwrites the filling index, so the previous fill must have been submitted
  // first, as render_ring_alloc does.
  while (!g_ring.error) {
    for (u32 i = 0; i < kRingArenas; ++i) {
      FrameArena& a = g_ring.arenas[i];
      if (a.state != kArenaFree) continue;
      a.state = kArenaFilling;
      a.used = 0;
      a.fill_number = ++g_ring.fills;
      g_ring.filling = i;
      SDL_UnlockMutex(g_ring.mutex);
      return &a;
    }
    // Counts an acquisition that found no free arena once, however many times the loop waits.
    if (!counted) {
      counted = true;
      g_ring.stats.slot[kStatFullRingAcquisitions] += 1;
    }
    const u64 t0 = now();
    wait_for_progress();
    const u64 waited = now() - t0;
    g_ring.producer_wait_ticks += waited;
    g_ring.stats.slot[kStatFreeArenaWaitTicks] += waited;
  }
  SDL_UnlockMutex(g_ring.mutex);
  return nullptr;
}

FrameArena* render_ring_filling() {
  if (!g_ring.exists || g_ring.filling >= kRingArenas) return nullptr;
  return &g_ring.arenas[g_ring.filling];
}

u8* render_ring_alloc(u32 n) {
  if (!g_ring.exists || n == 0 || n > kRingMaxAlloc) return nullptr;
  FrameArena* a = render_ring_filling();
  if (!a && !(a = render_ring_acquire())) return nullptr;
  const u64 size = (u64{n} + 15) & ~u64{15};
  // A request is at most kRingMaxAlloc, 16 bytes under the cap, so it fits any empty arena and
  // this branch is reached only when the current one holds packets.
  if (u64{a->used} + size > kRingFillCap) {
    // The arena is full: it goes to the owner, the packet starts a new one.
    render_ring_submit(false);
    if (!(a = render_ring_acquire())) return nullptr;
  }
  const u64 need = u64{a->used} + size;
  if (need > a->capacity) {
    // Doubling from 1 MiB, a need of 2.5 MiB gives 4 MiB; it stops at 64 MiB at the latest, as
    // need never passes the fill cap.
    u64 capacity = a->capacity ? a->capacity : kRingFirstCapacity;
    while (capacity < need) capacity *= 2;
    u8* grown = static_cast<u8*>(std::realloc(a->buffer, capacity));
    // After a failed realloc the old buffer stays valid and used is unchanged, so packets already
    // recorded survive.
    if (!grown) return nullptr;
    a->buffer = grown;
    a->capacity = static_cast<u32>(capacity);
  }
  u8* p = a->buffer + a->used;
  a->used = static_cast<u32>(need);
  g_ring.last_alloc = p;
  g_ring.last_alloc_size = static_cast<u32>(size);
  return p;
}

void render_ring_shrink_last(const u8* p, u32 keep) {
  FrameArena* a = render_ring_filling();
  // Only the newest allocation of the filling arena can give bytes back.
  assert(a && p == g_ring.last_alloc && p + g_ring.last_alloc_size == a->buffer + a->used);
  // Repeats the assertion's test for builds where assert is compiled out. A submit clears
  // last_alloc, so a pointer into a submitted arena is refused.
  if (!a || p != g_ring.last_alloc || p + g_ring.last_alloc_size != a->buffer + a->used) return;
  // With a last allocation of 64 bytes, keep = 20 becomes 32 and used drops by 32; a keep that
  // rounds to 64 or more changes nothing.
  const u32 kept = (keep + 15) & ~15u;
  if (kept >= g_ring.last_alloc_size) return;
  a->used -= g_ring.last_alloc_size - kept;
  g_ring.last_alloc_size = kept;
}

bool render_ring_submit(bool wait) {
  if (!g_ring.exists) return true;
  SDL_LockMutex(g_ring.mutex);
  if (g_ring.filling < kRingArenas) {
    FrameArena& a = g_ring.arenas[g_ring.filling];
    // An empty fill gets no sequence and goes straight back to free, so a barrier never waits for
    // it.
    if (a.used > 0) {
      a.sequence = ++g_ring.last_submitted;
      a.state = kArenaReady;
      SDL_SemPost(g_ring.ready);
    } else {
      a.state = kArenaFree;
      SDL_CondBroadcast(g_ring.freed);
    }
    g_ring.filling = kRingArenas;
    g_ring.last_alloc = nullptr;
    g_ring.last_alloc_size = 0;
  }
  if (wait) {
    g_ring.stats.slot[kStatBarriers] += 1;
    // Arenas run in sequence order, so comparing the two counters covers everything submitted so
    // far.
    if (g_ring.last_executed < g_ring.last_submitted) {
      g_ring.stats.slot[kStatBlockingBarriers] += 1;
      while (g_ring.last_executed < g_ring.last_submitted && !g_ring.error) {
        const u64 t0 = now();
        wait_for_progress();
        // On the owner thread this time includes the arenas it executes while waiting.
        const u64 waited = now() - t0;
        g_ring.producer_wait_ticks += waited;
        g_ring.stats.slot[kStatBarrierWaitTicks] += waited;
      }
    }
  }
  const bool ok = !g_ring.error;
  SDL_UnlockMutex(g_ring.mutex);
  return ok;
}

void render_ring_fail() {
  if (!g_ring.exists) return;
  SDL_LockMutex(g_ring.mutex);
  g_ring.error = true;
  SDL_CondBroadcast(g_ring.freed);
  SDL_UnlockMutex(g_ring.mutex);
  // The broadcast reaches producers waiting on the condition; this post reaches a consumer waiting
  // on the semaphore.
  SDL_SemPost(g_ring.ready);
}

bool render_ring_failed() {
  if (!g_ring.exists) return false;
  SDL_LockMutex(g_ring.mutex);
  const bool failed = g_ring.error;
  SDL_UnlockMutex(g_ring.mutex);
  return failed;
}

void render_ring_stats(RenderPipelineStats* out) {
  if (!g_ring.exists) {
    std::memset(out, 0, sizeof *out);
    return;
  }
  SDL_LockMutex(g_ring.mutex);
  *out = g_ring.stats;
  out->slot[kStatProducerWaitTicks] = g_ring.producer_wait_ticks;
  SDL_UnlockMutex(g_ring.mutex);
}

namespace {
void add_stat(u32 slot, u64 value) {
  if (!g_ring.exists) return;
  SDL_LockMutex(g_ring.mutex);
  g_ring.stats.slot[slot] += value;
  SDL_UnlockMutex(g_ring.mutex);
}
}  // namespace

void render_ring_count_pe_event() { add_stat(kStatAsyncPeSubmits, 1); }
void render_ring_add_frame_limit_ticks(u64 ticks) { add_stat(kStatFrameLimitTicks, ticks); }
// Together with the presented count this decides ahead in render_ring_frame_credit, so it steers
// pacing as well as reporting.
void render_ring_count_queued_frame() { add_stat(kStatFramesQueued, 1); }
void render_ring_count_presented_frame() { add_stat(kStatFramesPresented, 1); }

bool render_ring_owner_thread() { return owner(); }

void render_ring_frame_credit(bool* ok, bool* ahead) {
  if (!g_ring.exists) {
    *ok = false;
    *ahead = false;
    return;
  }
  // Both counts are read under one lock; 3 queued and 1 presented is ahead, 2 queued and 1
  // presented is not.
  SDL_LockMutex(g_ring.mutex);
  *ok = !g_ring.error;
  *ahead = g_ring.stats.slot[kStatFramesQueued] > g_ring.stats.slot[kStatFramesPresented] + 1;
  SDL_UnlockMutex(g_ring.mutex);
}

void render_ring_wake() {
  if (g_ring.exists) SDL_SemPost(g_ring.ready);
}
