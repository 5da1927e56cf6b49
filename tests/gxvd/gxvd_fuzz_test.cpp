// Fuzz of the GXVD reader: random mutations of a valid header (fixed seed,
// so every run is the same). Whatever the reader accepts must keep the
// decoder in bounds and load a rounding state with every exception masked.
// In bounds is checked two ways: the sanitizer build checks every access,
// and every build places each element at the very end of the 1 MiB ring
// (direct) and of RAM (indexed), with bytes past both ends that differ
// between two decodes: a decoder that reads past an element gives two
// different results.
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
#include "shared/bytes.h"
#include "tools/gxvd/gxvd_writer.h"

namespace {

constexpr u32 kTail = 64;  // bytes past the end of the ring and of RAM

// The element size the format declares, from the attribute tables
// themselves (not the decoder's helper): colours by format, the others
// count x component size.
u32 declared_size(const GxVertexFormat& f, u32 a) {
  constexpr u8 kColour[8] = {2, 3, 4, 2, 3, 4, 4, 4};
  constexpr u8 kComponent[8] = {1, 1, 2, 2, 4, 4, 4, 4};
  if (a == kAttrColor0 || a == kAttrColor1) return kColour[f.formats[a] & 7];
  return f.counts[a] * kComponent[f.formats[a] & 7];
}

// A 1 MiB ring and a RAM image of the GXVD size, each followed by kTail
// bytes the decoder must never see.
struct EndOfBuffers {
  std::vector<u8> ring = std::vector<u8>(kGxvdRingBytes + kTail);
  std::vector<u8> ram = std::vector<u8>(kGxvdRamBytes + kTail);
  u32 cp[256];
  CpuState cpu;

  explicit EndOfBuffers(const u32* cp_words) {
    std::mt19937 rng(0xE4D);
    for (u32 i = kGxvdRingBytes - 128; i < kGxvdRingBytes; ++i) ring[i] = static_cast<u8>(rng());
    for (u32 i = 0; i < 128; ++i) ring[i] = static_cast<u8>(rng());
    for (u32 i = kGxvdRamBytes - 128; i < kGxvdRamBytes; ++i) ram[i] = static_cast<u8>(rng());
    std::memcpy(cp, cp_words, sizeof cp);
    std::memset(&cpu, 0, sizeof cpu);
    cpu.ram = ram.data();
    cpu.ram_size = kGxvdRamBytes;
  }
  void fill_tails(u8 v) {
    std::memset(&ring[kGxvdRingBytes], v, kTail);
    std::memset(&ram[kGxvdRamBytes], v, kTail);
  }
  // Every indexed attribute's array holds one element, the last bytes of RAM.
  void arrays_at_ram_end(const GxVertexFormat& f) {
    for (u32 a = 0; a < kAttrCount; ++a) {
      cp[0xA0 + a] = kGxvdRamBytes - declared_size(f, a);
      cp[0xB0 + a] = 0;
    }
  }
  struct Result {
    GxRawVertex raw;
    GxVertex vertex;
  };
  Result decode(const GxVertexFormat& f, u32 offset, u32 texcoord_index) {
    const GxVertexSource source{cp, ring.data(), kGxvdRingBytes};
    Result r;
    gx_decode_vertex(&cpu, &f, offset, nullptr, texcoord_index, false, &r.raw, &source);
    matrix_cache_valid = 0;
    gx_xf_prepare_matrices(&f, offset, 1, &source);
    gx_decode_vertex(&cpu, &f, offset, &r.vertex, texcoord_index, false, nullptr, &source);
    return r;
  }
  // Starts the vertex at each of the last vertex_size offsets of the ring,
  // so every direct element once ends exactly at the ring's end; indexed
  // elements always end at RAM's end. True when the bytes past both ends
  // never change a result.
  bool reads_in_bounds(const GxVertexFormat& f, u32 texcoord_index) {
    arrays_at_ram_end(f);
    for (u32 k = 1; k <= f.vertex_size; ++k) {
      const u32 offset = kGxvdRingBytes - k;
      fill_tails(0x00);
      const Result a = decode(f, offset, texcoord_index);
      fill_tails(0x7F);
      const Result b = decode(f, offset, texcoord_index);
      if (std::memcmp(&a.raw, &b.raw, sizeof a.raw) != 0 || std::memcmp(&a.vertex, &b.vertex, sizeof a.vertex) != 0)
        return false;
    }
    return true;
  }
};

// Formats a captured file may hold that the vertex format never makes:
// the one-component f32 normal read eight bytes past the ring and past RAM.
TEST(GxvdFuzz, ElementsAtTheEndOfTheRingAndOfRamAreReadInBounds) {
  GxvdDraw draw;
  gxvd_sample_draw(&draw, 4, 5);
  CpuState init_cpu;
  std::memset(&init_cpu, 0, sizeof init_cpu);
  init_cpu.ram = draw.ram.data();
  init_cpu.ram_size = kGxvdRamBytes;
  ASSERT_TRUE(gx_pipe_init(&init_cpu));
  std::memcpy(gx_regs.xf_mem, draw.xf.data(), sizeof gx_regs.xf_mem);
  EndOfBuffers buffers(draw.cp.data());
  buffers.cp[0x50] = 0;  // no matrix-index bytes: the attributes alone make the vertex
  struct Case {
    const char* name;
    u32 attribute, mode, format, count;
    u32 vertex_size;
  };
  const Case cases[] = {
      {"normal 1 x f32 direct", kAttrNormal, 1, 4, 1, 4},
      {"normal 1 x f32 8-bit index", kAttrNormal, 2, 4, 1, 1},
      {"normal 2 x s16 16-bit index", kAttrNormal, 3, 3, 2, 2},
      {"normal 0 components direct", kAttrNormal, 1, 4, 0, 1},
      {"texture 0 components direct", kAttrTex0, 1, 4, 0, 1},
      {"texture 0 components 8-bit index", kAttrTex0 + 3, 2, 3, 0, 1},
      {"position 1 x f32 direct", kAttrPosition, 1, 4, 1, 4},
      {"normal 9 x f32 direct", kAttrNormal, 1, 4, 9, 36},
      {"colour RGB565 direct", kAttrColor0, 1, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GxVertexFormat f{};
    f.vertex_size = c.vertex_size;
    f.normal_index_count = 1;
    f.modes[c.attribute] = static_cast<u8>(c.mode);
    f.formats[c.attribute] = static_cast<u8>(c.format);
    f.counts[c.attribute] = static_cast<u8>(c.count);
    ASSERT_TRUE(gxvd_format_ok(f));
    EXPECT_TRUE(buffers.reads_in_bounds(f, 0));
  }
  // What a one-component normal decodes to: its single value, then zeros.
  GxVertexFormat f{};
  f.vertex_size = 4;
  f.normal_index_count = 1;
  f.modes[kAttrNormal] = 1;
  f.formats[kAttrNormal] = 4;
  f.counts[kAttrNormal] = 1;
  store_be32(&buffers.ring[kGxvdRingBytes - 4], f32_bits(0.75f));
  buffers.fill_tails(0x3F);
  const EndOfBuffers::Result r = buffers.decode(f, kGxvdRingBytes - 4, 0);
  EXPECT_EQ(r.raw.normal[0], 0.75f);
  EXPECT_EQ(r.raw.normal[1], 0.0f);
  EXPECT_EQ(r.raw.normal[2], 0.0f);
  gx_pipe_shutdown();
}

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
  EndOfBuffers end(draw.cp.data());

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
    if (accepted % 4 == 0) {
      ASSERT_TRUE(end.reads_in_bounds(h.format, h.texcoord_index)) << "round " << round;
    }
    std::fesetround(rounding);
    _mm_setcsr(mxcsr);
  }
  gx_pipe_shutdown();
  // The mutations reach the decoder, not only the refusals.
  EXPECT_GT(accepted, 500u);
}

}  // namespace
