// The console-device routines the CPU core's I/O router links against,
// other than GX and the pixel-engine interrupt state (gx_doubles.cpp): inert,
// for the tests that route guest accesses into the real GX pipe.
#include "cpu/device_links.h"

u8 vi_regs[128];
u8 dsp_regs[256];
u32 dsp_mail_out = 0;
u32 dsp_mail_pending = 0;
u64 dsp_mail_due = 0;
u16 dsp_control = 0;
u8 ai_regs[32];
HostPadState host_pads[4];

u32 video_read_pi(CpuState*, u32) { return 0; }
void video_write_pi(CpuState*, u32, u32) {}
void video_write_vi(CpuState*, u32, u64, u8) {}
void video_write_dsp(CpuState*, u32, u64, u8) {}
void video_ai_update(CpuState*) {}
void video_write_ai(CpuState*, u32, u64, u8) {}
u32 dvd_vfs_read_reg(CpuState*, u32) { return 0; }
void dvd_vfs_write_reg(CpuState*, u32, u64) {}
void os_fpu_context_save(CpuState*, u32) {}
void os_fpu_context_load(CpuState*, u32) {}
XfbPresentDesc stub_xfb_geometry{0, 640, 480, 1280};
void video_set_xfb_geometry(u32 width, u32 height, u32 pitch) {
  stub_xfb_geometry.width = width;
  stub_xfb_geometry.height = height;
  stub_xfb_geometry.pitch = pitch;
}
