// Runtime statistics: the window title and the per-second block, the 60-frame
// block and the CPU-profile schedule of the main loop.
//
// The counters belong to the subsystems that increment them. stats_gather
// copies them, through each subsystem's accessors, into one StatsSnapshot;
// the printers are pure functions of a snapshot and the remembered values in
// StatsLoop (deltas are taken against the values remembered at the previous
// printing of the same line), so they can be driven without SDL or a guest.
//
// Main-loop entry points, in the order of one iteration:
//   stats_loop_begin          once, at loop start (reads RUNTIME_TRACE and
//                             CPU_PROFILE, schedules the first profile report)
//   stats_after_frame_run     after every frame run (guest-stall check)
//   trace_after_drain         after the GX drain (shell/trace.h; acts only
//                             with RUNTIME_TRACE)
//   ++loop.presented_frames   when the iteration presents
//   trace_after_present       after the present step (shell/trace.h; acts
//                             only with RUNTIME_TRACE)
//   stats_profile_tick        after the present (CPU profile every 5 s)
//   stats_second_tick         after pacing: tuning reload, title, block
//   stats_window_tick         when frame_phase_end_frame filled a report
// The loop keeps its job counters in one GuestFrameJob between runs and
// passes it here (the per-second block zeroes the per-second ones), takes
// the job's profile flag from StatsLoop::cpu_profile, and counts presented
// frames in StatsLoop::presented_frames.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cpu/cpu_state.h"
#include "cpu/frame_records.h"
#include "gx/front/gx_records.h"
#include "shell/frame_phase.h"

struct SDL_Window;

constexpr u32 kStatsMaxThreads = 8;

// One guest OS thread of the "[OS Threads Info]" list.
struct StatsGuestThread {
  u32 address;
  u16 state;
  u32 priority;
  u32 queue;
  u32 saved_pc;
  u32 saved_lr;
  u32 sp;
};

// Guest words the per-second block shows, read without side effects.
struct StatsGuestView {
  u32 pc, lr, msr;
  u64 timebase;
  u32 run_bits;  // word at r13 - 0x63A8, 0 when r13 is below RAM
  u32 current_thread, default_thread, active_head, alarm_head;
  StatsGuestThread threads[kStatsMaxThreads];
  u32 thread_count;
  u8 alarm_valid;  // alarm_head is a RAM address
  u32 alarm_handler;
  u64 alarm_fire;
  u8 draw_done;  // byte at r13 - 0x62E8
  u32 draw_callback, flip, pre_retrace, post_retrace, retraces;
  u32 scene;  // state word of the scene object, 0 without one
};

// Everything one printing reads. Totals, never deltas: the printers take the
// differences against StatsLoop.
struct StatsSnapshot {
  u64 frequency;  // performance-counter ticks per second

  // Main loop and frame job.
  u32 elapsed_ms;        // since the previous per-second block
  u32 presented_frames;  // frames presented in that time
  u64 slices;            // cumulative ("Blocos")
  u64 job_dispatches;    // since the previous per-second block
  u64 run_ticks;
  u64 pump_ticks;
  u32 pump_calls;
  GuestFrameBoundary boundary;
  u8 boundary_valid;

  // CPU core and the tuning switches in force.
  u32 quantum;
  u8 dispatch_chain_enabled;
  u64 dispatch_hosts, dispatch_calls, dispatch_links, dispatch_budget_stops, dispatch_fence_stops;
  u8 fast_float;
  u8 xfb_in_vram_wanted;
  u8 sw_inline, sw_blocks, sw_completion, sw_pump, sw_domain, sw_m44, sw_attrs, sw_fbits, sw_gpu_xf, sw_vram_only,
      sw_geometry_cache;

  // Devices.
  u32 vbl_count;
  u32 interrupt_count;
  u32 xfb_current;
  u32 pi_cause, pi_mask;
  u16 pe_interrupt_control;
  u32 dvd_pending;
  u64 ax_lists;

  // GX pipe and parser (always the pipe's own counters).
  u64 fifo_bytes;
  u32 draws;
  u64 fifo_stores, fifo_lines, fifo_incomplete_deferrals, fifo_parser_calls;
  u64 gpu_xf_batches;
  u64 tlut_loads;
  u16 cp_control;
  u16 cp_base_hi, cp_base_lo, cp_end_hi, cp_end_lo, cp_read_hi, cp_read_lo, cp_write_hi, cp_write_lo,
      cp_distance_hi, cp_distance_lo;
  u32 pi_fifo_write;

  // Vertex decoding and the geometry memo.
  u64 decode_ticks;
  u64 parallel_batches;
  u64 vertex_cache_hits, vertex_cache_misses;
  u64 decode_key_ticks, decode_wait_ticks, decode_main_ticks;
  u64 memo_page_query_ticks, memo_hash_ticks, memo_lookup_ticks, memo_ram_key_bytes, memo_version_key_bytes,
      memo_miss_decode_ticks;

  // The rendering counters, in the frame pipeline's record layout: the ring's
  // copy while the pipeline runs (and this thread is not its executor), the
  // GX stages' own counters otherwise.
  RenderPipelineStats gx;
  u8 pipeline;  // the frame pipeline runs: gx came from the ring

  // Native kernels.
  u64 native_floor, native_matrix_copy_bytes, native_vector_transforms;
  u64 skin_loop_vertices, skin_accumulate, skin_envmap, skin_transform, skin_env_batches, skin_blend,
      native_block_entries;
  u64 concat44;

  StatsGuestView guest;
};

// The slots of RenderPipelineStats are named in gx/gx_records.h.


// Loop state of the statistics and traces. All remembered values start at
// zero, so the first delta of every line is the total since start.
struct StatsLoop {
  u64 frequency;
  u32 last_second_ms;    // SDL ticks of the previous per-second block
  u32 presented_frames;  // frames presented since the previous per-second block

  // Per-second deltas.
  u64 prev_render_ticks, prev_xfb_copy_ticks, prev_decode_ticks, prev_texture_copy_ticks;
  u64 prev_xfb_copies, prev_ax_lists;
  u64 prev_vertex_hits, prev_vertex_misses;

  // 60-frame deltas.
  u64 prev_dispatch_hosts, prev_dispatch_calls, prev_dispatch_links, prev_dispatch_budget_stops,
      prev_dispatch_fence_stops;
  GuestFrameBoundary prev_boundary;
  u64 prev_memo_page_query_ticks, prev_memo_hash_ticks, prev_memo_lookup_ticks, prev_memo_ram_key_bytes,
      prev_memo_version_key_bytes, prev_memo_miss_decode_ticks;
  u64 prev_tlut_loads;
  u64 prev_window_hits, prev_window_misses, prev_key_ticks, prev_wait_ticks, prev_main_ticks, prev_vbo_hash_ticks,
      prev_vbo_lookup_ticks, prev_vbo_repack_ticks;
  RenderPipelineStats prev_ring;

  // Guest-stall check.
  u32 stall_frames;
  u32 stall_last_draws;

  // RUNTIME_TRACE.
  u8 runtime_trace;
  u32 trace_iterations;
  u32 capture_count;
  u64 trace_last_bytes;
  u32 trace_last_draws;

  // CPU_PROFILE.
  u8 cpu_profile;
  u64 next_profile;  // performance-counter time of the next report
};

// ---- pure parts -------------------------------------------------------------

// Frames per second of the past block: presented_frames x 1000 / elapsed
// milliseconds in single precision (0 when no time has passed).
float stats_fps(const StatsSnapshot& s);

// The window title of a snapshot, cut to size - 1 characters.
void stats_format_title(char* out, size_t size, const StatsSnapshot& s);

// The per-second lines (after the title) to out, then a flush; remembers the
// values its deltas need.
void stats_print_second(FILE* out, const StatsSnapshot& s, StatsLoop* loop);

// The 60-frame lines up to, not including, the frame-phase line, then a
// flush; per frame means divided by report.frames. The five render-pipeline
// lines appear only while the frame pipeline runs.
void stats_print_window(FILE* out, const StatsSnapshot& s, const FramePhaseReport& report, StatsLoop* loop);

// Side-effect-free guest reads of the per-second block (the scene state
// word at scene_object + 8 as well).
void stats_read_guest(StatsGuestView* g, const CpuState* cpu, u32 scene_object);

// ---- gathering and the main loop ---------------------------------------------

// Copies every counter into s. counters are the loop's job counters,
// boundary the frame boundary (null before one exists).
void stats_gather(StatsSnapshot* s, CpuState* cpu, const GuestFrameJob* counters,
                  const GuestFrameBoundary* boundary, const StatsLoop& loop, u32 now_ms);

// Loop start: clears loop, reads RUNTIME_TRACE and CPU_PROFILE once, and
// schedules the first profile report 5 s after now.
void stats_loop_begin(StatsLoop* loop, u64 counter_now, u64 frequency, u32 now_ms);

// After every frame run: the guest-stall check on the total GX draw count.
void stats_after_frame_run(StatsLoop* loop, CpuState* cpu);

// With CPU_PROFILE: the profile report when 5 s have passed since the last.
void stats_profile_tick(StatsLoop* loop, u64 counter_now);

// When at least 1,000 ms have passed since the last block: re-reads the
// tuning files, sets the window title (when there is a window), prints the
// per-second block, zeroes the per-second job counters and
// presented_frames. True when the block was printed.
bool stats_second_tick(StatsLoop* loop, CpuState* cpu, GuestFrameJob* counters, const GuestFrameBoundary* boundary,
                       SDL_Window* window, u32 now_ms);

// A full frame-phase window: the 60-frame lines, the frame-phase line last;
// then the boundary's window counters are zeroed.
void stats_window_tick(StatsLoop* loop, CpuState* cpu, const GuestFrameJob* counters, GuestFrameBoundary* boundary,
                       const FramePhaseReport& report);

