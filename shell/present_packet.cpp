/*
 * Builds a present packet in three steps: the snapshot size is decided, the header is derived from
 * it, and header, snapshot and zeroed tail are written. The writer does not check the RAM range
 * again, so snapshot_bytes must come from present_snapshot_bytes for the same description and CPU
 * state.
 */
#include "shell/present_packet.h"

#include <cstring>

u32 present_snapshot_bytes(const CpuState* cpu, const PresentDesc& d, bool drawn_from_vram) {
  if (drawn_from_vram || !cpu->ram || d.xfb_address < GC_RAM_BASE) return 0;
  const u64 offset = u64{d.xfb_address} - GC_RAM_BASE;
  const u64 bytes = u64{d.height} * u64{d.pitch};
  // The first test keeps ram_size - offset from wrapping below zero.
  if (offset > cpu->ram_size || bytes > cpu->ram_size - offset) return 0;
  return static_cast<u32>(bytes);  // bounded by the RAM size
}

PresentPacketHeader present_packet_header(const PresentDesc& d, u32 n) {
  PresentPacketHeader h{};
  h.type = kPresentPacketType;
  // With n = 100, 147 is rounded down to 144, leaving a tail of 12 bytes.
  h.total_size = static_cast<u32>((u64{kPresentHeaderSize} + n + 15) & ~u64{15});
  h.xfb_address = d.xfb_address;
  h.width = d.width;
  h.height = d.height;
  h.pitch = d.pitch;
  h.snapshot_offset = kPresentHeaderSize;
  h.snapshot_bytes = n;
  return h;
}

bool present_packet_write(const CpuState* cpu, const PresentPacketHeader& h, u8* out, u64 out_size) {
  if (out_size < h.total_size) return false;
  std::memcpy(out, &h, sizeof h);
  if (h.snapshot_bytes) std::memcpy(out + kPresentHeaderSize, cpu->ram + (h.xfb_address - GC_RAM_BASE), h.snapshot_bytes);
  const u64 tail = u64{h.total_size} - kPresentHeaderSize - h.snapshot_bytes;
  if (tail) std::memset(out + kPresentHeaderSize + h.snapshot_bytes, 0, tail);
  return true;
}
