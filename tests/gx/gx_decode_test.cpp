// Vertex layouts, the decoding of each attribute format, reads that wrap or
// leave RAM, direct spans against copies, and the CPU transform and lighting.
#include <cmath>
#include <functional>

#include "tests/gx/gx_decode_fixture.h"

namespace {

// Writes CP and XF register words and vertex bytes by hand, decodes them, and compares the result
// with values worked out from those inputs. Raw decodes show the attributes before any transform;
// full decodes add projection, texture generation and lighting. Several tests send the same input
// down two paths, chosen by runtime_switches.attrs or gx_transform.scalar_mode, and want equal
// results. Registers, ring and matrix cache persist between the rows of a test, so a row inherits
// what it does not write. Tests that set xf_projection_written themselves call
// gx_xf_prepare_matrices before decoding with it.
constexpr u32 kPosDirect = 1u << 9;
// Each attribute has a two-bit field in the descriptor: 0 absent, 1 direct, 2 an 8-bit index, 3 a
// 16-bit index.
constexpr u32 kPosIndex8 = 2u << 9;
constexpr u32 kPosIndex16 = 3u << 9;
constexpr u32 kNrmDirect = 1u << 11;
constexpr u32 kNrmIndex16 = 3u << 11;
constexpr u32 kCol0Direct = 1u << 13;
constexpr u32 kCol1Direct = 1u << 15;
// Bit 0 selects three components and the next three bits the number format, where 4 is f32.
constexpr u32 kPosF32x3 = 1u | (4u << 1);

TEST_F(GxDecodeTest, VertexSizesFollowTheDescriptorAndFormat) {
  // Sizes add up by attribute. Three normal indices give 2 + 3 * 2 = 8 bytes, but bit 31 counts
  // only together with the NBT bit 9, so without it the size stays 2 + 2 = 4. A direct f32 NBT
  // normal is nine floats, 36 bytes; RGBA6 with RGB565 is 3 + 2 = 5. The normal index count is 1
  // even when no normal is present.
  struct Case {
    const char* name;
    u32 vcd_lo, vcd_hi, vat_a, vat_c, size, matrix_bytes, normal_indices;
  } cases[] = {
      {"f32 position x3", kPosDirect, 0, kPosF32x3, 0, 12, 0, 1},
      {"matrix indices and s16 position x2", 1u | (1u << 3) | kPosDirect, 0, 3u << 1, 0, 2 + 4, 2, 1},
      {"16-bit position and NBT normal, one index", kPosIndex16 | kNrmIndex16, 0, 1u << 9, 0, 4, 0, 1},
      {"16-bit position and NBT normal, three indices", kPosIndex16 | kNrmIndex16, 0, (1u << 9) | (1u << 31), 0, 8,
       0, 3},
      {"three-index bit without NBT", kPosIndex16 | kNrmIndex16, 0, 1u << 31, 0, 4, 0, 1},
      {"direct NBT f32 normal", kNrmDirect, 0, (1u << 9) | (4u << 10), 0, 36, 0, 1},
      {"RGBA6 colour 0 and RGB565 colour 1", kCol0Direct | kCol1Direct, 0, 4u << 14, 0, 5, 0, 1},
      {"RGBA8 colour 1, 8-bit index colour 0", (2u << 13) | kCol1Direct, 0, 5u << 18, 0, 5, 0, 1},
      {"texture 7 u16 x2", 0, 1u << 14, 0, (1u << 23) | (2u << 24), 4, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four words are written for each row, because the registers still hold the previous row's
    // layout.
    cp()[0x50] = c.vcd_lo;
    cp()[0x60] = c.vcd_hi;
    cp()[0x70] = c.vat_a;
    cp()[0x90] = c.vat_c;
    const GxVertexFormat f = format();
    EXPECT_EQ(f.vertex_size, c.size);
    EXPECT_EQ(f.matrix_index_bytes, c.matrix_bytes);
    EXPECT_EQ(f.normal_index_count, c.normal_indices);
  }
}

TEST_F(GxDecodeTest, AttributeFormatsDecodeToTheirValues) {
  struct Case {
    const char* name;
    u32 vcd_lo, vcd_hi, vat_a;
    Bytes bytes;
    std::function<void(const GxRawVertex&)> check;
  };
  // The checkers capture by value, since the arguments are gone by the time a row calls its check.
  // Positions are compared as bits, so -0 would not pass for 0.
  auto pos = [](f32 x, f32 y, f32 z) {
    return [=](const GxRawVertex& r) {
      EXPECT_EQ(fbits(r.position[0]), fbits(x));
      EXPECT_EQ(fbits(r.position[1]), fbits(y));
      EXPECT_EQ(fbits(r.position[2]), fbits(z));
    };
  };
  auto nrm = [](f32 x, f32 y, f32 z) {
    return [=](const GxRawVertex& r) {
      EXPECT_EQ(r.normal[0], x);
      EXPECT_EQ(r.normal[1], y);
      EXPECT_EQ(r.normal[2], z);
    };
  };
  auto col = [](u8 r, u8 g, u8 b, u8 a) {
    return [=](const GxRawVertex& v) {
      EXPECT_EQ(v.colour[0], r);
      EXPECT_EQ(v.colour[1], g);
      EXPECT_EQ(v.colour[2], b);
      EXPECT_EQ(v.colour[3], a);
    };
  };
  auto tex0 = [](f32 s, f32 t) {
    return [=](const GxRawVertex& r) {
      EXPECT_EQ(r.texcoords[0], s);
      EXPECT_EQ(r.texcoords[1], t);
      // The third component defaults to 1, as a vertex supplies only s and t.
      EXPECT_EQ(r.texcoords[2], 1.0f);
      EXPECT_EQ(r.texcoords[3], 0.0f);  // coordinate 1 absent
    };
  };
  const f32 p31 = std::ldexp(1.0f, -31);
  Bytes f32s;
  put_f32(f32s, 1.5f);
  put_f32(f32s, -2.0f);
  put_f32(f32s, 3.25f);
  // A fraction of n divides by 2^n: s16 0x0100 with fraction 8 is 256 / 256 = 1, and u16 0xFFFF
  // with fraction 4 is 65535 / 16 = 4095.9375. Colours scale by 255 over the field's maximum and
  // truncate: in 0x8410 red is 16 * 255 / 31 = 131 and green 32 * 255 / 63 = 129, where repeating
  // the top bits would give 132 and 130.
  const Case cases[] = {
      {"s16 position, fraction 8", kPosDirect, 0, (3u << 1) | (8u << 4), {0x01, 0x00, 0xFF, 0x00}, pos(1, -1, 0)},
      {"u8 position, fraction 31", kPosDirect, 0, 1u | (31u << 4), {1, 2, 3}, pos(p31, 2 * p31, 3 * p31)},
      {"s8 position, fraction 0", kPosDirect, 0, 1u | (1u << 1), {0x80, 0x7F, 0xFF}, pos(-128, 127, -1)},
      {"u16 position, fraction 4", kPosDirect, 0, 2u << 1 | 4u << 4, {0xFF, 0xFF, 0x00, 0x10}, pos(4095.9375f, 1, 0)},
      {"f32 position ignores its fraction", kPosDirect, 0, kPosF32x3 | (5u << 4), f32s, pos(1.5f, -2.0f, 3.25f)},
      {"s8 normal divides by 64", kNrmDirect, 0, 1u << 10, {0x40, 0xC0, 0x20}, nrm(1, -1, 0.5f)},
      {"s16 normal divides by 16384", kNrmDirect, 0, 3u << 10, {0x40, 0, 0xC0, 0, 0x20, 0}, nrm(1, -1, 0.5f)},
      {"u8 normal unscaled", kNrmDirect, 0, 0, {5, 6, 7}, nrm(5, 6, 7)},
      {"u16 normal unscaled", kNrmDirect, 0, 2u << 10, {0, 5, 1, 0, 0, 7}, nrm(5, 256, 7)},
      {"RGB565 red", kCol0Direct, 0, 0, {0xF8, 0x00}, col(255, 0, 0, 255)},
      {"RGB565 green and blue", kCol0Direct, 0, 0, {0x07, 0xFF}, col(0, 255, 255, 255)},
      {"RGB565 mid values", kCol0Direct, 0, 0, {0x84, 0x10}, col(131, 129, 131, 255)},
      {"RGB888", kCol0Direct, 0, 1u << 14, {1, 2, 3}, col(1, 2, 3, 255)},
      {"RGB888x keeps alpha 255", kCol0Direct, 0, 2u << 14, {16, 32, 48, 64}, col(16, 32, 48, 255)},
      {"RGBA4444", kCol0Direct, 0, 3u << 14, {0x12, 0x34}, col(17, 34, 51, 68)},
      {"RGBA6 red", kCol0Direct, 0, 4u << 14, {0xFC, 0x00, 0x00}, col(255, 0, 0, 0)},
      {"RGBA6 alpha", kCol0Direct, 0, 4u << 14, {0x00, 0x00, 0x3F}, col(0, 0, 0, 255)},
      {"RGBA8888", kCol0Direct, 0, 5u << 14, {9, 8, 7, 6}, col(9, 8, 7, 6)},
      {"format 7 reads like RGB888", kCol0Direct, 0, 7u << 14, {9, 8, 7, 6}, col(9, 8, 7, 255)},
      {"absent colour is white", kPosDirect, 0, 0, {0, 0}, col(255, 255, 255, 255)},
      {"colour 1 consumed, not decoded", kCol1Direct | kCol0Direct, 0, (5u << 14) | (5u << 18), {1, 2, 3, 4, 5, 6, 7, 8},
       col(1, 2, 3, 4)},
      {"one texture component: t = 0", 0, 1, 1u << 25, {6}, tex0(3, 0)},
      {"two s16 texture components", 0, 1, (1u << 21) | (3u << 22), {0, 2, 0xFF, 0xFE}, tex0(2, -2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cp()[0x50] = c.vcd_lo;
    cp()[0x60] = c.vcd_hi;
    cp()[0x70] = c.vat_a;
    put_ring(0, c.bytes);
    // Ties each row's bytes to its layout, so a row cannot pass by reading stale ring bytes left
    // by a longer one.
    ASSERT_EQ(format().vertex_size, c.bytes.size());
    c.check(decode_raw());
  }
}

TEST_F(GxDecodeTest, MatrixIndexBytesPrecedeAttributesAndDefaultsComeFromCp) {
  // Six-bit fields: position matrix 11, texture 1 matrix 9, texture 3 matrix 13. The register
  // below continues with textures 4 to 7, so 21 << 18 belongs to texture 7.
  cp()[0x30] = 11u | (9u << 12) | (13u << 24);
  cp()[0x40] = 21u << 18;
  cp()[0x50] = 1u | (1u << 1) | (1u << 4) | kPosDirect;  // position, texture 0 and texture 3 indices
  cp()[0x70] = 1u;                                        // u8 position x3
  // Only the low six bits of an index byte count: 0x45 gives 5 and 0xC7 gives 7. Indices in the
  // vertex win over the register, so 5 replaces 11 and 0x3E replaces 13, while texture 1 keeps its
  // 9.
  put_ring(0, {0x45, 0xC7, 0x3E, 1, 2, 3});
  const GxRawVertex r = decode_raw();
  EXPECT_EQ(r.position_matrix, 5u);
  const u8 expected[8] = {7, 9, 0, 0x3E, 0, 0, 0, 21};
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(r.texture_matrix[i], expected[i]) << i;
  EXPECT_EQ(r.position[0], 1.0f);
  EXPECT_EQ(r.position[2], 3.0f);
}

// A vertex wraps around the end of its buffer, whatever that buffer's size.
TEST_F(GxDecodeTest, VertexReadsWrapAroundTheSourceEnd) {
  cp()[0x50] = kPosDirect;
  cp()[0x70] = kPosF32x3;
  Bytes b;
  put_f32(b, 1.0f);
  put_f32(b, 2.0f);
  put_f32(b, 3.0f);
  for (u8 attrs : {0, 1}) {
    SCOPED_TRACE(attrs);
    runtime_switches.attrs.store(attrs);
    // Eight bytes are left before the end of the 1 MiB ring, so x and y sit there and z is read
    // from offset 0.
    put_ring(0xFFFF8, b);
    const GxRawVertex r = decode_raw(0xFFFF8);
    EXPECT_EQ(r.position[0], 1.0f);
    EXPECT_EQ(r.position[1], 2.0f);
    EXPECT_EQ(r.position[2], 3.0f);

    // A 100-byte buffer (a captured draw): offset 96 reads 96-99 then 0-7.
    std::vector<u8> small(100, 0);
    for (u32 i = 0; i < 12; ++i) small[(96 + i) % 100] = b[i];
    const GxVertexSource s{gx_regs.cp_regs, small.data(), 100};
    const GxVertexFormat f = format();
    GxRawVertex r2;
    GxVertex unused;
    // 100 is not a power of two, so wrapping with a bit mask would read the wrong bytes here.
    ASSERT_TRUE(gx_decode_vertex(&cpu, &f, 96, &unused, 0, false, &r2, &s));
    // r2 is not cleared beforehand, so equality also relies on the decoder writing the whole
    // struct.
    EXPECT_EQ(std::memcmp(&r, &r2, sizeof r), 0);
  }
}

TEST_F(GxDecodeTest, SourceOfSizeZeroIsRefused) {
  cp()[0x50] = kPosDirect;
  cp()[0x70] = kPosF32x3;
  const GxVertexFormat f = format();
  const GxVertexSource s{gx_regs.cp_regs, ring.data(), 0};
  GxVertex v[2];
  // A non-zero fill makes the zeros checked below the work of the decoder, not of leftover stack
  // contents.
  std::memset(v, 0xAB, sizeof v);
  EXPECT_FALSE(gx_decode_vertex(&cpu, &f, 0, &v[0], 0, false, nullptr, &s));
  // A whole draw gives no result to test here, so the refusal shows as zeroed vertices. Both
  // entries are checked, not just the first.
  gx_decode_draw(&cpu, &f, 0, &v[0], 2, 0, false, nullptr, &s);
  for (const GxVertex& x : v) EXPECT_EQ(x.x, 0.0f);
}

TEST_F(GxDecodeTest, IndexedElementsOutsideRamAreZeros) {
  cp()[0x50] = kPosIndex8;
  cp()[0x70] = kPosF32x3;
  // The stride equals one f32 x3 element, so index 1 starts 12 bytes after the base.
  cp()[0xB0] = 12;
  const u32 ram = cpu.ram_size;
  for (u32 i = 0; i < 12; ++i) cpu.ram[ram - 12 + i] = 0x3F;  // 0x3F3F3F3F each
  // An element counts as inside only if all 12 bytes are. From ram - 12, index 0 ends exactly at
  // the end of RAM and index 1 starts there. From ram - 11 a single byte falls outside, yet x,
  // which lies wholly in RAM, must read as zero too.
  struct Case {
    u32 base;
    u8 index;
    bool inside;
  } cases[] = {{ram - 12, 0, true}, {ram - 12, 1, false}, {ram - 11, 0, false}, {ram - 24, 1, true},
               {0x1FFFFF4, 0, false}};
  for (u8 attrs : {0, 1}) {
    runtime_switches.attrs.store(attrs);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.base);
      cp()[0xA0] = c.base;
      put_ring(0, {c.index});
      const GxRawVertex r = decode_raw();
      EXPECT_EQ(fbits(r.position[0]), c.inside ? 0x3F3F3F3Fu : 0u);
      EXPECT_EQ(fbits(r.position[2]), c.inside ? 0x3F3F3F3Fu : 0u);
    }
  }
}

TEST_F(GxDecodeTest, OnlyTheFirstOfThreeNormalIndicesSelectsTheData) {
  cp()[0x50] = kPosDirect | kNrmIndex16;
  cp()[0x70] = (1u << 9) | (1u << 10) | (1u << 31);  // s8 NBT normal, three indices; u8 position x2
  cp()[0xA1] = 0x1000;
  // Nine s8 components make one NBT element, so the stride is 9.
  cp()[0xB1] = 9;
  put_ram(0x1000 + 9 * 1, {0x40, 0, 0});
  put_ram(0x1000 + 9 * 2, {0, 0x40, 0});
  put_ram(0x1000 + 9 * 3, {0, 0, 0x40});
  // Two position bytes, then the 16-bit indices 1, 2 and 3. The three elements point along x, y
  // and z, so the decoded normal tells which index was used: 0x40 / 64 = 1 in x means the first.
  put_ring(0, {7, 8, 0, 1, 0, 2, 0, 3});
  ASSERT_EQ(format().vertex_size, 8u);
  const GxRawVertex r = decode_raw();
  EXPECT_EQ(r.normal[0], 1.0f);
  EXPECT_EQ(r.normal[1], 0.0f);
  EXPECT_EQ(r.normal[2], 0.0f);
  EXPECT_EQ(r.position[0], 7.0f);
}

// Random layouts, bytes and arrays (some past RAM, some wrapping the ring):
// reading elements in place and copying them give the same bits.
TEST_F(GxDecodeTest, DirectSpansGiveTheSameBytesAsCopies) {
  Lcg g{0x5EED};
  // Matrix words are small finite floats instead of random bits; the control registers in the next
  // loop do take random bits.
  for (u32 i = 0; i < 1544; ++i) xf()[i] = fbits(g.small(12));
  for (u32 i = 0x1000; i < 0x1058; ++i) xf()[i] = g.next();
  // Set after the random fill, which covers both words: eight texture coordinates and a
  // perspective projection.
  xf()[0x103F] = 8;
  xf()[0x1026] = 0;
  gx_regs.xf_projection_written = 1;
  gx_regs.xf_lighting_written = 1;
  for (u32 i = 0; i < 0x4000; ++i) cpu.ram[0x20000 + i] = static_cast<u8>(g.next() >> 24);
  for (u32 i = 0; i < 64; ++i) cpu.ram[cpu.ram_size - 64 + i] = static_cast<u8>(g.next() >> 24);
  for (u32 i = 0; i < ring.size(); i += 4) store_be32(&ring[i], g.next());
  u32 compared = 0;
  for (u32 round = 0; round < 400; ++round) {
    cp()[0x50] = g.next() & 0x1FFFF;
    cp()[0x60] = g.next() & 0xFFFF;
    cp()[0x70] = g.next();
    cp()[0x80] = g.next();
    cp()[0x90] = g.next();
    cp()[0x30] = g.next();
    cp()[0x40] = g.next();
    for (u32 a = 0; a < 12; ++a) {
      // Every fourth round puts the arrays within the last 64 bytes of RAM, so many elements run
      // past its end.
      cp()[0xA0 + a] = (round & 3) == 3 ? cpu.ram_size - 1 - g.below(64) : 0x20000 + g.below(0x2000);
      cp()[0xB0 + a] = g.below(64);
    }
    const GxVertexFormat f = format();
    // With no attributes there is nothing to read, and the offset below needs a size of at least
    // 1.
    if (f.vertex_size == 0) continue;
    // Odd rounds start between 1 and vertex_size bytes before the end of the ring. For a 20-byte
    // vertex, 19 of the 20 possible starts wrap and the last just fits.
    const u32 offset = (round & 1) ? static_cast<u32>(ring.size()) - g.below(f.vertex_size) - 1 : g.below(0x10000);
    const GxVertexSource s = source();
    for (bool raw : {false, true}) {
      GxVertex v[2];
      GxRawVertex r[2];
      // Both arrays are compared whole below, and r is not passed to the decoder when raw is
      // false, so each must start out equal.
      std::memset(v, 0, sizeof v);
      std::memset(r, 0, sizeof r);
      for (u8 attrs : {0, 1}) {
        runtime_switches.attrs.store(attrs);
        // Repeated for each switch setting, so the matrix index bytes are also read along the path
        // under test.
        gx_xf_prepare_matrices(&f, offset, 1, &s);
        gx_decode_vertex(&cpu, &f, offset, &v[attrs], round & 7, false, raw ? &r[attrs] : nullptr, &s);
      }
      EXPECT_EQ(std::memcmp(&v[0], &v[1], sizeof v[0]), 0) << round;
      EXPECT_EQ(std::memcmp(&r[0], &r[1], sizeof r[0]), 0) << round;
      ++compared;
    }
  }
  // 400 rounds with two passes give at most 800; the bound catches a generator change that makes
  // most layouts empty.
  EXPECT_GT(compared, 600u);
}

// ---- CPU transform ----

// Position, normal and lighting through the cached columns and through the
// XF words directly give the same 168 bytes, in every rounding mode and with
// flush-to-zero and denormals-are-zero on and off.
TEST_F(GxDecodeTest, CachedTransformEqualsScalarBitForBit) {
  cp()[0x50] = 1u | kPosDirect | kNrmDirect | kCol0Direct;
  cp()[0x70] = kPosF32x3 | (4u << 10) | (5u << 14);  // f32 position and normal, RGBA8 colour
  gx_regs.xf_projection_written = 1;
  gx_regs.xf_lighting_written = 1;
  const GxVertexFormat f = format();
  ASSERT_EQ(f.vertex_size, 1u + 12 + 12 + 4);
  // Zeros, negative zeros, and the smallest denormals of both signs: the inputs on which flushing
  // and sign handling could make the two paths differ.
  const u32 denormals[4][3] = {{0, 0, 0}, {0x80000000u, 0x80000000u, 0x80000000u}, {1, 2, 3},
                               {0x80000001u, 0x80000002u, 0x80000003u}};
  u32 compared = 0;
  for (u32 rn = 0; rn < 4; ++rn) {
    for (bool flush : {false, true}) {
      SCOPED_TRACE(rn * 2 + flush);
      // Seeded again for each mode, so all eight see the same matrices and vertices. The values
      // from small have at most 16 significant bits and are not denormal, so the rounding and
      // flush modes do not change them.
      Lcg g{0x587231};
      for (u32 i = 0; i < 0x680; ++i) xf()[i] = fbits(g.small(12));
      xf()[0x1020] = fbits(1.25f), xf()[0x1021] = fbits(0.5f), xf()[0x1022] = fbits(-1.5f);
      xf()[0x1023] = fbits(0.25f), xf()[0x1024] = fbits(-1.0f), xf()[0x1025] = fbits(-0.1f);
      xf()[0x1026] = rn & 1;  // perspective and orthographic
      xf()[0x100A] = 0x324F6587, xf()[0x100C] = 0xB7D3E97F;
      xf()[0x100E] = 0x2 | 0x4 | 0x20 | (1u << 7) | (3u << 9) | (1u << 11);  // lights 0, 3, 4; signed; spot
      // The alpha channel uses a different light and a different diffuse and attenuation mode from
      // colour, so mixing up the two control words would show.
      xf()[0x1010] = 0x2 | 0x8 | (2u << 7);
      // Word 3 of each 16-word light is its packed colour, so it gets random bits in place of the
      // float written above.
      for (u32 j = 0; j < 8; ++j) xf()[0x600 + 16 * j + 3] = g.next();
      // The XF words were stored directly, not through the command stream, so the cached columns
      // of the last mode have to be dropped by hand.
      matrix_cache_valid = 0;
      gx_transform.scalar_mode = 0;
      // TearDown restores nearest rounding and turns flushing off, even when an ASSERT leaves the
      // test early.
      ASSERT_TRUE(ppc_host_set_rounding(rn));
      ppc_host_set_flush(flush);
      for (u32 index = 0; index < 64; ++index) {
        for (u32 k = 0; k < 24; ++k) {
          Bytes b;
          put8(b, index);
          // The first four vertices use the same special triple for position and normal; the other
          // twenty are random.
          for (u32 c = 0; c < 6; ++c) put32(b, k < 4 ? denormals[k][c % 3] : fbits(g.small(10)));
          put32(b, g.next());
          put_ring(0, b);
          const GxVertexSource src = source();
          // Has to follow put_ring, because it reads the slot to load from the vertex's index
          // byte.
          gx_xf_prepare_matrices(&f, 0, 1, &src);
          // Without a loaded slot, the comparison below would say nothing about the cached
          // columns.
          ASSERT_TRUE((matrix_cache_valid >> index) & 1);
          gx_transform.scalar_mode = 1;
          const GxVertex scalar = decode_cpu(0, k & 7);
          gx_transform.scalar_mode = 0;
          const GxVertex cached = decode_cpu(0, k & 7);
          ASSERT_EQ(std::memcmp(&scalar, &cached, sizeof scalar), 0) << index << " " << k;
          ++compared;
        }
      }
    }
  }
  // 12288 comparisons, so no slot or mode was skipped.
  EXPECT_EQ(compared, 4u * 2 * 64 * 24);
}

TEST_F(GxDecodeTest, PerspectiveOrthographicAndWidescreenProjections) {
  cp()[0x50] = kPosDirect;
  cp()[0x70] = kPosF32x3;
  identity(0);
  gx_regs.xf_projection_written = 1;
  struct Case {
    const char* name;
    f32 p[6];
    u32 type;
    bool widescreen;
    f32 eye[3];
    f32 x, w;
  } cases[] = {
      {"perspective identity", {1, 0, 1, 0, -1, -0.1f}, 0, false, {0, 0, -1}, 320, 1},
      {"perspective ignores widescreen", {1, 0, 1, 0, -1, -0.1f}, 0, true, {0, 0, -1}, 320, 1},
      {"orthographic 4:3", {2, 4, 1, 0, -1, -0.1f}, 1, false, {1, 0, -1}, 6 * 320 + 320, 1},
      {"orthographic 16:9", {2, 4, 1, 0, -1, -0.1f}, 1, true, {1, 0, -1}, 4.5f * 320 + 320, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (u32 i = 0; i < 6; ++i) xf()[0x1020 + i] = fbits(c.p[i]);
    xf()[0x1026] = c.type;
    gx_xf_set_widescreen(c.widescreen);
    Bytes b;
    for (f32 e : c.eye) put_f32(b, e);
    put_ring(0, b);
    const GxVertexFormat f = format();
    gx_xf_prepare_matrices(&f, 0, 1);
    const GxVertex v = decode_cpu();
    EXPECT_EQ(v.w, c.w);
    EXPECT_EQ(v.x, c.x);
    EXPECT_EQ(v.y, 582.0f - 342.0f);
    EXPECT_EQ(v.hx, (662.0f - 342.0f) * c.w + (c.x - 320.0f));
    const f32 z_clip = -1.0f * c.p[4] + c.p[5];
    EXPECT_EQ(v.z_clip, z_clip);
    // Kept in this unsimplified form because the comparison is exact: dropping the multiply and
    // divide could change the last bit.
    EXPECT_EQ(v.depth, (z_clip / c.w * 16777215.0f + 0.0f) / 16777215.0f);
    EXPECT_EQ(v.model_position[2], -1.0f);
  }
  // No projection loaded: the model position and the defaults stay.
  gx_regs.xf_projection_written = 0;
  // The ring still holds the last row's vertex (1, 0, -1), so x and hx are its model x.
  const GxVertex v = decode_cpu();
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.hx, 1.0f);
  EXPECT_EQ(v.depth, 0.5f);
  EXPECT_EQ(v.w, 1.0f);
  EXPECT_EQ(v.z_clip, -0.5f);
}

TEST_F(GxDecodeTest, NonFiniteScreenPositionsBecomeZero) {
  cp()[0x50] = kPosDirect;
  cp()[0x70] = kPosF32x3;
  Bytes b;
  put32(b, 0x7F800000);  // +inf x, finite y
  put_f32(b, 5.0f);
  put_f32(b, 0.0f);
  put_ring(0, b);
  const GxVertex v = decode_cpu();
  EXPECT_EQ(v.x, 0.0f);
  // y was a finite 5: one non-finite coordinate clears both.
  EXPECT_EQ(v.y, 0.0f);
}

TEST_F(GxDecodeTest, TextureGenerationMatricesAndQZero) {
  cp()[0x50] = kPosDirect;
  cp()[0x60] = 1;  // texture 0 direct
  cp()[0x70] = kPosF32x3 | (1u << 21) | (4u << 22);
  xf()[0x103F] = 1;
  xf()[0x1040] = 2;  // STQ from the position, AB11
  struct Case {
    const char* name;
    u32 matrix;
    f32 row2[4];
    f32 s, t, q, u, v;
  } cases[] = {
      {"q = 0 leaves u = s and v = t", 0, {0, 0, 0, 0}, 3, 4, 0, 3, 4},
      {"q divides", 0, {0, 0, 0, 2}, 3, 4, 2, 1.5f, 2},
      {"matrix 60 passes the source", 60, {0, 0, 0, 2}, 3, 4, 1, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Texture 0's matrix number is the second six-bit field of this register.
    cp()[0x30] = c.matrix << 6;
    const f32 rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, c.row2[0], c.row2[1], c.row2[2], c.row2[3]};
    for (u32 i = 0; i < 12; ++i) xf()[i] = fbits(rows[i]);
    Bytes b;
    // Position (3, 4, 5), then texture (7, 8), which would appear in the result if the wrong
    // source were used. AB11 replaces z with 1, so the third row yields q = 2 from its last entry,
    // and u = 3 / 2 = 1.5.
    for (f32 e : {3.0f, 4.0f, 5.0f, 7.0f, 8.0f}) put_f32(b, e);
    put_ring(0, b);
    const GxVertex v = decode_cpu();
    EXPECT_EQ(v.texcoords[0], c.s);
    EXPECT_EQ(v.texcoords[1], c.t);
    EXPECT_EQ(v.texcoords[2], c.q);
    EXPECT_EQ(v.u, c.u);
    EXPECT_EQ(v.v, c.v);
  }
  // Post-transform with normalisation of (0, 0, 0): the zero vector reaches
  // the matrix unchanged (no 0 / 0), so only the translation column counts.
  cp()[0x30] = 0;
  for (u32 i = 0; i < 12; ++i) xf()[i] = 0;  // texture matrix 0 gives (0, 0, 0)
  xf()[0x1040] = 2;
  xf()[0x1012] = 1;
  // Bit 8 asks for normalisation and the low bits pick post matrix 2, whose rows start at 0x500 +
  // 4 * 2 = 0x508.
  xf()[0x1050] = 0x100 | 2;
  const f32 post[12] = {1, 0, 1, 0.5f, 0, 1, 1, 0.25f, 0, 0, 0, 0};
  for (u32 i = 0; i < 12; ++i) xf()[0x508 + i] = fbits(post[i]);
  const GxVertex v = decode_cpu();
  EXPECT_EQ(v.texcoords[0], 0.5f);
  EXPECT_EQ(v.texcoords[1], 0.25f);
  EXPECT_EQ(v.texcoords[2], 0.0f);
  EXPECT_EQ(v.u, 0.5f);  // q = 0
}

TEST_F(GxDecodeTest, LightingOfColourChannelZero) {
  identity(0);
  xf()[0x100A] = 0x80808080;  // ambient
  xf()[0x100C] = 0xFFFFFFFF;  // material
  xf()[0x600 + 3] = 0xFFFFFFFF;
  xf()[0x600 + 12] = fbits(10.0f);  // light 0 at (0, 0, 10)
  xf()[0x600 + 15] = fbits(-1.0f);  // pointing down -z
  const u32 lit = 0x2 | 0x4;
  struct Case {
    const char* name;
    bool written;
    u32 control;
    f32 nz;
    f32 a0, k0;
    u8 expected;
  } cases[] = {
      {"flag clear keeps the decoded colour", false, 0, 1, 0, 0, 0x59},
      {"unlit takes the material register", true, 0, 1, 0, 0, 0xFF},
      {"material from the vertex", true, 1, 1, 0, 0, 0x59},
      {"signed diffuse facing away subtracts", true, lit | (1u << 7), -1, 0, 0, 0},
      {"clamped diffuse facing away adds nothing", true, lit | (2u << 7), -1, 0, 0, 128},
      {"diffuse facing the light saturates", true, lit | (1u << 7), 1, 0, 0, 255},
      {"no diffuse function: factor 1", true, lit, -1, 0, 0, 255},
      {"spot with a <= 0 adds nothing", true, lit | (2u << 7) | (3u << 9), 1, -1, 1, 128},
      {"spot with a = k = 1", true, lit | (2u << 7) | (3u << 9), 1, 1, 1, 255},
      {"spot quarter attenuation", true, lit | (2u << 7) | (3u << 9), 1, 1, 4, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gx_regs.xf_lighting_written = c.written;
    // Colour and alpha get the same control word, so one expected value serves all four
    // components.
    xf()[0x100E] = xf()[0x1010] = c.control;
    xf()[0x604] = fbits(c.a0);
    xf()[0x607] = fbits(c.k0);
    for (u8 scalar : {0, 1}) {
      gx_transform.scalar_mode = scalar;
      // Worked out again for each row, because the written flag and control words it depends on
      // have just changed.
      gx_transform.draw_lighting = gx_xf_has_lighting();
      GxVertex v{};
      store_be32(v.colour, 0x59595959);
      // With the vertex at the origin and the light on the z axis, the cosine towards the light is
      // simply nz.
      const f32 eye[3] = {0, 0, 0};
      const f32 normal[3] = {0, 0, c.nz};
      gx_xf_light_vertex(&v, eye, normal, 0);
      for (u32 k = 0; k < 4; ++k) EXPECT_EQ(v.colour[k], c.expected) << k;
    }
  }
}

// Through the command stream: a store to XF word 0 invalidates every slot,
// and the next draw loads exactly the slots its vertices name.
TEST_F(GxDecodeTest, MatrixStoreInvalidatesAndDrawsReloadTheirSlots) {
  // All slots start marked valid, so the zero checked after the store can only come from
  // invalidation.
  matrix_cache_valid = ~u64{0};
  Bytes s;
  xf_load(s, 0x0000, {fbits(1.0f)});
  // Six projection words and the type, 0 for perspective, in one load.
  xf_load(s, 0x1020, {fbits(1), 0, fbits(1), 0, fbits(-1), fbits(-0.1f), 0});
  run(s);
  EXPECT_EQ(matrix_cache_valid, 0u);
  Bytes d, v;
  cp_load(d, 0x50, 1u | kPosDirect);
  cp_load(d, 0x70, 1u);  // u8 position x3
  for (u8 m : {5, 9, 5}) v.insert(v.end(), {m, 1, 2, 3});
  draw(d, 0x90, 3, v);
  run(d);
  // Slot 5 is named twice but is still one bit; exact equality also shows that no unnamed slot was
  // loaded.
  EXPECT_EQ(matrix_cache_valid, (u64{1} << 5) | (u64{1} << 9));
  EXPECT_EQ(gx_pending.vertex_count, 3u);
}

// Position matrices are named by bytes read modulo the source's size.
TEST_F(GxDecodeTest, PreparedMatricesComeFromBytesInsideTheSource) {
  cp()[0x50] = 1u | kPosDirect;
  cp()[0x70] = 1u;
  gx_regs.xf_projection_written = 1;
  std::vector<u8> small(100, 0);
  small[96] = 7;  // vertices at 96, 0 and 4
  small[0] = 12;
  small[4] = 33;
  const GxVertexSource s{gx_regs.cp_regs, small.data(), 100};
  const GxVertexFormat f = format();
  // Vertices are 4 bytes, so the three start at 96, 100 and 104, which wrap to 96, 0 and 4.
  gx_xf_prepare_matrices(&f, 96, 3, &s);
  EXPECT_EQ(matrix_cache_valid, (u64{1} << 7) | (u64{1} << 12) | (u64{1} << 33));
}

}  // namespace
