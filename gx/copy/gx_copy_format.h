// EFB texture copies without the renderer: the 13 copy formats (tile shape
// and the texture format each registers as), the check of a copy's
// registers against the EFB and guest RAM, the encoder that writes read-back
// pixels in the GX tile layout, and the colour a copy's GPU texture holds
// (the colour the texture decoder makes of the encoder's bytes). Pure code:
// no SDL, no global state.
#pragma once

#include "shared/types.h"

#include "gx/render/gx_efb.h"  // kEfbWidth, kEfbHeight

constexpr u32 kCopyFormats = 13;  // copy formats 0-12; 13-15 are rejected

struct GxCopyFormatInfo {
  u8 block_width;
  u8 block_height;
  u8 tile_bytes;      // 32, or 64 for RGBA8 (two halves)
  u8 texture_format;  // the texture format the copy registers as
};

// The format's shape, or null for 13 and above.
const GxCopyFormatInfo* gx_copy_format_info(u32 copy_format);

// Copy format of a copy command value: bits 4-6, bit 3 as the high bit.
inline u32 gx_copy_format_of(u32 copy_value) { return ((copy_value >> 4) & 7) | (copy_value & 8); }

struct GxCopyRect {
  u32 x, y, w, h;  // EFB units
};

// Source rectangle and size from registers 0x49 and 0x4A.
GxCopyRect gx_copy_source_rect(u32 reg49, u32 reg4a);

// Everything a texture copy does, decided from the registers before any
// byte moves.
struct GxTextureCopyPlan {
  u32 format;  // copy format 0-12
  const GxCopyFormatInfo* info;
  u32 box;        // 1, or 2 with the 2 x 2 box filter
  bool intensity;
  bool clear;
  GxCopyRect source;      // W x H at (x, y)
  u32 width, height;      // output texels (W / box, H / box)
  u32 stride;             // destination bytes per row of tiles
  u32 tight;              // tiles across x tile bytes
  u32 destination;        // RAM offset
  u32 byte_length;        // tile rows x stride
};

// Checks a texture copy (copy value v, blitting-processor registers bp)
// against the EFB and a RAM of ram_size bytes, in 64-bit arithmetic; true
// and a filled plan when the copy may be made.
bool gx_copy_texture_plan(const u32* bp, u32 copy_value, u64 ram_size, GxTextureCopyPlan* plan);

// Writes the copy into dst (plan.byte_length bytes, zeroed first) from
// read-back pixels (bytes R, G, B, A; row 0 is the source's top row; pitch
// in bytes) covering the source rectangle.
void gx_copy_encode(const GxTextureCopyPlan& plan, const u8* pixels, u32 pitch, u8* dst);

// Luma of the intensity copies, limited to 255.
inline u32 gx_copy_luma(u32 r, u32 g, u32 b) {
  const u32 y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  return y > 255 ? 255 : y;
}

// The colour (R, G, B, A) a copy of format F stores for the (box-averaged)
// EFB colour c: what the texture decoder makes of the encoded bytes.
void gx_copy_model_color(u32 copy_format, const u8 c[4], bool intensity, u8 out[4]);
