// XFB-in-VRAM slots: with the xfb_in_vram switch on, a display copy is kept
// as a texture at internal resolution in one of eight slots keyed by its XFB
// address, and written to guest RAM as YUY2 only when something needs the
// bytes (the mode switched off, a capture, a test). The presenter draws a
// pending slot instead of the YUY2 in RAM. Renderer-owning thread only.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Rect;

constexpr u32 kXfbSlotCount = 8;

struct XfbSlot {
  u32 address;  // guest XFB address, 0x80000000-based
  u32 width;    // copy width in pixels
  u32 height;   // XFB lines
  u32 pitch;    // bytes per XFB line in guest RAM
  s32 texture_width;   // trunc(width x efb_scale + 0.5)
  s32 texture_height;  // trunc(height x efb_scale + 0.5)
  SDL_Texture* texture;  // ABGR8888 render target, null until first use
  u8 pending;            // holds a picture not yet written to guest RAM
  u8 reserved[7];
};
static_assert(sizeof(XfbSlot) == 40);
static_assert(offsetof(XfbSlot, texture) == 24);
static_assert(offsetof(XfbSlot, pending) == 32);

// Converts rect of a slot texture into lines YUY2 rows at dst (pitch bytes
// apart). The slots use gx_gl_yuy2_pass unless another one is installed.
using XfbSlotConvertFn = bool (*)(SDL_Texture* texture, const SDL_Rect* rect, u32 lines, u8* dst, u32 pitch,
                                  void* context);

struct GxXfbSlots {
  XfbSlot slots[kXfbSlotCount];
  u64 stores;    // "copies" of the "[XFB VRAM]" line
  u64 resolves;  // slot materialisations
  XfbSlotConvertFn convert;  // null: gx_gl_yuy2_pass
  void* convert_context;
};

extern GxXfbSlots gx_xfb_slots;

// Keeps the EFB rectangle rect (EFB units) as the picture of address
// (width x height lines, pitch bytes per line in RAM); false when no slot is
// free, the old picture of a resized slot could not be written back, or a
// texture operation failed.
bool xfb_slot_store(CpuState* cpu, u32 address, u32 width, u32 height, u32 pitch, const SDL_Rect* rect);
// Draws the pending slot of address into dst of the current render target;
// false when no pending slot holds the address.
bool xfb_slot_draw(SDL_Renderer* renderer, u32 address, const SDL_Rect* dst);
// Writes a pending slot 0-7 into guest RAM as YUY2; true at once when the
// slot is not pending.
bool xfb_slot_materialize(CpuState* cpu, u32 slot);
// Switches runtime_switches.xfb_in_vram; switching off first writes slots
// 0-7 back and fails (mode left on) at the first failure.
bool xfb_slots_set_enabled(CpuState* cpu, bool on);
// A display copy to address went to RAM: no slot holding it is pending.
void xfb_slots_supersede(u32 address);
// Installs the conversion used by materialisation (null: gx_gl_yuy2_pass).
void xfb_slots_set_converter(XfbSlotConvertFn fn, void* context);
// Display copies kept in an XFB slot so far ("copies" of the XFB VRAM line).
u64 gx_xfb_slot_store_count();
// One pending XFB slot that holds a texture.
struct GxXfbSlotView {
  u32 address, width, height, pitch;
};
// Fills up to max views of the XFB slots that are pending and hold a
// texture; returns how many.
u32 gx_xfb_pending_slots(GxXfbSlotView* out, u32 max);
// Destroys every slot's texture and empties the slots (gx_pipe_shutdown).
void gx_xfb_slots_release();

// Test-only: every texture destroyed, slots empty, counters zero, the GL
// conversion back in place.
void xfb_slots_test_reset();
