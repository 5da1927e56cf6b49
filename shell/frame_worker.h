// The "Gekko frame CPU" worker: runs one guest frame job at a time while the
// frame pipeline is on, so that the main thread can execute the previous
// frame's GL work meanwhile. Hand-off is a semaphore (main -> worker) and the
// idle flag (worker -> main); the stop request is the frame runner's cancel
// flag (frame_worker_cancel, cpu/frame_records.h), which cpu_frame_run polls
// every 128 dispatch iterations on the worker.
#pragma once

#include <SDL.h>

#include <atomic>

#include "cpu/frame_records.h"

using FrameFunction = void (*)(GuestFrameJob* job);

struct FrameWorker {
  SDL_Thread* thread;
  SDL_sem* semaphore;     // posted once per job, and once to end the thread
  FrameFunction frame;    // cpu_frame_run in the game
  GuestFrameJob* job;     // the job being run
  void (*after_frame)();  // run by the worker after each job (wakes the render consumer); may be null
  // std::atomic rather than SDL's atomics: the ThreadSanitizer pass sees
  // these (SDL's are compiled inside the uninstrumented library).
  std::atomic<int> idle;  // 1 when no job runs
  std::atomic<int> exit;  // asks the thread to end
};

// All zero while no worker exists.
extern FrameWorker frame_worker;

// Creates the worker on first use. False (the record cleared, nothing left
// behind) when the semaphore or the thread cannot be created.
bool frame_worker_ensure(FrameFunction frame, void (*after_frame)());
bool frame_worker_exists();
bool frame_worker_idle();
// Hands one job to an idle worker: stores it, clears the stop request, marks
// the worker busy and posts the semaphore.
void frame_worker_post(GuestFrameJob* job);
// Calls step(user) until the worker is idle again (step must return within
// about a millisecond: it is the render consumer's bounded wait plus events).
void frame_worker_wait(void (*step)(void* user), void* user);
// Asks the running frame to end early.
void frame_worker_request_stop();
// Asks a higher scheduling priority for the calling thread, which runs
// frames (the main thread and the worker): SDL's high priority, nice -10 on
// Linux (through RealtimeKit when the process may not lower its nice value
// itself). Under CPU contention a frame thread of ordinary priority waits in
// the run queue behind the busy threads of its core, 4-30 ms at a time, and
// the guest's time, and the audio it streams, stops meanwhile. Threads created
// afterwards by a raised thread (the worker, the GX vertex helpers) start
// with its priority. Prints the outcome; false when the system refused (the
// thread keeps its priority).
bool frame_thread_raise_priority(const char* who);
// Ends the thread: calls drain(user) until the worker is idle, then sets the
// exit flag, posts the semaphore, joins and clears the record. Nothing when
// no worker exists.
void frame_worker_shutdown(void (*drain)(void* user), void* user);
