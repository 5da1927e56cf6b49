// Doubles of the shell, device and GX routines the frame runner calls, with
// call counters and scriptable behaviour.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"

struct FrameWorld {
  // Performance counter: advances by counter_step on every read.
  u64 counter = 0;
  u64 counter_step = 1;

  int pumps = 0;
  int drains = 0;
  int ai_streams = 0;
  int complete_reads = 0;
  int delivers = 0;
  int callback_dispatches = 0;
  int lua_traces = 0;
  int next_event_calls = 0;
  std::vector<int> phase_enters;
  std::vector<int> phase_restores;
  int phase_now = 0;

  u32 pending_reads = 0;
  u32 callbacks_queued = 0;
  bool callback_in_progress = false;

  // Earliest device event; null returns the limit.
  std::function<u64(CpuState*, u64 limit)> next_event;
  std::function<void(CpuState*)> on_drain;
  std::function<void(CpuState*)> on_deliver;
  std::function<void(CpuState*)> on_callbacks;
  std::function<void()> on_pump;
};

extern FrameWorld g_world;

void frame_doubles_reset();

struct GuestFrameJob;
struct GuestFrameBoundary;

// Framed jobs from cpu's state as the framed trace tests run them: *job set
// up afresh (on the worker, so no events are pumped) with *boundary, device
// events now and then close ahead so that links stop at them, and a guest
// frame of 40,000 ticks begun whenever the last one has ended;
// at_job_end() after each job.
void frame_run_jobs(CpuState* cpu, GuestFrameJob* job, GuestFrameBoundary* boundary, int jobs,
                    const std::function<void()>& at_job_end);
