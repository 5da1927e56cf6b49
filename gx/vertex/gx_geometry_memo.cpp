// The geometry memo: whole decoded GPU-transformed draws, keyed by the
// draw's layout, its default matrix indices, its stream bytes and every byte
// of guest RAM its indexed attributes read, so any change of the arrays
// misses. 256 entries and 32 MiB at most; the oldest use is evicted first.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "gx/vertex/gx_decode.h"

// Stores decoded draws under a byte-for-byte copy of their inputs. A caller builds the key with
// gx_geometry_key, hashes it, asks gx_geometry_find and, on a miss, decodes and calls
// gx_geometry_store. The key stays in the one shared buffer of gx_memo between these calls, so no
// other key may be built before the store. A null vertices pointer marks a free entry, and total
// must match the sizes of the used ones.
GeometryMemo gx_memo;

namespace {

GeometryMemo& M = gx_memo;

// Appends n bytes to the key; false past the key limit or without memory.
bool append(const void* p, u64 n) {
  const u64 end = u64{M.key_length} + n;
  if (end > kGeometryKeyLimit) return false;
  if (end > M.key_capacity) {
    // Doubles from 4,096 until the data fits: an end of 5,000 gives 8,192.
    u64 capacity = M.key_capacity ? M.key_capacity : 4096;
    while (capacity < end) capacity *= 2;
    if (capacity > kGeometryKeyLimit) capacity = kGeometryKeyLimit;
    // On failure the old buffer stays valid and owned by M.key, so the pointer is replaced only
    // after the check.
    u8* grown = static_cast<u8*>(std::realloc(M.key, capacity));
    if (!grown) return false;
    M.key = grown;
    M.key_capacity = static_cast<u32>(capacity);
  }
  std::memcpy(M.key + M.key_length, p, n);
  M.key_length = static_cast<u32>(end);
  return true;
}
bool append32(u32 v) { return append(&v, 4); }

u64 entry_size(const GeometryMemoEntry& e) { return u64{e.key_length} + u64{e.count} * sizeof(GxRawVertex); }

void clear_entry(GeometryMemoEntry& e) {
  // The size is read from the entry's own fields, so it must be subtracted before they are zeroed.
  M.total -= entry_size(e);
  std::free(e.key);
  std::free(e.vertices);
  std::memset(&e, 0, sizeof e);
}

// Frees the used entry with the smallest stamp; false when none is used.
bool evict_oldest() {
  int oldest = -1;
  for (u32 i = 0; i < kGeometryMemoEntries; ++i)
    if (M.entries[i].vertices && (oldest < 0 || M.entries[i].stamp < M.entries[oldest].stamp)) oldest = static_cast<int>(i);
  if (oldest < 0) return false;
  clear_entry(M.entries[oldest]);
  return true;
}

int first_free() {
  for (u32 i = 0; i < kGeometryMemoEntries; ++i)
    if (!M.entries[i].vertices) return static_cast<int>(i);
  return -1;
}

}  // namespace

// A refusal can leave a partial key in the buffer; it must not be used for a lookup or a store.
bool gx_geometry_key(CpuState* cpu, const GxVertexFormat* format, u32 offset, u32 count,
                     const GxVertexSource* source) {
  M.key_length = 0;
  const GxVertexFormat& f = *format;
  const u32 vs = f.vertex_size;
  const u64 stream = u64{count} * vs;
  if (count == 0 || !source || !source->buffer || source->size == 0 || stream > source->size) return false;
  const u32* cp = source->cp;

  // Where each attribute sits in the vertex; they must fill it exactly.
  u32 at[kAttrCount];
  // Mode 1 stores the value itself, 2 a one-byte index, 3 a two-byte index. One matrix index byte,
  // an 8-bit position index and a direct 4-byte colour give 1 + 1 + 4 = 6, which must equal
  // vertex_size.
  u64 position = f.matrix_index_bytes;
  for (u32 a = 0; a < kAttrCount; ++a) {
    at[a] = static_cast<u32>(position);
    const u32 indices = a == kAttrNormal ? f.normal_index_count : 1;
    if (f.modes[a] == 1) position += gx_element_size(f, a);
    else if (f.modes[a] == 2) position += indices;
    else if (f.modes[a] == 3) position += 2 * indices;
  }
  if (position != vs) return false;

  u8 layout[49];
  for (u32 a = 0; a < kAttrCount; ++a) {
    // Fields of absent attributes are written as 0, so leftovers in them cannot turn equal draws
    // into misses.
    const bool present = f.modes[a] != 0;
    layout[a] = f.modes[a];
    layout[12 + a] = present ? f.formats[a] : 0;
    layout[24 + a] = present ? f.counts[a] : 0;
    layout[36 + a] = present ? f.fractions[a] : 0;
  }
  layout[48] = f.modes[kAttrNormal] ? f.normal_index_count : 0;
  if (!append32(vs) || !append32(f.matrix_index_bytes) || !append(layout, sizeof layout) ||
      !append32(cp[0x30] & 0x3FFFFFFF) || !append32(cp[0x40] & 0xFFFFFF) || !append32(cp[0x50] & 0x1FF))
    return false;

  const u64 first = offset % source->size;
  if (first + stream <= source->size) {
    if (!append(source->buffer + first, stream)) return false;
  } else {
    // The stream wraps: with size 1,000, first 900 and 300 bytes, 100 come from the end and 200
    // from the start.
    const u64 head = source->size - first;
    if (!append(source->buffer + first, head) || !append(source->buffer, stream - head)) return false;
  }

  u64 ram_bytes = 0;
  for (u32 a = 0; a < kAttrCount; ++a) {
    // Direct attributes are already covered by the stream bytes.
    if (f.modes[a] < 2) continue;
    // Which guest RAM the attribute reads: the range its indices span.
    const u64 query_start = SDL_GetPerformanceCounter();
    // Starting values that the first index replaces; count is at least 1 here.
    u32 lowest = 0xFFFF, highest = 0;
    for (u32 i = 0; i < count; ++i) {
      const u64 o = first + u64{i} * vs + at[a];
      const u8* b = source->buffer;
      const u32 index = f.modes[a] == 2 ? b[o % source->size]
                                        : (u32{b[o % source->size]} << 8) | b[(o + 1) % source->size];
      if (index < lowest) lowest = index;
      if (index > highest) highest = index;
    }
    const u64 base = cp[0xA0 + a] & 0x1FFFFFF;
    const u64 stride = cp[0xB0 + a] & 0xFF;
    // For indices 2 to 5, stride 12 and 12-byte elements the range runs from base + 24 to base +
    // 72, so 48 bytes are copied, unused elements in between included.
    const u64 begin = base + lowest * stride;
    const u64 end = base + gx_element_size(f, a) + highest * stride;
    gx_decode_stats.page_query_ticks += SDL_GetPerformanceCounter() - query_start;
    // Checked before the copy, so guest RAM is never read past its end; such a draw is decoded
    // without the memo.
    if (!cpu->ram || end > cpu->ram_size || end < begin) return false;
    const u64 length = end - begin;
    if (!append32(static_cast<u32>(base)) || !append32(static_cast<u32>(stride)) ||
        !append32(static_cast<u32>(length)) || !append(cpu->ram + begin, length))
      return false;
    gx_decode_stats.ram_key_bytes += length;
    ram_bytes += length;
  }
  // Everything in the key but the RAM copies identifies the draw's version.
  gx_decode_stats.version_key_bytes += M.key_length - ram_bytes;
  return true;
}

int gx_geometry_find(u64 hash, u32 count) {
  for (u32 i = 0; i < kGeometryMemoEntries; ++i) {
    const GeometryMemoEntry& e = M.entries[i];
    // The cheap comparisons come first; the final byte comparison keeps a hash collision from
    // returning another draw's vertices.
    if (e.vertices && e.hash == hash && e.count == count && e.key_length == M.key_length &&
        std::memcmp(e.key, M.key, M.key_length) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

bool gx_geometry_store(u64 hash, u32 count, const GxRawVertex* raw, u64 geometry_key) {
  const u64 size = u64{M.key_length} + u64{count} * sizeof(GxRawVertex);
  // With this limit passed, the loop below must end: an empty memo has a free slot and room for
  // the draw.
  if (size > kGeometryMemoBytes) return false;
  int slot = first_free();
  // Evicts for either reason, no free slot or too many bytes, and may drop several entries for one
  // large draw.
  while (slot < 0 || M.total + size > kGeometryMemoBytes) {
    if (!evict_oldest()) return false;
    slot = first_free();
  }
  GeometryMemoEntry& e = M.entries[slot];
  // At least one byte is requested because malloc(0) may return null, which would look like a
  // failure.
  e.key = static_cast<u8*>(std::malloc(M.key_length ? M.key_length : 1));
  e.vertices = static_cast<GxRawVertex*>(std::malloc(count ? sizeof(GxRawVertex) * count : 1));
  if (!e.key || !e.vertices) {
    std::free(e.key);
    std::free(e.vertices);
    // Keeps the slot marked free. Entries evicted above stay evicted, and total has not yet been
    // raised.
    e.key = nullptr;
    e.vertices = nullptr;
    return false;
  }
  std::memcpy(e.key, M.key, M.key_length);
  std::memcpy(e.vertices, raw, sizeof(GxRawVertex) * count);
  M.total += size;
  e.hash = hash;
  e.stamp = ++M.stamp;
  e.geometry_key = geometry_key;
  e.key_length = M.key_length;
  e.count = count;
  return true;
}

void gx_geometry_memo_release() {
  for (GeometryMemoEntry& e : M.entries)
    if (e.vertices) clear_entry(e);
  std::free(M.key);
  // Also clears the buffer pointer and capacity, so the next key allocates afresh.
  std::memset(&M, 0, sizeof M);
}
