// Shared set-up of the vertex-decoding tests: the GX pipe fixture with the
// decoder's state reset, a 1 MiB command buffer of our own, CP and XF word
// writers and a small deterministic generator.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstring>

#include "cpu/fpscr.h"
#include "gx/vertex/gx_decode.h"
#include "tests/gx/gx_fixture.h"

inline u32 fbits(f32 v) { return f32_bits(v); }

inline void put_f32(Bytes& s, f32 v) { put32(s, f32_bits(v)); }

// Linear congruential generator (multiplier 1664525, increment 1013904223).
struct Lcg {
  u32 state;
  u32 next() { return state = state * 1664525u + 1013904223u; }
  u32 below(u32 n) { return static_cast<u32>((u64{next() >> 8} * n) >> 24); }
  // A small signed value times 2^-shift.
  f32 small(int shift) { return static_cast<f32>(static_cast<s32>((next() >> 16) & 0xFFFF) - 0x8000) * std::ldexp(1.0f, -shift); }
};

class GxDecodeTest : public GxTest {
 protected:
  void SetUp() override {
    GxTest::SetUp();
    gx_decode_test_reset();
    ring.assign(kGxRingSize, 0);
    std::fesetround(FE_TONEAREST);
    ppc_host_set_flush(false);
  }
  void TearDown() override {
    std::fesetround(FE_TONEAREST);
    ppc_host_set_flush(false);
    gx_decode_test_reset();
    GxTest::TearDown();
  }

  u32* cp() { return gx_regs.cp_regs; }
  u32* xf() { return gx_regs.xf_mem; }
  GxVertexSource source() { return {gx_regs.cp_regs, ring.data(), static_cast<u32>(ring.size())}; }
  GxVertexFormat format(u32 vat = 0) {
    GxVertexFormat f;
    gx_vertex_format(&f, vat);
    return f;
  }
  void put_ring(u32 offset, const Bytes& b) {
    for (size_t i = 0; i < b.size(); ++i) ring[(offset + i) % ring.size()] = b[i];
  }
  // Identity position matrix at slot a and identity normal matrix.
  void identity(u32 a) {
    for (u32 i = 0; i < 12; ++i) xf()[4 * a + i] = fbits(i % 5 == 0 ? 1.0f : 0.0f);
    for (u32 i = 0; i < 9; ++i) xf()[0x400 + 3 * (a & 31) + i] = fbits(i % 4 == 0 ? 1.0f : 0.0f);
  }
  GxRawVertex decode_raw(u32 offset = 0) {
    const GxVertexFormat f = format();
    const GxVertexSource s = source();
    GxRawVertex r;
    GxVertex unused;
    EXPECT_TRUE(gx_decode_vertex(&cpu, &f, offset, &unused, 0, false, &r, &s));
    return r;
  }
  GxVertex decode_cpu(u32 offset = 0, u32 texcoord = 0) {
    const GxVertexFormat f = format();
    const GxVertexSource s = source();
    GxVertex v;
    EXPECT_TRUE(gx_decode_vertex(&cpu, &f, offset, &v, texcoord, false, nullptr, &s));
    return v;
  }

  std::vector<u8> ring;
};
