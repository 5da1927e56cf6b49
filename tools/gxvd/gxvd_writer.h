// Writer of decode-validation files (GXVD0001, diagnostics/gxvd_file.h):
// the expected GxVertex records come from decoding the draw in scalar mode
// (the transform read straight from the XF words), so a file checked by
// "--gx-validate-decode" in cached mode compares the two transform paths.
#pragma once

#include <vector>

#include "diagnostics/gxvd_file.h"

// One draw's complete input. The header's record size, RAM size and ring
// size are filled in by the writer.
struct GxvdDraw {
  GxvdHeader header{};
  std::vector<u32> cp = std::vector<u32>(256, 0);
  std::vector<u32> xf = std::vector<u32>(kXfWords, 0);
  std::vector<u8> ring = std::vector<u8>(kGxvdRingBytes, 0);
  std::vector<u8> ram = std::vector<u8>(kGxvdRamBytes, 0);
};

// Decodes the draw in scalar mode with its rounding state (the GX pipe is
// initialised for it and shut down afterwards) into vertices. False when
// the header fails the reader's checks or the pipe cannot start.
bool gxvd_scalar_run(const GxvdDraw& draw, std::vector<GxVertex>* vertices);
// gxvd_scalar_run, then the file. False on any failure.
bool gxvd_write_scalar_run(const char* path, const GxvdDraw& draw);

// A lit draw of count vertices with indexed position, normal and texture
// coordinate (16-bit indices, f32 arrays in RAM, matrix indices in the
// stream) and pseudo-random matrices; seed varies the contents.
void gxvd_sample_draw(GxvdDraw* draw, u32 count, u32 seed);
