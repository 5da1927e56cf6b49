// Device routines and register images that the CPU core reaches from the
// memory-mapped I/O router, the exception code and the fallback hook. They are
// defined by the console devices and the GX pipe; this header only declares
// them so that both sides agree on one signature. Nothing in cpu/ defines them.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"

// One host controller as the input code fills it for the current host frame.
struct HostPadState {
  u16 buttons;     // console pad bit layout
  s8 stick_x;
  s8 stick_y;
  s8 substick_x;   // C-stick
  s8 substick_y;
  u8 trigger_l;
  u8 trigger_r;
  u8 connected;    // 0 or 1
  u8 reserved;
};
static_assert(sizeof(HostPadState) == 10);
static_assert(offsetof(HostPadState, stick_x) == 2);
static_assert(offsetof(HostPadState, substick_x) == 4);
static_assert(offsetof(HostPadState, trigger_l) == 6);
static_assert(offsetof(HostPadState, connected) == 8);

// ---- GX: command processor, pixel engine, write-gather pipe ----
u32 gx_pipe_read_cp(CpuState* cpu, u32 offset);
void gx_pipe_write_cp(CpuState* cpu, u32 offset, u32 value);
u32 gx_pipe_read_pe(CpuState* cpu, u32 offset);
void gx_pipe_write_pe(CpuState* cpu, u32 offset, u32 value);
// address is the pipe address in its 0xCC008000 form; size 1, 2, 4 or 8.
void gx_pipe_write_gather(CpuState* cpu, u32 address, u64 value, u8 size);

// The processor interface's view of the GX FIFO (physical addresses, 32-byte
// aligned): the PI registers 0x0C, 0x10 and 0x14 read and write them; the GX
// pipe keeps them and gathers its stores there.
struct PiFifoPointers {
  u32 base;
  u32 end;
  u32 write;
};
extern PiFifoPointers pi_fifo;

// ---- Processor and video interfaces ----
u32 video_read_pi(CpuState* cpu, u32 offset);               // offset 0-63
void video_write_pi(CpuState* cpu, u32 offset, u32 value);  // offset 0-63
void video_update_pi_cause();
void video_write_vi(CpuState* cpu, u32 offset, u64 value, u8 size);  // offset 0-127
extern u8 vi_regs[128];  // big-endian image of the VI registers
extern u32 pi_cause;     // PI interrupt cause; 0x40 is the DSP interrupt
// Pixel-engine interrupt state of the PI (token 0x200, finish 0x400): each
// call recomputes the cause afterwards.
void video_pe_set_enables(u32 bits);  // bit 0 token, bit 1 finish
void video_pe_clear_interrupts(bool clear_token, bool clear_finish);
void video_pe_raise_interrupts(bool raise_token, bool raise_finish);

// ---- External frame buffer (video interface and GX copies) ----
// One XFB as the presenter takes it: guest address of YUY2 pixels, size in
// pixels, bytes per row.
struct XfbPresentDesc {
  u32 address;
  u32 width;
  u32 height;
  u32 pitch;
};
static_assert(sizeof(XfbPresentDesc) == 16);
// Geometry of the last display copy (640 x 480, pitch 1280 at start); the GX
// display copy sets it, the video interface presents with it. Safe to call
// from any thread.
void video_set_xfb_geometry(u32 width, u32 height, u32 pitch);
// The XFB being presented (address and geometry), copied by value.
XfbPresentDesc video_current_xfb();
struct SDL_Renderer;
struct SDL_Rect;
// GX's XFB-in-VRAM slots: draws the pending slot holding address into dst of
// the current render target; false when none holds it (the presenter then
// converts the YUY2 bytes in RAM).
bool xfb_slot_draw(SDL_Renderer* renderer, u32 address, const SDL_Rect* dst);

// ---- DSP interface ----
void video_write_dsp(CpuState* cpu, u32 offset, u64 value, u8 size);  // offset 0-255
extern u8 dsp_regs[256];       // big-endian image of the DSP interface registers
extern u32 dsp_mail_out;       // DSP-to-CPU mailbox; bit 31 = a mail waits
extern u32 dsp_mail_pending;   // next mail, 0 = none
extern u64 dsp_mail_due;       // time base at which the pending mail arrives
extern u16 dsp_control;        // status bits 7, 5, 3 with mask bits 8, 6, 4
// The delivery step: a pending mail whose due time has come goes into an
// empty DSP-to-CPU mailbox and raises the DSP interrupt. Interrupt delivery
// runs it before it looks at the cause.
void dsp_deliver_mail(CpuState* cpu);

// ---- Audio interface ----
void video_ai_update(CpuState* cpu);
void video_write_ai(CpuState* cpu, u32 offset, u64 value, u8 size);  // offset 0-31
extern u8 ai_regs[32];  // big-endian image of the AI registers

// ---- Disc interface ----
u32 dvd_vfs_read_reg(CpuState* cpu, u32 offset);
void dvd_vfs_write_reg(CpuState* cpu, u32 offset, u64 value);

// ---- Pads ----
extern HostPadState host_pads[4];

// ---- Guest OS floating-point context (GuestContext in guest RAM) ----
void os_fpu_context_save(CpuState* cpu, u32 context);
void os_fpu_context_load(CpuState* cpu, u32 context);
