/*
 * Runs guest frame jobs on a second thread that sleeps on a semaphore between them. A post fills
 * the single job slot and clears idle; the worker sets idle again after the job and its callback,
 * which releases the loops in wait and shutdown. The worker must therefore exist and be idle
 * before each post.
 */
#include "shell/frame_worker.h"

#include <cstdio>
#include <cstring>

#include "platform/platform_crash.h"

FrameWorker frame_worker{};

namespace {

void clear_record() {
  frame_worker.thread = nullptr;
  frame_worker.semaphore = nullptr;
  frame_worker.frame = nullptr;
  frame_worker.job = nullptr;
  frame_worker.after_frame = nullptr;
  frame_worker.idle.store(0);
  frame_worker.exit.store(0);
}

int worker_main(void*) {
  std::printf("[CPU frame worker] thread=%lu\n", static_cast<unsigned long>(SDL_ThreadID()));
  platform_crash_thread_stack();
  frame_thread_raise_priority("Gekko frame CPU");
  for (;;) {
    SDL_SemWait(frame_worker.semaphore);
    // Jobs and the end request share one semaphore, so the flag is tested before the job is
    // touched.
    if (frame_worker.exit.load() != 0) return 0;
    frame_worker.frame(frame_worker.job);
    // The wake-up comes before the idle flag: once the main thread sees the
    // worker idle it may stop the frame pipeline and destroy what the
    // wake-up posts to.
    if (frame_worker.after_frame) frame_worker.after_frame();
    frame_worker.idle.store(1);
  }
}

}  // namespace

bool frame_thread_raise_priority(const char* who) {
  const bool raised = SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH) == 0;
  if (raised)
    std::printf("[Thread priority] %s: high\n", who);
  else
    std::printf("[Thread priority] %s: unchanged (%s)\n", who, SDL_GetError());
  std::fflush(stdout);
  return raised;
}

bool frame_worker_exists() { return frame_worker.thread != nullptr; }

bool frame_worker_idle() { return frame_worker.idle.load() != 0; }

bool frame_worker_ensure(FrameFunction frame, void (*after_frame)()) {
  // An existing worker keeps its first callbacks; the arguments of later calls are ignored.
  if (frame_worker.thread) return true;
  clear_record();
  frame_worker.frame = frame;
  frame_worker.after_frame = after_frame;
  frame_worker.semaphore = SDL_CreateSemaphore(0);
  if (!frame_worker.semaphore) {
    clear_record();
    return false;
  }
  // Zero would read as a running job, and a wait before the first post would never finish.
  frame_worker.idle.store(1);
  frame_worker.thread = SDL_CreateThread(worker_main, "Gekko frame CPU", nullptr);
  if (!frame_worker.thread) {
    SDL_DestroySemaphore(frame_worker.semaphore);
    clear_record();
    return false;
  }
  return true;
}

void frame_worker_post(GuestFrameJob* job) {
  frame_worker.job = job;
  frame_worker_cancel.store(0, std::memory_order_relaxed);
  // Must precede the post: a quick job could otherwise set idle to 1 first, and a late 0 would
  // leave the waiting loop stuck.
  frame_worker.idle.store(0);
  SDL_SemPost(frame_worker.semaphore);
}

void frame_worker_wait(void (*step)(void*), void* user) {
  while (frame_worker.thread && frame_worker.idle.load() == 0) step(user);
}

void frame_worker_request_stop() { frame_worker_cancel.store(1, std::memory_order_relaxed); }

void frame_worker_shutdown(void (*drain)(void*), void* user) {
  if (!frame_worker.thread) return;
  while (frame_worker.idle.load() == 0) drain(user);
  frame_worker.exit.store(1);
  SDL_SemPost(frame_worker.semaphore);
  // The thread sleeps on the semaphore, so it is joined before that is destroyed.
  SDL_WaitThread(frame_worker.thread, nullptr);
  SDL_DestroySemaphore(frame_worker.semaphore);
  clear_record();
}
