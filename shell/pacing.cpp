#include "shell/pacing.h"

#include <SDL.h>

namespace {
constexpr u64 kCatchUpFrames = 2;
u64 sdl_now(void*) { return SDL_GetPerformanceCounter(); }
void sdl_sleep(void*, u32 ms) { SDL_Delay(ms); }
}  // namespace

PacerClock pacer_sdl_clock() { return PacerClock{sdl_now, sdl_sleep, nullptr, SDL_GetPerformanceFrequency()}; }

void pacer_start(Pacer* pacer, u64 now) { pacer->target = now; }

void pacer_wait(Pacer* pacer, const PacerClock& clock, bool presented) {
  u64 now = clock.now(clock.user);
  if (!presented) {
    pacer->target = now;
    return;
  }
  const u64 step = clock.frequency / 60;
  u64 target = pacer->target + step;
  // A frame that ended late keeps its slot when the schedule is at most
  // kCatchUpFrames behind: the next frames start at once until the guest's
  // time (and the audio it streams) is back on the clock. A longer stall is
  // given up rather than run as a burst of frames.
  const u64 behind = kCatchUpFrames * step;
  if (now > behind && target < now - behind) target = now - behind;
  pacer->target = target;
  while (now < target) {
    // 128-bit product: (target - now) x 1000 cannot overflow.
    const u64 ms = static_cast<u64>(static_cast<unsigned __int128>(target - now) * 1000u / clock.frequency);
    clock.sleep_ms(clock.user, ms > 1 ? static_cast<u32>(ms - 1) : 0);
    now = clock.now(clock.user);
  }
}
