// Entry points of the GX pipe: start and end, the command parser, and the
// counters the statistics lines read. The CPU core reaches the CP/PE
// registers, the write-gather pipe and the drain through cpu/device_links.h
// and cpu/frame_links.h.
#pragma once

#include <cassert>

#include "cpu/cpu_state.h"
#include "gx/front/gx_records.h"

struct SDL_Renderer;

// The front end's parts of gx_pipe_init and gx_pipe_shutdown (gx/gx.h),
// which every user calls. Start: allocates the ring (kept by a second call)
// and sets the starting values. Release, in two steps: the pending draws and
// the display-list buffers; then the renderer is forgotten and the ring freed
// (stores are ignored afterwards).
bool gx_pipe_start(CpuState* cpu);
void gx_pipe_release_draws();
void gx_pipe_release_ring();
// The renderer the pipe draws with (the program start sets it).
void gx_pipe_set_renderer(SDL_Renderer* renderer);

// True on the thread that owns SDL and the GL context (the thread that ran
// gx_pipe_init). With the frame pipeline on, the guest runs on another
// thread, which must never reach SDL or GL: every GL and SDL render wrapper
// starts with GX_ASSERT_RENDER_THREAD().
bool gx_on_render_thread();
#define GX_ASSERT_RENDER_THREAD() assert(gx_on_render_thread())

// gx_pipe_drain inside the GX decode phase of the frame phase timer.
void gx_pipe_drain_timed(CpuState* cpu);
// Parses the ring until it is empty or its head command is incomplete.
void gx_pipe_parse(CpuState* cpu);

void gx_pipe_fifo_stats(u64* stores, u64* lines, u64* incomplete_deferrals, u64* parser_calls);
u32 gx_pipe_get_draw_calls();
u64 gx_pipe_get_texture_uploads();
// Bytes accepted by the write-gather pipe since gx_pipe_init.
u64 gx_pipe_get_bytes();

// Layout of one draw's vertices from the vertex descriptor and VAT `vat`.
GxVertexFormat* gx_vertex_format(GxVertexFormat* out, u32 vat);
