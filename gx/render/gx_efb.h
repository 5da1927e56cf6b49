// The embedded frame buffer on the host: one SDL render-target texture
// (ABGR8888, bytes R, G, B, A) of 640 x 528 EFB pixels enlarged by the
// internal scale. Every batch is drawn into it, clears fill rectangles of it
// and copies read it back, always through gx_efb_target() and the sizes
// below. Renderer-owning thread only.
#pragma once

#include "shared/types.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Rect;

constexpr u32 kEfbWidth = 640;
constexpr u32 kEfbHeight = 528;

struct GxEfbState {
  SDL_Texture* target = nullptr;  // efb_target
  f32 scale = 1.0f;               // efb_scale, 1.0-4.0
  f32 gl_scale = 1.0f;            // the copy the GL backend sizes viewports, scissors and depth with
};
extern GxEfbState gx_efb;

// Sets both scales, clamped to 1.0-4.0. A target of another size is not
// touched: the caller destroys it (gx_efb_target_destroy) and the next flush
// or copy creates it at the new size.
void gx_efb_set_scale(f32 scale);
f32 gx_efb_scale();
f32 gx_efb_gl_scale();
// trunc(value x efb_scale + 0.5): an EFB length at the internal scale.
int gx_efb_scaled(f32 value);
// The target's size: trunc(640 s + 0.5) x trunc(528 s + 0.5).
int gx_efb_target_width();
int gx_efb_target_height();

// The EFB render target, or none.
SDL_Texture* gx_efb_target();
// Creates the target on the GX pipe's renderer (gx_efb_target_create, gx/gx.h)
// when it does not exist: cleared to opaque black, the previous render target
// restored. True when it exists.
bool gx_efb_target_ensure();
// Creates the target and leaves it bound as the render target, cleared to
// opaque black; when it exists it is only bound. False when either fails.
bool gx_efb_target_bind(SDL_Renderer* renderer);
// Destroys the target (a scale change, shutdown, tests).
void gx_efb_target_destroy();

// Clears a rectangle (EFB units) of the current render target to the clear
// colour (red = ar bits 0-7, alpha = ar bits 8-15, green = gb bits 8-15, blue
// = gb bits 0-7) with blending off, and the depth buffer under it to z. The
// caller has made the EFB target the render target.
void gx_efb_clear_rect(const SDL_Rect* rect, u32 clear_ar, u32 clear_gb, u32 clear_z);

// Test-only: forgets the target without destroying it (its renderer is gone)
// and puts both scales back to 1.
void gx_efb_test_reset();
