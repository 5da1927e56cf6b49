// Stand-ins for the GX stages that are not built yet, one per definition.
// Each does the least its caller can live with and never reports work it did
// not do; the stage that defines the real routine deletes its lines here.
#include <cstdio>
#include <cstring>

#include <SDL2/SDL.h>

#include "gx/gx_seams.h"
#include "gx/gx_state.h"





// Stand-in (captures): no capture is ever written.
std::FILE* gx_capture_file = nullptr;
// Stand-in (captures): no capture is open, so a frame ends nothing.
void gx_capture_frame(CpuState*) {}
// Stand-in (captures): unreachable while no capture is ever open.
void gx_capture_copy_record(u32, u32, bool, const u32*, const u32*, const u8*) {}

// Stand-ins of the shutdown steps of stages that allocate nothing yet.
void gx_capture_close() {}
void gx_texture_decode_buffer_release() {}
