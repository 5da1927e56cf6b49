/*
 * Drives the game one iteration at a time until L->running is cleared. Each iteration settles
 * whether the frame pipeline runs, takes events and input, copies L->counters into a job, runs
 * that job directly or on the worker, and copies the counters back before draining GX, presenting
 * and pacing. L->boundary lets one bounded guest frame span several iterations. While the worker
 * runs, the main thread consumes the render ring and keeps handling events. main_loop_init must
 * come before main_loop_run, since it fills the state that every step shares.
 */
#include "shell/main_loop.h"
#include "shell/trace.h"
#include "shell/stats.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "cpu/exceptions.h"
#include "cpu/fpscr.h"
#include "cpu/frame_links.h"
#include "cpu/frame_runner.h"
#include "cpu/host_thread.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "devices/input.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/pipeline/frame_pipeline.h"
#include "shell/frame_phase.h"
#include "shell/frame_worker.h"
#include "shell/gx_links.h"
#include "shell/main_events.h"
#include "shell/main_links.h"
#include "shell/message_box.h"
#include "shell/present_packet.h"
#include "shell/runtime_tuning.h"

namespace {

// Guest addresses and field offsets for rescue_stuck_thread; the two offsets are added to
// kStuckThread.
constexpr u32 kCurrentThreadWord = 0x800000E4u;
constexpr u32 kStuckThreadQueue = 0x8035C3E0u;
constexpr u32 kThreadQueueField = 0x2DC;
constexpr u32 kThreadStateField = 0x2C8;
constexpr u16 kThreadWaiting = 4;
constexpr u16 kThreadReady = 1;
constexpr u32 kXfbSlots = 8;
// SDL's scancodes for Return and keypad Enter, used as indexes into the copied keyboard state.
constexpr int kScancodeReturn = 40;
constexpr int kScancodeKeypadEnter = 88;

bool window_is_fullscreen(SDL_Window* window) {
  return (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

// Gives 0 while there is no scene object, so guest memory is not read through a null address.
u32 scene_state(CpuState* cpu) { return scene_object ? mem_read32(cpu, scene_object + 8) : 0; }

// Step 4: the XFB-in-VRAM switch follows the tuning file; leaving VRAM first
// writes every slot back to guest RAM (tried again next frame on a failure).
void follow_xfb_in_vram(CpuState* cpu) {
  const u8 wanted = runtime_switches.xfb_in_vram_wanted.load(std::memory_order_relaxed);
  if (runtime_switches.xfb_in_vram.load(std::memory_order_relaxed) == wanted) return;
  if (!wanted) {
    // The switch is stored only after all eight slots are written. One failure returns with the
    // old value in place, so the comparison above still differs in the next iteration and the pass
    // starts again at slot 0.
    for (u32 slot = 0; slot < kXfbSlots; ++slot) {
      if (!xfb_slot_materialize(cpu, slot)) return;
    }
  }
  runtime_switches.xfb_in_vram.store(wanted, std::memory_order_relaxed);
}

// Step 7: controllers, keyboard (Return hidden while Alt+Enter is held) and
// the pad trace.
void read_input(MainLoop* L) {
  // Cleared before polling, so a port that its poll leaves alone reads as idle instead of keeping
  // the last iteration's buttons.
  std::memset(host_pads, 0, sizeof host_pads);
  for (int port = 0; port < kInputPorts; ++port) input_poll_controller(port);
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  // Works on a copy because the array belongs to SDL and the suppression below changes entries.
  // Keys beyond the count SDL reports stay 0, that is, released.
  u8 copy[SDL_NUM_SCANCODES] = {};
  if (keys && count > 0) {
    const int n = count < SDL_NUM_SCANCODES ? count : SDL_NUM_SCANCODES;
    std::memcpy(copy, keys, static_cast<size_t>(n));
  }
  if (L->enter_suppressed) {
    copy[kScancodeReturn] = 0;
    copy[kScancodeKeypadEnter] = 0;
  }
  input_poll_keyboard(copy, SDL_GetKeyboardFocus() != nullptr);

  const HostThreadState* t = host_thread_state();
  const u16 buttons = t->pad_snapshot ? t->pad_snapshot[0].buttons : host_pads[0].buttons;
  // Prints only when the mask changes to a non-zero value: a button held for ten iterations gives
  // one line, and pressing it again after a release gives another.
  if (buttons != 0 && buttons != L->last_buttons) {
    std::printf("[INPUT] Botao pressionado! Mask=0x%04X\n", buttons);
    std::fflush(stdout);
  }
  L->last_buttons = buttons;
}

// Step 10: a game thread left waiting for ever is switched away from.
void rescue_stuck_thread(CpuState* cpu) {
  if (mem_read32(cpu, kCurrentThreadWord) != kStuckThread) return;
  const bool waits = mem_read32(cpu, kStuckThread + kThreadQueueField) == kStuckThreadQueue;
  const u16 state = mem_read16(cpu, kStuckThread + kThreadStateField);
  const u32 next = mem_read32(cpu, kOsActiveThreadQueue);
  // Any one of the three signs is enough, but the head of the active queue must also be at or
  // above GC_RAM_BASE; an empty queue (0) leaves the thread in place.
  if (!(waits || state == kThreadWaiting || state == kThreadReady) || next < GC_RAM_BASE) return;
  // Saved before the load, because both work on the same cpu record and loading first would lose
  // the stuck thread's registers.
  os_context_save(cpu, kStuckThread);
  os_context_load(cpu, next);
}

// Starts from the counters kept from the last frame, then sets what belongs to this one. The pads
// are copied, so the job holds the input as it was read for this frame. A null boundary marks an
// unbounded frame.
void build_job(MainLoop* L, GuestFrameJob* job, bool bounded, bool on_worker) {
  *job = L->counters;
  job->cpu = L->cpu;
  const HostThreadState* t = host_thread_state();
  std::memcpy(job->pads, t->pad_snapshot ? t->pad_snapshot : host_pads, sizeof job->pads);
  job->counter_frequency = L->clock.frequency;
  job->on_worker = on_worker ? 1 : 0;
  job->boundary = bounded ? &L->boundary : nullptr;
}

// The two pointers are cleared because the stored copy only carries counters; build_job sets them
// afresh for each job.
void keep_counters(MainLoop* L, const GuestFrameJob& job) {
  L->counters = job;
  L->counters.cpu = nullptr;
  L->counters.boundary = nullptr;
}

// The present packet's presenter: the executor's work record (whose RAM is
// the pipeline's mirror) goes to the video interface's XFB drawing.
void present_from_executor(SDL_Renderer* renderer, CpuState* work, int width, int height, u32 address,
                           u32 xfb_width, u32 xfb_height, u32 pitch) {
  const XfbPresentDesc d{address, xfb_width, xfb_height, pitch};
  present_xfb(renderer, work, width, height, d);
}

void consume_render_ring() { render_ring_consume(); }

// A failed render backend is sticky in the ring until the pipeline stops:
// stop it (the next iteration starts it again, or the frame runs directly)
// and say so once.
void recover_failed_pipeline(CpuState* cpu) {
  static bool said = false;
  gx_frame_pipeline_stop(cpu);
  if (said) return;
  said = true;
  std::fputs("[GX frame] backend error; frame pipeline stopped and restarted\n", stderr);
}

void wake_render_consumer() {
  if (render_pipeline_enabled) render_ring_wake();
}

struct WorkerWait {
  MainLoop* loop;
};
// Runs on the main thread during frame_worker_wait. Passing true makes a quit or Escape also ask
// the worker to stop.
void worker_wait_step(void* user) {
  render_ring_consume();
  main_loop_handle_events(static_cast<WorkerWait*>(user)->loop, true);
}

// Returns false so that a caller can record the reason and leave in one statement.
bool fail(MainLoop* L, LoopEnd end, const char* line) {
  std::fputs(line, stderr);
  L->end = end;
  L->running = false;
  return false;
}

// Step 12 with the frame pipeline: frame credit, worker start, hand-off and
// the wait in which the main thread executes render packets. False ends the
// loop (the reason is in L->end).
bool run_on_worker(MainLoop* L, GuestFrameJob* job) {
  static const FrameCreditOps ring{render_ring_owner_thread, render_ring_frame_credit, consume_render_ring,
                                   render_ring_add_frame_limit_ticks};
  switch (main_loop_wait_frame_credit(L, ring)) {
    case FrameCredit::kGranted:
      break;
    case FrameCredit::kRejected:
      // A failed ring is recoverable: false is returned with L->running still set, so only this
      // iteration is dropped. The boundary stays pending, and the next iteration takes up the same
      // frame without another retrace. A rejection without a ring failure ends the loop.
      if (render_ring_failed()) {
        recover_failed_pipeline(L->cpu);
        return false;
      }
      return fail(L, LoopEnd::kCreditRejected, "[CPU frame] backend rejected frame credit\n");
    // The job has not been posted and L->running is already false; iterate carries out its
    // remaining steps with the job as built, and then the loop ends.
    case FrameCredit::kQuit:
      return true;
  }

  if (!frame_worker_ensure(cpu_frame_run, wake_render_consumer) || !frame_worker_idle())
    return fail(L, LoopEnd::kWorkerFailure, "[CPU frame] cannot start CPU worker\n");
  // From here until the wait returns the worker owns the job's results; iterate reads them back in
  // keep_counters, so this function must not return earlier.
  frame_worker_post(job);

  HostThreadState* t = host_thread_state();
  // Phase timing is off in this thread's state during the wait; the former value is put back, not
  // simply 0, so a setting made outside survives.
  const u8 old = t->phase_timing_off;
  t->phase_timing_off = 1;
  WorkerWait wait{L};
  frame_worker_wait(worker_wait_step, &wait);
  t->phase_timing_off = old;
  return true;
}

// Step 17 with the frame pipeline: batches, then the present packet.
bool present_through_pipeline(MainLoop* L) {
  // Batches go in before the present packet, so the drawing precedes the picture that shows it.
  // False from any step makes the caller fail the ring and stop the pipeline.
  if (!gx_submit_batches(L->cpu)) return false;
  const XfbPresentDesc x = video_current_xfb();
  const PresentDesc d{x.address, x.width, x.height, x.pitch};
  const bool in_vram = gx_frame_xfb_copy_in_vram(d.xfb_address, d.width, d.height, d.pitch);
  const PresentPacketHeader h = present_packet_header(d, present_snapshot_bytes(L->cpu, d, in_vram));
  u8* packet = render_ring_alloc(h.total_size);
  if (!packet || !present_packet_write(L->cpu, h, packet, h.total_size)) return false;
  if (!render_ring_submit(false)) return false;
  // Counted only after a successful submit, so a frame that failed on the way is not taken as
  // queued.
  render_ring_count_queued_frame();
  return true;
}

// Step 17 without the frame pipeline.
void present_directly(MainLoop* L) {
  SDL_SetRenderDrawColor(L->renderer, 0, 0, 0, 255);
  SDL_RenderClear(L->renderer);
  int w = 0, h = 0;
  // An error or an output below 320x240 falls back to the window size, then each side that is
  // still too small gets its own default: if both calls report 300x900, the picture is drawn for
  // 1280x900.
  if (SDL_GetRendererOutputSize(L->renderer, &w, &h) != 0 || w < 320 || h < 240) SDL_GetWindowSize(L->window, &w, &h);
  if (w < 320) w = 1280;
  if (h < 240) h = 720;
  const int prev = frame_phase_enter(kPhaseGlDrawSubmit);
  present_xfb(L->renderer, L->cpu, w, h, video_current_xfb());
  frame_phase_restore(prev);
}

// One iteration: events, input, the guest frame, GX drain, presentation,
// pacing and the periodic reports. A failure clears the running flag.
void iterate(MainLoop* L) {
  CpuState* cpu = L->cpu;
  frame_phase_start_frame();

  const bool main_scene = scene_state(cpu) == kMainSceneState;
  const bool pipeline_allowed = runtime_switch_on(runtime_switches.pipeline_allowed);
  fast_float.store(runtime_switch_on(runtime_switches.fast_float_allowed) && main_scene ? 1 : 0,
                   std::memory_order_relaxed);
  // A pending boundary keeps the frame bounded even when the scene has changed since it began, so
  // it is still finished under the same rules.
  const bool bounded = main_scene || L->boundary.pending;

  // The order matters: a failed pipeline is stopped first, then one that the scene or switch no
  // longer allows, then the XFB switch is followed, and only then may a pipeline start. A failed
  // one can thus be restarted in this same iteration.
  if (gx_frame_pipeline_running() && render_ring_failed()) recover_failed_pipeline(cpu);
  if (gx_frame_pipeline_running() && !(main_scene && pipeline_allowed) && !gx_frame_pipeline_stop(cpu)) {
    fail(L, LoopEnd::kBackendError, "[GX frame] frame pipeline could not be stopped\n");
    return;
  }
  follow_xfb_in_vram(cpu);
  if (main_scene && pipeline_allowed && !gx_frame_pipeline_running()) gx_frame_pipeline_start(cpu, L->window);

  main_loop_handle_events(L, false);
  message_box_show_notices();
  read_input(L);

  // Read before the block below sets pending. Retrace, unlock words and the thread rescue belong
  // to the start of a guest frame, so an iteration that continues a pending frame skips them.
  const bool new_frame = !L->boundary.pending;
  if (new_frame) {
    video_vi_retrace(cpu);
    main_loop_store_unlock_words(cpu, L->unlock_all);
  }
  // Set once per bounded frame. Later iterations keep this start and deadline, so a frame that
  // needs several does not gain time with each one.
  if (bounded && !L->boundary.pending) {
    GuestFrameBoundary& b = L->boundary;
    b.start_timebase = cpu->timebase;
    b.deadline = b.start_timebase + kFrameTimebaseTicks;
    b.xfb_copies_at_start = gx_xfb_copy_count;
    b.frame_dispatches = 0;
    b.timebase_fraction = 0;
    b.pending = 1;
    b.finished = 0;
    b.deadline_ticked = 0;
  }
  if (new_frame) rescue_stuck_thread(cpu);

  // Asked again because the start above may not have succeeded, in which case the frame runs
  // directly. The answer is kept for the whole iteration, so a frame is presented the same way as
  // it was run.
  const bool pipeline = gx_frame_pipeline_running();
  GuestFrameJob job;
  build_job(L, &job, bounded, pipeline);
  if (pipeline) {
    // Leaves without keep_counters, so L->counters stay as they were before this job.
    if (!run_on_worker(L, &job)) return;
  } else {
    cpu_frame_run(&job);
  }
  keep_counters(L, job);
  stats_after_frame_run(&L->stats, cpu);

  const int prev_drain = frame_phase_enter(kPhaseCpuGxDecode);
  // Comes before presentation, so that GX commands the frame left in the pipe are processed before
  // its picture is shown.
  gx_pipe_drain(cpu);
  frame_phase_restore(prev_drain);
  trace_after_drain(&L->stats, cpu);

  // An unbounded frame is presented in each iteration, a bounded one only once finished: if it
  // takes three iterations, the first two present nothing and the third shows it.
  const bool present = !(bounded && !L->boundary.finished);
  if (present) {
    ++L->stats.presented_frames;
    if (pipeline) {
      if (!present_through_pipeline(L)) {
        // Marks the ring as failed whichever step went wrong, then stops the pipeline. L->running
        // is untouched, so the game goes on and the next iteration may start it again.
        render_ring_fail();
        recover_failed_pipeline(cpu);
      }
    } else {
      present_directly(L);
    }
  }
  const int prev_swap = frame_phase_enter(kPhaseGlSwapWait);
  // With the pipeline the picture travels in the present packet, so the main loop swaps only for
  // direct presentation.
  if (!pipeline && present) SDL_RenderPresent(L->renderer);
  frame_phase_restore(prev_swap);

  int out_w = 1280, out_h = 720;  // what the traces assume when nothing was presented
  if (present && L->renderer) SDL_GetRendererOutputSize(L->renderer, &out_w, &out_h);
  trace_after_present(&L->stats, L->renderer, out_w, out_h);
  stats_profile_tick(&L->stats, SDL_GetPerformanceCounter());

  const int prev_pace = frame_phase_enter(kPhaseHostPacing);
  pacer_wait(&L->pacer, L->clock, present);
  frame_phase_restore(prev_pace);

  // Once a second: tuning files, title line and the statistics block.
  stats_second_tick(&L->stats, cpu, &L->counters, &L->boundary, L->window, SDL_GetTicks());
  FramePhaseReport report;
  // The report is filled and read only when this returns true.
  if (frame_phase_end_frame(&frame_phase_timer, L->clock.now(L->clock.user), &report)) {
    stats_window_tick(&L->stats, cpu, &L->counters, &L->boundary, report);
  }
}

}  // namespace

void main_loop_init(MainLoop* L, CpuState* cpu, SDL_Window* window, SDL_Renderer* renderer, WindowModeState* mode,
                    bool unlock_all) {
  // Zeroed before single fields are set below. With pending at 0 the first iteration begins a new
  // guest frame.
  std::memset(&L->boundary, 0, sizeof L->boundary);
  std::memset(&L->counters, 0, sizeof L->counters);
  L->cpu = cpu;
  L->window = window;
  L->renderer = renderer;
  L->mode = mode;
  L->unlock_all = unlock_all;
  L->running = true;
  L->enter_suppressed = false;
  // The default result: quit paths leave it alone, and only fail() replaces it.
  L->end = LoopEnd::kQuit;
  L->counters.profile_seed = 1;
  // Must precede the next line, which reads the cpu_profile flag from these statistics; likewise
  // the clock is set before pacer_start asks it for the time.
  stats_loop_begin(&L->stats, SDL_GetPerformanceCounter(), SDL_GetPerformanceFrequency(), SDL_GetTicks());
  L->counters.profile = L->stats.cpu_profile ? 1 : 0;
  L->clock = pacer_sdl_clock();
  pacer_start(&L->pacer, L->clock.now(L->clock.user));
  L->last_buttons = 0;
  gx_frame_set_presenter(present_from_executor);
}

// The running flag is tested between iterations only, so a quit seen in the middle still lets the
// current iteration go through its later steps.
LoopEnd main_loop_run(MainLoop* L) {
  frame_thread_raise_priority("main");
  while (L->running) iterate(L);
  return L->end;
}

int main_loop_exit_code(LoopEnd end) { return end == LoopEnd::kQuit ? 0 : 1; }

void main_loop_handle_events(MainLoop* L, bool during_worker) {
  SDL_Event e;
  // Empties the whole queue, so events behind a quit are still handled in the same pass.
  while (SDL_PollEvent(&e)) {
    const EventOutcome o = main_event_outcome(e);
    if (o.set_enter_suppression) L->enter_suppressed = true;
    if (o.clear_enter_suppression) L->enter_suppressed = false;
    switch (o.action) {
      case EventAction::kNone:
        break;
      case EventAction::kToggleDisplayMode: {
        // Without a window or mode the toggle is dropped, but the suppression set above stays.
        if (!L->window || !L->mode) break;
        const int target = window_toggle_target(window_is_fullscreen(L->window), *L->mode);
        if (!window_set_display_mode(L->window, L->mode, target))
          SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Display mode switch failed: %s", SDL_GetError());
        break;
      }
      case EventAction::kQuit:
      case EventAction::kEscape:
        // The line is said also while a worker frame runs (a quit sent as
        // SIGTERM or SIGINT usually arrives then), so every end shows in the log.
        if (during_worker) frame_worker_request_stop();
        std::printf(o.action == EventAction::kQuit ? "[Exit] SDL_QUIT received\n" : "[Exit] physical Escape received\n");
        L->running = false;
        break;
      case EventAction::kReopenDevices:
        input_open_devices();
        break;
    }
  }
}

// Waits while the ring accepts frames but the producer is ahead. If credit answers ok and ahead
// twice, then ok alone, two consume calls are made and the frame is granted. A call from a thread
// that does not own the ring is rejected at once, and a quit is noticed before credit is asked
// again.
FrameCredit main_loop_wait_frame_credit(MainLoop* L, const FrameCreditOps& ops) {
  if (!ops.owner_thread()) return FrameCredit::kRejected;
  bool ok = false, ahead = false;
  ops.credit(&ok, &ahead);
  while (ok && ahead) {
    const u64 t0 = SDL_GetPerformanceCounter();
    ops.consume();
    // Only the time spent in consume is added; event handling is left out.
    ops.add_wait_ticks(SDL_GetPerformanceCounter() - t0);
    main_loop_handle_events(L, false);
    if (!L->running) return FrameCredit::kQuit;
    ops.credit(&ok, &ahead);
  }
  return ok ? FrameCredit::kGranted : FrameCredit::kRejected;
}

void main_loop_store_unlock_words(CpuState* cpu, bool unlock_all) {
  // Nothing is written unless guest RAM exists and is large enough for the words.
  if (!unlock_all || !cpu->ram || cpu->ram_size < kUnlockRamNeeded) return;
  // Writes 1 to consecutive 32-bit words, so index 3 lands 12 bytes after the first. The loop
  // repeats this at each new guest frame, which also restores a word the game has changed.
  for (u32 i = 0; i < kUnlockWordCount; ++i) mem_write32(cpu, kUnlockWordsFirst + 4 * i, 1);
}

namespace {
// Gives render_ring_consume the callback form with a user pointer, which it does not need.
void drain_render_ring(void*) { render_ring_consume(); }
}  // namespace

// Hands over the drain so that the render ring can still be consumed while the worker is shut
// down.
void main_loop_stop_worker() { frame_worker_shutdown(drain_render_ring, nullptr); }
