// Texel decoders of the GX texture formats: the console's tiled layouts and
// palettes turned into RGBA pixels (bytes R, G, B, A in memory, the layout of
// SDL_PIXELFORMAT_ABGR8888). Pure functions over byte spans; the texture
// cache (gx/texture_cache.h) feeds them guest RAM and TMEM.
#pragma once

#include "shared/types.h"

enum GxTextureFormat : u8 {
  kGxTexI4 = 0,
  kGxTexI8 = 1,
  kGxTexIA4 = 2,
  kGxTexIA8 = 3,
  kGxTexRGB565 = 4,
  kGxTexRGB5A3 = 5,
  kGxTexRGBA8 = 6,
  kGxTexC4 = 8,
  kGxTexC8 = 9,
  kGxTexC14X2 = 10,
  kGxTexCMPR = 14,
};

// Palette formats of the TLUT settings (3 reads like 2).
enum GxPaletteFormat : u8 {
  kGxPaletteIA8 = 0,
  kGxPaletteRGB565 = 1,
  kGxPaletteRGB5A3 = 2,
};

constexpr u32 kGxTextureMaxSize = 1024;  // widest and tallest texture decoded

// Tile geometry of one format; width 0 for formats that are not decoded
// (7, 11, 12, 13 and 15 upward).
struct GxTextureBlock {
  u8 width;   // texels
  u8 height;  // texels
  u8 bytes;   // bytes per block
};
GxTextureBlock gx_texture_block(u32 format);

// Bytes of a width x height texture (each side rounded up to whole blocks),
// or 0 when the format is not decoded or a side is 0 or above 1,024.
u64 gx_texture_byte_size(u32 width, u32 height, u32 format);

// Palette entries a palette format reads (C4 16, C8 256, C14X2 16,384), 0 for
// the other formats.
u32 gx_texture_palette_entries(u32 format);

// One RGBA pixel as the u32 whose memory bytes are R, G, B, A.
inline u32 gx_rgba(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }

// RGB565 when is_rgb565 is set, else RGB5A3.
u32 gx_palette_color(u16 entry, bool is_rgb565);

// Decodes one 8-byte 4 x 4 CMPR sub-block at (x, y) into a width x height
// pixel array, writing only texels inside it.
void gx_decode_cmpr_block(const u8* block, u32* pixels, u32 x, u32 y, u32 width, u32 height);

// The palette a palette format reads: big-endian u16 entries in TMEM.
// entries 0 (or a null pointer) means no palette: every texel decodes to 0.
struct GxPalette {
  const u8* data;
  u32 entries;  // valid entries at data; indices at or beyond give 0
  u8 format;    // GxPaletteFormat; 3 reads like 2
};

// Decodes a whole texture into pixels (width x height u32, row by row).
// Refuses (false, nothing written) when the format is not decoded, a side is
// 0 or above 1,024, or src_len is smaller than gx_texture_byte_size.
bool gx_texture_decode(const u8* src, u64 src_len, u32 width, u32 height, u32 format,
                       const GxPalette& palette, u32* pixels);
