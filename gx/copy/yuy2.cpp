/*
 * Plans a display copy from register values, then turns RGBA pixels into YUY2 or checks YUY2 that
 * already exists. The line count and pitch worked out by the plan set the layout that conversion
 * and check walk. Both pick source rows by the same formula and share one pair routine, so a
 * change to either must keep them in step.
 */
#include "gx/copy/yuy2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gx/front/gx_validation.h"

// A scale of 256 is 1:1: 480 rows give (479 * 256 >> 8) + 1 = 480 lines. h must be at least 1,
// since h - 1 wraps in 32 bits before it is widened.
u32 gx_yuy2_line_count(u32 h, u32 scale_reg, bool inverted) {
  const u64 f = scale_reg & 0x1FF;
  // A zero scale skips the division and falls through to the product, giving one line.
  if (inverted && f != 0) return static_cast<u32>((u64{h - 1} * 256 / f) + 1);
  return static_cast<u32>(((u64{h - 1} * f) >> 8) + 1);
}

bool gx_xfb_copy_plan(const u32* bp, u32 v, u64 ram_size, GxXfbCopyPlan* plan) {
  GxXfbCopyPlan p{};
  p.source = gx_copy_source_rect(bp[0x49], bp[0x4A]);
  p.lines = gx_yuy2_line_count(p.source.h, bp[0x4E], (v & (1u << 10)) != 0);
  p.pitch = (bp[0x4D] & 0x3FF) * 32;
  p.destination = (bp[0x4B] & 0xFFFFFF) * 32;
  p.clear = (v & (1u << 11)) != 0;
  *plan = p;
  // YUY2 stores pixels in pairs, so an odd width has no encoding.
  if ((p.source.w & 1) != 0) return false;
  if (u64{p.source.x} + p.source.w > kEfbWidth || u64{p.source.y} + p.source.h > kEfbHeight) return false;
  if (u64{p.pitch} < 2 * u64{p.source.w} || p.lines > kXfbMaxLines) return false;
  const u64 length = u64{p.lines} * p.pitch;
  // The destination is tested first so that the subtraction cannot wrap.
  return p.destination < ram_size && length <= ram_size - p.destination;
}

void gx_yuy2_pair(const u8* p0, const u8* p1, u8 out[4]) {
  const int r0 = p0[0], g0 = p0[1], b0 = p0[2];
  const int r1 = p1[0], g1 = p1[1], b1 = p1[2];
  const int r = (r0 + r1) >> 1, g = (g0 + g1) >> 1, b = (b0 + b1) >> 1;
  // White gives (220 * 255 + 128 >> 8) + 16 = 235, black 16.
  out[0] = static_cast<u8>(((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8) + 16);
  // Chroma comes from the pair's average; the sum can be negative and relies on an arithmetic
  // shift.
  out[1] = static_cast<u8>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  out[2] = static_cast<u8>(((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8) + 16);
  out[3] = static_cast<u8>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

void gx_yuy2_convert(const u8* pixels, u32 pitch, u32 width, u32 height, u32 lines, u8* dst, u32 dst_pitch) {
  for (u32 i = 0; i < lines; ++i) {
    // Since i < lines, the row stays below height.
    const u8* row = pixels + (u64{height} * i / lines) * pitch;
    u8* out = dst + u64{i} * dst_pitch;
    for (u32 j = 0; j + 1 < width; j += 2) gx_yuy2_pair(row + u64{j} * 4, row + u64{j + 1} * 4, out + 2 * u64{j});
  }
}

void gx_yuy2_verify(const u8* pixels, u32 pitch, u32 width, u32 height, u32 lines, const u8* dst, u32 dst_pitch) {
  for (u32 i = 0; i < lines; ++i) {
    const u8* row = pixels + (u64{height} * i / lines) * pitch;
    const u8* got_row = dst + u64{i} * dst_pitch;
    for (u32 j = 0; j + 1 < width; j += 2) {
      u8 want[4];
      gx_yuy2_pair(row + u64{j} * 4, row + u64{j + 1} * 4, want);
      const u8* got = got_row + 2 * u64{j};
      if (std::memcmp(got, want, 4) == 0) continue;
      char line[96];
      std::snprintf(line, sizeof line, "[YUY2] GPU/CPU mismatch at %u,%u: %02X %02X %02X %02X vs %02X %02X %02X %02X", j,
                    i, got[0], got[1], got[2], got[3], want[0], want[1], want[2], want[3]);
      gx_validation_mismatch(line);  // returns only when a handler takes the report
      return;
    }
  }
}
