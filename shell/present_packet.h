// The present packet (type 3 of the render packet ring) that the main loop
// writes for the frame pipeline: the external frame buffer's description and,
// when it lies wholly in guest RAM and is not drawn from VRAM, a copy of it.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"

constexpr u32 kPresentPacketType = 3;
constexpr u32 kPresentHeaderSize = 32;

struct PresentPacketHeader {
  u32 type;             // 3
  u32 total_size;       // (32 + snapshot_bytes + 15) rounded down to 16
  u32 xfb_address;
  u32 width;
  u32 height;
  u32 pitch;            // bytes per row
  u32 snapshot_offset;  // 32
  u32 snapshot_bytes;
};
static_assert(sizeof(PresentPacketHeader) == kPresentHeaderSize);
static_assert(offsetof(PresentPacketHeader, total_size) == 4);
static_assert(offsetof(PresentPacketHeader, xfb_address) == 8);
static_assert(offsetof(PresentPacketHeader, pitch) == 20);
static_assert(offsetof(PresentPacketHeader, snapshot_offset) == 24);
static_assert(offsetof(PresentPacketHeader, snapshot_bytes) == 28);

struct PresentDesc {
  u32 xfb_address;
  u32 width;
  u32 height;
  u32 pitch;
};

// height x pitch (in 64-bit) when the picture lies wholly inside guest RAM
// and drawn_from_vram is false; 0 otherwise.
u32 present_snapshot_bytes(const CpuState* cpu, const PresentDesc& desc, bool drawn_from_vram);

// Fills the header for a snapshot of n bytes.
PresentPacketHeader present_packet_header(const PresentDesc& desc, u32 snapshot_bytes);

// Writes the header and the snapshot into out (at least header.total_size
// bytes, 16-byte aligned); false when out is too small.
bool present_packet_write(const CpuState* cpu, const PresentPacketHeader& header, u8* out, u64 out_size);
