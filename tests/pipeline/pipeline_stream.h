// Command-stream pieces of the pipeline tests: the stream fed through the
// write-gather pipe, a vertex format, quads, texture maps and copies.
#pragma once

#include "cpu/cpu_state.h"
#include "gx/front/gx_pipe.h"
#include "shared/bytes.h"
#include "tests/gx/gx_fixture.h"

inline u32 bits(f32 f) { return f32_bits(f); }

// The stream, cut where the guest itself touches RAM: the CPU writes between
// the pieces happen after the commands before them have been parsed.
struct Stream {
  CpuState* cpu;
  void store(u64 v, u8 size) { gx_pipe_write_gather(cpu, 0xCC008000u, v, size); }
  void bytes(const Bytes& s) {
    for (u8 b : s) store(b, 1);
    gx_pipe_drain(cpu);
  }
};

// Vertex format 0: position xy f32, colour 0 RGBA8888, texture 0 st f32.
inline void vertex_format(Bytes& s) {
  cp_load(s, 0x50, (1u << 9) | (1u << 13));
  cp_load(s, 0x60, 1u);
  cp_load(s, 0x70, (4u << 1) | (5u << 14) | (1u << 21) | (4u << 22));
}

inline void quad(Bytes& s, f32 x0, f32 y0, f32 x1, f32 y1, u32 rgba) {
  put8(s, 0x80);
  put16(s, 4);
  const f32 v[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
  for (const auto& c : v) {
    for (int k = 0; k < 2; ++k) put32(s, bits(c[k]));
    put32(s, rgba);
    for (int k = 2; k < 4; ++k) put32(s, bits(c[k]));
  }
}

// Texture map 0: width x height of format at a physical address.
inline void texture_map0(Bytes& s, u32 width, u32 height, u32 format, u32 address) {
  bp_load(s, 0x88, (width - 1) | ((height - 1) << 10) | (format << 20));
  bp_load(s, 0x94, address >> 5);
}

// Copy source rectangle, destination and stride, then the copy command.
inline void copy(Bytes& s, u32 x, u32 y, u32 w, u32 h, u32 address, u32 stride32, u32 value) {
  bp_load(s, 0x49, x | (y << 10));
  bp_load(s, 0x4A, (w - 1) | ((h - 1) << 10));
  bp_load(s, 0x4B, address >> 5);
  bp_load(s, 0x4D, stride32);
  bp_load(s, 0x52, value);
}

inline void draw_done(Bytes& s) { bp_load(s, 0x45, 2); }

