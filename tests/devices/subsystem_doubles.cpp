// Doubles of the routines the replacement table hands work to (disc reads,
// pads, the card library, a native kernel), reached through --wrap so the
// devices library's own routines stay linked for everything else; and GX's
// XFB slots, which the presenter asks first (none holds a picture here).
#include "tests/devices/devices_fixture.h"

SubsystemDoubles doubles;

bool xfb_slot_draw(SDL_Renderer*, u32, const SDL_Rect*) { return false; }

extern "C" bool __wrap__Z18dvd_vfs_queue_readjjjmjb(u32 block, u32 dst, u32 len, u64 offset, u32 callback, bool raw) {
  ++doubles.dvd_calls;
  doubles.dvd_block = block;
  doubles.dvd_dst = dst;
  doubles.dvd_len = len;
  doubles.dvd_offset = offset;
  doubles.dvd_callback = callback;
  doubles.dvd_raw = raw;
  return doubles.dvd_accept;
}

extern "C" u32 __wrap__Z21dvd_vfs_pending_readsv() { return doubles.dvd_pending; }

extern "C" u32 __wrap__Z22input_store_pad_statusP8CpuStatejPK12HostPadState(CpuState*, u32 address, const HostPadState* pads) {
  doubles.pads_seen = pads;
  doubles.pad_address = address;
  return doubles.pad_mask;
}

extern "C" bool __wrap__Z13card_hle_callP8CpuStatej(CpuState* cpu, u32 pc) {
  doubles.card_pcs.push_back(pc);
  cpu->gpr[3] = 0;
  cpu->pc = cpu->lr;
  return true;
}

extern "C" bool __wrap__Z12native_floorP8CpuStateb(CpuState* cpu, bool) {
  if (!doubles.floor_accepts) return false;
  cpu->pc = cpu->lr;
  return true;
}
