// The record of the EFB copies (gx_copy, defined in gx_copy.cpp): their
// read-back buffers and counters. The GPU passes (gx_copy_gl.cpp) count their
// copies here too, so the record lives apart from the copies' routines.
#pragma once

#include "shared/types.h"

struct GxCopyState {
  u8* scaled;           // read-back of the scaled region (grown, kept)
  u64 scaled_capacity;  // bytes
  u8* pixels;           // the region at EFB resolution, W x H x 4 (grown, kept)
  u64 pixel_capacity;   // bytes
  u64 efb_readbacks;    // "EFB_readbacks" (the GPU-only write-backs count apart)
  u64 vram_copies;      // GPU copy passes and blits
  u64 vram_only_copies;
  u64 texture_copy_lines;  // "[GX texture copy]" lines printed (first 8)
  u64 xfb_copies;          // display copies completed by gx_copy_efb_to_xfb
  u64 xfb_copy_ticks;
  // Time in texture copies run by the frame pipeline's executor; the
  // parser times the ones it runs itself (gx_parser.texture_copy_ticks).
  u64 texture_copy_ticks;
};

extern GxCopyState gx_copy;
