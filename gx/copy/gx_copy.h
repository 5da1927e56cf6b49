// EFB copies: texture copies into guest RAM in the GX tile layout (and into
// a GPU texture the texture cache hands to later draws), GPU-only 64 x 64
// intensity copies, and display copies into the external frame buffer as
// YUY2 (kept in an XFB slot, converted on the GPU, or on the CPU). The parser
// reaches gx_copy_display and gx_copy_efb_to_texture through
// gx/front/gx_stage_links.h.
// Renderer-owning thread only.
#pragma once

#include "cpu/cpu_state.h"
#include "gx/copy/gx_copy_format.h"
#include "gx/copy/gx_copy_state.h"
#include "gx/copy/yuy2.h"
#include "gx/front/gx_stage_links.h"

struct SDL_Rect;
struct SDL_Renderer;
struct SDL_Texture;

// The copies' buffers and counters: gx/copy/gx_copy_state.h.

// The size of each completed display copy goes to the video interface
// (video_set_xfb_geometry), which presents with it.

// The display copy itself (also run by the frame-pipeline executor and the
// self-tests); false for a rejected or failed copy.
bool gx_copy_efb_to_xfb(CpuState* cpu, u32 copy_value);

// The two copies after their checks and the flush: bp are the registers
// the plan was made from. The parser's entry points are gx_copy_display and
// gx_copy_efb_to_texture (gx/front/gx_stage_links.h).
bool gx_copy_texture_execute(CpuState* cpu, const u32* bp, const GxTextureCopyPlan& plan);
bool gx_copy_xfb_execute(CpuState* cpu, const u32* bp, const GxXfbCopyPlan& plan);

// Makes a GPU texture of the copy (gx_gl_copy_pass) and registers it in the
// texture cache under (address, width, height, texture_format); with
// vram_only the entry becomes GPU-only.
bool gx_copy_register_texture(CpuState* cpu, u32 address, u32 width, u32 height, u32 byte_length,
                              u32 texture_format, u32 copy_format, u32 box, bool intensity, const SDL_Rect* rect,
                              bool vram_only);

// The cache half of the registration, once the texture holds the copy:
// hash of the RAM bytes, the entry refreshed or created (a new one takes the
// texture, blend mode blend), the GPU-only mark set or cleared. A new entry
// with no free slot destroys the texture and fails.
bool gx_copy_cache_enter(CpuState* cpu, u32 address, u32 width, u32 height, u32 byte_length, u32 texture_format,
                         SDL_Texture* texture, bool vram_only);

// Whether a planned texture copy stays on the GPU only (the vram_only
// switch, no capture, a 64 x 64 I4 copy without the box filter at stride
// 256, and room among the 64 GPU-only textures or already one of them).
bool gx_copy_stays_on_gpu(const GxTextureCopyPlan& plan);

// Reads the EFB rectangle rect of the current render target at EFB
// resolution (EFB position (x + X, y + Y) is target pixel
// trunc((x + X + 0.5) s), trunc((y + Y + 0.5) s)) into gx_copy.pixels,
// W x H x 4 bytes R, G, B, A; false when the read-back fails.
bool gx_copy_read_efb(SDL_Renderer* renderer, const GxCopyRect& rect, float scale);

// Shutdown of the read-back buffers.
void gx_copy_release();
// Texture copies kept on the GPU only so far (vram_only_copies).
u64 gx_vram_only_copy_count();
// Test-only: buffers freed, counters zero, dimensions back to 640 x 480 x 1280.
void gx_copy_test_reset();
