// The GX subsystem as a whole: the start and the end of every stage, in the
// order the commands flow (front end, vertices, textures, rendering, copies,
// pipeline), and the renderer they all draw with. The program, the developer
// modes and the tests start and end GX here; no stage starts or ends another.
#pragma once

#include "cpu/cpu_state.h"

struct SDL_Renderer;

// Starts the front end (gx_pipe_init: the host ring, the start values of the
// registers, the render thread); the later stages start on first use (the
// vertex helpers at the first split draw, textures and GL objects at their
// first draw). False when the ring cannot be allocated.
bool gx_init(CpuState* cpu);
// Ends every stage, the last one first: the capture, the copies and the XFB
// slots (the XFB-in-VRAM switch goes off), the GL backend, the GPU-only
// scratch and the texture cache, the vertex helpers and the geometry memo,
// then the front end (gx_pipe_shutdown). The EFB target is kept.
void gx_shutdown();
// Makes renderer the one every stage draws with (the pipe's, which the
// renderer, copies, capture and executor use, and the GPU-only read-back's)
// and creates the EFB target on it when it does not exist: cleared to opaque
// black, the previous render target restored. True when the target exists.
bool gx_use_renderer(SDL_Renderer* renderer);
