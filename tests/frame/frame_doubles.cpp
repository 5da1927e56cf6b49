/*
 * Defines, under their real names, the SDL, device and callback routines that the frame runner
 * links against, so that tests control what it sees. Calls are counted and hooks looked up in the
 * shared g_world, which a test resets, then fills in before running. frame_run_jobs drives the
 * runner through a series of jobs with repeatable device events.
 */
#include "tests/frame/frame_doubles.h"

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_timer.h>

#include <algorithm>

#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "cpu/frame_runner.h"

FrameWorld g_world;

// Drops the hooks along with the counters. The three globals below are outside g_world and keep
// their values, so callers set those themselves.
void frame_doubles_reset() { g_world = FrameWorld{}; }

u32 pi_cause = 0x10000;
u32 pi_mask = 0;
u64 gx_xfb_copy_count = 0;

extern "C" Uint64 SDL_GetPerformanceCounter(void) {
  g_world.counter += g_world.counter_step;
  return g_world.counter;
}

extern "C" void SDL_PumpEvents(void) {
  ++g_world.pumps;
  if (g_world.on_pump) g_world.on_pump();
}

void gx_pipe_drain(CpuState* cpu) {
  ++g_world.drains;
  if (g_world.on_drain) g_world.on_drain(cpu);
}
void ai_stream_audio(CpuState*) { ++g_world.ai_streams; }
void dvd_vfs_complete_reads(CpuState*) { ++g_world.complete_reads; }
void deliver_external_interrupt(CpuState* cpu) {
  ++g_world.delivers;
  if (g_world.on_deliver) g_world.on_deliver(cpu);
}
void hle_callbacks_dispatch(CpuState* cpu) {
  ++g_world.callback_dispatches;
  if (g_world.on_callbacks) g_world.on_callbacks(cpu);
}
void lua_error_trace(CpuState*) { ++g_world.lua_traces; }
u64 video_next_event(CpuState* cpu, u64 limit) {
  ++g_world.next_event_calls;
  return g_world.next_event ? g_world.next_event(cpu, limit) : limit;
}
u32 dvd_vfs_pending_reads() { return g_world.pending_reads; }
u32 hle_callbacks_queued() { return g_world.callbacks_queued; }
bool hle_callback_in_progress() { return g_world.callback_in_progress; }

// The guest OS's floating-point context routines, reached through the
// exception and context code; the runner's tests keep floating point owned.
void os_fpu_context_save(CpuState*, u32) {}
void os_fpu_context_load(CpuState*, u32) {}

void frame_run_jobs(CpuState* cpu, GuestFrameJob* job, GuestFrameBoundary* boundary, int jobs,
                    const std::function<void()>& at_job_end) {
  *job = GuestFrameJob{};
  job->cpu = cpu;
  job->counter_frequency = 1000000;
  job->profile_seed = 1;
  job->on_worker = 1;
  u32 events = 1;
  // A quarter of the draws place an event 30 to 229 ticks ahead, capped at the limit. The first
  // draw is 1015568748: its top four bits are 3, and 968 % 200 = 168 puts the event 198 ticks
  // ahead. The final max keeps the result past the current time base.
  g_world.next_event = [&events](CpuState* c, u64 limit) {
    events = events * 1664525u + 1013904223u;
    const u64 soon = (events >> 28) < 4 ? std::min<u64>(limit, c->timebase + 30 + (events >> 20) % 200) : limit;
    return std::max<u64>(soon, c->timebase + 1);
  };
  for (int k = 0; k < jobs; ++k) {
    // An unfinished frame carries over into the next job; the first job starts a new one whatever
    // the caller left in *boundary.
    if (k == 0 || !boundary->pending) {
      *boundary = GuestFrameBoundary{};
      boundary->start_timebase = cpu->timebase;
      boundary->deadline = cpu->timebase + 40000;
      boundary->xfb_copies_at_start = gx_xfb_copy_count;
      boundary->pending = 1;
      job->boundary = boundary;
    }
    cpu_frame_run(job);
    at_job_end();
  }
  // The hook refers to the local events, so it must not outlive this call.
  g_world.next_event = nullptr;
}
