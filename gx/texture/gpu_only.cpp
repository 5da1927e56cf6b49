/*
 * Tracks cached textures whose current pixels exist only on the GPU and writes them back to guest
 * RAM as I4 when they are needed there. gx_gpu_only_set flags an entry and widens a shared address
 * span, which allows a cheap overlap test before gx_texture_materialize_range walks the cache.
 * gx_texture_materialize then keeps newer guest bytes or fetches the image through the installed
 * read-back function, packs it and clears the flag. The shared count must equal the number of
 * flagged entries, so flags should change only through the set and clear functions. A read-back
 * function has to be installed before a flagged entry can be materialized.
 */
#include "gx/texture/gpu_only.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "cpu/frame_links.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "gx/texture/texture_cache.h"
#include "gx/texture/texture_decode.h"

GxGpuOnlyState gx_gpu_only;

namespace {

constexpr int kPhaseGlEfbCopy = 4;
constexpr u32 kSide = 64;
constexpr u32 kPitch = kSide * 4;

void span_reset() {
  // An inverted, empty span: the first entry set afterwards lowers one end and raises the other.
  gx_gpu_only.span_low = 0xFFFFFFFF;
  gx_gpu_only.span_high = 0;
}

// Both ranges are half-open, so ranges that only touch do not overlap. The 64-bit sums cannot wrap
// near the top of the address space.
bool footprint_overlaps(u32 entry_address, u32 address, u64 length) {
  const u64 a = entry_address;
  const u64 b = address;
  return a < b + length && b < a + kGpuOnlyBytes;
}

// Packs the read-back image into guest RAM as I4: the red byte's top nibble
// per texel, 8 x 8 texel tiles of 32 bytes, high nibble for even x.
void pack_i4(const u8* pixels, u8* dst) {
  // Needed because two texels share a byte and are ORed in one at a time.
  std::memset(dst, 0, kGpuOnlyBytes);
  for (u32 y = 0; y < kSide; ++y) {
    for (u32 x = 0; x < kSide; ++x) {
      const u8 v = pixels[y * kPitch + x * 4] >> 4;  // red
      // Tile, row in the tile, then pair of texels: x 9, y 1 is tile 1, so 32 + 4 + 0 = byte 36,
      // and the odd x takes its low nibble.
      u8& byte = dst[((y / 8) * 8 + x / 8) * 32 + (y % 8) * 4 + (x % 8) / 2];
      byte |= (x & 1) ? v : static_cast<u8>(v << 4);
    }
  }
}

// The SDL read-back: draw the entry's texture onto a 64 x 64 render target
// without blending and read the target back. Target and blend mode are
// restored in every case.
bool sdl_readback(TextureCacheEntry* entry, u8* pixels, void* context) {
  SDL_Renderer* renderer = static_cast<SDL_Renderer*>(context);
  if (renderer == nullptr || entry->texture == nullptr) return false;
  // Created at first use and kept for later read-backs until gx_gpu_only_release.
  if (gx_gpu_only.target == nullptr) {
    gx_gpu_only.target =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, kSide, kSide);
    if (gx_gpu_only.target == nullptr) return false;
  }
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
  SDL_GetTextureBlendMode(entry->texture, &mode);
  // The first failing step skips the others, yet the restoring calls below still run. Blending is
  // off so that the target's old contents cannot mix into the copy.
  bool ok = SDL_SetRenderTarget(renderer, gx_gpu_only.target) == 0 &&
            SDL_SetTextureBlendMode(entry->texture, SDL_BLENDMODE_NONE) == 0 &&
            SDL_RenderCopy(renderer, entry->texture, nullptr, nullptr) == 0;
  if (ok) {
    gx_gpu_only.readbacks += 1;
    // Reads the current render target, so it must happen before the previous one is put back.
    ok = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels, kPitch) == 0;
  }
  SDL_SetTextureBlendMode(entry->texture, mode);
  SDL_SetRenderTarget(renderer, previous);
  return ok;
}

}  // namespace

// Relaxed order yields just the number; it does not make the span or the entries visible to
// another thread.
u32 gx_gpu_only_count() { return gx_gpu_only.count.load(std::memory_order_relaxed); }

void gx_gpu_only_set(TextureCacheEntry* entry) {
  // Keeps a second call from counting the same entry twice.
  if (entry->gpu_only) return;
  entry->gpu_only = 1;
  gx_gpu_only.count.fetch_add(1, std::memory_order_relaxed);
  const u64 end = static_cast<u64>(entry->address) + kGpuOnlyBytes;
  if (entry->address < gx_gpu_only.span_low) gx_gpu_only.span_low = entry->address;
  // A footprint running past the 32-bit range is cut off at the top instead of wrapping to a low
  // address.
  const u32 high = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(end);
  if (high > gx_gpu_only.span_high) gx_gpu_only.span_high = high;
}

void gx_gpu_only_clear(TextureCacheEntry* entry) {
  if (!entry->gpu_only) return;
  entry->gpu_only = 0;
  // fetch_sub returns the old value, so 1 means the last entry is gone. Until then the span does
  // not shrink and may cover more than the flagged entries.
  if (gx_gpu_only.count.fetch_sub(1, std::memory_order_relaxed) == 1) span_reset();
}

// A quick filter: false rules out an overlap, while true may only mean a gap between flagged
// entries.
bool gx_gpu_only_span_overlaps(u32 address, u64 length) {
  if (gx_gpu_only_count() == 0) return false;
  const u64 a = address;
  return a < gx_gpu_only.span_high && gx_gpu_only.span_low < a + length;
}

bool gx_texture_materialize(CpuState* cpu, TextureCacheEntry* entry) {
  // 1-2. Only GPU-only entries of the one shape that can be one.
  if (entry == nullptr || !entry->gpu_only) return true;
  // The test of the top bit also keeps the subtraction below from wrapping.
  if (cpu == nullptr || cpu->ram == nullptr || entry->format != kGxTexI4 || entry->width != kSide ||
      entry->height != kSide || (entry->address & 0x80000000u) == 0 || gx_gpu_only.readback == nullptr)
    return false;
  const u64 offset = static_cast<u64>(entry->address) - 0x80000000u;
  // Compares with the remaining space rather than adding to the offset; the first test keeps that
  // subtraction from going below zero.
  if (offset >= cpu->ram_size || kGpuOnlyBytes > cpu->ram_size - offset) return false;
  u8* dst = cpu->ram + offset;

  // 3. The guest wrote into the footprint since the copy: its bytes win.
  if (gx_texture_content_hash(dst, kGpuOnlyBytes) != entry->hash) {
    gx_gpu_only_clear(entry);
    gx_texture_mark_stale(entry);
    return true;
  }

  // 4-5. Read the GPU image back.
  if (gx_gpu_only.scratch == nullptr) {
    // Kept for the next read-back and released by gx_gpu_only_free_buffer.
    gx_gpu_only.scratch = static_cast<u8*>(std::malloc(kGpuOnlyScratchBytes));
    if (gx_gpu_only.scratch == nullptr) return false;
  }
  // On failure the entry stays flagged and guest RAM is untouched, so a later call can try again.
  if (!gx_gpu_only.readback(entry, gx_gpu_only.scratch, gx_gpu_only.readback_context)) return false;

  // 6-7. Write it as I4; the entry's hash becomes that of the new bytes, so
  // the next use revalidates and keeps the GPU texture.
  if (mem_write_watch_fn) mem_write_watch_fn(static_cast<u32>(offset), kGpuOnlyBytes, mem_write_watch_user);
  pack_i4(gx_gpu_only.scratch, dst);
  // Taken after packing, since four bits per texel are kept and the hash must describe the bytes
  // now in RAM.
  entry->hash = gx_texture_content_hash(dst, kGpuOnlyBytes);
  gx_texture_mark_stale(entry);
  gx_gpu_only_clear(entry);
  gx_gpu_only.materializations += 1;
  return true;
}

bool gx_texture_materialize_range(CpuState* cpu, u32 address, u32 length, bool skip_same) {
  // The count is read again on each pass, so the walk stops as soon as no flagged entry is left.
  for (u32 i = 0; gx_gpu_only_count() != 0; ++i) {
    TextureCacheEntry* e = gx_texture_cache_entry(i);
    if (e == nullptr) break;
    if (!e->gpu_only || !footprint_overlaps(e->address, address, length)) continue;
    // Spares only the entry that starts exactly at address; others reaching into the range are
    // still written back.
    if (skip_same && e->address == address) continue;
    // Stops at the first failure; entries handled before it remain written back.
    if (!gx_texture_materialize(cpu, e)) return false;
  }
  return true;
}

bool gx_pipe_set_vram_only(CpuState* cpu, bool on) {
  // Switching off needs every image back in guest RAM first. If one fails, the switch keeps its
  // old value; switching on needs no walk.
  if (!on && gx_gpu_only_count() != 0) {
    for (u32 i = 0;; ++i) {
      TextureCacheEntry* e = gx_texture_cache_entry(i);
      if (e == nullptr) break;
      const int previous = frame_phase_enter(kPhaseGlEfbCopy);
      const bool ok = gx_texture_materialize(cpu, e);
      // Restored before the result is tested, so that the early return does not leave the phase
      // changed.
      frame_phase_restore(previous);
      if (!ok) return false;
    }
  }
  runtime_switches.vram_only.store(on ? 1 : 0, std::memory_order_relaxed);
  return true;
}

// Without a function, gx_texture_materialize returns false for each flagged entry.
void gx_gpu_only_set_readback(GxGpuOnlyReadbackFn fn, void* context) {
  gx_gpu_only.readback = fn;
  gx_gpu_only.readback_context = context;
}

// The renderer is kept as a bare pointer, so pass null here before destroying it.
void gx_gpu_only_use_renderer(SDL_Renderer* renderer) {
  if (renderer == nullptr) {
    gx_gpu_only_set_readback(nullptr, nullptr);
    return;
  }
  gx_gpu_only_set_readback(sdl_readback, renderer);
}

void gx_gpu_only_free_buffer() {
  std::free(gx_gpu_only.scratch);
  // Cleared so that a second call does nothing and the next read-back allocates again.
  gx_gpu_only.scratch = nullptr;
}

// Leaves the flags of the entries as they are, so none may be cleared through gx_gpu_only_clear
// afterwards or the count would wrap. Call it while the renderer still exists, because SDL
// destroys a renderer's textures along with it.
void gx_gpu_only_release() {
  gx_gpu_only.count.store(0, std::memory_order_relaxed);
  span_reset();
  if (gx_gpu_only.target) SDL_DestroyTexture(gx_gpu_only.target);
  gx_gpu_only.target = nullptr;
}

void gx_gpu_only_test_reset() {
  gx_gpu_only_release();
  gx_gpu_only_free_buffer();
  gx_gpu_only_set_readback(nullptr, nullptr);
  gx_gpu_only.materializations = 0;
  gx_gpu_only.readbacks = 0;
}
