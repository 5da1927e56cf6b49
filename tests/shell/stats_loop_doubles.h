// Doubles of the processor-interface, video-interface and disc routines the
// statistics call.
#pragma once

#include "shared/types.h"

struct DeviceWorld {
  u32 cause_after_update = 0;  // pi_cause that video_update_pi_cause leaves
  int cause_updates = 0;
  u32 pending_reads = 0;
};

extern DeviceWorld g_devices;

void device_doubles_reset();
