// The GX subsystem as a whole: the start and the end of every stage and the
// renderer they all draw with. The program, the developer modes and the
// tests start and end GX here; no stage starts or ends another.
#pragma once

#include "cpu/cpu_state.h"

struct SDL_Renderer;

// Starts the front end (gx_pipe_start: the host ring, the registers' start
// values, the render thread); the later stages start on first use (the
// vertex helpers at the first split draw, textures and GL objects at their
// first draw). False when the ring cannot be allocated.
bool gx_pipe_init(CpuState* cpu);
// Releases everything every stage holds, in this order: the pending draws
// and display lists, the geometry memo, the GPU-only scratch, the copies'
// buffers, the vertex helpers, the capture, the XFB slots (XFB in VRAM goes
// off), the GL backend, the texture cache, then the renderer is forgotten and
// the ring freed. Stores are ignored afterwards. The EFB target is kept.
void gx_pipe_shutdown();
// Makes renderer the one every stage draws with (the pipe's, which the
// renderer, the copies, the capture and the executor use, and the GPU-only
// read-back's) and creates the EFB target on it when it does not exist:
// cleared to opaque black, the previous render target restored. True when
// the target exists.
bool gx_efb_target_create(SDL_Renderer* renderer);
