// Texel decoders against expected colours worked out by hand from the GX
// tile layouts (block sizes, texel order, bit fields, palette conversions),
// one tiny tile per format.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gx/texture/texture_decode.h"

namespace {

// Feeds tiny hand-built textures to the decoders and compares single texels with colours written
// out in the source. A table of golden cases drives one shared loop, while the later tests aim at
// palettes, clipping at texture edges, sizes and refused input. Decoded texels are packed u32
// values, which go through one unpack helper so that a mismatch prints as four channels. Output
// buffers start out filled with 0xDEADBEEF, so a texel that was not written, or a write outside
// the texture, shows up.
struct Rgba {
  u8 r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// GoogleTest picks this operator up to print a failed comparison. The int casts matter because a
// u8 would otherwise be streamed as a character.
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

// Red sits in the lowest byte and alpha in the highest: 0x11443322 gives r 0x22, g 0x33, b 0x44, a
// 0x11.
Rgba unpack(u32 p) { return {u8(p), u8(p >> 8), u8(p >> 16), u8(p >> 24)}; }

struct Probe {
  u32 x, y;
  Rgba want;
};

struct GoldenCase {
  const char* name;
  u32 format, width, height;
  std::vector<std::pair<u32, u8>> bytes;  // texture bytes (offset, value), the rest 0
  std::vector<u16> palette;               // entries; empty = no palette
  u8 palette_format;
  // Only the texels listed here are compared, so a byte set in a row proves something only if a
  // probe reads its texel.
  std::vector<Probe> probes;
};

const Rgba kZero{0, 0, 0, 0};

// Byte offsets follow the tile order, not the rows of the picture. In the I8 row a block is 8 x 4
// texels in 32 bytes, so offset 105 = 3 * 32 + 9 is texel 9 of block 3, which is row 1, column 1
// of the bottom-right block: texel (9, 5).
std::vector<GoldenCase> golden_cases() {
  // Channels are scaled by 255 / max and truncated: RGB565 0x8410 has r = 16 and g = 32, giving 16
  // * 255 / 31 = 131 and 32 * 255 / 63 = 129. RGB5A3 0x3A5C has its top bit clear, so alpha is 3 *
  // 255 / 7 = 109 and the nibbles A, 5, C times 17 give 170, 85, 204. CMPR blends truncate too: (2
  // * 255 + 0) / 3 = 170, and the three-colour midpoint is 255 / 2 = 127.
  return {
      {"I4 nibbles, even texel high", kGxTexI4, 8, 8, {{0, 0x1F}, {4, 0xA0}}, {}, 0,
       {{0, 0, {17, 17, 17, 17}}, {1, 0, {255, 255, 255, 255}}, {0, 1, {170, 170, 170, 170}}, {1, 1, kZero}}},
      {"I8 across four blocks", kGxTexI8, 16, 8, {{0, 0x80}, {105, 0x42}, {32, 0x07}}, {}, 0,
       {{0, 0, {128, 128, 128, 128}}, {9, 5, {66, 66, 66, 66}}, {8, 0, {7, 7, 7, 7}}, {1, 0, kZero}}},
      {"IA4 alpha high nibble", kGxTexIA4, 8, 4, {{0, 0x3C}}, {}, 0, {{0, 0, {204, 204, 204, 51}}}},
      {"IA8 alpha high byte", kGxTexIA8, 4, 4, {{2, 0x40}, {3, 0x90}}, {}, 0, {{1, 0, {144, 144, 144, 64}}}},
      {"RGB565", kGxTexRGB565, 4, 4, {{0, 0xF8}, {4, 0x00}, {5, 0x1F}, {6, 0x84}, {7, 0x10}, {10, 0x07}, {11, 0xE0}},
       {}, 0,
       {{0, 0, {255, 0, 0, 255}}, {2, 0, {0, 0, 255, 255}}, {3, 0, {131, 129, 131, 255}}, {1, 1, {0, 255, 0, 255}}}},
      {"RGB5A3 both forms", kGxTexRGB5A3, 4, 4,
       {{0, 0x7F}, {1, 0xFF}, {4, 0x80}, {6, 0x3A}, {7, 0x5C}, {8, 0xFC}, {9, 0x00}}, {}, 0,
       {{0, 0, {255, 255, 255, 255}},
        {1, 0, kZero},
        {2, 0, {0, 0, 0, 255}},
        {3, 0, {170, 85, 204, 109}},
        {0, 1, {255, 0, 0, 255}}}},
      {"RGBA8 AR then GB halves", kGxTexRGBA8, 4, 4,
       {{0, 0x11}, {1, 0x22}, {32, 0x33}, {33, 0x44}, {30, 0xAA}, {31, 0xBB}, {62, 0xCC}, {63, 0xDD}}, {}, 0,
       {{0, 0, {0x22, 0x33, 0x44, 0x11}}, {3, 3, {0xBB, 0xCC, 0xDD, 0xAA}}, {1, 0, kZero}}},
      {"C4 index beyond the palette", kGxTexC4, 8, 8, {{0, 0x01}, {1, 0x50}}, {0xF800, 0x001F}, kGxPaletteRGB565,
       {{0, 0, {255, 0, 0, 255}}, {1, 0, {0, 0, 255, 255}}, {2, 0, kZero}}},
      {"C8 IA8 palette", kGxTexC8, 8, 4, {{0, 3}}, {0, 0, 0, 0x80FF}, kGxPaletteIA8,
       {{0, 0, {255, 255, 255, 128}}, {1, 0, {0, 0, 0, 0}}}},
      {"C8 palette format 3 reads as RGB5A3", kGxTexC8, 8, 4, {{0, 1}}, {0, 0x7FFF}, 3,
       {{0, 0, {255, 255, 255, 255}}}},
      {"C14X2 index masked to 14 bits", kGxTexC14X2, 4, 4, {{0, 0xC0}, {1, 0x05}, {2, 0x3F}, {3, 0xFF}},
       {0, 0, 0, 0, 0, 0x8000}, kGxPaletteRGB5A3, {{0, 0, {0, 0, 0, 255}}, {1, 0, kZero}}},
      {"CMPR four-colour, three-colour and transparent sub-blocks", kGxTexCMPR, 8, 8,
       {
           // top-left: c0 red > c1 blue, row 0 indices 0 1 2 3
           {0, 0xF8}, {1, 0x00}, {2, 0x00}, {3, 0x1F}, {4, 0x1B},
           // top-right: c0 blue < c1 red, row 0 indices 0 1 2 3
           {8, 0x00}, {9, 0x1F}, {10, 0xF8}, {11, 0x00}, {12, 0x1B},
           // bottom-left: c0 = c1 green (three-colour mode), row 2 indices 3 0 0 0
           {16, 0x07}, {17, 0xE0}, {18, 0x07}, {19, 0xE0}, {22, 0xC0},
           // bottom-right: c0 white, c1 black, all indices 0
           {24, 0xFF}, {25, 0xFF},
       },
       {}, 0,
       {{0, 0, {255, 0, 0, 255}},
        {1, 0, {0, 0, 255, 255}},
        {2, 0, {170, 0, 85, 255}},
        {3, 0, {85, 0, 170, 255}},
        {4, 0, {0, 0, 255, 255}},
        {5, 0, {255, 0, 0, 255}},
        {6, 0, {127, 0, 127, 255}},
        {7, 0, kZero},
        {0, 6, kZero},
        {1, 6, {0, 255, 0, 255}},
        {7, 7, {255, 255, 255, 255}}}},
  };
}

TEST(TextureDecode, GoldenTilePerFormat) {
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<u8> src(gx_texture_byte_size(c.width, c.height, c.format), 0);
    // A size of 0 means the format or dimensions were refused; stopping here keeps the byte writes
    // below from running on an empty buffer.
    ASSERT_FALSE(src.empty());
    // at() throws on an offset beyond the tile, so a mistyped table row fails instead of writing
    // out of bounds.
    for (auto [off, v] : c.bytes) src.at(off) = v;
    std::vector<u8> pal;
    for (u16 e : c.palette) {
      // Palette entries are stored high byte first, so 0xF800 becomes F8 00.
      pal.push_back(u8(e >> 8));
      pal.push_back(u8(e));
    }
    // The count is in entries, not bytes, and the pointer is an explicit null when the row has no
    // palette.
    const GxPalette palette{pal.empty() ? nullptr : pal.data(), u32(c.palette.size()), c.palette_format};
    std::vector<u32> px(c.width * c.height, 0xDEADBEEF);
    ASSERT_TRUE(gx_texture_decode(src.data(), src.size(), c.width, c.height, c.format, palette, px.data()));
    for (const Probe& p : c.probes) {
      SCOPED_TRACE(testing::Message() << "texel (" << p.x << "," << p.y << ")");
      // The output is row by row with no padding: texel (9, 5) of a 16-wide texture is at index
      // 89.
      EXPECT_EQ(unpack(px[p.y * c.width + p.x]), p.want);
    }
  }
}

TEST(TextureDecode, C14X2ReadsTheWholePaletteInEachFormat) {
  // Texel 0 = index 0x3FFF (the last entry), texel 1 = index 0x1234 (top bits set).
  std::vector<u8> src(32, 0);
  // Texel 1 reads 0xD234; dropping its top two bits leaves 0x1234.
  src[0] = 0x3F, src[1] = 0xFF, src[2] = 0xD2, src[3] = 0x34;
  std::vector<u8> pal(2 * 16384, 0);
  pal[2 * 0x3FFF] = 0x7C, pal[2 * 0x3FFF + 1] = 0x1F;  // 0x7C1F
  pal[2 * 0x1234] = 0x80, pal[2 * 0x1234 + 1] = 0x1F;  // 0x801F
  // The same two entries are read three ways. 0x7C1F is alpha 0x7C with intensity 0x1F as IA8,
  // fields 15, 32, 31 as RGB565, and alpha 7 with nibbles C, 1, F as RGB5A3. 0x801F has its top
  // bit set, so as RGB5A3 it is opaque blue.
  const struct {
    u8 format;
    Rgba last, other;
  } cases[] = {
      {kGxPaletteIA8, {0x1F, 0x1F, 0x1F, 0x7C}, {0x1F, 0x1F, 0x1F, 0x80}},
      {kGxPaletteRGB565, {123, 129, 255, 255}, {131, 0, 255, 255}},
      {kGxPaletteRGB5A3, {17 * 0xC, 17 * 1, 17 * 0xF, 255}, {0, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.format));
    std::vector<u32> px(16, 0xDEADBEEF);
    ASSERT_TRUE(gx_texture_decode(src.data(), src.size(), 4, 4, kGxTexC14X2, GxPalette{pal.data(), 16384, c.format},
                                  px.data()));
    EXPECT_EQ(unpack(px[0]), c.last);
    EXPECT_EQ(unpack(px[1]), c.other);
    EXPECT_EQ(unpack(px[2]), unpack(px[15]));  // index 0: entry 0
  }
}

TEST(TextureDecode, PaletteFormatsWithoutPaletteGiveTransparentBlack) {
  for (u32 format : {u32(kGxTexC4), u32(kGxTexC8), u32(kGxTexC14X2)}) {
    // The fill makes the indices 1, 0x11 and 0x1111, none of which exist in a palette of zero
    // entries. The decode must still succeed and write zero to all 64 texels.
    std::vector<u8> src(gx_texture_byte_size(8, 8, format), 0x11);
    std::vector<u32> px(64, 0xDEADBEEF);
    ASSERT_TRUE(gx_texture_decode(src.data(), src.size(), 8, 8, format, GxPalette{nullptr, 0, 1}, px.data()));
    for (u32 p : px) EXPECT_EQ(p, 0u) << "format " << format;
  }
}

TEST(TextureDecode, PaletteColor) {
  // The flag selects RGB565 when true and RGB5A3 when false, which is why 0x0000 is transparent in
  // one form and opaque black in the other.
  EXPECT_EQ(unpack(gx_palette_color(0x7FFF, false)), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(unpack(gx_palette_color(0x0000, false)), kZero);
  EXPECT_EQ(unpack(gx_palette_color(0x8000, false)), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(unpack(gx_palette_color(0x0000, true)), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(unpack(gx_palette_color(0x8410, true)), (Rgba{131, 129, 131, 255}));
}

TEST(TextureDecode, CmprWritesOnlyTexelsInsideTheTexture) {
  // 1 x 1 CMPR: only the top-left texel of the first sub-block is written.
  u8 block[32] = {0xFF, 0xFF, 0x00, 0x00};
  // The second word is a guard directly behind the single texel.
  u32 one[2] = {0xDEADBEEF, 0xDEADBEEF};
  ASSERT_TRUE(gx_texture_decode(block, sizeof block, 1, 1, kGxTexCMPR, GxPalette{}, one));
  EXPECT_EQ(unpack(one[0]), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(one[1], 0xDEADBEEFu);

  // A sub-block at (4, 0) of a 6 x 2 texture writes columns 4-5 of rows 0-1.
  std::vector<u32> px(6 * 2 + 1, 0xDEADBEEF);
  // The 4 x 4 sub-block covers columns 4-7 and rows 0-3, but the texture ends at column 5 and row
  // 1. Without clipping, column 6 of row 0 would land on index 6, which is texel (0, 1), and row 2
  // would reach the guard at index 12.
  gx_decode_cmpr_block(block, px.data(), 4, 0, 6, 2);
  for (u32 y = 0; y < 2; ++y)
    for (u32 x = 0; x < 6; ++x) EXPECT_EQ(px[y * 6 + x] == 0xDEADBEEF, x < 4) << x << "," << y;
  EXPECT_EQ(px[12], 0xDEADBEEFu);
}

TEST(TextureDecode, PartialBlocksClipAtTheEdges) {
  // A 5 x 3 RGBA8 texture is two blocks across; texel (4, 2) is texel 8 of
  // block 1.
  std::vector<u8> src(gx_texture_byte_size(5, 3, kGxTexRGBA8), 0);
  ASSERT_EQ(src.size(), 128u);
  // Texel 8 takes two bytes in each 32-byte half of the block: 8 * 2 = 16 in the AR half and 32 +
  // 16 = 48 in the GB half.
  src[64 + 16] = 0xFF;      // A
  src[64 + 17] = 0x10;      // R
  src[64 + 48] = 0x20;      // G
  src[64 + 49] = 0x30;      // B
  std::vector<u32> px(15 + 1, 0xDEADBEEF);
  ASSERT_TRUE(gx_texture_decode(src.data(), src.size(), 5, 3, kGxTexRGBA8, GxPalette{}, px.data()));
  EXPECT_EQ(unpack(px[2 * 5 + 4]), (Rgba{0x10, 0x20, 0x30, 0xFF}));
  EXPECT_EQ(px[15], 0xDEADBEEFu);
}

TEST(TextureDecode, SizesAndRefusals) {
  // Sizes round up to whole blocks: 9 x 1 CMPR needs two 32-byte blocks, and 5 x 5 RGBA8 needs 2 x
  // 2 blocks of 64 bytes.
  EXPECT_EQ(gx_texture_byte_size(1, 1, kGxTexI4), 32u);
  EXPECT_EQ(gx_texture_byte_size(9, 1, kGxTexCMPR), 64u);
  EXPECT_EQ(gx_texture_byte_size(5, 5, kGxTexRGBA8), 256u);
  EXPECT_EQ(gx_texture_byte_size(1024, 1024, kGxTexC14X2), 2u * 1024 * 1024);
  for (u32 format : {7u, 11u, 12u, 13u, 15u, 16u}) EXPECT_EQ(gx_texture_byte_size(8, 8, format), 0u) << format;
  EXPECT_EQ(gx_texture_byte_size(1025, 1, kGxTexI8), 0u);
  EXPECT_EQ(gx_texture_byte_size(1, 1025, kGxTexI8), 0u);
  EXPECT_EQ(gx_texture_byte_size(0, 4, kGxTexI8), 0u);

  std::vector<u8> src(64, 0);
  std::vector<u32> px(64, 0xDEADBEEF);
  // An 8 x 4 I8 texture needs 32 bytes, so 31 is one short.
  EXPECT_FALSE(gx_texture_decode(src.data(), 31, 8, 4, kGxTexI8, GxPalette{}, px.data()));  // span too short
  EXPECT_FALSE(gx_texture_decode(src.data(), 64, 4, 4, 7, GxPalette{}, px.data()));
  EXPECT_FALSE(gx_texture_decode(src.data(), 64, 1025, 1, kGxTexI8, GxPalette{}, px.data()));
  EXPECT_EQ(px[0], 0xDEADBEEFu);
}

}  // namespace
