// Fuzz of the GXVD reader: random mutations of a valid header (fixed seed,
// so every run is the same). Whatever the reader accepts must keep the
// decoder in bounds (the sanitizer build checks every access) and load a
// rounding state with every exception masked.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cstring>
#include <random>
#include <vector>

#include "cpu/cpu_state.h"
#include "diagnostics/gxvd_file.h"
#include "gx/gx.h"
#include "gx/vertex/gx_decode.h"
#include "gx/front/gx_pipe.h"
#include "gx/front/gx_state.h"
#include "tools/gxvd/gxvd_writer.h"

namespace {

TEST(GxvdFuzz, MutatedHeadersAreRefusedOrDecodeInBounds) {
  GxvdDraw draw;
  gxvd_sample_draw(&draw, 64, 3);
  draw.header.vertex_record_size = sizeof(GxVertex);
  draw.header.ram_size = kGxvdRamBytes;
  draw.header.ring_size = kGxvdRingBytes;
  u8 valid[kGxvdHeaderBytes];
  gxvd_encode_header(draw.header, valid);
  GxvdHeader parsed;
  ASSERT_TRUE(gxvd_parse_header(valid, &parsed));

  CpuState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  cpu.ram = draw.ram.data();
  cpu.ram_size = kGxvdRamBytes;
  ASSERT_TRUE(gx_pipe_init(&cpu));
  std::memcpy(gx_regs.cp_regs, draw.cp.data(), sizeof gx_regs.cp_regs);
  std::memcpy(gx_regs.xf_mem, draw.xf.data(), sizeof gx_regs.xf_mem);
  // A small stream buffer of random bytes, so offsets wrap often.
  std::mt19937 rng(0x6A5D);
  std::vector<u8> stream(4096);
  for (u8& b : stream) b = static_cast<u8>(rng());
  const GxVertexSource source{gx_regs.cp_regs, stream.data(), static_cast<u32>(stream.size())};
  const int rounding = std::fegetround();
  const u32 mxcsr = _mm_getcsr();

  u32 accepted = 0;
  for (u32 round = 0; round < 20000; ++round) {
    u8 bytes[kGxvdHeaderBytes];
    std::memcpy(bytes, valid, sizeof bytes);
    const u32 edits = 1 + rng() % 4;
    for (u32 e = 0; e < edits; ++e) {
      const u32 at = 8 + rng() % (kGxvdHeaderBytes - 8);
      switch (rng() % 3) {
        case 0: bytes[at] ^= static_cast<u8>(1u << (rng() % 8)); break;
        case 1: bytes[at] = static_cast<u8>(rng() % 12); break;  // small values pass more checks
        default: bytes[at] = static_cast<u8>(rng()); break;
      }
    }
    GxvdHeader h;
    if (!gxvd_parse_header(bytes, &h)) continue;
    ++accepted;
    ASSERT_TRUE(gxvd_format_ok(h.format));
    ASSERT_LT(h.texcoord_index, 8u);
    ASSERT_GE(gxvd_fe_rounding(h.rounding), 0);
    const u32 safe = gxvd_safe_mxcsr(h.mxcsr);
    ASSERT_EQ(safe & 0x1F80u, 0x1F80u);
    ASSERT_EQ(std::fesetround(gxvd_fe_rounding(h.rounding)), 0);
    _mm_setcsr(safe);
    matrix_cache_valid = 0;
    gx_xf_prepare_matrices(&h.format, h.ring_offset, 4, &source);
    for (u32 i = 0; i < 4; ++i) {
      GxVertex v;
      GxRawVertex raw;
      const u32 offset = h.ring_offset + i * h.format.vertex_size;
      gx_decode_vertex(&cpu, &h.format, offset, &v, h.texcoord_index, false, nullptr, &source);
      gx_decode_vertex(&cpu, &h.format, offset, nullptr, h.texcoord_index, false, &raw, &source);
    }
    std::fesetround(rounding);
    _mm_setcsr(mxcsr);
  }
  gx_pipe_shutdown();
  // The mutations reach the decoder, not only the refusals.
  EXPECT_GT(accepted, 500u);
}

}  // namespace
