/*
 * Answers special-register accesses by asking the locked cache first, then matching HID0 and PVR;
 * a PVR write falls through without effect.
 */
#include "cpu/spr.h"

#include "cpu/locked_cache.h"

u32 hid0 = kHid0Initial;

u32 spr_read_hook(CpuState*, u16 spr) {
  u32 value = 0;
  if (locked_cache_spr_read(spr, &value)) return value;
  if (spr == kSprHid0) return hid0;
  if (spr == kSprPvr) return kPvrValue;
  return 0;
}

void spr_write_hook(CpuState* cpu, u16 spr, u32 value) {
  if (locked_cache_spr_write(cpu, spr, value)) return;
  if (spr == kSprHid0) hid0 = value;
}

void spr_test_reset() { hid0 = kHid0Initial; }
