// Doubles of the device interfaces the statistics read that the tree does
// not define yet (processor and video interfaces, disc reads).
#include "tests/shell/stats_loop_doubles.h"

#include "cpu/device_links.h"
#include "cpu/frame_links.h"

DeviceWorld g_devices;

void device_doubles_reset() { g_devices = DeviceWorld{}; }

u32 pi_cause = 0;
u32 pi_mask = 0;

void video_update_pi_cause() {
  ++g_devices.cause_updates;
  pi_cause = g_devices.cause_after_update;
}
u32 dvd_vfs_pending_reads() { return g_devices.pending_reads; }
void video_pe_set_enables(u32) {}
void video_pe_clear_interrupts(bool, bool) {}
void video_pe_raise_interrupts(bool, bool) {}
