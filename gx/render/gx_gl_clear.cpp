// The depth half of an EFB clear: the colour half is an SDL fill
// (gx_efb_clear_rect); the depth buffer only the GL backend has.
#include <SDL2/SDL.h>

#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl.h"

void gx_gl_clear(SDL_Renderer* renderer, int x, int y, int w, int h, u32 z) {
  if (!gx_gl_available(renderer)) return;
  // SDL's queued fills reach the target before the depth changes under them.
  SDL_RenderFlush(renderer);
  gx_gl_attach_depth();
  const f32 s = gx_efb_gl_scale();
  const auto scaled = [s](int v) { return static_cast<GLint>(static_cast<f32>(v) * s + 0.5f); };
  gx_glf.PushAttrib(GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT | GL_ENABLE_BIT);
  gx_glf.Enable(GL_SCISSOR_TEST);
  // The EFB target's rows run top-down like the EFB's, as in the draw.
  gx_glf.Scissor(scaled(x), scaled(y), scaled(w), scaled(h));
  gx_glf.DepthMask(GL_TRUE);
  gx_glf.ClearDepth(static_cast<GLdouble>(z & 0xFFFFFF) / 16777215.0);
  gx_glf.Clear(GL_DEPTH_BUFFER_BIT);
  gx_glf.PopAttrib();
}
