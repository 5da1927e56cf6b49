// Reading a texture back for the GX contract units (gx_unit_support.h).
#include <SDL.h>

#include "diagnostics/gx_unit_support.h"

// SDL reads pixels from the bound render target, not from a texture, so the texture is first
// stretched over a temporary width by height target and pixel (0, 0) of that is read as R, G, B, A
// bytes. The contents of out count only when the result is true.
bool gx_unit_read_texel(SDL_Renderer* renderer, SDL_Texture* texture, int width, int height, u8 out[4]) {
  if (!renderer || !texture) return false;
  SDL_Texture* target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, width, height);
  if (!target) return false;
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  Uint8 r = 0, g = 0, b = 0, a = 0;
  SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
  SDL_BlendMode blend = SDL_BLENDMODE_NONE, texture_blend = SDL_BLENDMODE_NONE;
  SDL_GetRenderDrawBlendMode(renderer, &blend);
  SDL_GetTextureBlendMode(texture, &texture_blend);
  bool ok = SDL_SetRenderTarget(renderer, target) == 0;
  if (ok) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    // Copied, not blended, so the texel's alpha reaches the target as it is.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    const SDL_Rect dst{0, 0, width, height};
    ok = SDL_RenderCopy(renderer, texture, nullptr, &dst) == 0;
    const SDL_Rect at{0, 0, 1, 1};
    ok = ok && SDL_RenderReadPixels(renderer, &at, SDL_PIXELFORMAT_RGBA32, out, 4) == 0;
  }
  // Reached on failure too, so the caller gets its state back either way; the temporary target is
  // unbound before it is destroyed.
  SDL_SetTextureBlendMode(texture, texture_blend);
  SDL_SetRenderTarget(renderer, previous);
  SDL_SetRenderDrawColor(renderer, r, g, b, a);
  SDL_SetRenderDrawBlendMode(renderer, blend);
  SDL_DestroyTexture(target);
  return ok;
}

#include "gx/render/gx_efb.h"

// Reads the top-left corner of the EFB target into pixels. The size is converted with
// gx_efb_scaled first, and restore relies on the stored width and height matching that buffer.
bool GxSavedEfbCorner::save(SDL_Renderer* renderer, u32 efb_width, u32 efb_height) {
  SDL_Texture* efb = gx_efb_target();
  if (!renderer || !efb) return false;
  width = gx_efb_scaled(static_cast<f32>(efb_width));
  height = gx_efb_scaled(static_cast<f32>(efb_height));
  // Four bytes per pixel with unpadded rows: a 4 x 2 corner takes 32 bytes at a pitch of 16, the
  // pitch restore uploads with.
  pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  const SDL_Rect rect{0, 0, width, height};
  const bool ok = SDL_SetRenderTarget(renderer, efb) == 0 &&
                  SDL_RenderReadPixels(renderer, &rect, SDL_PIXELFORMAT_RGBA32, pixels.data(), width * 4) == 0;
  SDL_SetRenderTarget(renderer, previous);
  return ok;
}

void GxSavedEfbCorner::restore(SDL_Renderer* renderer) const {
  SDL_Texture* efb = gx_efb_target();
  if (!renderer || !efb || pixels.empty()) return;
  SDL_Texture* copy = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
  if (!copy) return;
  SDL_UpdateTexture(copy, nullptr, pixels.data(), width * 4);
  // The saved alpha must replace the EFB's, not mix with it.
  SDL_SetTextureBlendMode(copy, SDL_BLENDMODE_NONE);
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  const SDL_Rect rect{0, 0, width, height};
  if (SDL_SetRenderTarget(renderer, efb) == 0) SDL_RenderCopy(renderer, copy, nullptr, &rect);
  // SDL may queue the copy, so it is submitted while its texture and target are still in place.
  SDL_RenderFlush(renderer);
  SDL_SetRenderTarget(renderer, previous);
  SDL_DestroyTexture(copy);
}

// Only the target's pointer is kept, so that texture must live until restore; null stands for the
// window.
void GxSavedRenderState::save(SDL_Renderer* renderer) {
  target = SDL_GetRenderTarget(renderer);
  SDL_GetRenderDrawColor(renderer, &colour[0], &colour[1], &colour[2], &colour[3]);
  SDL_BlendMode mode = SDL_BLENDMODE_NONE;
  SDL_GetRenderDrawBlendMode(renderer, &mode);
  blend = static_cast<int>(mode);
}

void GxSavedRenderState::restore(SDL_Renderer* renderer) const {
  SDL_SetRenderTarget(renderer, target);
  SDL_SetRenderDrawColor(renderer, colour[0], colour[1], colour[2], colour[3]);
  SDL_SetRenderDrawBlendMode(renderer, static_cast<SDL_BlendMode>(blend));
}

void gx_unit_fill_efb(SDL_Renderer* renderer, int x, int y, int w, int h, u8 r, u8 g, u8 b) {
  SDL_SetRenderTarget(renderer, gx_efb_target());
  const SDL_Rect rect{x, y, w, h};
  // The colour goes in as two 16-bit halves, alpha with red and green with blue: 0x12, 0x34, 0x56
  // become 0xFF12 and 0x3456.
  gx_efb_clear_rect(&rect, 0xFF00u | r, (u32{g} << 8) | b, 0xFFFFFF);
}
