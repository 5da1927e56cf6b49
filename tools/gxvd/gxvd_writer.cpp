/*
 * Runs one draw through the GX vertex decoder and saves the inputs together with the decoded
 * vertices. The decoder works on global state (gx_regs, gx_pipe_state, gx_transform), so a run
 * starts the pipe, loads that state from the draw, decodes and shuts the pipe down; nothing else
 * may use the pipe meanwhile. Building the sample draw also overwrites the global CP registers.
 */
#include "tools/gxvd/gxvd_writer.h"

#include <xmmintrin.h>

#include <cfenv>
#include <cstdio>
#include <cstring>

#include "gx/gx.h"
#include "gx/vertex/gx_decode.h"
#include "gx/front/gx_pipe.h"
#include "gx/front/gx_state.h"
#include "shared/bytes.h"

namespace {

// Overrides whatever the caller put in the size fields. Both the run and the file writer go
// through here, so the header that was checked is the header that is written.
GxvdHeader complete(const GxvdHeader& h) {
  GxvdHeader c = h;
  c.vertex_record_size = sizeof(GxVertex);
  c.ram_size = kGxvdRamBytes;
  c.ring_size = kGxvdRingBytes;
  return c;
}

}  // namespace

bool gxvd_scalar_run(const GxvdDraw& draw, std::vector<GxVertex>* vertices) {
  const GxvdHeader h = complete(draw.header);
  u8 bytes[kGxvdHeaderBytes];
  gxvd_encode_header(h, bytes);
  GxvdHeader checked;
  // The header makes a round trip through its encoded bytes, and the decode below uses the format
  // parsed back from them. The array sizes must match exactly because the copies below and the
  // file writer use fixed lengths.
  if (!gxvd_parse_header(bytes, &checked) || draw.cp.size() != 256 || draw.xf.size() != kXfWords ||
      draw.ring.size() != kGxvdRingBytes || draw.ram.size() != kGxvdRamBytes)
    return false;
  // The draw is const while the CPU state needs writable RAM, hence the copy.
  std::vector<u8> ram(draw.ram);
  CpuState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  cpu.ram = ram.data();
  cpu.ram_size = kGxvdRamBytes;
  if (!gx_pipe_init(&cpu)) return false;
  std::memcpy(gx_regs.cp_regs, draw.cp.data(), sizeof gx_regs.cp_regs);
  std::memcpy(gx_regs.xf_mem, draw.xf.data(), sizeof gx_regs.xf_mem);
  std::memcpy(gx_pipe_state.ring, draw.ring.data(), kGxvdRingBytes);
  gx_regs.xf_projection_written = h.projection != 0;
  gx_regs.xf_lighting_written = h.lighting != 0;
  gx_transform.scalar_mode = 1;
  // xf_mem was just replaced by a plain copy, so matrices cached from its former contents must not
  // count as valid.
  matrix_cache_valid = 0;
  const int saved_rounding = std::fegetround();
  const u32 saved_mxcsr = _mm_getcsr();
  // From here failure travels in ok instead of an early return, so the restore and shutdown below
  // still run.
  bool ok = std::fesetround(gxvd_fe_rounding(h.rounding)) == 0;
  if (ok) {
    // Replaces the whole register, rounding bits included, so it comes after fesetround, both here
    // and in the restore.
    _mm_setcsr(gxvd_safe_mxcsr(h.mxcsr));
    gx_xf_prepare_matrices(&checked.format, h.ring_offset, h.vertex_count);
    const GxVertexSource source{gx_regs.cp_regs, gx_pipe_state.ring, kGxRingSize};
    vertices->assign(h.vertex_count, GxVertex{});
    for (u32 i = 0; i < h.vertex_count; ++i) {
      // The mask wraps the offset, so a draw may start near the end of the ring and continue at
      // its beginning.
      const u32 offset = static_cast<u32>((h.ring_offset + u64{i} * checked.format.vertex_size) & kGxRingMask);
      gx_decode_vertex(&cpu, &checked.format, offset, &(*vertices)[i], h.texcoord_index, false, nullptr, &source);
    }
  }
  std::fesetround(saved_rounding);
  _mm_setcsr(saved_mxcsr);
  gx_transform.scalar_mode = 0;
  gx_pipe_shutdown();
  return ok;
}

// The blocks follow each other without separators; only the vertex block varies, by the header's
// count. Words and vertices are written as they lie in memory, in host byte order.
bool gxvd_write_scalar_run(const char* path, const GxvdDraw& draw) {
  std::vector<GxVertex> vertices;
  if (!gxvd_scalar_run(draw, &vertices)) return false;
  u8 bytes[kGxvdHeaderBytes];
  gxvd_encode_header(complete(draw.header), bytes);
  // Opened only after the decode succeeded, so a refused draw leaves an existing file alone.
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
  ok = ok && std::fwrite(draw.cp.data(), 4, 256, f) == 256;
  ok = ok && std::fwrite(draw.xf.data(), 4, kXfWords, f) == kXfWords;
  ok = ok && std::fwrite(draw.ring.data(), 1, kGxvdRingBytes, f) == kGxvdRingBytes;
  ok = ok && std::fwrite(draw.ram.data(), 1, kGxvdRamBytes, f) == kGxvdRamBytes;
  ok = ok && std::fwrite(vertices.data(), sizeof(GxVertex), vertices.size(), f) == vertices.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// Expects a freshly made draw, since words not set here keep their old values. The generator is
// plain u32 arithmetic that wraps, so the same seed and count give the same draw.
void gxvd_sample_draw(GxvdDraw* d, u32 count, u32 seed) {
  u32 state = seed * 2654435761u + 12345u;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  // Singles of magnitude 0.125-1: a game's values, no denormals or NaNs.
  auto word = [&next] { return (next() & 0x807FFFFFu) | 0x3E000000u; };
  // The top 12 bits give 0 to 4095, mapped to -2 up to just below 2: 3072 becomes 1.0.
  for (u32 i = 0; i < 0x680; ++i) d->xf[i] = f32_bits(static_cast<f32>(static_cast<s32>(next() >> 20) - 2048) / 1024.0f);
  d->xf[0x1020] = f32_bits(1.25f);
  d->xf[0x1022] = f32_bits(-1.5f);
  d->xf[0x1024] = f32_bits(-1.0f);
  d->xf[0x100E] = 0x2 | 0x4 | 0x8 | (2u << 7);
  d->xf[0x1010] = 0x2 | 0x4 | (2u << 7);
  d->xf[0x103F] = 1;
  const f32 viewport[6] = {320.0f, -240.0f, 16777215.0f, 662.0f, 582.0f, 0.0f};
  for (u32 i = 0; i < 6; ++i) d->xf[0x101A + i] = f32_bits(viewport[i]);
  for (u32 a = 0; a < 12; ++a) {
    // Twelve arrays, 0x10000 bytes apart with a stride of 12, exactly span the 0xC0000 bytes
    // filled below.
    d->cp[0xA0 + a] = 0x100000 + a * 0x10000;
    d->cp[0xB0 + a] = 12;
  }
  for (u32 i = 0; i < 0xC0000; i += 4) store_be32(&d->ram[0x100000 + i], word());
  // Matrix index in the stream; 16-bit indices for position, normal and
  // texture coordinate 0 (f32 x 3, f32 x 3, f32 x 2).
  d->cp[0x50] = 1u | (3u << 9) | (3u << 11);
  d->cp[0x60] = 3;
  d->cp[0x70] = 1u | (4u << 1) | (3u << 10) | (1u << 21) | (3u << 22) | (7u << 25);
  GxVertexFormat f;
  // gx_vertex_format takes no register argument, so the registers must be in the global state
  // before the call.
  std::memcpy(gx_regs.cp_regs, d->cp.data(), sizeof gx_regs.cp_regs);
  gx_vertex_format(&f, 0);
  for (u32 i = 0; i < count; ++i) {
    u8* v = &d->ring[(i * f.vertex_size) & kGxRingMask];
    u32 at = f.matrix_index_bytes;
    // Gives 0, 3, ... 27: a position matrix takes three rows, and the index counts rows.
    if (at) v[0] = static_cast<u8>((i % 10) * 3);
    for (u32 a = 0; a < kAttrCount; ++a) {
      if (f.modes[a] != 3) continue;
      // Indices stay below 3000, so the last element ends by byte 36000 of its 65536-byte array.
      // With seed 1, vertex 500 gets 3501 % 3000 = 501.
      store_be16(v + at, static_cast<u16>((i * 7 + seed) % 3000));
      at += 2;
    }
  }
  GxvdHeader& h = d->header;
  h.vertex_count = count;
  h.ring_offset = 0;
  h.texcoord_index = 0;
  h.rounding = kGxvdRoundNearest;
  // The x86 power-on value: exceptions masked, round to nearest, denormals kept. It agrees with
  // the rounding field above.
  h.mxcsr = 0x1F80;
  h.projection = 1;
  h.lighting = 1;
  h.format = f;
}
