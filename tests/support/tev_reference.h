// A CPU model of the GX TEV combiners and the alpha test, for tests: plain
// functions from the register values to the combined colour, written from
// the combiner formulas and independent of the backend's shader and of its
// uniform packing. Two variants:
//  - kPerPixel: the fragment-stage combiner of the OpenGL backend (inputs
//    wrapped to 0-255, packed compares, raster swap and zero channels,
//    texel colours per texture map);
//  - kPerVertex: the per-vertex evaluation of the SDL fallback (texture
//    inputs 255, raster = the vertex colour, per-channel compares, lerp
//    truncated toward zero, no wrapping, no swap tables).
#pragma once

#include <array>

#include "shared/types.h"

namespace tev_ref {

using Colour = std::array<int, 4>;  // r, g, b, a

enum class Model { kPerPixel, kPerVertex };

// The registers a draw's TEV reads (a batch's snapshot or the live files).
struct Registers {
  const u32* bp;         // 256 BP words: 0x00 gen mode, 0x28.. orders, 0xC0.. combiners, 0xF3 alpha test, 0xF6.. KSEL
  const u32* tev_color;  // 8 words: {red/alpha, blue/green} of registers 0-3
  const u32* tev_konst;  // 8 words: the konst pairs
  bool tev_written;      // per pixel: false means the raster colour passes unchanged
};

struct Inputs {
  Colour raster{};                // the rasterised (or vertex) colour, 0-255
  std::array<Colour, 8> texel{};  // per texture map: the sampled colour, 0-255 (per pixel only)
};

// The colour the stages produce, clamped to 0-255.
Colour combine(const Registers& regs, const Inputs& in, Model model);

// Whether an alpha value (0-255) passes the alpha compare register 0xF3.
bool alpha_test(u32 reg_f3, int alpha);

// Register helpers for building fixtures.
// Colour combiner word: inputs a-d, bias, subtract, clamp, scale, destination.
u32 colour_combiner(u32 a, u32 b, u32 c, u32 d, u32 bias = 0, u32 sub = 0, u32 clamp = 1, u32 scale = 0,
                    u32 dest = 0);
// Alpha combiner word: inputs a-d, bias, subtract, clamp, scale, destination,
// raster swap, texture swap.
u32 alpha_combiner(u32 a, u32 b, u32 c, u32 d, u32 bias = 0, u32 sub = 0, u32 clamp = 1, u32 scale = 0,
                   u32 dest = 0, u32 raster_swap = 0, u32 texture_swap = 0);

}  // namespace tev_ref
