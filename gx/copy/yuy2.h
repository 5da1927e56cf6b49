// Display copies without the renderer: the check of an EFB-to-XFB copy's
// registers, its output line count (the vertical scale), and the CPU YUY2
// conversion of read-back pixels. Pure code: no SDL, no global state.
#pragma once

#include "gx/copy/gx_copy_format.h"
#include "shared/types.h"

constexpr u32 kXfbMaxLines = 576;

// Output lines of a display copy of H source rows with vertical scale
// register value f (bits 0-8 used); inverted = copy value bit 10.
u32 gx_yuy2_line_count(u32 source_height, u32 scale_reg, bool inverted);

struct GxXfbCopyPlan {
  GxCopyRect source;  // W x H at (x, y)
  u32 lines;          // N output lines
  u32 pitch;          // destination bytes per line
  u32 destination;    // RAM offset
  bool clear;
};

// Fills the plan from the registers and copy value, then checks it against
// the EFB and a RAM of ram_size bytes in 64-bit arithmetic; true when the
// copy may be made. The plan is filled in either case (the rejection line
// prints its figures).
bool gx_xfb_copy_plan(const u32* bp, u32 copy_value, u64 ram_size, GxXfbCopyPlan* plan);

// Converts read-back pixels (bytes R, G, B, A; pitch in bytes; W x H) into
// N lines of YUY2 at dst (dst_pitch bytes apart): line i takes source row
// trunc(H i / N); each pixel pair gives Y0 U Y1 V.
void gx_yuy2_convert(const u8* pixels, u32 pitch, u32 width, u32 height, u32 lines, u8* dst, u32 dst_pitch);

// Compares YUY2 lines already at dst (the GPU's) with the CPU conversion of
// the same pixels; the first difference prints the mismatch line and aborts
// the program (the GX_VALIDATE_COPY developer check).
void gx_yuy2_verify(const u8* pixels, u32 pitch, u32 width, u32 height, u32 lines, const u8* dst, u32 dst_pitch);

// The four YUY2 bytes of one pixel pair (R, G, B of each).
void gx_yuy2_pair(const u8* p0, const u8* p1, u8 out[4]);
