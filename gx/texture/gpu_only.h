// GPU-only I4 copies: 64 x 64 intensity EFB copies that, with the vram_only
// switch on, stay in their texture-cache entry's SDL texture instead of being
// written to guest RAM. This module keeps their bookkeeping (the count and
// the address span of the flagged entries) and writes them back
// ("materialises" them) into guest RAM in the I4 tile layout when anything
// might read or overwrite their 2,048 bytes, when the mode is switched off,
// or before a capture. Main thread (the renderer's) only.
//
// The routines are defined in texture_cache.cpp, next to the cache whose
// entries they flag: the cache consults the flags at every lookup and
// eviction, and materialising walks the cache. This header is also the
// program shell's view of the texture cache (the tuning reload walks the
// entries), so it only forward-declares the entry.
#pragma once

#include <atomic>

#include "cpu/cpu_state.h"

struct TextureCacheEntry;
struct SDL_Renderer;
struct SDL_Texture;

constexpr u32 kGpuOnlyBytes = 2048;            // footprint of a 64 x 64 I4 texture
constexpr u32 kGpuOnlyScratchBytes = 0x14A000;  // read-back scratch (640 x 528 x 4)

// Reads a GPU-only entry's 64 x 64 image into pixels (bytes R, G, B, A,
// pitch 256); false on failure. The seam between the bookkeeping here and the
// renderer that holds the image.
using GxGpuOnlyReadbackFn = bool (*)(TextureCacheEntry* entry, u8* pixels, void* context);

struct GxGpuOnlyState {
  std::atomic<u32> count{0};  // entries with the GPU-only flag ("VRAM_pending")
  u32 span_low = 0xFFFFFFFF;  // lowest flagged address since the count was last 0
  u32 span_high = 0;          // highest flagged address + 2,048
  u8* scratch = nullptr;      // read-back buffer, made on first materialisation
  SDL_Texture* target = nullptr;  // 64 x 64 render target of the SDL read-back
  GxGpuOnlyReadbackFn readback = nullptr;
  void* readback_context = nullptr;
  u64 materializations = 0;  // "vram_materializations"
  u64 readbacks = 0;         // read-backs made for materialisations (part of EFB_readbacks)
};

extern GxGpuOnlyState gx_gpu_only;

// Entries kept as GPU-only textures (not yet in guest RAM).
u32 gx_gpu_only_count();
// Texture-cache entry by index, in cache order; null past the last entry.
TextureCacheEntry* gx_texture_cache_entry(u32 index);
// Writes a GPU-only entry back to guest RAM; true for other entries. A guest
// write into the footprint since the copy wins: the entry then simply stops
// being GPU-only and RAM keeps the guest's bytes.
bool gx_texture_materialize(CpuState* cpu, TextureCacheEntry* entry);
// Materialises every GPU-only entry whose 2,048 bytes overlap
// [address, address + length), except (with skip_same) an entry at exactly
// address; true when there are none or all succeeded.
bool gx_texture_materialize_range(CpuState* cpu, u32 address, u32 length, bool skip_same);
// Sets runtime_switches.vram_only. Switching off while GPU-only entries exist
// first materialises every cache entry in index order (frame phase 4); the
// first failure returns false and leaves the switch as it was.
bool gx_pipe_set_vram_only(CpuState* cpu, bool on);

// Flags an entry GPU-only (count + 1, span widened to its footprint); nothing
// when already flagged. Done by the EFB copy's texture registration.
void gx_gpu_only_set(TextureCacheEntry* entry);
// Clears an entry's flag (count - 1; the span resets when the count reaches
// 0); nothing when not flagged. Every clearing of the flag goes through here.
void gx_gpu_only_clear(TextureCacheEntry* entry);
// Whether [address, address + length) overlaps the span of GPU-only entries.
bool gx_gpu_only_span_overlaps(u32 address, u64 length);

// Installs the read-back used by materialisation (null: materialisation fails).
void gx_gpu_only_set_readback(GxGpuOnlyReadbackFn fn, void* context);
// Installs the SDL read-back over this renderer (the GX pipe's): the entry's
// texture is drawn onto a 64 x 64 render target and read with
// SDL_RenderReadPixels. Null renderer removes the read-back.
void gx_gpu_only_use_renderer(SDL_Renderer* renderer);

// Shutdown of the read-back scratch buffer.
void gx_gpu_only_free_buffer();
// Shutdown of the bookkeeping: count 0, span empty, render target destroyed
// (called by the texture cache's release).
void gx_gpu_only_release();

// Test-only: everything back to the start state (no read-back installed).
void gx_gpu_only_test_reset();
