// The statistics' side of the main loop: gathering every counter into one
// snapshot through the subsystems' accessors, and the entry points the loop
// calls (see shell/stats.h for their order).
#include <SDL2/SDL_video.h>

#include <cstdlib>

#include "cpu/device_links.h"
#include "cpu/dispatch.h"
#include "cpu/fpscr.h"
#include "cpu/frame_links.h"
#include "cpu/host_thread.h"
#include "cpu/profile.h"
#include "cpu/runtime_switches.h"
#include "devices/ax.h"
#include "gx/front/gx_pipe.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/front/gx_state.h"
#include "gx/front/tmem.h"
#include "shell/runtime_tuning.h"
#include "shell/stats.h"
#include "shell/stats_sources.h"
#include "shell/trace.h"

namespace {

constexpr u32 kSecondMs = 1000;
constexpr u64 kProfileEverySeconds = 5;

// Relaxed loads suffice because each value is printed on its own. No single value is torn, but two
// counters read in a row may come from slightly different moments while another thread is still
// counting.
u8 sw(const std::atomic<u8>& s) { return s.load(std::memory_order_relaxed); }
u64 rd(const std::atomic<u64>& c) { return c.load(std::memory_order_relaxed); }

void gather_switches(StatsSnapshot* s) {
  const RuntimeSwitches& r = runtime_switches;
  s->quantum = quantum.load(std::memory_order_relaxed);
  s->dispatch_chain_enabled = dispatch_chain_enabled.load(std::memory_order_relaxed);
  s->fast_float = fast_float.load(std::memory_order_relaxed);
  s->xfb_in_vram_wanted = sw(r.xfb_in_vram_wanted);
  s->sw_inline = sw(r.inline_kernels);
  s->sw_blocks = sw(r.blocks);
  s->sw_completion = sw(r.completion);
  s->sw_pump = sw(r.pump);
  s->sw_domain = sw(r.domain);
  s->sw_m44 = sw(r.m44);
  s->sw_attrs = sw(r.attrs);
  s->sw_fbits = sw(r.fbits);
  s->sw_gpu_xf = sw(r.gpu_xf);
  s->sw_vram_only = sw(r.vram_only);
  s->sw_geometry_cache = sw(r.geometry_cache);
  s->dispatch_hosts = rd(dispatch_stats.hosts);
  s->dispatch_calls = rd(dispatch_stats.calls);
  s->dispatch_links = rd(dispatch_stats.links);
  s->dispatch_budget_stops = rd(dispatch_stats.budget_stops);
  s->dispatch_fence_stops = rd(dispatch_stats.fence_stops);
}

void gather_devices(StatsSnapshot* s) {
  s->vbl_count = video_retrace_count();
  s->interrupt_count = pi_interrupt_count();
  s->xfb_current = video_get_xfb_addr();
  // This call has to come before pi_cause is copied, so that the [Sync] line shows the cause bits
  // as the call leaves them.
  video_update_pi_cause();
  s->pi_cause = pi_cause;
  s->pi_mask = pi_mask;
  s->dvd_pending = dvd_vfs_pending_reads();
  s->ax_lists = ax_mixer.stats.lists;
}

void gather_gx(StatsSnapshot* s, CpuState* cpu) {
  s->fifo_bytes = gx_pipe_get_bytes();
  s->draws = gx_pipe_get_draw_calls();
  gx_pipe_fifo_stats(&s->fifo_stores, &s->fifo_lines, &s->fifo_incomplete_deferrals, &s->fifo_parser_calls);
  s->gpu_xf_batches = gx_parser.gpu_xf_batches;
  s->tlut_loads = gx_texture_regs.tlut_loads;
  s->pe_interrupt_control = static_cast<u16>(gx_pipe_read_pe(cpu, 0x0A));
  // Command-processor FIFO registers; these offsets read state only.
  auto cp = [cpu](u32 offset) { return static_cast<u16>(gx_pipe_read_cp(cpu, offset)); };
  s->cp_control = cp(0x02);
  // Each FIFO pointer is read as two 16-bit halves, the low half at the lower offset. They stay
  // separate in the snapshot and the printer joins them, high half first: 0x0012 and 0x3400 print
  // as 00123400.
  s->cp_base_hi = cp(0x22);
  s->cp_base_lo = cp(0x20);
  s->cp_end_hi = cp(0x26);
  s->cp_end_lo = cp(0x24);
  s->cp_read_hi = cp(0x3A);
  s->cp_read_lo = cp(0x38);
  s->cp_write_hi = cp(0x36);
  s->cp_write_lo = cp(0x34);
  s->cp_distance_hi = cp(0x32);
  s->cp_distance_lo = cp(0x30);
  s->pi_fifo_write = pi_fifo.write;

  s->decode_ticks = gx_decode_total_ticks();
  s->parallel_batches = gx_pipe_get_parallel_batches();
  s->vertex_cache_hits = gx_decode_cache_hits();
  s->vertex_cache_misses = gx_decode_cache_misses();
  s->decode_key_ticks = gx_decode_key_ticks();
  s->decode_wait_ticks = gx_decode_wait_ticks();
  s->decode_main_ticks = gx_decode_main_ticks();
  s->memo_page_query_ticks = gx_memo_page_query_ticks();
  s->memo_hash_ticks = gx_memo_hash_ticks();
  s->memo_lookup_ticks = gx_memo_lookup_ticks();
  s->memo_ram_key_bytes = gx_memo_ram_key_bytes();
  s->memo_version_key_bytes = gx_memo_version_key_bytes();
  s->memo_miss_decode_ticks = gx_memo_miss_decode_ticks();

  // The rendering counters: the ring's copy while the frame pipeline runs
  // (the executor itself reads the live counters), the stages' own otherwise.
  s->pipeline = render_pipeline_enabled && !host_thread_state()->inside_executor;
  if (s->pipeline)
    render_ring_stats(&s->gx);
  else
    gx_frame_stats_snapshot(&s->gx);
}

// Running totals, which stats_print_second prints as they stand. That is why StatsLoop remembers
// no previous value for these fields.
void gather_native(StatsSnapshot* s) {
  s->native_floor = native_floor_calls();
  s->native_matrix_copy_bytes = native_matrix_copy_bytes();
  s->native_vector_transforms = native_vector_transforms();
  s->skin_loop_vertices = paired_skinning_loop_vertices();
  s->skin_accumulate = paired_skinning_accumulated();
  s->skin_envmap = paired_skinning_environment_vertices();
  s->skin_transform = paired_skinning_transformed();
  s->skin_env_batches = paired_skinning_environment_batches();
  s->skin_blend = paired_skinning_blended();
  s->native_block_entries = platform_native_block_entries();
  s->concat44 = sdk_mtx44_calls();
}

u32 scene_word(const StatsSnapshot& s) { return s.guest.scene; }

}  // namespace

void stats_gather(StatsSnapshot* s, CpuState* cpu, const GuestFrameJob* counters, const GuestFrameBoundary* boundary,
                  const StatsLoop& loop, u32 now_ms) {
  *s = StatsSnapshot{};
  s->frequency = loop.frequency;
  // Unsigned subtraction stays right when the 32-bit millisecond clock wraps: last 0xFFFFFF00 and
  // now 0x00000300 give 1,024 ms. The caller must not move last_second_ms forward before this
  // runs, or the elapsed time becomes 0.
  s->elapsed_ms = now_ms - loop.last_second_ms;
  s->presented_frames = loop.presented_frames;
  // Without counters or a boundary, the fields keep the zeros of the fresh snapshot.
  if (counters) {
    s->slices = counters->slice_count;
    s->job_dispatches = counters->dispatch_count;
    s->run_ticks = counters->run_ticks;
    s->pump_ticks = counters->pump_ticks;
    s->pump_calls = counters->pump_calls;
  }
  if (boundary) {
    s->boundary = *boundary;
    s->boundary_valid = 1;
  }
  gather_switches(s);
  gather_devices(s);
  gather_gx(s, cpu);
  gather_native(s);
  stats_read_guest(&s->guest, cpu, hle_scene_object());
}

void stats_loop_begin(StatsLoop* loop, u64 counter_now, u64 frequency, u32 now_ms) {
  *loop = StatsLoop{};
  loop->frequency = frequency;
  loop->last_second_ms = now_ms;
  // Presence alone counts for both variables; the value is not looked at, so RUNTIME_TRACE=0 also
  // turns tracing on.
  loop->runtime_trace = std::getenv("RUNTIME_TRACE") != nullptr;
  loop->cpu_profile = std::getenv("CPU_PROFILE") != nullptr;
  loop->next_profile = counter_now + kProfileEverySeconds * frequency;
}

void stats_after_frame_run(StatsLoop* loop, CpuState* cpu) {
  trace_guest_stall(stdout, loop, cpu, gx_pipe_get_draw_calls());
}

void stats_profile_tick(StatsLoop* loop, u64 counter_now) {
  if (!loop->cpu_profile || counter_now < loop->next_profile) return;
  // The next report is scheduled from the current time, not from the missed deadline, so a long
  // stall leads to one report and not a burst. At 1,000,000 ticks per second the step is 5,000,000
  // ticks.
  loop->next_profile = counter_now + kProfileEverySeconds * loop->frequency;
  cpu_profile_report(loop->frequency);
}

bool stats_second_tick(StatsLoop* loop, CpuState* cpu, GuestFrameJob* counters, const GuestFrameBoundary* boundary,
                       SDL_Window* window, u32 now_ms) {
  // The block is due by elapsed time, so a late call covers a longer interval. stats_gather stores
  // the true length, which keeps the rates correct.
  if (now_ms - loop->last_second_ms < kSecondMs) return false;
  // The reload comes before the gathering so that the block shows the switches and the quantum as
  // they are after the reload.
  runtime_tuning_reload(cpu);
  StatsSnapshot s;
  stats_gather(&s, cpu, counters, boundary, *loop, now_ms);
  char title[256];
  stats_format_title(title, sizeof title, s);
  if (window) SDL_SetWindowTitle(window, title);
  stats_print_second(stdout, s, loop);
  // The interval restarts only after printing, because the snapshot's elapsed time and frame count
  // come from these two fields.
  loop->last_second_ms = now_ms;
  loop->presented_frames = 0;
  // These four counters are printed without a delta, so they must restart here with the interval;
  // otherwise the next block would divide several seconds of work by one second's frames.
  // slice_count is left alone because it is shown as a cumulative number.
  if (counters) {
    counters->run_ticks = 0;
    counters->pump_ticks = 0;
    counters->pump_calls = 0;
    counters->dispatch_count = 0;
  }
  return true;
}

void stats_window_tick(StatsLoop* loop, CpuState* cpu, const GuestFrameJob* counters, GuestFrameBoundary* boundary,
                       const FramePhaseReport& report) {
  StatsSnapshot s;
  // Passing last_second_ms as the current time makes elapsed_ms 0. The 60-frame lines divide by
  // report.frames and do not use it, and the per-second interval is left undisturbed.
  stats_gather(&s, cpu, counters, boundary, *loop, loop->last_second_ms);
  stats_print_window(stdout, s, report, loop);
  // Zeroed after printing, since the snapshot copied them and [Guest dispatch60] shows them raw.
  // The other boundary counters must keep growing: their lines are differences against
  // loop->prev_boundary.
  if (boundary) {
    boundary->dispatches = 0;
    boundary->peak_dispatches = 0;
    boundary->dispatch_frames = 0;
  }
  frame_phase_print_report(report, scene_word(s));
}

void trace_after_drain(StatsLoop* loop, CpuState* cpu) {
  if (loop->runtime_trace) trace_xfb_and_state(stdout, loop, cpu, video_get_xfb_addr());
}

void trace_after_present(StatsLoop* loop, SDL_Renderer* renderer, int width, int height) {
  if (!loop->runtime_trace) return;
  // Both calls share the loop's trace state, and a capture follows only when the activity check
  // returns true, so the check has to run first.
  if (trace_fifo_activity(stdout, loop, gx_pipe_get_bytes(), gx_pipe_get_draw_calls()))
    trace_capture_frame(stdout, loop, renderer, width, height);
}
