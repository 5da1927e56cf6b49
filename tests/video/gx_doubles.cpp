// The GX routines the video interface reaches: the pipe's register doors,
// which the router reaches (the video tests read VI registers through the
// router and never touch these), and the XFB slots, of which none ever holds
// a picture here, so the presenter always shows the YUY2 bytes in RAM.
#include "cpu/device_links.h"

u32 gx_pipe_read_cp(CpuState*, u32) { return 0; }
void gx_pipe_write_cp(CpuState*, u32, u32) {}
u32 gx_pipe_read_pe(CpuState*, u32) { return 0; }
void gx_pipe_write_pe(CpuState*, u32, u32) {}
void gx_pipe_write_gather(CpuState*, u32, u64, u8) {}
bool xfb_slot_draw(SDL_Renderer*, u32, const SDL_Rect*) { return false; }
