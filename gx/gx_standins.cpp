// Stand-ins for the GX stages that are not built yet, one per definition.
// Each does the least its caller can live with and never reports work it did
// not do; the stage that defines the real routine deletes its lines here.
#include <cstdio>
#include <cstring>

#include <SDL2/SDL.h>

#include "gx/gx_seams.h"
#include "gx/front/gx_state.h"





// Stand-ins of the shutdown steps of stages that allocate nothing yet.
void gx_texture_decode_buffer_release() {}
