// Texture memory and the texture registers of the blitting-processor file
// that the texture code needs: TMEM (512 KiB, written only by TLUT loads),
// the eight texture maps' image settings and the TLUT load source. The
// command parser owns the BP register file itself and calls the operations
// below when the guest loads the corresponding registers; they do the
// bounds-checked state changes and leave the log lines (and their budgets)
// to the parser.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"

constexpr u32 kTmemSize = 0x80000;  // 524,288 bytes

// Texture memory as the TLUT loads left it. The frame pipeline's executor
// points the thread's TMEM override (HostThreadState) at its own mirror.
extern u8 tmem[kTmemSize];

// One texture map's image as its size/format and address registers set it.
struct GxTexStage {
  u32 address;  // guest address, 0 = none
  u16 width;
  u16 height;
  u8 format;
  u8 reserved[3];
};
static_assert(sizeof(GxTexStage) == 12);
static_assert(offsetof(GxTexStage, width) == 4);
static_assert(offsetof(GxTexStage, height) == 6);
static_assert(offsetof(GxTexStage, format) == 8);

struct GxTextureRegs {
  GxTexStage tex_stage[8];
  u32 tlut_load_address;     // guest address of the next TLUT load (BP 0x64)
  u16 last_texture_width;    // the last texture whose address was configured,
  u16 last_texture_height;   // kept for diagnostics
  u8 last_texture_format;
  u8 settlut_format;         // format of the last SETTLUT (BP 0x98-0x9B, 0xB8-0xBB)
  u8 reserved[2];
  u64 tlut_loads;            // BP 0x65 loads seen
};
static_assert(sizeof(GxTextureRegs) == 120);
static_assert(offsetof(GxTextureRegs, tlut_load_address) == 96);
static_assert(offsetof(GxTextureRegs, last_texture_width) == 100);
static_assert(offsetof(GxTextureRegs, last_texture_height) == 102);
static_assert(offsetof(GxTextureRegs, last_texture_format) == 104);
static_assert(offsetof(GxTextureRegs, settlut_format) == 105);
static_assert(offsetof(GxTextureRegs, tlut_loads) == 112);

extern GxTextureRegs gx_texture_regs;

// BP 0x64 (TLUT source), with the masked register value: the load address
// becomes 0x80000000 + (value & 0x1FFFFF) x 32 when that offset lies inside
// guest RAM. True when it was taken (the parser then logs "[GX TLUT 0x64]").
bool gx_tlut_source(CpuState* cpu, u32 value);

// BP 0x65 (TLUT load), after the parser has flushed the pending batches:
// counts the load and copies ((value >> 10) & 0x7FF) x 32 bytes from the load
// address into TMEM at (value & 0x3FF) x 512 when source and destination both
// fit; with the frame pipeline off the texture generation then advances.
// True when bytes were copied.
bool gx_tlut_load(CpuState* cpu, u32 value, bool frame_pipeline_running);

// BP 0x98-0x9B and 0xB8-0xBB (TLUT settings of maps 0-3 and 4-7): remembers
// the format ((value >> 10) & 3) for diagnostics. The register itself is read
// at draw time.
void gx_tlut_setting(u32 value);

// BP 0x88-0x97 and 0xA8-0xB7 (texture image registers). Kind 0 (size and
// format) sets the map's width, height and format; kind 3 (address) sets its
// address when (value & 0x1FFFFF) x 32 lies inside guest RAM. True when an
// address was taken (the parser then logs "[GX TexStage %u]"); kinds 1 and 2
// and registers outside the two ranges change nothing here.
bool gx_texture_image_register(CpuState* cpu, u32 reg, u32 value);

// Start values: no maps, SETTLUT format 1, last texture 256 x 256 format 14.
void gx_texture_regs_init();

// Test-only: TMEM zeroed and the registers at their start values.
void gx_tmem_test_reset();
