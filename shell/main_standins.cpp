// Stand-ins for routines of subsystems that are not built yet, linked only
// into the game program (library korvane_shell_standins). Each does the least
// its caller can live with, never reports work it did not do, and says once
// on standard error that its subsystem is not available. When a subsystem
// lands, its lines are deleted here.
#include <SDL.h>

#include <cstdio>
#include <mutex>

#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "shared/bytes.h"
#include "shared/disc_image.h"
#include "shell/gx_links.h"
#include "shell/main_links.h"

namespace {
int not_available(const char* mode) {
  std::fprintf(stderr, "[Engine] %s is not available in this build\n", mode);
  return 1;
}
}  // namespace

// ---- Developer modes (diagnostics) ----
int gx_replay(const char*, const char*, bool) { return not_available("--gx-replay"); }
