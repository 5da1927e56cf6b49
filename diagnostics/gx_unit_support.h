// Small pieces the GX contract units share: the floating-point environment
// they save and restore, the four rounding modes they sweep, saved copies
// of guest RAM and ring areas, and reading one texel of a texture back.
#pragma once

#include <xmmintrin.h>

#include <cfenv>
#include <cstring>
#include <vector>

#include "cpu/cpu_state.h"
#include "gx/front/gx_state.h"

struct SDL_Renderer;
struct SDL_Texture;

// The rounding modes of the sweeps, in their order: nearest, down, up,
// toward zero.
constexpr int kGxUnitRoundings[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
// MXCSR flush-to-zero and denormals-are-zero.
constexpr u32 kMxcsrFlushBits = 0x8040;

// The calling thread's rounding mode and MXCSR, put back by restore().
struct GxUnitFpState {
  int rounding = std::fegetround();
  u32 mxcsr = _mm_getcsr();
  void restore() const {
    _mm_setcsr(mxcsr);
    std::fesetround(rounding);
  }
};

// A copy of bytes [offset, offset + length) of a buffer, put back by
// restore(). Offsets wrap at size (the command ring is read modulo its size).
struct GxSavedBytes {
  u8* base = nullptr;
  u32 size = 0;
  u32 offset = 0;
  std::vector<u8> bytes;
  bool save(u8* buffer, u32 buffer_size, u32 at, u32 length) {
    if (!buffer || buffer_size == 0 || length > buffer_size) return false;
    base = buffer;
    size = buffer_size;
    offset = at % buffer_size;
    bytes.resize(length);
    for (u32 i = 0; i < length; ++i) bytes[i] = base[(u64{offset} + i) % size];
    return true;
  }
  void restore() const {
    for (u32 i = 0; i < bytes.size(); ++i) base[(u64{offset} + i) % size] = bytes[i];
  }
};

// Guest RAM [offset, offset + length) when the RAM holds it (64-bit bound).
inline bool gx_unit_ram_holds(const CpuState* cpu, u64 offset, u64 length) {
  return cpu->ram && length <= cpu->ram_size && offset <= cpu->ram_size - length;
}

// Writes one byte into the command ring at offset (wrapping).
inline void gx_unit_ring_put(u32 offset, u8 value) { gx_pipe_state.ring[offset & kGxRingMask] = value; }

// Draws texture into a width x height target and reads texel (0, 0) as bytes
// R, G, B, A; false when a step fails. The current render target, draw
// colour and blend mode are put back.
bool gx_unit_read_texel(SDL_Renderer* renderer, SDL_Texture* texture, int width, int height, u8 out[4]);

// The EFB's top-left width x height pixels (EFB units, read at the internal
// scale), saved and drawn back.
struct GxSavedEfbCorner {
  int width = 0, height = 0;  // target pixels
  std::vector<u8> pixels;     // bytes R, G, B, A
  bool save(SDL_Renderer* renderer, u32 efb_width, u32 efb_height);
  void restore(SDL_Renderer* renderer) const;
};

// The renderer's target, draw colour and draw blend mode, put back by
// restore().
struct GxSavedRenderState {
  SDL_Texture* target = nullptr;
  u8 colour[4] = {};
  int blend = 0;
  void save(SDL_Renderer* renderer);
  void restore(SDL_Renderer* renderer) const;
};

// Makes the EFB target the render target and fills an EFB rectangle with an
// opaque colour (depth to the far value).
void gx_unit_fill_efb(SDL_Renderer* renderer, int x, int y, int w, int h, u8 r, u8 g, u8 b);
