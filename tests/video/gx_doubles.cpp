// The GX pipe's register doors, which the router reaches; the video tests
// read VI registers through the router and never touch these.
#include "cpu/device_links.h"

u32 gx_pipe_read_cp(CpuState*, u32) { return 0; }
void gx_pipe_write_cp(CpuState*, u32, u32) {}
u32 gx_pipe_read_pe(CpuState*, u32) { return 0; }
void gx_pipe_write_pe(CpuState*, u32, u32) {}
void gx_pipe_write_gather(CpuState*, u32, u64, u8) {}
