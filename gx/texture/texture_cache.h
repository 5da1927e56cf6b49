// The texture cache: up to 512 decoded textures, keyed by guest address,
// size, format and palette, each held as an SDL texture (ABGR8888, i.e. bytes
// R, G, B, A) that the GL backend or the SDL fallback binds. A cached texture
// is trusted until the generation advances (every rendered batch list and
// every TLUT load with the frame pipeline off); then it is revalidated by an
// XXH64 hash of its guest bytes and palette and decoded again, into the same
// SDL texture, only when they changed. Nothing here watches guest memory.
// EFB copies register their textures here too; those kept on the GPU only
// are managed by gx/texture/gpu_only.h. Main thread (the renderer's) only.
#pragma once

#include <cstddef>

#include "cpu/cpu_state.h"
#include "gx/front/gx_stage_links.h"
#include "gx/texture/gpu_only.h"  // also declares gx_texture_cache_entry

struct SDL_Renderer;
struct SDL_Texture;

constexpr u32 kTextureCacheEntries = 512;
constexpr u32 kTextureCacheBuckets = 1024;
constexpr u32 kTextureNone = kTextureCacheEntries;  // "no entry" index
constexpr u64 kTextureHashSeed = 0x811C9DC5;

struct TextureCacheEntry {
  u32 address;  // guest address
  u16 width;
  u16 height;
  u8 format;
  u8 reserved0[7];
  u64 hash;             // XXH64 of the guest bytes (then of the palette)
  u32 generation;       // texture_generation when last decoded or revalidated
  u8 reserved1[4];
  u64 palette_key;      // TMEM offset | (palette format << 28); 0 without a palette
  SDL_Texture* texture;
  u32 next;             // next entry of the bucket chain as index + 1, 0 ends it
  u8 reserved2[4];
  u64 stamp;            // use stamp, larger = more recently used
  u8 gpu_only;          // kept on the GPU only (gx/texture/gpu_only.h)
  u8 reserved3[7];
};
static_assert(sizeof(TextureCacheEntry) == 72);
static_assert(offsetof(TextureCacheEntry, width) == 4);
static_assert(offsetof(TextureCacheEntry, height) == 6);
static_assert(offsetof(TextureCacheEntry, format) == 8);
static_assert(offsetof(TextureCacheEntry, hash) == 16);
static_assert(offsetof(TextureCacheEntry, generation) == 24);
static_assert(offsetof(TextureCacheEntry, palette_key) == 32);
static_assert(offsetof(TextureCacheEntry, texture) == 40);
static_assert(offsetof(TextureCacheEntry, next) == 48);
static_assert(offsetof(TextureCacheEntry, stamp) == 56);
static_assert(offsetof(TextureCacheEntry, gpu_only) == 64);

struct GxTextureCacheStats {
  u64 hits;        // lookups answered without decoding
  u64 hash_bytes;  // bytes hashed for revalidation
  u64 uploads;     // whole-texture uploads into SDL textures
};

struct GxTextureCache {
  TextureCacheEntry entries[kTextureCacheEntries];  // used from index 0 upward
  u32 buckets[kTextureCacheBuckets];                // index + 1 of the chain head, 0 = empty
  u32 count;                                        // entries in use, 0-512
  u32 texture_generation;
  u64 stamp_counter;
  u32 palette_offset;  // current palette selection: TMEM offset
  u8 palette_format;   // and format (0 IA8, 1 RGB565, 2 RGB5A3, 3 like 2)
  u8 reserved[3];
  u32* pixels;         // decode buffer, grown and kept
  u64 pixel_capacity;  // u32 pixels it holds
  GxTextureCacheStats stats;
};

extern GxTextureCache gx_texture_cache;

// The texture at a guest address as an SDL texture, decoded or from the
// cache; null for invalid arguments (no renderer, address below 0x80000000
// or beyond RAM, a side 0 or above 1,024, a format that is not decoded),
// bytes that do not fit in RAM, allocation or upload failures, a failed
// write-back of an overlapping GPU-only copy, or when every entry is GPU-only.
// Reads TMEM through the thread's TMEM override when it is set.
SDL_Texture* gx_texture_get(SDL_Renderer* renderer, CpuState* cpu, u32 address, u32 width, u32 height,
                            u32 format);

// The palette the next gx_texture_get reads: TMEM byte offset and format.
void gx_texture_set_palette(u32 tmem_offset, u8 format);

// The entry with this key, or kTextureNone.
u32 gx_texture_lookup(u32 address, u32 width, u32 height, u32 format, u64 palette_key);

// A free entry index, or kTextureNone when every entry is GPU-only. When all
// are in use the least recently used entry that is not GPU-only (lowest index
// among equals) is unlinked, its texture destroyed and the entry cleared.
u32 gx_texture_slot_alloc();

// Takes a slot and enters a texture at the head of its bucket chain with
// this key, hash, the current generation, a new use stamp and the GPU-only
// flag clear. Returns the index, or kTextureNone when no slot is free (the
// texture is then left to the caller).
u32 gx_texture_cache_insert(u32 address, u32 width, u32 height, u32 format, u64 palette_key, u64 hash,
                            SDL_Texture* texture);

// XXH64 with the cache's seed, as every content hash of the cache is made.
u64 gx_texture_content_hash(const void* bytes, u64 length);

// The next use stamp.
u64 gx_texture_next_stamp();

// gx_texture_generation_advance (every entry is revalidated at its next use)
// and gx_texture_upload_count: gx/front/gx_stage_links.h, for the TLUT loads
// and the statistics of the front end.

// Makes an entry revalidate at its next use (generation := NOT the current).
void gx_texture_mark_stale(TextureCacheEntry* entry);

// Shutdown: destroys every entry's texture, empties the cache and the hash
// buckets, drops the GPU-only bookkeeping (count, span, render target) and
// frees the decode buffer.
void gx_texture_cache_release();

// Test-only: releases everything and zeroes the counters, the generation,
// the stamps and the palette selection.
void gx_texture_cache_test_reset();
