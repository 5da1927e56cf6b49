// The EFB render target and the game's clears of it.
#include "gx/render/gx_efb.h"

#include <SDL2/SDL.h>

#include "gx/render/gx_gl_backend.h"
#include "gx/front/gx_state.h"

// Keeps one SDL target texture, sized as the EFB times the current scale, and fills rectangles of
// it with the game's clear colour. The texture is made on the first ensure or bind and reused
// until it is destroyed. Its size is read only at creation, so a new scale reaches it only after
// gx_efb_target_destroy and another ensure or bind. Clears draw into whichever target is bound, so
// the EFB has to be bound first.
GxEfbState gx_efb;

namespace {

// Rounds to the nearest pixel for values from zero up: 3 at scale 1.5 is 4.5 and becomes 5.
int scaled(f32 value, f32 s) { return static_cast<int>(value * s + 0.5f); }

// Creates the target, binds it and clears it to opaque black (the draw colour
// is kept). On failure nothing is left behind.
bool create_bound(SDL_Renderer* renderer) {
  SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET,
                                     gx_efb_target_width(), gx_efb_target_height());
  if (t == nullptr) return false;
  if (SDL_SetRenderTarget(renderer, t) != 0) {
    // The texture is stored in gx_efb only after binding succeeds, so a failure leaves the target
    // null and a later call can try again.
    SDL_DestroyTexture(t);
    return false;
  }
  Uint8 r, g, b, a;
  SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_SetRenderDrawColor(renderer, r, g, b, a);
  gx_efb.target = t;
  return true;
}

// Creates the target when missing, leaving the render target as it was.
bool ensure_on(SDL_Renderer* renderer) {
  if (gx_efb.target) return true;
  if (renderer == nullptr) return false;
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  const bool ok = create_bound(renderer);
  // create_bound leaves the new texture bound, so the caller's target is put back, on failure too.
  SDL_SetRenderTarget(renderer, previous);
  return ok;
}

}  // namespace

void gx_efb_set_scale(f32 scale) {
  // The result stays within 1 to 4: 0.5 becomes 1 and 8 becomes 4.
  if (!(scale >= 1.0f)) scale = 1.0f;  // also NaN
  if (scale > 4.0f) scale = 4.0f;
  gx_efb.scale = scale;
  gx_efb.gl_scale = scale;
}
f32 gx_efb_scale() { return gx_efb.scale; }
f32 gx_efb_gl_scale() { return gx_efb.gl_scale; }
int gx_efb_scaled(f32 value) { return scaled(value, gx_efb.scale); }
int gx_efb_target_width() { return gx_efb_scaled(static_cast<f32>(kEfbWidth)); }
int gx_efb_target_height() { return gx_efb_scaled(static_cast<f32>(kEfbHeight)); }

SDL_Texture* gx_efb_target() { return gx_efb.target; }

bool gx_efb_target_ensure() { return ensure_on(gx_pipe_state.renderer); }

bool gx_efb_target_bind(SDL_Renderer* renderer) {
  if (renderer == nullptr) return false;
  // Only a newly created target is cleared to black; binding an existing one keeps its picture.
  if (gx_efb.target == nullptr) return create_bound(renderer);
  return SDL_SetRenderTarget(renderer, gx_efb.target) == 0;
}

void gx_efb_target_destroy() {
  if (gx_efb.target) SDL_DestroyTexture(gx_efb.target);
  gx_efb.target = nullptr;
}

void gx_efb_clear_rect(const SDL_Rect* rect, u32 ar, u32 gb, u32 z) {
  SDL_Renderer* renderer = gx_pipe_state.renderer;
  if (renderer == nullptr || rect == nullptr) return;
  // The low byte of ar is red and the next alpha; gb holds blue, then green. So ar 0xFF20 with gb
  // 0x4060 gives R 0x20, G 0x40, B 0x60, A 0xFF.
  SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(ar), static_cast<Uint8>(gb >> 8), static_cast<Uint8>(gb),
                         static_cast<Uint8>(ar >> 8));
  SDL_BlendMode saved = SDL_BLENDMODE_NONE;
  SDL_GetRenderDrawBlendMode(renderer, &saved);
  // Without blending the fill replaces the pixels, alpha included, instead of mixing with them.
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
  const f32 s = gx_efb.scale;
  const SDL_Rect r{scaled(static_cast<f32>(rect->x), s), scaled(static_cast<f32>(rect->y), s),
                   scaled(static_cast<f32>(rect->w), s), scaled(static_cast<f32>(rect->h), s)};
  SDL_RenderFillRect(renderer, &r);
  SDL_SetRenderDrawBlendMode(renderer, saved);
  // The depth value goes with the rectangle in unscaled EFB units, unlike the scaled one used for
  // the colour fill.
  gx_gl_clear(renderer, rect->x, rect->y, rect->w, rect->h, z);
}

void gx_efb_test_reset() { gx_efb = GxEfbState{}; }
