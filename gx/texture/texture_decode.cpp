/*
 * Turns guest texture bytes, stored as blocks of texels, into a plain row-by-row image of 32-bit
 * RGBA pixels. gx_texture_decode checks the size and picks a decoder by format: direct colour,
 * palette or CMPR. The first two share one block walker and supply a function that converts a
 * single texel, while CMPR writes 4 x 4 sub-blocks itself. The block geometry table serves both
 * the size calculation and the walkers, so the length check and the reads agree. The only lasting
 * state is a pair of 16-bit colour tables, built at first use.
 */
#include "gx/texture/texture_decode.h"

#include "shared/bytes.h"

namespace {

// Block geometry by format: width, height (texels), bytes.
constexpr GxTextureBlock kBlocks[16] = {
    {8, 8, 32},  // 0 I4
    {8, 4, 32},  // 1 I8
    {8, 4, 32},  // 2 IA4
    {4, 4, 32},  // 3 IA8
    {4, 4, 32},  // 4 RGB565
    {4, 4, 32},  // 5 RGB5A3
    {4, 4, 64},  // 6 RGBA8
    {0, 0, 0},   // 7
    {8, 8, 32},  // 8 C4
    {8, 4, 32},  // 9 C8
    {4, 4, 32},  // 10 C14X2
    {0, 0, 0},   // 11
    {0, 0, 0},   // 12
    {0, 0, 0},   // 13
    {8, 8, 32},  // 14 CMPR
    {0, 0, 0},   // 15
};

// Scales to 0-255 by truncating division, which is not the same as repeating the high bits: 16
// gives 131 here, not 132.
inline u32 expand5(u32 v) { return v * 255 / 31; }
inline u32 expand6(u32 v) { return v * 255 / 63; }
inline u32 expand3(u32 v) { return v * 255 / 7; }

inline u32 rgb565(u16 v) { return gx_rgba(expand5(v >> 11), expand6((v >> 5) & 0x3F), expand5(v & 0x1F), 255); }

// The top bit chooses the layout: set means opaque with 5 bits a channel, clear means 3 bits of
// alpha and 4 a channel. 0x3F00 is therefore red 255 with alpha 109.
inline u32 rgb5a3(u16 v) {
  if (v & 0x8000) return gx_rgba(expand5((v >> 10) & 0x1F), expand5((v >> 5) & 0x1F), expand5(v & 0x1F), 255);
  return gx_rgba(((v >> 8) & 0xF) * 17, ((v >> 4) & 0xF) * 17, (v & 0xF) * 17, expand3((v >> 12) & 7));
}

// The high byte is alpha and the low byte intensity: 0x80FF is white at alpha 128.
inline u32 ia8(u16 v) {
  const u32 i = v & 0xFF;
  return gx_rgba(i, i, i, v >> 8);
}

// Every 16-bit colour converted once: the 16-bit formats and palettes then
// cost one table load per texel.
struct ColorTables {
  u32 rgb565[65536];
  u32 rgb5a3[65536];
};

// Built once, on the first call, and not freed, so table pointers taken by the decoders stay
// valid. The two tables take 512 KiB together.
const ColorTables& color_tables() {
  static const ColorTables* tables = [] {
    auto* t = new ColorTables;
    for (u32 v = 0; v < 65536; ++v) {
      t->rgb565[v] = rgb565(static_cast<u16>(v));
      t->rgb5a3[v] = rgb5a3(static_cast<u16>(v));
    }
    return t;
  }();
  return *tables;
}

inline u32 palette_entry_color(u16 v, u8 format) {
  switch (format) {
    case kGxPaletteIA8: return ia8(v);
    case kGxPaletteRGB565: return color_tables().rgb565[v];
    default: return color_tables().rgb5a3[v];  // 2, and 3 reads like 2
  }
}

// Texel k (row-major inside the block) of one block of a direct-colour
// format; lut is the format's colour table for RGB565 and RGB5A3.
template <u32 F>
inline u32 texel(const u8* b, u32 k, [[maybe_unused]] const u32* lut) {
  if constexpr (F == kGxTexI4) {
    const u32 v = (k & 1) ? (b[k >> 1] & 0xF) : (b[k >> 1] >> 4);
    // Multiplying by 17 repeats the nibble and the second factor copies the byte to all four
    // channels, alpha included: 0xC becomes 0xCCCCCCCC. The top nibble of red gives back the
    // original value, which pack_i4 in the cache relies on.
    return v * 17 * 0x01010101u;
  } else if constexpr (F == kGxTexI8) {
    return b[k] * 0x01010101u;
  } else if constexpr (F == kGxTexIA4) {
    // Low nibble intensity, high nibble alpha: 0x4F is intensity 255, alpha 68.
    const u32 i = (b[k] & 0xF) * 17;
    return gx_rgba(i, i, i, (b[k] >> 4) * 17);
  } else if constexpr (F == kGxTexIA8) {
    return ia8(load_be16(b + 2 * k));
  } else if constexpr (F == kGxTexRGB565 || F == kGxTexRGB5A3) {
    return lut[load_be16(b + 2 * k)];
  } else {
    static_assert(F == kGxTexRGBA8);
    // The 64-byte block keeps alpha and red pairs in its first half, green and blue pairs in its
    // second: texel 3 reads bytes 6, 7, 38 and 39.
    return gx_rgba(b[2 * k + 1], b[32 + 2 * k], b[33 + 2 * k], b[2 * k]);
  }
}

// Palette index of texel k of one block of a palette format.
template <u32 F>
inline u32 palette_index(const u8* b, u32 k) {
  if constexpr (F == kGxTexC4) {
    return (k & 1) ? (b[k >> 1] & 0xF) : (b[k >> 1] >> 4);
  } else if constexpr (F == kGxTexC8) {
    return b[k];
  } else {
    static_assert(F == kGxTexC14X2);
    // The top two bits are dropped, so the index is at most 16,383 and fits the 16,384-entry
    // palette.
    return load_be16(b + 2 * k) & 0x3FFF;
  }
}

// Walks the blocks of a texture, clipping the last block row and column.
// put(block, k, out) writes texel k of the block to *out.
template <u32 BW, u32 BH, u32 BB, typename Put>
void for_each_texel(const u8* src, u32 width, u32 height, u32* pixels, Put put) {
  // Rounded up, so a partial last block counts: width 10 with 8-texel blocks gives 2, the second
  // supplying 2 columns.
  const u32 blocks_x = (width + BW - 1) / BW;
  const u8* block = src;
  for (u32 by = 0; by < height; by += BH) {
    const u32 rows = height - by < BH ? height - by : BH;
    // The source advances by a full block even when the block is clipped, because partial blocks
    // are stored whole.
    for (u32 bx = 0; bx < blocks_x; ++bx, block += BB) {
      const u32 x0 = bx * BW;
      const u32 cols = width - x0 < BW ? width - x0 : BW;
      for (u32 r = 0; r < rows; ++r) {
        u32* out = pixels + static_cast<u64>(by + r) * width + x0;
        for (u32 c = 0; c < cols; ++c) out[c] = put(block, r * BW + c);
      }
    }
  }
}

template <u32 F>
void decode_direct(const u8* src, u32 width, u32 height, u32* pixels) {
  constexpr GxTextureBlock b = kBlocks[F];
  // Only the two table formats get a table; texel does not read lut for the others.
  const u32* lut = F == kGxTexRGB565 ? color_tables().rgb565 : F == kGxTexRGB5A3 ? color_tables().rgb5a3 : nullptr;
  for_each_texel<b.width, b.height, b.bytes>(src, width, height, pixels,
                                             [lut](const u8* blk, u32 k) { return texel<F>(blk, k, lut); });
}

template <u32 F>
void decode_palette(const u8* src, u32 width, u32 height, const GxPalette& palette, u32* pixels) {
  constexpr GxTextureBlock b = kBlocks[F];
  // Without palette data the count is 0, so each index falls outside it and the image comes out as
  // all zeros.
  const u32 entries = palette.data ? palette.entries : 0;
  // Converting up front pays off for 16 or 256 entries; for 16,384 the colours are looked up per
  // texel below, which also keeps the stack array small.
  if (entries <= 256) {
    // Small palettes are converted once; indices past the palette give 0.
    u32 colors[256] = {};
    for (u32 i = 0; i < entries; ++i) colors[i] = palette_entry_color(load_be16(palette.data + 2 * i), palette.format);
    for_each_texel<b.width, b.height, b.bytes>(src, width, height, pixels, [&](const u8* blk, u32 k) {
      const u32 i = palette_index<F>(blk, k);
      return i < entries ? colors[i] : 0u;
    });
    return;
  }
  const u8* data = palette.data;
  const u32* lut = palette.format == kGxPaletteRGB565 ? color_tables().rgb565 : color_tables().rgb5a3;
  // IA8 has no table, as its conversion is only a few bit operations.
  if (palette.format == kGxPaletteIA8) {
    for_each_texel<b.width, b.height, b.bytes>(src, width, height, pixels, [&](const u8* blk, u32 k) {
      const u32 i = palette_index<F>(blk, k);
      return i < entries ? ia8(load_be16(data + 2 * i)) : 0u;
    });
    return;
  }
  for_each_texel<b.width, b.height, b.bytes>(src, width, height, pixels, [&](const u8* blk, u32 k) {
    const u32 i = palette_index<F>(blk, k);
    return i < entries ? lut[load_be16(data + 2 * i)] : 0u;
  });
}

void decode_cmpr(const u8* src, u32 width, u32 height, u32* pixels) {
  const u32 blocks_x = (width + 7) / 8;
  const u8* block = src;
  for (u32 by = 0; by < height; by += 8) {
    for (u32 bx = 0; bx < blocks_x; ++bx, block += 32) {
      const u32 x = bx * 8;
      // The 32 bytes hold four 8-byte sub-blocks: top left, top right, bottom left, bottom right.
      // Ones beyond the image edge are still passed on, and the callee clips them.
      gx_decode_cmpr_block(block, pixels, x, by, width, height);
      gx_decode_cmpr_block(block + 8, pixels, x + 4, by, width, height);
      gx_decode_cmpr_block(block + 16, pixels, x, by + 4, width, height);
      gx_decode_cmpr_block(block + 24, pixels, x + 4, by + 4, width, height);
    }
  }
}

}  // namespace

GxTextureBlock gx_texture_block(u32 format) { return format < 16 ? kBlocks[format] : GxTextureBlock{0, 0, 0}; }

u64 gx_texture_byte_size(u32 width, u32 height, u32 format) {
  const GxTextureBlock b = gx_texture_block(format);
  // The zero block width of an undecoded format must be caught before the divisions below.
  if (b.width == 0 || width == 0 || height == 0 || width > kGxTextureMaxSize || height > kGxTextureMaxSize) return 0;
  const u64 across = (width + b.width - 1) / b.width;
  const u64 down = (height + b.height - 1) / b.height;
  // Partial blocks cost full size: 10 x 10 in I8 is 2 x 3 blocks of 32 bytes, so 192; 64 x 64 in
  // I4 is 2,048.
  return across * down * b.bytes;
}

u32 gx_texture_palette_entries(u32 format) {
  switch (format) {
    case kGxTexC4: return 16;
    case kGxTexC8: return 256;
    case kGxTexC14X2: return 16384;
    default: return 0;
  }
}

// Converts directly, so a single lookup does not build the tables.
u32 gx_palette_color(u16 entry, bool is_rgb565) { return is_rgb565 ? rgb565(entry) : rgb5a3(entry); }

// pixels is the start of the whole image and width its row pitch; x and y place the sub-block
// within it.
void gx_decode_cmpr_block(const u8* block, u32* pixels, u32 x, u32 y, u32 width, u32 height) {
  const u16 c0 = load_be16(block);
  const u16 c1 = load_be16(block + 2);
  const u32 r0 = expand5(c0 >> 11), g0 = expand6((c0 >> 5) & 0x3F), b0 = expand5(c0 & 0x1F);
  const u32 r1 = expand5(c1 >> 11), g1 = expand6((c1 >> 5) & 0x3F), b1 = expand5(c1 & 0x1F);
  u32 color[4];
  color[0] = gx_rgba(r0, g0, b0, 255);
  color[1] = gx_rgba(r1, g1, b1, 255);
  // The order of the two raw 16-bit colours selects the mode: first larger gives two blends at
  // thirds, otherwise one midpoint and a transparent entry.
  if (c1 < c0) {
    // With red 255 and 0 the blends are 170 and 85.
    color[2] = gx_rgba((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, 255);
    color[3] = gx_rgba((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, 255);
  } else {
    color[2] = gx_rgba((r0 + r1) >> 1, (g0 + g1) >> 1, (b0 + b1) >> 1, 255);
    color[3] = 0;
  }
  for (u32 r = 0; r < 4; ++r) {
    const u32 py = y + r;
    if (py >= height) break;
    const u8 bits = block[4 + r];
    for (u32 c = 0; c < 4; ++c) {
      const u32 px = x + c;
      if (px >= width) break;
      // The leftmost texel sits in the top two bits: 0x1B selects colours 0, 1, 2, 3 from left to
      // right.
      pixels[static_cast<u64>(py) * width + px] = color[(bits >> (6 - 2 * c)) & 3];
    }
  }
}

// The caller must provide room for width * height pixels; only the source length is checked here.
bool gx_texture_decode(const u8* src, u64 src_len, u32 width, u32 height, u32 format, const GxPalette& palette,
                       u32* pixels) {
  const u64 need = gx_texture_byte_size(width, height, format);
  if (need == 0 || src == nullptr || src_len < need) return false;
  switch (format) {
    case kGxTexI4: decode_direct<kGxTexI4>(src, width, height, pixels); break;
    case kGxTexI8: decode_direct<kGxTexI8>(src, width, height, pixels); break;
    case kGxTexIA4: decode_direct<kGxTexIA4>(src, width, height, pixels); break;
    case kGxTexIA8: decode_direct<kGxTexIA8>(src, width, height, pixels); break;
    case kGxTexRGB565: decode_direct<kGxTexRGB565>(src, width, height, pixels); break;
    case kGxTexRGB5A3: decode_direct<kGxTexRGB5A3>(src, width, height, pixels); break;
    case kGxTexRGBA8: decode_direct<kGxTexRGBA8>(src, width, height, pixels); break;
    case kGxTexC4: decode_palette<kGxTexC4>(src, width, height, palette, pixels); break;
    case kGxTexC8: decode_palette<kGxTexC8>(src, width, height, palette, pixels); break;
    case kGxTexC14X2: decode_palette<kGxTexC14X2>(src, width, height, palette, pixels); break;
    case kGxTexCMPR: decode_cmpr(src, width, height, pixels); break;
    default: return false;
  }
  return true;
}
