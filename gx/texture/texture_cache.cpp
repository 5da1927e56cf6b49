/*
 * Finds, decodes and keeps guest textures in a fixed array of entries reached through hash chains,
 * and tracks which entries hold an image that guest RAM lacks. gx_texture_get drives the first
 * half: it builds the key, writes back overlapping GPU-only copies, trusts or rehashes a found
 * entry, and otherwise decodes, uploads and enters the result. For palette formats it reads the
 * selection left by gx_texture_set_palette, so that call comes first. The second half flags the
 * same entries, and its count and address span let lookups skip the write-back walk cheaply.
 * Eviction passes over flagged entries, and materialising marks entries stale so the next lookup
 * checks RAM again.
 */
#include "gx/texture/texture_cache.h"

#include <SDL2/SDL.h>
#include <xxhash.h>

#include <cstdlib>
#include <cstring>

#include "cpu/frame_links.h"
#include "cpu/host_thread.h"
#include "cpu/mem.h"
#include "cpu/runtime_switches.h"
#include "gx/texture/texture_decode.h"
#include "gx/front/tmem.h"

// Static storage zeroes it, which is already a valid empty cache: count 0 and each bucket 0, the
// end-of-chain value.
GxTextureCache gx_texture_cache;

namespace {

constexpr int kPhaseGlDrawSubmit = 3;
constexpr int kPhaseGlEfbCopy = 4;

GxTextureCache& cache() { return gx_texture_cache; }

// Mixes all five key parts, then masks, which works because the bucket count is a power of two. An
// entry's key fields must not change while it is chained, or unlink would search the wrong bucket.
u32 bucket_of(u32 address, u32 width, u32 height, u32 format, u64 palette_key) {
  u32 k = (static_cast<u32>(palette_key >> 32) * 0x85EBCA6Bu) ^ (format * 0x9E3779B9u) ^ (width << 16) ^ height ^
          static_cast<u32>(palette_key) ^ address;
  k ^= k >> 16;
  k *= 0x7FEB352Du;
  return (k ^ (k >> 15)) & (kTextureCacheBuckets - 1);
}

u32 bucket_of(const TextureCacheEntry& e) { return bucket_of(e.address, e.width, e.height, e.format, e.palette_key); }

// Walks by pointer to the link rather than by entry, so removing the chain head and removing a
// middle entry are the same store. Needs the entry's key and next still intact.
void unlink(u32 index) {
  GxTextureCache& c = cache();
  u32* link = &c.buckets[bucket_of(c.entries[index])];
  while (*link != 0) {
    if (*link == index + 1) {
      *link = c.entries[index].next;
      return;
    }
    link = &c.entries[*link - 1].next;
  }
}

// Counts pixels, not bytes. When realloc fails the old buffer stays valid and owned by the cache,
// so pixels and pixel_capacity still agree.
bool ensure_pixels(u64 count) {
  GxTextureCache& c = cache();
  if (count <= c.pixel_capacity) return true;
  void* grown = std::realloc(c.pixels, count * sizeof(u32));
  if (grown == nullptr) return false;
  c.pixels = static_cast<u32*>(grown);
  c.pixel_capacity = count;
  return true;
}

// The current palette of a palette format in TMEM (or the thread's override):
// all of its entries when they fit in TMEM, else none.
GxPalette current_palette(u32 format) {
  const GxTextureCache& c = cache();
  const u32 entries = gx_texture_palette_entries(format);
  const u64 offset = c.palette_offset;
  const u8* mem = host_thread_state()->tmem_override ? host_thread_state()->tmem_override : tmem;
  // The whole palette must fit: a 256-entry one takes 512 bytes, so it may start no later than
  // kTmemSize - 512. The null result makes the decoder write 0 for each texel instead of reading
  // past TMEM.
  if (entries == 0 || offset > kTmemSize || offset + entries * 2ull > kTmemSize) return {nullptr, 0, c.palette_format};
  return {mem + offset, entries, c.palette_format};
}

// Uploads the decode buffer into texture under the GL draw phase.
bool upload(SDL_Texture* texture, u32 width) {
  const int previous = frame_phase_enter(kPhaseGlDrawSubmit);
  // The decoder packs rows without padding, so the pitch is width * 4 bytes; the null rectangle
  // replaces the whole texture.
  const bool ok = SDL_UpdateTexture(texture, nullptr, cache().pixels, static_cast<int>(width * 4)) == 0;
  frame_phase_restore(previous);
  if (ok) cache().stats.uploads += 1;
  return ok;
}

}  // namespace

void gx_texture_set_palette(u32 tmem_offset, u8 format) {
  cache().palette_offset = tmem_offset;
  cache().palette_format = format;
}

u32 gx_texture_lookup(u32 address, u32 width, u32 height, u32 format, u64 palette_key) {
  const GxTextureCache& c = cache();
  // Links hold index + 1, so 0 can end a chain while entry 0 stays usable.
  for (u32 link = c.buckets[bucket_of(address, width, height, format, palette_key)]; link != 0;) {
    const TextureCacheEntry& e = c.entries[link - 1];
    if (e.address == address && e.width == width && e.height == height && e.format == format &&
        e.palette_key == palette_key)
      return link - 1;
    link = e.next;
  }
  return kTextureNone;
}

u32 gx_texture_slot_alloc() {
  GxTextureCache& c = cache();
  // Until the array is full, slots are handed out in index order and nothing is evicted.
  if (c.count < kTextureCacheEntries) return c.count++;
  u32 victim = kTextureNone;
  for (u32 i = 0; i < kTextureCacheEntries; ++i) {
    const TextureCacheEntry& e = c.entries[i];
    // A flagged entry's texture is the only place its image exists, so evicting it would lose the
    // copy.
    if (e.gpu_only) continue;
    if (victim == kTextureNone || e.stamp < c.entries[victim].stamp) victim = i;
  }
  if (victim == kTextureNone) return kTextureNone;
  // Must come before the entry is cleared: the bucket is computed from its key, and the chain is
  // closed with its next.
  unlink(victim);
  if (c.entries[victim].texture) SDL_DestroyTexture(c.entries[victim].texture);
  c.entries[victim] = TextureCacheEntry{};
  return victim;
}

u32 gx_texture_cache_insert(u32 address, u32 width, u32 height, u32 format, u64 palette_key, u64 hash,
                            SDL_Texture* texture) {
  const u32 index = gx_texture_slot_alloc();
  if (index == kTextureNone) return kTextureNone;
  GxTextureCache& c = cache();
  TextureCacheEntry& e = c.entries[index];
  // Also resets gpu_only, so a caller that wants the flag has to call gx_gpu_only_set after the
  // insert.
  e = TextureCacheEntry{};
  e.address = address;
  e.width = static_cast<u16>(width);
  e.height = static_cast<u16>(height);
  e.format = static_cast<u8>(format);
  e.hash = hash;
  e.generation = c.texture_generation;
  e.palette_key = palette_key;
  e.texture = texture;
  e.stamp = gx_texture_next_stamp();
  // Computed from the stored fields, after the key is filled in, so that unlink later arrives at
  // the same bucket.
  const u32 bucket = bucket_of(e);
  e.next = c.buckets[bucket];
  c.buckets[bucket] = index + 1;
  return index;
}

TextureCacheEntry* gx_texture_cache_entry(u32 index) {
  return index < cache().count ? &cache().entries[index] : nullptr;
}

u64 gx_texture_content_hash(const void* bytes, u64 length) {
  return XXH64(bytes, static_cast<size_t>(length), kTextureHashSeed);
}

// Increments before returning, so the first stamp is 1 and a cleared entry's 0 counts as older
// than any used one.
u64 gx_texture_next_stamp() { return ++cache().stamp_counter; }

// Makes all entries stamped with the old generation untrusted in one step, without walking them.
void gx_texture_generation_advance() { cache().texture_generation += 1; }

// The complement differs from the current generation in every bit, so the trust test in
// gx_texture_get fails: generation 5 stores 0xFFFFFFFA.
void gx_texture_mark_stale(TextureCacheEntry* entry) { entry->generation = ~cache().texture_generation; }

// The cache keeps ownership of the returned texture. A later call may evict the entry and destroy
// it, so callers should not hold the pointer across lookups.
SDL_Texture* gx_texture_get(SDL_Renderer* renderer, CpuState* cpu, u32 address, u32 width, u32 height,
                            u32 format) {
  GxTextureCache& c = cache();
  // 1. Arguments and the RAM span, in 64-bit arithmetic.
  if (renderer == nullptr || cpu == nullptr || cpu->ram == nullptr || address < 0x80000000u) return nullptr;
  // Comes back 0 for a format that is not decoded or a side outside 1 to 1,024, so the later size
  // arithmetic works on bounded values.
  const u64 bytes = gx_texture_byte_size(width, height, format);
  if (bytes == 0) return nullptr;
  const u64 offset = static_cast<u64>(address) - 0x80000000u;
  // The offset is tested first so that ram_size - offset cannot wrap below zero.
  if (offset >= cpu->ram_size || bytes > cpu->ram_size - offset) return nullptr;
  const u8* src = cpu->ram + offset;

  // 2. Palette.
  u64 palette_key = 0;
  GxPalette palette{nullptr, 0, 0};
  if (gx_texture_palette_entries(format) != 0) {
    // Offset 0x200 with format 1 gives 0x10000200, so the same texels under another palette
    // selection get their own entry.
    palette_key = static_cast<u64>(c.palette_offset) | (static_cast<u64>(c.palette_format) << 28);
    palette = current_palette(format);
  }

  // 3. Write back GPU-only copies this texture's bytes overlap.
  u32 index = gx_texture_lookup(address, width, height, format, palette_key);
  const u32 gpu_only_before = gx_gpu_only_count();
  // An entry that is itself GPU-only is left alone, since its texture can be returned without
  // going through RAM. The span test is coarse; the range call checks each footprint.
  if (gpu_only_before != 0 && (index == kTextureNone || !c.entries[index].gpu_only) &&
      gx_gpu_only_span_overlaps(address, bytes)) {
    const int previous = frame_phase_enter(kPhaseGlEfbCopy);
    // skip_same is false because a flagged entry at this very address, but with another size or
    // format, also holds bytes this decode needs.
    const bool ok = gx_texture_materialize_range(cpu, address, static_cast<u32>(bytes), false);
    frame_phase_restore(previous);
    if (!ok) return nullptr;
    // A lower count means some overlapping copy was written back or dropped. RAM under this entry
    // may have changed within the generation, and step 4 would otherwise return the old image.
    if (index != kTextureNone && gx_gpu_only_count() != gpu_only_before) gx_texture_mark_stale(&c.entries[index]);
  }

  // 4. Trusted within the generation.
  if (index != kTextureNone && c.entries[index].generation == c.texture_generation) {
    TextureCacheEntry& e = c.entries[index];
    c.stats.hits += 1;
    e.stamp = gx_texture_next_stamp();
    return e.texture;
  }

  // 5. Content hash of the bytes, then of the palette.
  u64 hash = XXH64(src, static_cast<size_t>(bytes), kTextureHashSeed);
  c.stats.hash_bytes += bytes;
  if (palette.data != nullptr) {
    // The texel hash, mixed with the palette format, seeds the palette hash, so a change in either
    // the texels or the palette changes the result.
    hash = XXH64(palette.data, palette.entries * 2ull, hash ^ c.palette_format);
    c.stats.hash_bytes += palette.entries * 2ull;
  }

  // 6. Unchanged bytes revalidate; changed bytes drop a GPU image.
  if (index != kTextureNone) {
    TextureCacheEntry& e = c.entries[index];
    if (e.hash == hash && e.texture != nullptr) {
      // The bytes are the same, so the entry is trusted again until the next generation. For a
      // GPU-only entry this keeps the flag and the GPU image.
      e.generation = c.texture_generation;
      c.stats.hits += 1;
      e.stamp = gx_texture_next_stamp();
      return e.texture;
    }
    // RAM no longer matches the hash, so the guest's bytes replace the GPU image. If a step below
    // fails, hash and generation stay old and the next call tries again.
    gx_gpu_only_clear(&e);
  }

  // 7. Decode into the pixel buffer.
  if (!ensure_pixels(static_cast<u64>(width) * height)) return nullptr;
  if (!gx_texture_decode(src, bytes, width, height, format, palette, c.pixels)) return nullptr;
  // Reusing the entry's texture keeps pointers to it valid; the key holds width and height, so the
  // size is the same.
  SDL_Texture* texture = index != kTextureNone ? c.entries[index].texture : nullptr;
  const bool fresh = texture == nullptr;
  if (fresh) {
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, static_cast<int>(width),
                                static_cast<int>(height));
    if (texture == nullptr) return nullptr;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  }

  // 8. Upload, then update or enter the entry.
  if (!upload(texture, width)) {
    // Only a texture made in this call is destroyed; a reused one still belongs to its entry.
    if (fresh) SDL_DestroyTexture(texture);
    return nullptr;
  }
  if (index != kTextureNone) {
    TextureCacheEntry& e = c.entries[index];
    e.texture = texture;
    e.hash = hash;
    e.generation = c.texture_generation;
    e.stamp = gx_texture_next_stamp();
    return texture;
  }
  // Fails only when all 512 entries are GPU-only; the texture then has no owner but this call.
  if (gx_texture_cache_insert(address, width, height, format, palette_key, hash, texture) == kTextureNone) {
    SDL_DestroyTexture(texture);
    return nullptr;
  }
  return texture;
}

// Has to run while the renderer still exists, because SDL destroys a renderer's textures with it.
// Stamps, generation and statistics survive, and so does the read-back scratch, which
// gx_gpu_only_free_buffer frees.
void gx_texture_cache_release() {
  GxTextureCache& c = cache();
  for (u32 i = 0; i < c.count; ++i) {
    if (c.entries[i].texture) SDL_DestroyTexture(c.entries[i].texture);
    c.entries[i] = TextureCacheEntry{};
  }
  c.count = 0;
  std::memset(c.buckets, 0, sizeof c.buckets);
  // The loop wiped the flags without gx_gpu_only_clear, so the count and span are brought back in
  // line here.
  gx_gpu_only_release();
  std::free(c.pixels);
  c.pixels = nullptr;
  c.pixel_capacity = 0;
}

void gx_texture_cache_test_reset() {
  gx_texture_cache_release();
  GxTextureCache& c = cache();
  c.texture_generation = 0;
  c.stamp_counter = 0;
  c.palette_offset = 0;
  c.palette_format = 0;
  c.stats = GxTextureCacheStats{};
}

u64 gx_texture_upload_count() { return cache().stats.uploads; }

// ---- GPU-only I4 copies (gx/texture/gpu_only.h) ----

GxGpuOnlyState gx_gpu_only;

namespace {

constexpr u32 kSide = 64;
constexpr u32 kPitch = kSide * 4;

// Low at the maximum and high at 0 is the empty span: the first flagged entry replaces both ends.
void span_reset() {
  gx_gpu_only.span_low = 0xFFFFFFFF;
  gx_gpu_only.span_high = 0;
}

// Half-open ranges in 64-bit arithmetic, so an end past 4 GiB does not wrap. An entry at
// 0x80001000 ends at 0x80001800, and a range starting there does not overlap it.
bool footprint_overlaps(u32 entry_address, u32 address, u64 length) {
  const u64 a = entry_address;
  const u64 b = address;
  return a < b + length && b < a + kGpuOnlyBytes;
}

// Packs the read-back image into guest RAM as I4: the red byte's top nibble
// per texel, 8 x 8 texel tiles of 32 bytes, high nibble for even x.
void pack_i4(const u8* pixels, u8* dst) {
  // Needed because the loop ORs two texels into each byte.
  std::memset(dst, 0, kGpuOnlyBytes);
  for (u32 y = 0; y < kSide; ++y) {
    for (u32 x = 0; x < kSide; ++x) {
      const u8 v = pixels[y * kPitch + x * 4] >> 4;  // red
      // Texel x 13, y 10 lies in tile 9 (byte 288), row 2 (+8), column 5 (+2), so byte 298; x is
      // odd, so it takes the low nibble.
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
  // Made at the first read-back and kept for later ones until gx_gpu_only_release.
  if (gx_gpu_only.target == nullptr) {
    gx_gpu_only.target =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, kSide, kSide);
    if (gx_gpu_only.target == nullptr) return false;
  }
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
  SDL_GetTextureBlendMode(entry->texture, &mode);
  // The target has to be set before the copy, since the read below takes the current target.
  // Blending is off so that alpha does not scale the red byte that pack_i4 uses.
  bool ok = SDL_SetRenderTarget(renderer, gx_gpu_only.target) == 0 &&
            SDL_SetTextureBlendMode(entry->texture, SDL_BLENDMODE_NONE) == 0 &&
            SDL_RenderCopy(renderer, entry->texture, nullptr, nullptr) == 0;
  if (ok) {
    // Counted before the read, so a read that fails is included.
    gx_gpu_only.readbacks += 1;
    ok = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels, kPitch) == 0;
  }
  SDL_SetTextureBlendMode(entry->texture, mode);
  SDL_SetRenderTarget(renderer, previous);
  return ok;
}

}  // namespace

u32 gx_gpu_only_count() { return gx_gpu_only.count.load(std::memory_order_relaxed); }

// The entry's address must already be set, as the span is widened from it.
void gx_gpu_only_set(TextureCacheEntry* entry) {
  if (entry->gpu_only) return;
  entry->gpu_only = 1;
  gx_gpu_only.count.fetch_add(1, std::memory_order_relaxed);
  const u64 end = static_cast<u64>(entry->address) + kGpuOnlyBytes;
  if (entry->address < gx_gpu_only.span_low) gx_gpu_only.span_low = entry->address;
  // Clamped rather than wrapped: an entry at 0xFFFFF900 would end at 0x100000100, which would
  // become a tiny high end in 32 bits.
  const u32 high = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(end);
  if (high > gx_gpu_only.span_high) gx_gpu_only.span_high = high;
}

void gx_gpu_only_clear(TextureCacheEntry* entry) {
  if (!entry->gpu_only) return;
  entry->gpu_only = 0;
  // fetch_sub returns the old value, so 1 means the last flag is gone. While others remain the
  // span is not narrowed, which can cause a needless walk but not a missed overlap.
  if (gx_gpu_only.count.fetch_sub(1, std::memory_order_relaxed) == 1) span_reset();
}

bool gx_gpu_only_span_overlaps(u32 address, u64 length) {
  if (gx_gpu_only_count() == 0) return false;
  const u64 a = address;
  return a < gx_gpu_only.span_high && gx_gpu_only.span_low < a + length;
}

// Each false return comes before RAM or the flag is touched, so a failed entry is still GPU-only
// and can be tried again.
bool gx_texture_materialize(CpuState* cpu, TextureCacheEntry* entry) {
  // 1-2. Only GPU-only entries of the one shape that can be one.
  if (entry == nullptr || !entry->gpu_only) return true;
  if (cpu == nullptr || cpu->ram == nullptr || entry->format != kGxTexI4 || entry->width != kSide ||
      entry->height != kSide || (entry->address & 0x80000000u) == 0 || gx_gpu_only.readback == nullptr)
    return false;
  const u64 offset = static_cast<u64>(entry->address) - 0x80000000u;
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
    gx_gpu_only.scratch = static_cast<u8*>(std::malloc(kGpuOnlyScratchBytes));
    if (gx_gpu_only.scratch == nullptr) return false;
  }
  if (!gx_gpu_only.readback(entry, gx_gpu_only.scratch, gx_gpu_only.readback_context)) return false;

  // 6-7. Write it as I4; the entry's hash becomes that of the new bytes, so
  // the next use revalidates and keeps the GPU texture.
  if (mem_write_watch_fn) mem_write_watch_fn(static_cast<u32>(offset), kGpuOnlyBytes, mem_write_watch_user);
  pack_i4(gx_gpu_only.scratch, dst);
  entry->hash = gx_texture_content_hash(dst, kGpuOnlyBytes);
  gx_texture_mark_stale(entry);
  gx_gpu_only_clear(entry);
  gx_gpu_only.materializations += 1;
  return true;
}

// Stops as soon as no flagged entry is left. After a failure, entries handled earlier stay written
// back.
bool gx_texture_materialize_range(CpuState* cpu, u32 address, u32 length, bool skip_same) {
  for (u32 i = 0; gx_gpu_only_count() != 0; ++i) {
    TextureCacheEntry* e = gx_texture_cache_entry(i);
    if (e == nullptr) break;
    if (!e->gpu_only || !footprint_overlaps(e->address, address, length)) continue;
    if (skip_same && e->address == address) continue;
    if (!gx_texture_materialize(cpu, e)) return false;
  }
  return true;
}

bool gx_pipe_set_vram_only(CpuState* cpu, bool on) {
  if (!on && gx_gpu_only_count() != 0) {
    for (u32 i = 0;; ++i) {
      TextureCacheEntry* e = gx_texture_cache_entry(i);
      if (e == nullptr) break;
      const int previous = frame_phase_enter(kPhaseGlEfbCopy);
      // Unflagged entries return true at once, so the walk needs no test of its own.
      const bool ok = gx_texture_materialize(cpu, e);
      frame_phase_restore(previous);
      if (!ok) return false;
    }
  }
  // Stored only after the whole walk succeeded, so the switch is not off while GPU-only entries
  // remain.
  runtime_switches.vram_only.store(on ? 1 : 0, std::memory_order_relaxed);
  return true;
}

void gx_gpu_only_set_readback(GxGpuOnlyReadbackFn fn, void* context) {
  gx_gpu_only.readback = fn;
  gx_gpu_only.readback_context = context;
}

void gx_gpu_only_use_renderer(SDL_Renderer* renderer) {
  if (renderer == nullptr) {
    gx_gpu_only_set_readback(nullptr, nullptr);
    return;
  }
  gx_gpu_only_set_readback(sdl_readback, renderer);
}

void gx_gpu_only_free_buffer() {
  std::free(gx_gpu_only.scratch);
  gx_gpu_only.scratch = nullptr;
}

// Does not touch the entries' own flags; gx_texture_cache_release clears those first.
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
