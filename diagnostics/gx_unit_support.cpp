// Reading a texture back for the GX contract units (gx_unit_support.h).
#include <SDL.h>

#include "diagnostics/gx_unit_support.h"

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
  SDL_SetTextureBlendMode(texture, texture_blend);
  SDL_SetRenderTarget(renderer, previous);
  SDL_SetRenderDrawColor(renderer, r, g, b, a);
  SDL_SetRenderDrawBlendMode(renderer, blend);
  SDL_DestroyTexture(target);
  return ok;
}
