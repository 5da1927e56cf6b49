// Stand-ins for routines and state of device and kernel subsystems that are
// not built yet, one per definition. Each does the least its caller can
// live with and never reports work it did not do: replacements decline (so
// the translated guest code runs), queues refuse, state starts zeroed. The
// subsystem that defines the real one deletes its lines here.
#include <cstdio>

#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "devices/dvd_vfs.h"

namespace {
void say_missing_once(bool& said, const char* what) {
  if (said) return;
  said = true;
  std::fprintf(stderr, "[HLE] %s not built yet\n", what);
}
bool g_said_dvd;
}  // namespace

// Stand-in (video interface): its register image, all zero (no VI interrupt).
u8 vi_regs[128] = {};

// Stand-in (DVD file system): every read is refused (the game sees r3 = 0).
bool dvd_vfs_queue_read(u32, u32, u32, u64, u32, bool) {
  say_missing_once(g_said_dvd, "DVD file system: disc reads are refused");
  return false;
}
// Stand-in (DVD file system): nothing is ever queued.
u32 dvd_vfs_pending_reads() { return 0; }

