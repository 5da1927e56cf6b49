// The frame pipeline (see frame_pipeline.h): start and stop, the recorders
// that run on the thread that runs guest code, and the executor that runs on
// the ring's owner thread against the mirrors.
#include "gx/pipeline/frame_pipeline.h"

#include "cpu/device_links.h"

#include <SDL.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "gx/texture/gpu_only.h"
#include "gx/copy/gx_copy.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl.h"
#include "gx/pipeline/gx_capture.h"
#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/front/gx_state.h"
#include "gx/texture/texture_cache.h"
#include "gx/front/tmem.h"
#include "gx/copy/xfb_slots.h"

namespace {

// When this list is full, texture_copy_async refuses a new address and the copy is recorded as a
// barrier.
constexpr u32 kMaxGpuOnly = 64;
// A full list likewise turns a display copy to a new address into a barrier; addresses already
// listed are still accepted.
constexpr u32 kMaxPendingXfb = 8;
// Has to stay a power of two, because reuse_slot masks its hash with kReuseEntries - 1.
constexpr u32 kReuseEntries = 1024;
// Guest bytes of a 64 x 64 copy in format 0: 8 x 8 blocks of 32 bytes each. Every entry of the
// GPU-only list is taken to cover this much.
constexpr u32 kCopyFootprint = 2048;

// A display copy that the recorder expects to find in an XFB slot. A later copy to the same
// address replaces the entry.
struct PendingXfb {
  u32 address, width, height, pitch;
};

// Remembers where the bytes of a range already lie in the arena. An entry counts only while its
// fill_number equals that of the arena being filled, so entries from an earlier fill are passed
// over without clearing the table.
struct ReuseEntry {
  u64 fill_number;  // 0: unused
  u32 kind, offset, length;
  u32 arena_offset;
};

// Counters of the executor (slots 32-39 and 49-51); written by the owner
// thread only, read by the statistics hook on the same thread.
struct ExecutorCounters {
  u64 draw_ticks, copy_ticks, swap_ticks, decode_ticks;
  u64 raw_draws, raw_vertices, restored_bytes, live_copies;
  // Measured by the recorder and carried in the raw-draw packet's header; execute_raw_draw adds
  // them up here, so the recorder never writes these counters itself.
  u64 snapshot_stored, snapshot_reused, snapshot_compare_ticks;
};

// State of both sides of the pipeline. Queued packets work on the mirrors, so the guest can go on
// changing its RAM and TMEM after a draw was recorded. The record owns ram_mirror, out_vertices
// and out_raw, which free_mirrors releases; live_ram only points at the guest's memory.
struct FramePipelineState {
  bool running;
  u8* ram_mirror;
  u32 ram_size;
  u8 tmem_mirror[kTmemSize];
  // Copied once at the start. work_record hands out copies of it with the RAM pointer that the
  // packet needs.
  CpuState cpu_mirror;
  // Used by barrier copies and materialise packets, whose results the guest or the recorder reads
  // afterwards.
  u8* live_ram;
  GxVertex* out_vertices;
  GxRawVertex* out_raw;
  // Vertices that fit in out_vertices and in out_raw alike; it is raised only when both have
  // grown.
  u32 out_capacity;
  SDL_Window* window;
  // Recording side.
  u32 gpu_only[kMaxGpuOnly];
  u32 gpu_only_count;
  PendingXfb xfb[kMaxPendingXfb];
  u32 xfb_count;
  ReuseEntry reuse[kReuseEntries];
  ExecutorCounters exec;
};

FramePipelineState g_fp{};
// Called by execute_present between the clear and the swap. While it is null a presented frame is
// plain black.
GxFramePresenter g_presenter = nullptr;

u64 now() { return SDL_GetPerformanceCounter(); }
u64 align16(u64 v) { return (v + 15) & ~u64{15}; }
// Drops the top three address bits, so 0x80001000 and 0xA0001000 both give offset 0x1000.
u32 physical(u32 address) { return address & 0x1FFFFFFF; }

// Every packet is exactly one ring allocation (an allocation may roll over
// into a fresh arena, which would split a packet made of two).
u8* alloc_packet(u32 size) {
  u8* p = render_ring_alloc(size);
  // Null passes the assert and goes on to the caller, which has to give the packet up. Otherwise
  // the packet, rounded up to 16 bytes, must end exactly at the arena's used mark.
  assert(!p || (render_ring_filling() && p + ((size + 15) & ~15u) ==
                                               render_ring_filling()->buffer + render_ring_filling()->used));
  return p;
}

// ---- Ranges ----

struct RangeSet {
  RenderRange ranges[kMaxRanges];
  u32 count;
  // Set when one more distinct range did not fit. The recorders then refuse the draw, since a
  // packet without all its ranges would be run against old mirror bytes.
  bool overflow;
};
// Both recorders use this one set, so each resets count and overflow before it adds anything, and
// neither may run inside the other.
RangeSet g_ranges;  // recording side only

// Drops exact duplicates only, such as two stages reading the same map. Ranges that merely overlap
// are both kept; their bytes are captured after the whole set is known, so restoring one after the
// other gives the same result in either order.
void add_range(RangeSet& set, u32 kind, u32 offset, u32 length) {
  for (u32 i = 0; i < set.count; ++i) {
    const RenderRange& r = set.ranges[i];
    if (r.kind == kind && r.offset == offset && r.length == length) return;
  }
  if (set.count >= kMaxRanges) {
    set.overflow = true;
    return;
  }
  set.ranges[set.count++] = RenderRange{kind, offset, length, 0, 0};
}

const u8* range_source(const CpuState* cpu, const RenderRange& r) {
  return r.kind == kRangeRam ? cpu->ram + r.offset : tmem + r.offset;
}

// Compares half-open ranges with 64-bit sums: 2,048 bytes at 0 and 2,048 bytes at 2048 only touch
// and do not overlap.
bool overlaps(u32 a, u64 a_len, u32 b, u64 b_len) { return u64{a} < u64{b} + b_len && u64{b} < u64{a} + a_len; }

// Records barrier, materialise packet for [offset, offset + length), barrier,
// and rebuilds the lists: a draw is about to read a GPU-only texture's bytes.
bool materialize_before_read(u32 offset, u32 length) {
  // The first barrier gets the copies recorded so far executed, including the one that produced
  // the texture. The second one, after the materialise packet, puts the bytes into live RAM before
  // the caller captures them from there.
  if (!render_ring_submit(true)) return false;
  auto* m = reinterpret_cast<MaterializePacket*>(alloc_packet(sizeof(MaterializePacket)));
  if (!m) return false;
  *m = MaterializePacket{kPacketMaterialize, sizeof(MaterializePacket), offset | 0x80000000u, length};
  const bool ok = render_ring_submit(true);
  // Done even when the barrier failed, because the write-back may have changed which textures are
  // GPU-only and the old list can no longer be relied on.
  gx_vram_lists_rebuild();
  return ok;
}

// Block sizes of the texture formats (0: no RAM footprint of its own).
constexpr u8 kBlockWidth[16] = {8, 8, 8, 4, 4, 4, 4, 0, 8, 8, 4, 0, 0, 0, 8, 0};
// Zero for the same formats as kBlockWidth (7, 11 to 13 and 15), so add_texture_ranges needs to
// test only the width before it divides by both.
constexpr u8 kBlockHeight[16] = {8, 4, 4, 4, 4, 4, 4, 0, 8, 4, 4, 0, 0, 0, 8, 0};

// The texture and palette ranges of every texture map the batch's TEV stages
// read. False when a needed barrier failed.
bool add_texture_ranges(const CpuState* cpu, const GxBatch& b, RangeSet& set) {
  // The field holds the stage count less one: 0 means one stage, 15 means sixteen.
  const u32 stages = ((b.bp[0x00] >> 10) & 0xF) + 1;
  for (u32 s = 0; s < stages; ++s) {
    const u32 order_reg = b.bp[0x28 + s / 2];
    // One order register serves two stages, the even one in its low 12 bits and the odd one in the
    // next 12. Stage 3 therefore reads the upper part of register 0x29. A stage whose bit 6 is
    // clear reads no texture and adds nothing.
    const u32 order = (s & 1) ? (order_reg >> 12) & 0xFFF : order_reg & 0xFFF;
    if (!((order >> 6) & 1)) continue;
    const u32 map = order & 7;
    // The registers of maps 4 to 7 lie 0x20 above those of maps 0 to 3. Map 5 gives bank 0x21, so
    // its size is read from 0xA9 and its address from 0xB5.
    const u32 bank = map < 4 ? map : map - 4 + 0x20;
    const u32 address_reg = b.bp[0x94 + bank];
    if ((address_reg & 0xFFFFFF) == 0) continue;
    const u32 size_reg = b.bp[0x88 + bank];
    const u32 format = (size_reg >> 20) & 0xF;
    if (kBlockWidth[format] == 0) continue;
    const u32 width = (size_reg & 0x3FF) + 1, height = ((size_reg >> 10) & 0x3FF) + 1;
    // Sizes are rounded up to whole blocks. A 20 x 10 image in format 5 has 5 x 3 blocks of 4 x 4
    // texels, so 15 x 32 = 480 bytes; format 6 takes 64 bytes a block.
    const u64 length = u64{(width + kBlockWidth[format] - 1) / kBlockWidth[format]} *
                       ((height + kBlockHeight[format] - 1) / kBlockHeight[format]) * (format == 6 ? 64 : 32);
    const u64 offset = u64{address_reg & 0x1FFFFF} * 32;
    // An image that runs past the end of RAM adds no range, and the draw is still recorded.
    if (offset + length > cpu->ram_size) continue;
    // Where a GPU-only copy overlaps the image, the bytes in guest RAM are out of date and have to
    // be written back before they are captured. A map that reads exactly that copy (same address,
    // 64 x 64, format 0) is excepted and causes no barrier.
    for (u32 i = 0; i < g_fp.gpu_only_count; ++i) {
      const u32 g = physical(g_fp.gpu_only[i]);
      if (!overlaps(static_cast<u32>(offset), length, g, kCopyFootprint)) continue;
      const bool same_i4 = offset == g && width == 64 && height == 64 && format == 0;
      if (same_i4) continue;
      // One write-back covers the whole image. The loop has to end here as well, because the call
      // has rebuilt the list that it walks.
      if (!materialize_before_read(static_cast<u32>(offset), static_cast<u32>(length))) return false;
      break;
    }
    add_range(set, kRangeRam, static_cast<u32>(offset), static_cast<u32>(length));
    if (format >= 8 && format <= 10) {
      const u32 tlut = b.bp[0x98 + bank];
      // Room for 16, 256 or 16,384 two-byte entries. A palette that would run past the end of TMEM
      // is left out.
      const u32 palette_bytes = format == 8 ? 32 : format == 9 ? 512 : 32768;
      const u32 palette_offset = (tlut & 0x3FF) * 512;
      if (u64{palette_offset} + palette_bytes <= kTmemSize) add_range(set, kRangeTmem, palette_offset, palette_bytes);
    }
  }
  return true;
}

// Restores ranges into the mirrors. base/limit: where the stored bytes may
// lie in the arena (flag 1) or packet (flag 0).
bool restore_ranges(const u8* arena, u64 packet_start, u64 packet_end, const RenderRange* ranges, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const RenderRange& r = ranges[i];
    // Flag 1 marks an offset from the start of the arena, since reused bytes may belong to an
    // earlier packet. Flag 0 marks an offset from the start of this packet.
    const u64 data = r.flag ? u64{r.data_offset} : packet_start + r.data_offset;
    // The end of the packet bounds both kinds: reused bytes may start before this packet, but must
    // not reach beyond it.
    if (data + r.length > packet_end) return false;
    u8* mirror = r.kind == kRangeRam ? g_fp.ram_mirror : r.kind == kRangeTmem ? g_fp.tmem_mirror : nullptr;
    // A range of unknown kind has no mirror and fails in the next check, so the size chosen here
    // for it does not matter.
    const u64 mirror_size = r.kind == kRangeRam ? g_fp.ram_size : kTmemSize;
    if (!mirror || u64{r.offset} + r.length > mirror_size) return false;
    std::memcpy(mirror + r.offset, arena + data, r.length);
    g_fp.exec.restored_bytes += r.length;
  }
  return true;
}

// ---- Raw-draw layout ----

u32 component_size(u32 format) { return format <= 1 ? 1 : format <= 3 ? 2 : 4; }
// Has to follow the same size rules as gx_vertex_format, because add_array_ranges uses it to find
// where each attribute sits within a vertex.
u32 element_size(u32 attr, const GxVertexFormat& f) {
  constexpr u8 kColourSizes[8] = {2, 3, 4, 2, 3, 4, 4, 4};
  if (attr == kAttrColor0 || attr == kAttrColor1) return kColourSizes[f.formats[attr] & 7];
  return f.counts[attr] * component_size(f.formats[attr]);
}

// Reads a big-endian index from the command ring. Each byte's offset is masked by itself, so a
// 16-bit index may have its first byte at the ring's end and its second at the start.
u32 ring_index(u32 offset, bool wide) {
  const u8* ring = gx_pipe_state.ring;
  if (!wide) return ring[offset & kGxRingMask];
  return (u32{ring[offset & kGxRingMask]} << 8) | ring[(offset + 1) & kGxRingMask];
}

// An indexed array's span between the lowest and the highest index is stored
// whole when it is small. A sparse draw (indices 0 and 65535 at stride 255
// span 16 MiB for two elements) instead stores the clusters of elements it
// reads: elements at most kClusterGap apart share one range, and when that
// leaves more clusters than the attribute's share of the range table, only
// the widest gaps split, so the packet holds about what the draw reads and
// never more than the whole span.
constexpr u64 kDenseSpan = 64 * 1024;
constexpr u64 kClusterGap = 1024;
constexpr u32 kTextureRangeReserve = 16;  // eight maps, each a texture and a palette
// All zero between calls: add_sparse_ranges clears each word as it reads it, and the next
// attribute relies on that.
u64 g_index_bits[65536 / 64];  // recording side: the indices a sparse draw reads
u32 g_sparse_index[65536];     // the same, in increasing order
u32 g_sparse_gap[65536];       // bytes between element i's end and element i + 1's start
u32 g_sparse_widest[65536];    // the gaps wider than kClusterGap, partly ordered

void add_sparse_ranges(const CpuState* cpu, const GxVertexFormat& f, u32 attr, u32 attr_offset, u32 command_offset,
                       u32 n, u32 indices, bool wide, u64 base, u64 stride, u32 lo, u32 hi, u32 share,
                       RangeSet& set) {
  const u32 index_bytes = wide ? 2 : 1;
  // Marks each index that the draw reads. The bitmap drops repeated indices and lets the next loop
  // list the rest in increasing order without a sort.
  for (u32 v = 0; v < n; ++v)
    for (u32 k = 0; k < indices; ++k) {
      const u32 index = ring_index(command_offset + v * f.vertex_size + attr_offset + k * index_bytes, wide);
      g_index_bits[index / 64] |= u64{1} << (index % 64);
    }
  u32 m = 0;
  // Bits can only be set in the words from lo / 64 to hi / 64. Clearing the lowest set bit each
  // round lists the indices upwards: 0b1010 in word 2 gives 129 and then 131.
  for (u32 w = lo / 64; w <= hi / 64; ++w) {
    for (u64 bits = g_index_bits[w]; bits != 0; bits &= bits - 1)
      g_sparse_index[m++] = w * 64 + static_cast<u32>(__builtin_ctzll(bits));
    g_index_bits[w] = 0;
  }
  const u64 element = element_size(attr, f);
  // Gaps worth a split: wider than kClusterGap, and at most share - 1 of them
  // (the widest; ties split in order until the share is used).
  u32 wide_gaps = 0;
  for (u32 i = 0; i + 1 < m; ++i) {
    const u64 end = base + g_sparse_index[i] * stride + element;
    const u64 next = base + g_sparse_index[i + 1] * stride;
    // Elements that touch or overlap have a gap of 0. With stride 32 and 12-byte elements, indices
    // 2 and 50 lie 1,536 bytes apart and leave a gap of 1,524, which is wide enough to split.
    g_sparse_gap[i] = next > end ? static_cast<u32>(next - end) : 0;
    if (g_sparse_gap[i] > kClusterGap) ++wide_gaps;
  }
  // A share of n ranges allows n - 1 splits. A share of 0 allows none, and the attribute still
  // adds one range; add_range then notes the overflow if the table is full.
  const u32 splits_allowed = share > 0 ? share - 1 : 0;
  u64 threshold = kClusterGap;  // split where gap > threshold ...
  u32 ties = 0;                 // ... and at the first `ties` gaps equal to it
  // Too many wide gaps, so only the widest may split. With gaps of 5000, 3000, 3000 and 2000 and
  // two splits allowed, the threshold becomes 3000, one gap lies above it, and ties is 1, so the
  // first gap of 3000 splits and the second does not.
  if (wide_gaps > splits_allowed) {
    u32* const widest = g_sparse_widest;
    u32 c = 0;
    for (u32 i = 0; i + 1 < m; ++i)
      if (g_sparse_gap[i] > kClusterGap) widest[c++] = g_sparse_gap[i];
    if (splits_allowed == 0) {
      // No 32-bit gap exceeds this value and ties stays 0, so the whole span becomes a single
      // range.
      threshold = ~u64{0};
    } else {
      std::nth_element(widest, widest + (splits_allowed - 1), widest + c, [](u32 x, u32 y) { return x > y; });
      threshold = widest[splits_allowed - 1];
      u32 above = 0;
      for (u32 i = 0; i < c; ++i) above += widest[i] > threshold ? 1 : 0;
      ties = splits_allowed - above;
    }
  }
  u64 start = base + u64{g_sparse_index[0]} * stride;
  u64 end = start + element;
  // Cuts the cluster off at the end of RAM. One that starts beyond it adds no range.
  auto emit = [&] {
    const u64 e = end > cpu->ram_size ? cpu->ram_size : end;
    if (start < e) add_range(set, kRangeRam, static_cast<u32>(start), static_cast<u32>(e - start));
  };
  for (u32 i = 0; i + 1 < m; ++i) {
    const u64 next = base + u64{g_sparse_index[i + 1]} * stride;
    bool split = g_sparse_gap[i] > threshold;
    if (!split && ties > 0 && g_sparse_gap[i] == threshold) {
      split = true;
      --ties;
    }
    if (split) {
      emit();
      start = next;
    }
    // After a split, next lies beyond the old end, so the same expression also sets the end of the
    // new cluster.
    end = next + element > end ? next + element : end;
  }
  // The loop emits a cluster only when the next one begins, which leaves the last one to be added
  // here.
  emit();
}

// Step 1 of the raw-draw recorder: the array ranges of indexed attributes.
// Returns the byte offset the attributes add up to.
u32 add_array_ranges(const CpuState* cpu, const GxBatch& b, const GxVertexFormat& f, u32 command_offset, u32 n,
                     RangeSet& set) {
  // Follows the vertex layout of gx_vertex_format: the matrix index bytes come first, then the
  // attributes in table order.
  u32 at = f.matrix_index_bytes;
  for (u32 a = 0; a < kAttrCount; ++a) {
    const u32 mode = f.modes[a];
    if (mode == 0) continue;
    if (mode == 1) {
      // Direct data lies in the command bytes, which the packet carries anyway, so it needs no
      // array range.
      at += element_size(a, f);
      continue;
    }
    const bool wide = mode == 3;
    const u32 index_bytes = wide ? 2 : 1;
    const u32 indices = a == kAttrNormal && f.normal_index_count == 3 ? 3 : 1;
    // Starts as an empty interval that the first index sets. The callers have made sure that there
    // is at least one vertex.
    u32 lo = 0xFFFFFFFF, hi = 0;
    for (u32 v = 0; v < n; ++v)
      for (u32 k = 0; k < indices; ++k) {
        const u32 index = ring_index(command_offset + v * f.vertex_size + at + k * index_bytes, wide);
        lo = index < lo ? index : lo;
        hi = index > hi ? index : hi;
      }
    const u64 base = b.cp[0xA0 + a] & 0x1FFFFFF, stride = b.cp[0xB0 + a] & 0xFF;
    const u64 start = base + lo * stride;
    // Covers the first through the last element read. With stride 12, 12-byte elements and indices
    // 5 to 9, the range runs from base + 60 to base + 120.
    u64 end = base + element_size(a, f) + hi * stride;
    if (end - start > kDenseSpan) {
      // This attribute's share of the range table left after the texture
      // reserve, split evenly with the indexed attributes still to come.
      u32 indexed_left = 0;
      // The count starts at the current attribute, which is indexed, so it is at least 1 and the
      // division below is defined. With 100 ranges left and four indexed attributes to place, this
      // one may use 25.
      for (u32 later = a; later < kAttrCount; ++later) indexed_left += f.modes[later] >= 2 ? 1 : 0;
      const u32 used = set.count + kTextureRangeReserve;
      const u32 share = used < kMaxRanges ? (kMaxRanges - used) / indexed_left : 0;
      add_sparse_ranges(cpu, f, a, at, command_offset, n, indices, wide, base, stride, lo, hi, share, set);
    } else {
      // An array that reaches past the end of RAM is cut off there; one that starts beyond it adds
      // nothing.
      if (end > cpu->ram_size) end = cpu->ram_size;
      if (start < end) add_range(set, kRangeRam, static_cast<u32>(start), static_cast<u32>(end - start));
    }
    at += index_bytes * indices;
  }
  // gx_record_raw_draw compares this with vertex_size and adds the texture ranges only when the
  // two agree.
  return at;
}

// The bound of kRawDrawArrayLimit's note: arrays, eight textures with their
// palettes, command bytes, header, range table and every range's padding.
static_assert(kRawDrawArrayLimit + 8 * ((4u << 20) + 32768) + kGxRingSize + sizeof(RawDrawPacketHeader) +
                      kMaxRanges * (sizeof(RenderRange) + 2 * 15) <
                  kRingMaxAlloc,
              "a raw-draw packet within the array limit fits one ring allocation");

// Bytes of the array ranges a draw's walk added (the set holds nothing else yet).
u64 array_bytes(const RangeSet& set) {
  // Overlapping ranges count in full, since each may take its own space in the packet.
  u64 total = 0;
  for (u32 i = 0; i < set.count; ++i) total += set.ranges[i].length;
  return total;
}

u32 reuse_slot(u32 kind, u32 offset, u32 length) {
  // Two ranges may share a slot without harm: the entry holds its whole key, which the recorder
  // compares before use, and the later range simply takes the slot over.
  const u32 h = ((offset / 16) * 433u) ^ (kind * static_cast<u32>(-451)) ^ (length * static_cast<u32>(-393));
  return h & (kReuseEntries - 1);
}

// ---- Copies ----

struct CopyGeometry {
  u32 width, lines, pitch;
  u64 destination;  // physical offset
};

CopyGeometry copy_geometry(const u32* bp) {
  CopyGeometry g;
  // Width and height are stored less one, so a field of 639 means 640 pixels.
  g.width = (bp[0x4A] & 0x3FF) + 1;
  const u32 height = ((bp[0x4A] >> 10) & 0x3FF) + 1;
  const u32 f = bp[0x4E] & 0x1FF;
  // The scale f counts in 1/256ths. With bit 10 set, the height is divided by it: 240 rows at f =
  // 128 give 239 * 256 / 128 + 1 = 479 lines. With the bit clear, it multiplies, and f = 256 keeps
  // the height. An f of 0 takes the second branch either way, which avoids the division and gives
  // one line.
  g.lines = ((bp[0x4E] >> 10) & 1) && f != 0 ? ((height - 1) * 256 / f) + 1 : (((height - 1) * f) >> 8) + 1;
  g.pitch = (bp[0x4D] & 0x3FF) * 32;
  g.destination = u64{bp[0x4B] & 0xFFFFFF} * 32;
  return g;
}

// Decides whether a display copy can stay in an XFB slot, and lists it when it can. On false the
// caller records the copy as a barrier, so the tests here must not accept a copy that the executor
// cannot keep on the GPU; execute_copy fails the packet in that case.
bool xfb_copy_async(const CpuState* cpu, const CopyGeometry& g) {
  if (!runtime_switch_on(runtime_switches.xfb_in_vram)) return false;
  // A row of YUY2 takes two bytes a pixel, so a smaller pitch would make the rows overlap.
  if (g.width > 640 || g.lines > 528 || g.pitch < 2 * g.width) return false;
  if (g.destination + u64{g.lines} * g.pitch > cpu->ram_size) return false;
  const u32 address = static_cast<u32>(g.destination) | 0x80000000u;
  // A new copy to a listed address replaces the old size and pitch and takes no further entry, so
  // it succeeds even when the list is full.
  for (u32 i = 0; i < g_fp.xfb_count; ++i)
    if (g_fp.xfb[i].address == address) {
      g_fp.xfb[i] = PendingXfb{address, g.width, g.lines, g.pitch};
      return true;
    }
  if (g_fp.xfb_count >= kMaxPendingXfb) return false;
  g_fp.xfb[g_fp.xfb_count++] = PendingXfb{address, g.width, g.lines, g.pitch};
  return true;
}

bool texture_copy_async(const CpuState* cpu, const u32* bp, u32 v, const CopyGeometry& g) {
  if (!runtime_switch_on(runtime_switches.vram_only)) return false;
  if ((v & 0x278) != 0) return false;  // format 0 without the box filter
  const u32 height = ((bp[0x4A] >> 10) & 0x3FF) + 1;
  // Holds the copy to the shape that kCopyFootprint describes: a pitch of 256 is one row of eight
  // 32-byte blocks, and eight such rows make 2,048 bytes.
  if (g.width != 64 || height != 64 || g.pitch != 256) return false;
  if (g.destination + kCopyFootprint > cpu->ram_size) return false;
  const u32 address = static_cast<u32>(g.destination) | 0x80000000u;
  bool listed = false;
  // The search goes on after a match, because another entry may still overlap the destination in
  // part. Such an overlap makes the copy a barrier.
  for (u32 i = 0; i < g_fp.gpu_only_count; ++i) {
    if (g_fp.gpu_only[i] == address) {
      listed = true;
      continue;
    }
    if (overlaps(physical(g_fp.gpu_only[i]), kCopyFootprint, static_cast<u32>(g.destination), kCopyFootprint))
      return false;
  }
  if (listed) return true;
  if (g_fp.gpu_only_count >= kMaxGpuOnly) return false;
  g_fp.gpu_only[g_fp.gpu_only_count++] = address;
  return true;
}

// ---- Executor helpers ----

CpuState work_record(u8* ram) {
  // Works on a copy of the record, so whatever a stage changes in it is gone after the packet. The
  // RAM pointer decides whose memory is read and written: the mirror for queued work, live RAM for
  // barriers.
  CpuState work = g_fp.cpu_mirror;
  work.ram = ram;
  return work;
}

bool grow_outputs(u32 count) {
  // Each pointer is stored as soon as its realloc succeeds, because the old block is gone by then.
  // If the second one fails, the capacity still states the old count, which both arrays can hold.
  if (count <= g_fp.out_capacity) return true;
  auto* v = static_cast<GxVertex*>(std::realloc(g_fp.out_vertices, u64{count} * sizeof(GxVertex)));
  if (!v) return false;
  g_fp.out_vertices = v;
  auto* r = static_cast<GxRawVertex*>(std::realloc(g_fp.out_raw, u64{count} * sizeof(GxRawVertex)));
  if (!r) return false;
  g_fp.out_raw = r;
  g_fp.out_capacity = count;
  return true;
}

int scaled(float base) { return static_cast<int>(base * gx_efb_scale() + 0.5f); }

// Makes efb_target the render target; false when it cannot exist.
bool bind_efb(SDL_Renderer* renderer) {
  if (!renderer || !gx_efb_target_ensure() || !gx_efb_target()) return false;
  // The target is switched only when another one is bound, so a run of raw draws does not set it
  // again each time.
  if (SDL_GetRenderTarget(renderer) != gx_efb_target()) return SDL_SetRenderTarget(renderer, gx_efb_target()) == 0;
  return true;
}

// Each raw draw gets its own generation, so vertices cached for an earlier draw do not match,
// although the mirror bytes under them may have changed since. When the counter wraps to 0, the
// caches are cleared and counting restarts at 1; otherwise old entries with small numbers could
// match again.
void next_decode_generation() {
  if (++gx_parser.decode_generation == 0) {
    gx_decode_caches_clear();
    gx_parser.decode_generation = 1;
  }
}

bool execute_raw_draw(SDL_Renderer* renderer, const u8* arena, u64 start, u32 size) {
  if (size < sizeof(RawDrawPacketHeader)) return false;
  const auto* h = reinterpret_cast<const RawDrawPacketHeader*>(arena + start);
  const u64 end = start + size;
  // Offsets and lengths are added in 64 bits and held against the packet size before any of them
  // is followed, so a large value cannot wrap around the test.
  if (u64{h->range_table_offset} + u64{h->range_count} * sizeof(RenderRange) > size) return false;
  if (u64{h->command_offset} + h->command_length > size) return false;
  const auto* ranges = reinterpret_cast<const RenderRange*>(arena + start + h->range_table_offset);
  // Comes before the decode and the rendering, which read arrays, textures and palettes from the
  // mirrors and not from the guest's memory.
  if (!restore_ranges(arena, start, end, ranges, h->range_count)) return false;
  g_fp.exec.snapshot_stored += h->snapshot_bytes_stored;
  g_fp.exec.snapshot_reused += h->snapshot_bytes_reused;
  g_fp.exec.snapshot_compare_ticks += h->snapshot_compare_ticks;
  const u32 count = h->batch.vertex_count;
  if (count == 0) return true;
  if (h->format.vertex_size == 0 || u64{count} * h->format.vertex_size > h->command_length) return false;
  if (!grow_outputs(count)) return false;
  next_decode_generation();

  CpuState work = work_record(g_fp.ram_mirror);
  // The CP words come from the packet's batch, since the live registers may already hold values
  // for later draws. Offset 0 of this source is the first vertex's first byte.
  const GxVertexSource source{h->batch.cp, arena + start + h->command_offset, h->command_length};
  GxTransformContext context{};
  context.source = &source;
  context.snapshot = &h->snapshot;
  HostThreadState* t = host_thread_state();
  GxTransformContext* previous_context = t->decode_context;
  // The rounding mode and MXCSR decide the last bits of the transformed values. The decode runs
  // with those that held when the draw was recorded, and the owner thread's own settings are put
  // back afterwards.
  const int previous_round = std::fegetround();
  const u32 previous_mxcsr = _mm_getcsr();
  if (std::fesetround(static_cast<int>(h->rounding_mode)) != 0) return false;
  _mm_setcsr(h->mxcsr);
  t->decode_context = &context;
  const u64 t0 = now();
  gx_decode_draw(&work, &h->format, 0, g_fp.out_vertices, count, h->texcoord_index, false,
                 h->gpu_transform ? g_fp.out_raw : nullptr, &source);
  // Has to be read before another decode replaces it; a decode on the CPU leaves the key at 0.
  const u64 key = h->gpu_transform ? gx_decode_geometry_key() : 0;
  g_fp.exec.decode_ticks += now() - t0;
  t->decode_context = previous_context;
  _mm_setcsr(previous_mxcsr);
  std::fesetround(previous_round);
  g_fp.exec.raw_draws += 1;
  g_fp.exec.raw_vertices += count;

  const u64 t1 = now();
  if (!bind_efb(renderer)) return false;
  const u8 raw_flag = h->gpu_transform;
  // A list with a single batch. Its vertices start at index 0 of the output arrays, which is why
  // the recorder sets first_vertex to 0.
  const GxBatchList list{&h->batch, g_fp.out_vertices, g_fp.out_raw, &h->snapshot, &raw_flag, &key, 1, count};
  gx_render_batches(renderer, &work, scaled(640.0f), scaled(480.0f), &list);
  g_fp.exec.draw_ticks += now() - t1;
  return true;
}

// Checks that count records of size bytes at offset lie inside the packet.
bool fits(u64 offset, u64 count, u64 record, u32 size) { return offset + count * record <= size; }

bool execute_batches(SDL_Renderer* renderer, const u8* arena, u64 start, u32 size) {
  if (size < sizeof(BatchPacketHeader)) return false;
  const auto* h = reinterpret_cast<const BatchPacketHeader*>(arena + start);
  const u8* p = arena + start;
  // Checks each section against the packet size before its pointer is formed. Only the bounds are
  // tested here, not what the records hold.
  if (!fits(h->batches_offset, h->batch_count, sizeof(GxBatch), size) ||
      !fits(h->vertices_offset, h->vertex_count, sizeof(GxVertex), size) ||
      !fits(h->raw_vertices_offset, h->vertex_count, sizeof(GxRawVertex), size) ||
      !fits(h->snapshots_offset, h->batch_count, sizeof(XfSnapshot), size) ||
      !fits(h->raw_flags_offset, h->batch_count, 1, size) || !fits(h->keys_offset, h->batch_count, 8, size) ||
      !fits(h->ranges_offset, h->range_count, sizeof(RenderRange), size))
    return false;
  if (!restore_ranges(arena, start, start + size, reinterpret_cast<const RenderRange*>(p + h->ranges_offset),
                      h->range_count))
    return false;
  const u64 t0 = now();
  // Read before bind_efb changes it, so that the target can be put back after the draws.
  SDL_Texture* previous = renderer ? SDL_GetRenderTarget(renderer) : nullptr;
  if (!bind_efb(renderer)) return false;
  CpuState work = work_record(g_fp.ram_mirror);
  const GxBatchList list{reinterpret_cast<const GxBatch*>(p + h->batches_offset),
                         reinterpret_cast<const GxVertex*>(p + h->vertices_offset),
                         reinterpret_cast<const GxRawVertex*>(p + h->raw_vertices_offset),
                         reinterpret_cast<const XfSnapshot*>(p + h->snapshots_offset),
                         p + h->raw_flags_offset,
                         reinterpret_cast<const u64*>(p + h->keys_offset),
                         h->batch_count,
                         h->vertex_count};
  gx_render_batches(renderer, &work, scaled(640.0f), scaled(480.0f), &list);
  // Sends SDL's queued commands on while the clock still runs, so that their cost counts as draw
  // time.
  SDL_RenderFlush(renderer);
  SDL_SetRenderTarget(renderer, previous);
  g_fp.exec.draw_ticks += now() - t0;
  return true;
}

// Runs a recorded copy with the registers in its packet. A barrier copy works on live RAM, where
// the guest will look for the bytes. An asynchronous one works on the mirror and succeeds only if
// its result stayed on the GPU.
bool execute_copy(const u8* packet, u32 size) {
  if (size < sizeof(CopyPacket)) return false;
  const auto* c = reinterpret_cast<const CopyPacket*>(packet);
  CpuState work = work_record(c->barrier ? g_fp.live_ram : g_fp.ram_mirror);
  if (c->barrier) {
    g_fp.exec.live_copies += 1;
  } else if (c->preimage_length) {
    // The mirror changes only through packets, so the destination's bytes are first set to what
    // the guest had there when the copy was recorded.
    const u64 destination = copy_geometry(c->bp).destination;
    if (c->preimage_length > sizeof c->preimage || destination + c->preimage_length > g_fp.ram_size) return false;
    std::memcpy(g_fp.ram_mirror + destination, c->preimage, c->preimage_length);
  }
  // Taken before the copy, so that a changed count shows afterwards that the result was kept on
  // the GPU.
  const u64 slot_stores = gx_xfb_slot_store_count(), gpu_copies = gx_vram_only_copy_count();
  HostThreadState* t = host_thread_state();
  t->bp_snapshot = c->bp;
  const u64 t0 = now();
  const bool ok = c->is_xfb ? gx_copy_efb_to_xfb(&work, c->copy_value) : gx_copy_efb_to_texture(&work, c->copy_value);
  const u64 ticks = now() - t0;
  g_fp.exec.copy_ticks += ticks;
  if (!c->is_xfb) gx_copy.texture_copy_ticks += ticks;
  // The pointer leads into the arena, which is filled again later, so it is cleared before any
  // return, failed copies included.
  t->bp_snapshot = nullptr;
  if (!ok) return false;
  if (c->barrier) return true;
  // An asynchronous copy must have stayed on the GPU: its guest bytes were
  // never meant to reach the live RAM.
  return c->is_xfb ? gx_xfb_slot_store_count() != slot_stores : gx_vram_only_copy_count() != gpu_copies;
}

bool execute_present(SDL_Renderer* renderer, const u8* packet, u32 size) {
  if (size < sizeof(PresentPacketFields)) return false;
  const auto* p = reinterpret_cast<const PresentPacketFields*>(packet);
  if (u64{p->data_offset} + p->data_length > size) return false;
  const u64 offset = physical(p->xfb_address);
  // A packet without data leaves the mirror as it is; otherwise the frame's bytes go to the place
  // where the presenter will look for them.
  if (p->data_length) {
    if (offset + p->data_length > g_fp.ram_size) return false;
    std::memcpy(g_fp.ram_mirror + offset, packet + p->data_offset, p->data_length);
  }
  CpuState work = work_record(g_fp.ram_mirror);
  SDL_SetRenderTarget(renderer, nullptr);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  if (g_presenter) g_presenter(renderer, &work, w, h, p->xfb_address, p->width, p->height, p->pitch);
  // Times the swap alone, so a wait for the display's refresh is not charged to drawing.
  const u64 t0 = now();
  SDL_RenderPresent(renderer);
  g_fp.exec.swap_ticks += now() - t0;
  render_ring_count_presented_frame();
  return true;
}

bool execute_materialize(const u8* packet, u32 size) {
  if (size < sizeof(MaterializePacket)) return false;
  const auto* m = reinterpret_cast<const MaterializePacket*>(packet);
  // Writes to live RAM, because materialize_before_read captures the texture from there right
  // after its second barrier.
  CpuState work = work_record(g_fp.live_ram);
  GxPhase phase(kPhaseEfbCopy);
  return gx_texture_materialize_range(&work, m->address, m->length, false);
}

bool execute_clear(SDL_Renderer* renderer, const u8* packet, u32 size) {
  if (size < sizeof(ClearPacket)) return false;
  const auto* c = reinterpret_cast<const ClearPacket*>(packet);
  SDL_Texture* previous = SDL_GetRenderTarget(renderer);
  if (!bind_efb(renderer)) return false;
  const SDL_Rect rect{static_cast<int>(c->x), static_cast<int>(c->y), static_cast<int>(c->width),
                      static_cast<int>(c->height)};
  gx_efb_clear_rect(&rect, c->clear_ar & 0xFFFF, c->clear_gb & 0xFFFF, c->clear_z);
  SDL_RenderFlush(renderer);
  SDL_SetRenderTarget(renderer, previous);
  return true;
}

// Starts the mirrors and lists (steps 2 of start); false leaves nothing.
bool make_mirrors(CpuState* cpu) {
  // Asks for at least one byte, since malloc(0) may return null and would then look like a
  // failure.
  g_fp.ram_mirror = static_cast<u8*>(std::malloc(cpu->ram_size ? cpu->ram_size : 1));
  if (!g_fp.ram_mirror) return false;
  if (cpu->ram_size) std::memcpy(g_fp.ram_mirror, cpu->ram, cpu->ram_size);
  g_fp.ram_size = cpu->ram_size;
  // After this first copy the TMEM mirror changes only through the palette ranges that packets
  // carry.
  std::memcpy(g_fp.tmem_mirror, tmem, kTmemSize);
  g_fp.cpu_mirror = *cpu;
  g_fp.live_ram = cpu->ram;
  g_fp.exec = ExecutorCounters{};
  // A fill_number of 0 marks an entry as unused. Entries left from an earlier run would point into
  // arenas of a ring that has been destroyed.
  std::memset(g_fp.reuse, 0, sizeof g_fp.reuse);
  gx_vram_lists_rebuild();
  return true;
}

// Also undoes a start that failed halfway, when some of the pointers are still null; free accepts
// those. Every field is reset, so a second call does nothing more.
void free_mirrors() {
  std::free(g_fp.ram_mirror);
  std::free(g_fp.out_vertices);
  std::free(g_fp.out_raw);
  g_fp.ram_mirror = nullptr;
  g_fp.out_vertices = nullptr;
  g_fp.out_raw = nullptr;
  g_fp.out_capacity = 0;
  g_fp.ram_size = 0;
  g_fp.live_ram = nullptr;
  g_fp.running = false;
}

// The enable switch and the running flag are set only once the ring exists, so a failed creation
// leaves the pipeline off and the caller has only the mirrors to free.
bool open_ring() {
  if (!render_ring_create(gx_frame_execute, gx_frame_stats_snapshot, nullptr, false)) return false;
  render_ring_snapshot_stats();
  render_pipeline_enabled = 1;
  g_fp.running = true;
  return true;
}

}  // namespace

// ---- Start and stop ----

void gx_frame_set_presenter(GxFramePresenter presenter) { g_presenter = presenter; }

bool gx_frame_pipeline_running() { return g_fp.running; }

bool gx_frame_pipeline_start(CpuState* cpu, SDL_Window* window) {
  if (g_fp.running) return true;
  SDL_Renderer* renderer = gx_pipe_state.renderer;
  // For the two variables their presence alone counts, whatever value they hold. An open capture
  // or a missing renderer refuses the start as well.
  if (gx_capture_file || std::getenv("RUNTIME_TRACE") || std::getenv("GX_FORCE_SDL") || !renderer) return false;
  // Draws parsed before the start are rendered directly here, so that the mirrors are copied from
  // a state with no draws pending.
  if (!gx_gl_available(renderer) || !gx_gl_xf_available(renderer) || !gx_pipe_flush(cpu)) return false;
  SDL_RenderFlush(renderer);
  if (!make_mirrors(cpu)) return false;
  g_fp.window = window;
  // The GL context must be current on the calling thread and belong to this window. The ring is
  // tried last, so a failure at any point leaves only the mirrors to release.
  if (!window || SDL_GL_GetCurrentContext() == nullptr || SDL_GL_GetCurrentWindow() != window || !open_ring()) {
    free_mirrors();
    return false;
  }
  std::printf(
      "[GX frame pipeline] main-thread decode/GL, %u raw arenas, exact snapshot reuse; PE async, RAM readbacks "
      "remain barriers\n",
      kRingArenas);
  std::fflush(stdout);
  return true;
}

// Starts without looking at the renderer or GL, so raw draws can be recorded and decoded without a
// window. Packets that need a renderer then fail when they are run.
bool gx_frame_pipeline_test_start(CpuState* cpu) {
  if (g_fp.running) return true;
  if (gx_capture_file || std::getenv("RUNTIME_TRACE") || !make_mirrors(cpu)) return false;
  if (!open_ring()) {
    free_mirrors();
    return false;
  }
  return true;
}

bool gx_frame_pipeline_stop(CpuState* cpu) {
  if (!g_fp.running) return true;
  // Pending draws are recorded first and the ring is destroyed next; the mirrors go last, because
  // packets run against them. A failed submit is remembered, but the teardown still goes on to the
  // end.
  bool ok = gx_submit_batches(cpu);
  ok = render_ring_destroy() && ok;
  free_mirrors();
  HostThreadState* t = host_thread_state();
  t->bp_snapshot = nullptr;
  t->tmem_override = nullptr;
  return ok;
}

// Replaces what the recorder predicted with what the texture cache and the XFB slots really hold.
// It runs here at the start and right after barriers, when no queued copy is still missing from
// them.
void gx_vram_lists_rebuild() {
  g_fp.gpu_only_count = 0;
  g_fp.xfb_count = 0;
  for (u32 i = 0; g_fp.gpu_only_count < kMaxGpuOnly; ++i) {
    const TextureCacheEntry* e = gx_texture_cache_entry(i);
    if (!e) break;
    if (e->gpu_only) g_fp.gpu_only[g_fp.gpu_only_count++] = e->address;
  }
  GxXfbSlotView views[kMaxPendingXfb];
  const u32 n = gx_xfb_pending_slots(views, kMaxPendingXfb);
  for (u32 i = 0; i < n && i < kMaxPendingXfb; ++i)
    g_fp.xfb[g_fp.xfb_count++] = PendingXfb{views[i].address, views[i].width, views[i].height, views[i].pitch};
}

bool gx_frame_xfb_copy_in_vram(u32 address, u32 width, u32 height, u32 pitch) {
  for (u32 i = 0; i < g_fp.xfb_count; ++i) {
    const PendingXfb& x = g_fp.xfb[i];
    // All four values have to match: a frame read with another size or pitch would not be the
    // picture that the copy left in the slot.
    if (x.address == address && x.width == width && x.height == height && x.pitch == pitch) return true;
  }
  return false;
}

// ---- Recording ----

bool gx_submit_batches(CpuState* cpu) {
  GxPendingStore& S = gx_pending;
  if (S.batch_count == 0) return true;
  // The ranges are gathered before the packet is allocated, because a write-back inside
  // add_texture_ranges submits the ring and records a packet of its own.
  RangeSet& set = g_ranges;
  set.count = 0;
  set.overflow = false;
  for (u32 i = 0; i < S.batch_count; ++i)
    if (!add_texture_ranges(cpu, S.batches[i], set)) return false;
  if (set.overflow) return false;

  BatchPacketHeader h{};
  h.type = kPacketBatches;
  h.batch_count = S.batch_count;
  h.vertex_count = S.vertex_count;
  h.range_count = set.count;
  // Lays out the packet in 64 bits: the batches follow the header directly, and each later section
  // starts on a 16-byte boundary. Nothing is allocated until the total is known to fit.
  u64 at = sizeof h;
  h.batches_offset = static_cast<u32>(at);
  at = align16(at + u64{S.batch_count} * sizeof(GxBatch));
  h.vertices_offset = static_cast<u32>(at);
  at = align16(at + u64{S.vertex_count} * sizeof(GxVertex));
  h.raw_vertices_offset = static_cast<u32>(at);
  at = align16(at + u64{S.vertex_count} * sizeof(GxRawVertex));
  h.snapshots_offset = static_cast<u32>(at);
  at = align16(at + u64{S.batch_count} * sizeof(XfSnapshot));
  h.raw_flags_offset = static_cast<u32>(at);
  at = align16(at + S.batch_count);
  h.keys_offset = static_cast<u32>(at);
  at = align16(at + u64{S.batch_count} * 8);
  h.ranges_offset = static_cast<u32>(at);
  at = align16(at + u64{set.count} * sizeof(RenderRange));
  for (u32 i = 0; i < set.count; ++i) {
    // Tested before each offset is narrowed to 32 bits, so none of them can be cut short.
    if (at > kRingMaxAlloc) return false;
    set.ranges[i].data_offset = static_cast<u32>(at);
    // Relative to the packet, because its place in the arena is not known before the allocation.
    set.ranges[i].flag = 0;
    at = align16(at + set.ranges[i].length);
  }
  if (at > kRingMaxAlloc) return false;
  h.size = static_cast<u32>(at);
  // One allocation holds the whole packet: a second one could roll over into
  // a fresh arena and split it.
  u8* p = alloc_packet(h.size);
  if (!p) return false;
  // Clears the padding between the sections too, which would otherwise keep bytes from an earlier
  // use of the arena.
  std::memset(p, 0, h.size);
  std::memcpy(p, &h, sizeof h);
  std::memcpy(p + h.batches_offset, S.batches, u64{S.batch_count} * sizeof(GxBatch));
  std::memcpy(p + h.vertices_offset, S.vertices, u64{S.vertex_count} * sizeof(GxVertex));
  std::memcpy(p + h.raw_vertices_offset, S.raw_vertices, u64{S.vertex_count} * sizeof(GxRawVertex));
  std::memcpy(p + h.snapshots_offset, S.xf_snapshots, u64{S.batch_count} * sizeof(XfSnapshot));
  std::memcpy(p + h.raw_flags_offset, S.raw_flags, S.batch_count);
  std::memcpy(p + h.keys_offset, S.geometry_keys, u64{S.batch_count} * 8);
  std::memcpy(p + h.ranges_offset, set.ranges, u64{set.count} * sizeof(RenderRange));
  // Captures the textures and palettes now, since the guest may overwrite them as soon as this
  // function returns.
  for (u32 i = 0; i < set.count; ++i)
    std::memcpy(p + set.ranges[i].data_offset, range_source(cpu, set.ranges[i]), set.ranges[i].length);
  // Emptied only once the packet is complete. Each return of false above leaves the draws in the
  // store.
  S.batch_count = 0;
  S.vertex_count = 0;
  return true;
}

GxRawDrawResult gx_record_raw_draw(CpuState* cpu, const GxBatch* batch, const XfSnapshot* snapshot,
                                   const GxVertexFormat* format, u32 command_offset, bool gpu_transform,
                                   u32 texcoord_index) {
  const u32 n = batch->vertex_count;
  // Nothing to draw counts as done. The range walk also needs at least one vertex to find its
  // lowest and highest index.
  if (n == 0) return kRawDrawRecorded;
  RangeSet& set = g_ranges;
  set.count = 0;
  set.overflow = false;
  const u32 walked = add_array_ranges(cpu, *batch, *format, command_offset, n, set);
  // Decided before the texture ranges, whose write-backs would record packets.
  if (array_bytes(set) > kRawDrawArrayLimit) return kRawDrawTooLarge;
  if (walked == format->vertex_size && !add_texture_ranges(cpu, *batch, set)) return kRawDrawFailed;
  if (set.overflow) return kRawDrawFailed;

  const u64 command_length = u64{n} * format->vertex_size;
  const u64 table_offset = align16(sizeof(RawDrawPacketHeader) + command_length);
  // Reserves room as if no range could be reused. What reuse saves is given back by
  // render_ring_shrink_last once the real size is known.
  u64 size = align16(table_offset + u64{set.count} * sizeof(RenderRange));
  for (u32 i = 0; i < set.count; ++i) size = align16(size + set.ranges[i].length);
  if (size > kRingMaxAlloc) return kRawDrawFailed;
  u8* p = alloc_packet(static_cast<u32>(size));
  if (!p) return kRawDrawFailed;
  FrameArena* arena = render_ring_filling();
  assert(arena && p >= arena->buffer && p < arena->buffer + arena->used);
  if (!arena) return kRawDrawFailed;
  // Stored ranges are addressed from the start of the arena, so that later packets of the same
  // fill can point at them.
  const u64 packet_offset = static_cast<u64>(p - arena->buffer);

  auto* h = reinterpret_cast<RawDrawPacketHeader*>(p);
  std::memset(h, 0, sizeof *h);
  h->type = kPacketRawDraw;
  h->batch = *batch;
  // The executor decodes each raw draw to the start of its own output arrays, so the index into
  // the pending store no longer applies.
  h->batch.first_vertex = 0;
  h->snapshot = *snapshot;
  h->format = *format;
  h->command_offset = sizeof(RawDrawPacketHeader);
  h->command_length = static_cast<u32>(command_length);
  h->range_table_offset = static_cast<u32>(table_offset);
  h->range_count = set.count;
  h->texcoord_index = texcoord_index;
  // Taken on the recording thread at the time of the draw; the executor decodes under the same
  // settings.
  h->mxcsr = _mm_getcsr();
  h->rounding_mode = static_cast<u32>(std::fegetround());
  h->gpu_transform = gpu_transform ? 1 : 0;
  u8* command = p + h->command_offset;
  const u8* ring = gx_pipe_state.ring;
  const u32 first = command_offset & kGxRingMask;
  // The bytes may wrap around the ring's end. Forty-eight bytes from 0xFFFF0 are copied as 16 from
  // the end and 32 from the start; without a wrap the second copy has length 0.
  const u32 head = static_cast<u32>(command_length <= kGxRingSize - first ? command_length : kGxRingSize - first);
  std::memcpy(command, ring + first, head);
  std::memcpy(command + head, ring, command_length - head);

  u64 data = align16(table_offset + u64{set.count} * sizeof(RenderRange));
  for (u32 i = 0; i < set.count; ++i) {
    RenderRange& r = set.ranges[i];
    r.flag = 1;
    const u8* source = range_source(cpu, r);
    ReuseEntry& e = g_fp.reuse[reuse_slot(r.kind, r.offset, r.length)];
    // An earlier capture can serve only if it comes from the same fill of this arena, has the same
    // key and ends before this packet. The bytes are then compared as well, because the guest may
    // have changed them since.
    if (e.fill_number == arena->fill_number && e.kind == r.kind && e.offset == r.offset && e.length == r.length &&
        u64{e.arena_offset} + r.length <= packet_offset) {
      const u64 t0 = now();
      const bool same = std::memcmp(arena->buffer + e.arena_offset, source, r.length) == 0;
      h->snapshot_compare_ticks += now() - t0;
      if (same) {
        r.data_offset = e.arena_offset;
        h->snapshot_bytes_reused += r.length;
        continue;
      }
    }
    std::memcpy(p + data, source, r.length);
    r.data_offset = static_cast<u32>(packet_offset + data);
    // From now on the newest capture answers for this range, and it displaces whatever range held
    // the slot before.
    e = ReuseEntry{arena->fill_number, r.kind, r.offset, r.length, r.data_offset};
    h->snapshot_bytes_stored += r.length;
    data = align16(data + r.length);
  }
  // Written after the loop, which fills in each range's flag and data offset.
  std::memcpy(p + table_offset, set.ranges, u64{set.count} * sizeof(RenderRange));
  h->size = static_cast<u32>(data);
  render_ring_shrink_last(p, h->size);
  return kRawDrawRecorded;
}

bool gx_async_copy(CpuState* cpu, u32 v, bool is_xfb) {
  // The copy reads what the pending draws put into the EFB, so they have to be in the ring ahead
  // of it.
  if (!gx_submit_batches(cpu)) return false;
  const u32* bp = gx_regs.bp_regs;
  const CopyGeometry g = copy_geometry(bp);
  const bool async = is_xfb ? xfb_copy_async(cpu, g) : texture_copy_async(cpu, bp, v, g);
  auto* c = reinterpret_cast<CopyPacket*>(alloc_packet(sizeof(CopyPacket)));
  if (!c) return false;
  std::memset(c, 0, sizeof *c);
  c->type = kPacketCopy;
  c->size = sizeof(CopyPacket);
  // The whole register file travels with the copy, since the guest may load new values before the
  // executor gets to it.
  std::memcpy(c->bp, bp, sizeof c->bp);
  c->copy_value = v;
  c->is_xfb = is_xfb ? 1 : 0;
  c->barrier = async ? 0 : 1;
  // Passed on while recording, so the video side learns the frame's size without waiting for the
  // executor.
  if (is_xfb && g.width <= 640 && g.lines <= 576 && (g.width & 1) == 0) {
    video_set_xfb_geometry(g.width, g.lines, g.pitch);
  }
  if (!is_xfb && g.destination + kCopyFootprint <= cpu->ram_size) {
    c->preimage_length = kCopyFootprint;
    // Keeps the destination's bytes from before the copy; execute_copy puts them into the mirror
    // when the copy is asynchronous.
    std::memcpy(c->preimage, cpu->ram + g.destination, kCopyFootprint);
  }
  // An asynchronous copy lets the guest go on. A barrier copy may have changed which textures and
  // slots live on the GPU, so the lists are read again after it.
  const bool ok = render_ring_submit(!async);
  if (!async) gx_vram_lists_rebuild();
  return ok;
}

// ---- Execution ----

bool gx_frame_execute(const u8* buffer, u32 size, void*) {
  SDL_Renderer* renderer = gx_pipe_state.renderer;
  HostThreadState* t = host_thread_state();
  // Palette reads on this thread go to the mirror while packets run, as the guest's TMEM may
  // already hold later loads.
  t->tmem_override = g_fp.tmem_mirror;
  SDL_Texture* previous = renderer ? SDL_GetRenderTarget(renderer) : nullptr;
  bool ok = true;
  u64 at = 0;
  while (ok && at < size) {
    if (size - at < sizeof(RenderPacketHeader)) {
      ok = false;
      break;
    }
    RenderPacketHeader h;
    std::memcpy(&h, buffer + at, sizeof h);
    // A size of 0 would keep the loop on the same packet for ever, and one beyond the remaining
    // bytes would lead out of the buffer. Either ends the run as failed.
    if (h.size < 8 || h.size > size - at) {
      ok = false;
      break;
    }
    const u8* packet = buffer + at;
    switch (h.type) {
      case kPacketRawDraw: ok = execute_raw_draw(renderer, buffer, at, h.size); break;
      case kPacketBatches: ok = execute_batches(renderer, buffer, at, h.size); break;
      case kPacketCopy: ok = execute_copy(packet, h.size); break;
      case kPacketPresent: ok = renderer && execute_present(renderer, packet, h.size); break;
      case kPacketMaterialize: ok = execute_materialize(packet, h.size); break;
      case kPacketClear: ok = renderer && execute_clear(renderer, packet, h.size); break;
      default: ok = false; break;
    }
    at += h.size;
  }
  // Reached after a failed packet as well, so the caller gets back its render target and its view
  // of TMEM.
  if (renderer) SDL_SetRenderTarget(renderer, previous);
  t->tmem_override = nullptr;
  return ok;
}

// Holds the vertices of the last raw draw only. The pointer lasts until the next raw draw, which
// overwrites the array and may move it.
const GxVertex* gx_frame_executed_vertices() { return g_fp.out_vertices; }
const GxRawVertex* gx_frame_executed_raw() { return g_fp.out_raw; }

bool gx_frame_mirror_clear() {
  if (!g_fp.running || !g_fp.ram_mirror) return false;
  // After this a packet sees only those guest bytes that it, or a packet run since, has restored.
  std::memset(g_fp.ram_mirror, 0, g_fp.ram_size);
  return true;
}

// Copies the counters of the GL backend, the caches, the copies and the executor into the numbered
// slots; nothing is reset, so a reader takes the difference of two snapshots to get one period.
void gx_frame_stats_snapshot(RenderPipelineStats* stats) {
  u64* slot = stats->slot;
  const GxGlCounters& gl = gx_gl_counters;
  slot[kStatDraws] = gl.draws;
  slot[kStatStreamBytes] = gl.stream_bytes;
  slot[kStatOrphans] = gl.orphans;
  slot[kStatShaderCompiles] = gl.shader_compiles;
  slot[kStatUniformQueries] = gl.uniform_queries;
  slot[kStatVramCopies] = gx_copy.vram_copies;
  slot[kStatGeometryHits] = gl.geometry_hits;
  slot[kStatGeometryUploads] = gl.geometry_uploads;
  slot[kStatXfUniformBlocks] = gl.xf_uniform_blocks;
  slot[kStatGeometryHashes] = gl.geometry_hashes;
  slot[kStatDynamicStreams] = gl.dynamic_streams;
  slot[kStatVboHashTicks] = gl.vbo_hash_ticks;
  slot[kStatVboLookupTicks] = gl.vbo_lookup_ticks;
  slot[kStatVboRepackTicks] = gl.vbo_repack_ticks;
  slot[kStatRenderTicks] = gx_render_ticks();
  slot[kStatXfbCopyTicks] = gx_copy.xfb_copy_ticks;
  // Texture copy time is kept in two counters, one in the parser's state and one that execute_copy
  // adds to, so the slot holds their sum.
  slot[kStatTextureCopyTicks] = gx_parser.texture_copy_ticks + gx_copy.texture_copy_ticks;
  const GxTextureCacheStats& cache = gx_texture_cache.stats;
  slot[kStatTextureUploads] = cache.uploads;
  slot[kStatTextureCacheHits] = cache.hits;
  slot[kStatTextureHashBytes] = cache.hash_bytes;
  // Adds the read-backs of ordinary copies and those of GPU-only textures, which are counted
  // separately.
  slot[kStatEfbReadbacks] = gx_copy.efb_readbacks + gx_gpu_only.readbacks;
  slot[kStatVramOnlyCopies] = gx_copy.vram_only_copies;
  slot[kStatVramMaterializations] = gx_gpu_only.materializations;
  slot[kStatXfbSlotStores] = gx_xfb_slots.stores;
  slot[kStatXfbSlotResolves] = gx_xfb_slots.resolves;
  slot[kStatXfbCopies] = gx_copy.xfb_copies;
  slot[kStatMergedPackets] = gx_render_merged_packets();
  slot[kStatVramPending] = gx_gpu_only_count();  // the u32 in the low half, the rest reserved

  const ExecutorCounters& e = g_fp.exec;
  slot[kStatExecDrawTicks] = e.draw_ticks;
  slot[kStatExecCopyTicks] = e.copy_ticks;
  slot[kStatExecSwapTicks] = e.swap_ticks;
  slot[kStatExecDecodeTicks] = e.decode_ticks;
  slot[kStatRawDraws] = e.raw_draws;
  slot[kStatRawVertices] = e.raw_vertices;
  slot[kStatRestoredBytes] = e.restored_bytes;
  slot[kStatLiveCopies] = e.live_copies;
  slot[kStatSnapshotStored] = e.snapshot_stored;
  slot[kStatSnapshotReused] = e.snapshot_reused;
  slot[kStatSnapshotCompareTicks] = e.snapshot_compare_ticks;
}
