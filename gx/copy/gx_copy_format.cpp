/*
 * Holds the arithmetic of texture copies, without touching the renderer or keeping state. The
 * planner turns registers and a copy value into a checked plan, and the encoder follows that plan
 * to write RGBA pixels as tiled guest bytes. The encoder checks no bounds itself, so it relies on
 * a plan that was accepted. The colour model works out, for one pixel, what the encoded texel
 * yields when it is sampled, and so has to agree with the encoder format by format.
 */
#include "gx/copy/gx_copy_format.h"

#include <cstring>

#include "gx/texture/texture_decode.h"

namespace {

// Indexed by copy format, so the order is fixed. Each row gives tile width, tile height, bytes per
// tile and the texture format that reads the result; the single-channel copies 7 to 10 are all
// read as I8.
constexpr GxCopyFormatInfo kFormats[kCopyFormats] = {
    {8, 8, 32, kGxTexI4},      // 0 intensity (or red), 4 bits
    {8, 4, 32, kGxTexI8},      // 1 intensity (or red), 8 bits
    {8, 4, 32, kGxTexIA4},     // 2 intensity + alpha, 4 bits each
    {4, 4, 32, kGxTexIA8},     // 3 intensity + alpha, 8 bits each
    {4, 4, 32, kGxTexRGB565},  // 4
    {4, 4, 32, kGxTexRGB5A3},  // 5
    {4, 4, 64, kGxTexRGBA8},   // 6 two 32-byte halves per tile
    {8, 4, 32, kGxTexI8},      // 7 A8
    {8, 4, 32, kGxTexI8},      // 8 R8 (or intensity)
    {8, 4, 32, kGxTexI8},      // 9 G8
    {8, 4, 32, kGxTexI8},      // 10 B8
    {4, 4, 32, kGxTexIA8},     // 11 RG8
    {4, 4, 32, kGxTexIA8},     // 12 GB8
};

// Stores the high byte first, the guest's byte order, whatever the host's is.
void put16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}

// Averages the box at output texel (j, i) per channel.
void box_average(const u8* pixels, u32 pitch, u32 box, u32 j, u32 i, u32 c[4]) {
  c[0] = c[1] = c[2] = c[3] = 0;
  for (u32 dy = 0; dy < box; ++dy) {
    for (u32 dx = 0; dx < box; ++dx) {
      const u8* p = pixels + static_cast<u64>(i * box + dy) * pitch + static_cast<u64>(j * box + dx) * 4;
      for (int k = 0; k < 4; ++k) c[k] += p[k];
    }
  }
  // Four samples are divided by 4, rounding down: 10, 11, 11 and 11 add up to 43 and give 10.
  const u32 shift = box == 2 ? 2 : 0;
  for (int k = 0; k < 4; ++k) c[k] >>= shift;
}

// Stretches a value of the given width to 0-255: with 5 bits, 31 gives 255 and 16 gives 131.
u8 expand(u32 v, u32 bits) { return static_cast<u8>(v * 255 / ((1u << bits) - 1)); }

}  // namespace

const GxCopyFormatInfo* gx_copy_format_info(u32 copy_format) {
  return copy_format < kCopyFormats ? &kFormats[copy_format] : nullptr;
}

GxCopyRect gx_copy_source_rect(u32 reg49, u32 reg4a) {
  // The size fields hold the size minus one, so 639 means 640 and an empty rectangle can't be
  // expressed.
  return {reg49 & 0x3FF, (reg49 >> 10) & 0x3FF, (reg4a & 0x3FF) + 1, ((reg4a >> 10) & 0x3FF) + 1};
}

bool gx_copy_texture_plan(const u32* bp, u32 v, u64 ram_size, GxTextureCopyPlan* plan) {
  // The plan is built locally and handed over only at the end, so a rejected copy leaves *plan
  // unchanged.
  GxTextureCopyPlan p{};
  p.format = gx_copy_format_of(v);
  p.info = gx_copy_format_info(p.format);
  if (p.info == nullptr) return false;
  p.box = (v & (1u << 9)) ? 2 : 1;
  p.intensity = (v & (1u << 15)) != 0;
  p.clear = (v & (1u << 11)) != 0;
  p.source = gx_copy_source_rect(bp[0x49], bp[0x4A]);
  // Rounds down, so with the box filter an odd last column or row is dropped: 5 pixels give 2
  // texels.
  p.width = p.source.w / p.box;
  p.height = p.source.h / p.box;
  if (p.width == 0 || p.height == 0) return false;
  if (u64{p.source.x} + p.source.w > kEfbWidth || u64{p.source.y} + p.source.h > kEfbHeight) return false;

  // Partial tiles count as whole ones: 20 texels in tiles of 8 need 3.
  const u64 tiles_across = (p.width + p.info->block_width - 1) / p.info->block_width;
  const u64 tile_rows = (p.height + p.info->block_height - 1) / p.info->block_height;
  p.tight = static_cast<u32>(tiles_across * p.info->tile_bytes);
  p.stride = (bp[0x4D] & 0x3FF) * 32;
  // A smaller stride would make one row of tiles overwrite part of the row before.
  if (p.stride < p.tight) return false;
  const u64 offset = u64{bp[0x4B] & 0xFFFFFF} * 32;
  const u64 length = tile_rows * p.stride;
  if (offset >= ram_size || length > ram_size - offset) return false;
  p.destination = static_cast<u32>(offset);
  p.byte_length = static_cast<u32>(length);
  *plan = p;
  return true;
}

void gx_copy_encode(const GxTextureCopyPlan& plan, const u8* pixels, u32 pitch, u8* dst) {
  // Format 0 ORs two texels into each byte and needs zeros to start from. This also clears the
  // unused texels of edge tiles and any gap between tile rows.
  std::memset(dst, 0, plan.byte_length);
  const GxCopyFormatInfo& f = *plan.info;
  for (u32 i = 0; i < plan.height; ++i) {
    for (u32 j = 0; j < plan.width; ++j) {
      u32 c[4];
      box_average(pixels, pitch, plan.box, j, i, c);
      const u32 r = c[0], g = c[1], b = c[2], a = c[3];
      const u32 value = plan.intensity ? gx_copy_luma(r, g, b) : r;
      // For format 0 with stride 256, texel i = 9, j = 10 lies in the tile at 256 + 32 = 288.
      // There k is 1 * 8 + 2 = 10, so it takes the high half of byte 5.
      u8* tile = dst + u64{i / f.block_height} * plan.stride + u64{j / f.block_width} * f.tile_bytes;
      const u32 k = (i % f.block_height) * f.block_width + (j % f.block_width);
      switch (plan.format) {
        case 0: tile[k / 2] |= static_cast<u8>((k & 1) ? (value >> 4) : (value & 0xF0)); break;
        case 1:
        case 8: tile[k] = static_cast<u8>(value); break;
        case 2: tile[k] = static_cast<u8>((value >> 4) | (a & 0xF0)); break;
        case 3: put16(tile + 2 * k, (a << 8) | value); break;
        case 4: put16(tile + 2 * k, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); break;
        case 5:
          // Alpha above 223 would fill all 3 alpha bits, so the texel is stored as opaque with 5
          // bits a colour. Otherwise the top bit stays 0, followed by 3 bits of alpha and 4 bits a
          // colour.
          put16(tile + 2 * k, a > 223 ? 0x8000 | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
                                      : ((a >> 5) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
          break;
        case 6:
          // The first 32 bytes of the tile hold the alpha and red pairs, the second 32 the green
          // and blue ones.
          tile[2 * k] = static_cast<u8>(a);
          tile[2 * k + 1] = static_cast<u8>(r);
          tile[32 + 2 * k] = static_cast<u8>(g);
          tile[33 + 2 * k] = static_cast<u8>(b);
          break;
        case 7: tile[k] = static_cast<u8>(a); break;
        case 9: tile[k] = static_cast<u8>(g); break;
        case 10: tile[k] = static_cast<u8>(b); break;
        case 11: put16(tile + 2 * k, (g << 8) | r); break;
        case 12: put16(tile + 2 * k, (b << 8) | g); break;
        default: break;
      }
    }
  }
}

void gx_copy_model_color(u32 format, const u8 c[4], bool intensity, u8 out[4]) {
  const u32 r = c[0], g = c[1], b = c[2], a = c[3];
  const u8 i = static_cast<u8>(intensity ? gx_copy_luma(r, g, b) : r);
  auto set = [out](u32 rr, u32 gg, u32 bb, u32 aa) {
    out[0] = static_cast<u8>(rr);
    out[1] = static_cast<u8>(gg);
    out[2] = static_cast<u8>(bb);
    out[3] = static_cast<u8>(aa);
  };
  // Keeps the top 4 bits and repeats them: 200 gives 12 * 17 = 204.
  const u32 i4 = (i / 16) * 17;
  switch (format) {
    case 0: set(i4, i4, i4, i4); break;
    case 1:
    case 8: set(i, i, i, i); break;
    case 2: set(i4, i4, i4, (a / 16) * 17); break;
    case 3: set(i, i, i, a); break;
    case 4: set(expand(r / 8, 5), expand(g / 4, 6), expand(b / 8, 5), 255); break;
    case 5:
      // The same limit as in the encoder. Below it, alpha keeps 3 bits: 200 gives 6, which expands
      // to 218.
      if (a >= 224) set(expand(r / 8, 5), expand(g / 8, 5), expand(b / 8, 5), 255);
      else set((r / 16) * 17, (g / 16) * 17, (b / 16) * 17, expand(a / 32, 3));
      break;
    case 6: set(r, g, b, a); break;
    case 7: set(a, a, a, a); break;
    case 9: set(g, g, g, g); break;
    case 10: set(b, b, b, b); break;
    case 11: set(r, r, r, g); break;
    case 12: set(g, g, g, b); break;
    default: set(0, 0, 0, 0); break;
  }
}
