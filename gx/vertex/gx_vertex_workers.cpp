// The "GX vertices" helper threads: up to three, started on the first draw
// large enough to split, each decoding one slice of a draw with the calling
// thread's rounding mode and MXCSR, then reporting completion through the
// counter group or the plain "done" semaphore, as its job says. They touch
// no guest state and no GL; gx_pipe_shutdown stops and joins them.
#include <SDL.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/fpscr.h"
#include "cpu/runtime_switches.h"
#include "gx/vertex/gx_decode.h"

GxVertexWorkers gx_workers;

namespace {

GxVertexWorkers& W = gx_workers;

constexpr u32 kFlushBits = 0x8040;  // MXCSR flush-to-zero and denormals-are-zero
// Sits above the low 16 bits of the group counter, which hold the number of unfinished helpers.
constexpr u32 kCallerSleeps = 0x10000;

// Environment switches, read once per process.
bool single_threaded() {
  // Only the variable's presence counts, so setting it to an empty value also switches it on.
  static const bool set = std::getenv("GX_SINGLE_THREADED") != nullptr;
  return set;
}
bool validate_workers() {
  static const bool set = std::getenv("GX_VALIDATE_WORKERS") != nullptr;
  return set;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "[GX workers] %s failed: %s\n", what, SDL_GetError());
  std::abort();
}

// The caller's rounding mode and flush bits on this thread; false when the
// host refused them (the slice is then left to the caller).
bool take_caller_fp_state(u32 rounding, u32 mxcsr) {
  // The position in this table is the number passed to ppc_host_set_rounding, so the order must
  // stay as it is: FE_UPWARD, for example, passes 2. An unknown mode leaves `rn` at 4 and is
  // refused.
  static constexpr int kModes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
  u32 rn = 4;
  for (u32 i = 0; i < 4; ++i)
    if (static_cast<u32>(kModes[i]) == rounding) rn = i;
  if (rn == 4 || !ppc_host_set_rounding(rn)) return false;
  ppc_host_set_flush((mxcsr & kFlushBits) != 0);
  // Only one of the two flush bits set: carry it over as it stands.
  if ((_mm_getcsr() & kFlushBits) != (mxcsr & kFlushBits)) _mm_setcsr((_mm_getcsr() & ~kFlushBits) | (mxcsr & kFlushBits));
  // Reads both settings back, so a change that did not take effect counts as a refusal.
  return std::fegetround() == static_cast<int>(rounding) && (_mm_getcsr() & kFlushBits) == (mxcsr & kFlushBits);
}

// Also cleans up a half-built helper, since freeing null is harmless. The thread must have ended
// or never started, because its semaphore and caches go away here.
void release_helper(GxDecodeContext& c) {
  std::free(c.cache);
  std::free(c.raw_cache);
  if (c.wake) SDL_DestroySemaphore(c.wake);
  std::memset(&c, 0, sizeof c);
}

}  // namespace

// Sleeps on `wake`, handles one slice per post and leaves when `stop` is set. A slice whose
// floating-point state was refused is not decoded but is still reported as finished, or the caller
// would wait forever.
int gx_vertex_worker_main(void* context) {
  GxDecodeContext* c = static_cast<GxDecodeContext*>(context);
  for (;;) {
    if (SDL_SemWait(c->wake) != 0) return -1;
    if (c->stop) return 0;
    c->env_failed = !take_caller_fp_state(c->rounding, c->mxcsr);
    if (!c->env_failed) gx_decode_range(c);
    if (c->use_group) {
      // fetch_sub returns the old value, so 0x10001 means this was the last helper and the caller
      // is asleep. Posting in any other case would leave a stray count for a later wait.
      if (W.group_counter.fetch_sub(1) == (kCallerSleeps | 1) && SDL_SemPost(W.group) != 0) fail("completion post");
    } else if (SDL_SemPost(W.done) != 0) {
      fail("done post");
    }
  }
}

void gx_vertex_workers_start() {
  if (W.started) return;
  // Set before the checks below, so a start that ends with no helpers is not retried until
  // gx_vertex_workers_stop resets it.
  W.started = true;
  W.validate = validate_workers();
  const int cpus = SDL_GetCPUCount();
  if (single_threaded() || cpus < 2) return;
  W.done = SDL_CreateSemaphore(0);
  if (!W.done) return;
  W.group_counter.store(0);
  W.group = SDL_CreateSemaphore(0);
  if (!W.group) std::fputs("[GX workers] completion group unavailable; using original semaphores\n", stderr);
  // Leaves a processor for the caller: two processors give one helper, three give two, and four or
  // more give three.
  const u32 wanted = (cpus == 0 || cpus >= 5) ? 3 : static_cast<u32>(cpus - 1);
  for (u32 i = 0; i < wanted; ++i) {
    GxDecodeContext& c = W.helpers[i];
    std::memset(&c, 0, sizeof c);
    c.cache = static_cast<GxDecodedEntry*>(std::calloc(kGxDecodeCacheEntries, sizeof(GxDecodedEntry)));
    c.raw_cache = static_cast<GxRawVertex*>(std::calloc(kGxDecodeCacheEntries, sizeof(GxRawVertex)));
    c.wake = c.cache && c.raw_cache ? SDL_CreateSemaphore(0) : nullptr;
    c.thread = c.wake ? SDL_CreateThread(gx_vertex_worker_main, "GX vertices", &c) : nullptr;
    // Stops at the first failure but keeps the helpers already running, so the usable ones are
    // always entries 0 to count - 1.
    if (!c.thread) {
      release_helper(c);
      break;
    }
    ++W.count;
  }
  std::printf("[GX vertices] %u helper threads; PPC and OpenGL stay on main thread\n", W.count);
}

// Gives the first `h` slices of `per` vertices to the helpers; `h` must not exceed the number
// running. Each context is filled completely before its wake-up post, after which it belongs to
// the helper until the wait returns.
void gx_vertex_workers_post(const GxDecodeContext& caller, u32 h, u32 per) {
  const bool group = W.group && runtime_switch_on(runtime_switches.completion);
  // Stored before any wake-up, or a fast helper could decrement a stale counter.
  if (group) W.group_counter.store(h);
  const u32 vs = caller.format.vertex_size;
  for (u32 j = 0; j < h; ++j) {
    GxDecodeContext& c = W.helpers[j];
    c.cpu = caller.cpu;
    c.format = caller.format;
    c.source = caller.source;
    c.transform = caller.transform;
    c.texcoord_index = caller.texcoord_index;
    c.software = caller.software;
    c.rounding = caller.rounding;
    c.mxcsr = caller.mxcsr;
    c.generation = caller.generation;
    c.hits = c.misses = 0;
    c.count = per;
    // With 20-byte vertices and `per` 100, helper 2 starts 4000 bytes on, wrapped to the source
    // size. The 64-bit product cannot overflow before the modulo.
    c.first_offset = static_cast<u32>((caller.first_offset + u64{j} * vs * per) % caller.source.size);
    c.out = caller.raw ? caller.out : caller.out + u64{j} * per;
    c.raw = caller.raw ? caller.raw + u64{j} * per : nullptr;
    // Remembered per job so that helper and waiter use the same completion path even if the switch
    // changes during the draw.
    c.use_group = group;
    c.env_failed = 0;
    if (SDL_SemPost(c.wake) != 0) fail("helper wake-up");
  }
}

// Takes the same `h` as the post. Once all helpers have reported, it decodes on this thread any
// slice that was refused.
void gx_vertex_workers_wait(u32 h) {
  if (h == 0) return;
  if (W.helpers[0].use_group) {
    for (;;) {
      u32 v = W.group_counter.load();
      if ((v & 0xFFFF) == 0) break;
      // Fails if a helper finished in between, and the loop then reads the counter again. Once the
      // flag is in, the last helper is certain to post; the leftover flag is overwritten by the
      // next job's store.
      if (W.group_counter.compare_exchange_weak(v, v | kCallerSleeps)) {
        if (SDL_SemWait(W.group) != 0) fail("completion wait");
        break;
      }
    }
  } else {
    for (u32 j = 0; j < h; ++j)
      if (SDL_SemWait(W.done) != 0) fail("done wait");
  }
  for (u32 j = 0; j < h; ++j) {
    GxDecodeContext& c = W.helpers[j];
    if (!c.env_failed) continue;
    std::fputs("[GX workers] a helper could not take the caller's rounding mode; its slice is decoded serially\n",
               stderr);
    gx_decode_range(&c);
  }
}

// Adds to the caller's totals rather than replacing them. Call it after the wait, when the
// counters are final and include slices decoded serially.
void gx_vertex_workers_collect(u32 h, u64* hits, u64* misses) {
  for (u32 j = 0; j < h; ++j) {
    *hits += W.helpers[j].hits;
    *misses += W.helpers[j].misses;
  }
}

// The helpers must be idle, since they use these caches without a lock.
void gx_vertex_workers_clear_caches() {
  for (u32 j = 0; j < W.count; ++j) {
    std::memset(W.helpers[j].cache, 0, sizeof(GxDecodedEntry) * kGxDecodeCacheEntries);
    std::memset(W.helpers[j].raw_cache, 0, sizeof(GxRawVertex) * kGxDecodeCacheEntries);
  }
}

void gx_vertex_workers_stop() {
  for (u32 j = 0; j < W.count; ++j) {
    GxDecodeContext& c = W.helpers[j];
    // Set before the post so the woken helper sees it. The join must come before the release,
    // which destroys the semaphore and frees the caches the thread uses.
    c.stop = 1;
    SDL_SemPost(c.wake);
    SDL_WaitThread(c.thread, nullptr);
    release_helper(c);
  }
  if (W.done) SDL_DestroySemaphore(W.done);
  if (W.group) SDL_DestroySemaphore(W.group);
  W.done = W.group = nullptr;
  W.count = 0;
  W.group_counter.store(0);
  W.started = false;
  W.validate = false;
}
