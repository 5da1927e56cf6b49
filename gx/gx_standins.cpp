// Stand-ins for the GX stages that are not built yet, one per definition.
// Each does the least its caller can live with and never reports work it did
// not do; the stage that defines the real routine deletes its lines here.
#include <cstdio>
#include <cstring>

#include <SDL2/SDL.h>

#include "gx/gx_seams.h"
#include "gx/gx_state.h"



// Stand-in (GL backend): without the backend a clear has no depth half.
void gx_gl_clear(SDL_Renderer*, int, int, int, int, u32) {}


// Stand-ins of the shutdown steps of stages that allocate nothing yet.
void gx_texture_decode_buffer_release() {}
