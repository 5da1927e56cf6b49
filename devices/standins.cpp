// Stand-ins for routines and state of device and kernel subsystems that are
// not built yet, one per definition. Each does the least its caller can
// live with and never reports work it did not do: replacements decline (so
// the translated guest code runs), queues refuse, state starts zeroed. The
// subsystem that defines the real one deletes its lines here.
#include <cstdio>

#include "cpu/device_links.h"
#include "cpu/frame_links.h"
#include "devices/card_library.h"
#include "devices/dsp.h"
#include "devices/dvd_vfs.h"
#include "devices/input.h"
#include "devices/native_kernels.h"

namespace {
void say_missing_once(bool& said, const char* what) {
  if (said) return;
  said = true;
  std::fprintf(stderr, "[HLE] %s not built yet\n", what);
}
bool g_said_card, g_said_dvd, g_said_pads;
}  // namespace

// Stand-in (DSP interface): no delayed mail exists to deliver.
void dsp_deliver_mail(CpuState*) {}

// Stand-in (video interface): its register image, all zero (no VI interrupt).
u8 vi_regs[128] = {};

// Stand-in (GX pipe): the PI's view of the GX FIFO.
PiFifoPointers pi_fifo = {};

// Stand-in (controller input): the host pads, none connected.
HostPadState host_pads[4] = {};

// Stand-in (controller input): writes nothing and reports no port connected.
u32 input_store_pad_status(CpuState*, u32, const HostPadState*) {
  say_missing_once(g_said_pads, "controller input: pad reads report no controller");
  return 0;
}

// Stand-in (memory card library): declines, so the guest's own library runs.
bool card_hle_call(CpuState*, u32) {
  say_missing_once(g_said_card, "memory card library: card calls run as guest code");
  return false;
}

// Stand-in (DVD file system): every read is refused (the game sees r3 = 0).
bool dvd_vfs_queue_read(u32, u32, u32, u64, u32, bool) {
  say_missing_once(g_said_dvd, "DVD file system: disc reads are refused");
  return false;
}
// Stand-in (DVD file system): nothing is ever queued.
u32 dvd_vfs_pending_reads() { return 0; }

// Stand-ins (native kernels): each declines, so the translated code runs.
bool paired_skinning_blend_loop(CpuState*) { return false; }
bool paired_skinning_step(CpuState*) { return false; }
bool paired_skinning_transform_loop(CpuState*) { return false; }
bool paired_skinning_transform_step(CpuState*) { return false; }
bool paired_skinning_accumulate_step(CpuState*) { return false; }
bool paired_skinning_environment_step(CpuState*) { return false; }
bool sdk_mtx44_concat(CpuState*) { return false; }
bool native_vector_transform(CpuState*, bool) { return false; }
bool native_floor(CpuState*, bool) { return false; }
