// The main loop's 60 Hz pacing on one clock (SDL's performance counter, the
// same clock the frame phase timer charges). The clock is injected so that
// the schedule can be checked without waiting.
#pragma once

#include "shared/types.h"

struct PacerClock {
  u64 (*now)(void* user);               // counter value
  void (*sleep_ms)(void* user, u32 ms);  // 0 is a yield
  void* user;
  u64 frequency;                        // counter ticks per second
};

// SDL_GetPerformanceCounter / SDL_Delay.
PacerClock pacer_sdl_clock();

struct Pacer {
  u64 target;  // counter value the next presented frame may start at
};

void pacer_start(Pacer* pacer, u64 now);

// After a presented frame: target := max(target + f / 60, now - 2 f / 60),
// then sleeps until the counter reaches it (one millisecond short, the rest
// in yields): a late frame is made up by at most two frames that start at
// once. After a frame that presented nothing: target := now, no wait.
void pacer_wait(Pacer* pacer, const PacerClock& clock, bool presented);
