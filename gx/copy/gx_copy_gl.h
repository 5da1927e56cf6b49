// The GL side of the copies (gx/copy/gx_copy_gl.cpp): the GPU passes on the
// SDL "opengl" renderer's context.
#pragma once

#include "shared/types.h"

struct SDL_Texture;
struct SDL_Rect;

// Renders the EFB region rect (EFB units) of the current render target into
// texture, (w / box) x (h / box), in the colours of copy format F.
bool gx_gl_copy_pass(SDL_Texture* texture, const SDL_Rect* rect, u32 copy_format, u32 box, bool intensity);
// Converts rect of source to lines rows of YUY2 at destination (pitch bytes
// apart); the rectangle is in EFB units when source is a scaled target.
bool gx_gl_yuy2_pass(SDL_Texture* source, const SDL_Rect* rect, u32 lines, u8* destination, u32 pitch);

// Destroys the YUY2 helper texture, deletes the programs and the framebuffer
// object while their context is current, and forgets every name and entry
// point: the next pass (in this context or a later renderer's) starts afresh.
void gx_copy_gl_release();
