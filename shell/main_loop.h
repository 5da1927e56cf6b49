// The game program's main loop: one host frame per iteration (events,
// controllers, the guest frame on the main thread or the "Gekko frame CPU"
// worker, GX drain, presentation and 60 Hz pacing) until the user quits.
#pragma once

#include "shell/stats.h"

#include "cpu/frame_records.h"
#include "shell/pacing.h"
#include "shell/window_mode.h"

struct SDL_Window;
struct SDL_Renderer;

// Scene state word of the game's main scene.
constexpr u32 kMainSceneState = 4;
// The 17 unlock words stored with "unlock all".
constexpr u32 kUnlockWordsFirst = 0x8035A894u;
constexpr u32 kUnlockWordCount = 17;
constexpr u32 kUnlockRamNeeded = 0x35A8D8u;

enum class LoopEnd {
  kQuit,           // quit request or Escape: exit code 0
  kBackendError,   // graphics backend error: non-zero exit code
  kWorkerFailure,  // the CPU worker could not start or was busy: non-zero
  kCreditRejected, // the frame credit was refused: non-zero
};

struct MainLoop {
  CpuState* cpu;
  SDL_Window* window;
  SDL_Renderer* renderer;
  WindowModeState* mode;
  bool unlock_all;

  bool running;
  bool enter_suppressed;    // set by Alt+Enter until Return is released
  LoopEnd end;
  GuestFrameBoundary boundary;
  GuestFrameJob counters;   // the job's counters between runs
  Pacer pacer;
  PacerClock clock;
  StatsLoop stats;  // statistics and traces, with the frames presented
  u16 last_buttons;
};

// Prepares the loop (boundary cleared, counters zero, profile seed 1).
void main_loop_init(MainLoop* loop, CpuState* cpu, SDL_Window* window, SDL_Renderer* renderer,
                    WindowModeState* mode, bool unlock_all);
// Runs until the running flag is cleared; returns how it ended.
LoopEnd main_loop_run(MainLoop* loop);
// Exit code of a loop end: 0 for a quit, 1 for every failure.
int main_loop_exit_code(LoopEnd end);

// Takes every pending SDL event. during_worker: a worker frame is running
// (quit and Escape then also ask the frame to stop).
void main_loop_handle_events(MainLoop* loop, bool during_worker);

// The frame credit of a worker frame: at most one frame queued beyond the one
// being presented. The render ring's side is passed in (the game passes the
// ring's own routines).
struct FrameCreditOps {
  bool (*owner_thread)();                  // the calling thread consumes the ring
  void (*credit)(bool* ok, bool* ahead);   // backend alive; too far ahead
  void (*consume)();                       // executes packets (waits at most 1 ms)
  void (*add_wait_ticks)(u64 ticks);       // time spent waiting for the credit
};
enum class FrameCredit {
  kGranted,
  kRejected,  // not the ring's thread, or the backend has failed
  kQuit,      // a quit or Escape arrived while waiting: the frame is skipped
};
// Waits for the credit, consuming packets and handling events meanwhile, so a
// presenter that never catches up cannot make the program ignore quit.
FrameCredit main_loop_wait_frame_credit(MainLoop* loop, const FrameCreditOps& ops);

// Stores the unlock words when unlock_all is set and RAM is large enough.
void main_loop_store_unlock_words(CpuState* cpu, bool unlock_all);

// Shutdown step 1: ends the worker thread (consuming render packets until it
// is idle); nothing when no worker exists.
void main_loop_stop_worker();
