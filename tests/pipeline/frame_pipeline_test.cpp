// The frame pipeline as the program links it, with the stand-ins of the
// rendering and copy stages that are not built yet: start refusals, the
// executor's packet walk, snapshot reuse in raw draws and the classification
// of copies into asynchronous ones and barriers. The pipeline runs with its
// owner on the test's thread, so every barrier executes inline.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gx/pipeline/frame_pipeline.h"
#include "gx/texture/gpu_only.h"
#include "gx/front/gx_stage_links.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/render/gx_render.h"
#include "gx/render/gx_efb.h"
#include "gx/copy/gx_copy.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/copy/xfb_slots.h"
#include "gx/pipeline/frame_pipeline.h"
#include "gx/pipeline/gx_capture.h"
#include "gx/texture/texture_cache.h"
#include "tests/gx/gx_fixture.h"

namespace {

class FramePipelineTest : public GxTest {
 protected:
  void TearDown() override {
    gx_frame_pipeline_stop(&cpu);
    GxTest::TearDown();
  }
  RenderPipelineStats stats() {
    RenderPipelineStats s;
    render_ring_stats(&s);
    return s;
  }
  // A packet of `size` bytes whose header says (type, declared).
  void put_packet(u32 type, u32 size, u32 declared) {
    u8* p = render_ring_alloc(size);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0, size);
    const u32 header[2] = {type, declared};
    std::memcpy(p, header, sizeof header);
  }
  void expect_nothing_started() {
    EXPECT_FALSE(gx_frame_pipeline_running());
    EXPECT_EQ(render_pipeline_enabled, 0);
    EXPECT_EQ(render_ring_alloc(16), nullptr);
    const RenderPipelineStats s = stats();
    for (u64 v : s.slot) EXPECT_EQ(v, 0u);
  }
};

TEST_F(FramePipelineTest, StartRefusalsLeaveNoTrace) {
  // No renderer (and no GL backend): the program's start declines.
  EXPECT_FALSE(gx_frame_pipeline_start(&cpu, nullptr));
  expect_nothing_started();

  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  gx_capture_file = capture;
  EXPECT_FALSE(gx_frame_pipeline_test_start(&cpu));
  gx_capture_file = nullptr;
  std::fclose(capture);
  expect_nothing_started();

  setenv("RUNTIME_TRACE", "1", 1);
  EXPECT_FALSE(gx_frame_pipeline_test_start(&cpu));
  unsetenv("RUNTIME_TRACE");
  expect_nothing_started();

  EXPECT_TRUE(gx_frame_pipeline_stop(&cpu));
}

// The executor's walk over one arena holding a single packet.
TEST_F(FramePipelineTest, PacketWalk) {
  struct Case {
    const char* what;
    u32 type, size, declared;
    bool ok;
  } cases[] = {
      {"materialise with nothing GPU-only", kPacketMaterialize, 16, 16, true},
      {"unknown type 7", 7, 16, 16, false},
      {"size below the header", kPacketMaterialize, 16, 4, false},
      {"size past the arena", kPacketMaterialize, 16, 32, false},
      {"copy packet shorter than its record", kPacketCopy, 16, 16, false},
      {"raw draw shorter than its header", kPacketRawDraw, 32, 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gx_frame_pipeline_test_start(&cpu));
    EXPECT_TRUE(render_pipeline_enabled);
    put_packet(c.type, c.size, c.declared);
    EXPECT_EQ(render_ring_submit(true), c.ok);
    // A failed walk is sticky: the next barrier fails too, and so does stop.
    EXPECT_EQ(render_ring_submit(true), c.ok);
    EXPECT_EQ(stats().slot[kStatArenasExecuted], 1u);
    EXPECT_EQ(gx_frame_pipeline_stop(&cpu), c.ok);
    EXPECT_TRUE(gx_frame_pipeline_stop(&cpu));  // the second stop has nothing to do
    EXPECT_FALSE(gx_frame_pipeline_running());
    EXPECT_EQ(render_pipeline_enabled, 0);
  }
}

// A draw reading an 8 x 8 I4 texture (32 bytes at RAM offset 0x1000) with one
// direct f32 position per vertex.
struct RawDrawSetup {
  GxBatch batch{};
  XfSnapshot snapshot{};
  GxVertexFormat format{};
  RawDrawSetup() {
    batch.vertex_count = 3;
    batch.bp[0x28] = 0x40;                   // stage 0: texture map 0 enabled
    batch.bp[0x88] = 7 | (7u << 10);         // 8 x 8, format 0 (I4)
    batch.bp[0x94] = 0x1000 / 32;            // texture address
    format.vertex_size = 12;
    format.modes[kAttrPosition] = 1;
    format.formats[kAttrPosition] = 4;
    format.counts[kAttrPosition] = 3;
  }
};

const RawDrawPacketHeader& packet_at(u32 offset) {
  return *reinterpret_cast<const RawDrawPacketHeader*>(render_ring_filling()->buffer + offset);
}

TEST_F(FramePipelineTest, UnchangedTextureIsStoredOncePerArena) {
  ASSERT_TRUE(gx_frame_pipeline_test_start(&cpu));
  for (u32 i = 0; i < 32; ++i) cpu.ram[0x1000 + i] = static_cast<u8>(i);
  RawDrawSetup d;
  ASSERT_EQ(gx_record_raw_draw(&cpu, &d.batch, &d.snapshot, &d.format, 0, false, 0), kRawDrawRecorded);
  const u32 second = render_ring_filling()->used;
  ASSERT_EQ(gx_record_raw_draw(&cpu, &d.batch, &d.snapshot, &d.format, 0, false, 0), kRawDrawRecorded);
  cpu.ram[0x1005] ^= 0xFF;
  const u32 third = render_ring_filling()->used;
  ASSERT_EQ(gx_record_raw_draw(&cpu, &d.batch, &d.snapshot, &d.format, 0, false, 0), kRawDrawRecorded);

  const RawDrawPacketHeader& a = packet_at(0);
  const RawDrawPacketHeader& b = packet_at(second);
  const RawDrawPacketHeader& c = packet_at(third);
  EXPECT_EQ(a.type, u32{kPacketRawDraw});
  EXPECT_EQ(a.range_count, 1u);
  EXPECT_EQ(a.command_length, 36u);
  EXPECT_EQ(a.size, second);
  EXPECT_EQ(a.snapshot_bytes_stored, 32u);
  EXPECT_EQ(b.snapshot_bytes_stored, 0u);
  EXPECT_EQ(b.snapshot_bytes_reused, 32u);
  EXPECT_EQ(c.snapshot_bytes_stored, 32u);
  EXPECT_EQ(c.snapshot_bytes_reused, 0u);
  // The reused range points at the first packet's stored bytes.
  RenderRange ra, rb;
  std::memcpy(&ra, render_ring_filling()->buffer + a.range_table_offset, sizeof ra);
  std::memcpy(&rb, render_ring_filling()->buffer + second + b.range_table_offset, sizeof rb);
  EXPECT_EQ(rb.flag, 1u);
  EXPECT_EQ(rb.data_offset, ra.data_offset);
  EXPECT_EQ(render_ring_filling()->used, third + c.size);
}

TEST_F(FramePipelineTest, SixtyFourSquareI4CopyIsAsynchronousOthersAreBarriers) {
  const u32 destination = 0x20000;
  struct Case {
    const char* what;
    u32 size;
    u32 value;
    bool barrier;
  } cases[] = {
      {"64 x 64 I4", 64, 0, false},
      {"32 x 32 I4", 32, 0, true},
      {"64 x 64 with the box filter", 64, 1u << 9, true},
  };
  runtime_switches.vram_only.store(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gx_frame_pipeline_test_start(&cpu));
    gx_regs.bp_regs[0x4A] = (c.size - 1) | ((c.size - 1) << 10);
    gx_regs.bp_regs[0x4D] = (c.size == 64 ? 256 : c.size * 4) / 32;
    gx_regs.bp_regs[0x4B] = destination / 32;
    gx_async_copy(&cpu, c.value, false);
    const RenderPipelineStats s = stats();
    EXPECT_EQ(s.slot[kStatBarriers], c.barrier ? 1u : 0u);
    // A barrier has executed the copy before returning; an asynchronous copy
    // is still queued.
    EXPECT_EQ(s.slot[kStatArenasExecuted], c.barrier ? 1u : 0u);
    gx_frame_pipeline_stop(&cpu);
  }
}

// The executor restores a raw draw's ranges only when the stored bytes lie
// in the arena before the packet's end and the target lies in the mirror;
// the restored bytes and the decoded draw are counted before the drawing
// (which fails here: no EFB target exists without a renderer).
TEST_F(FramePipelineTest, RawDrawRestoresAreBoundedByArenaAndMirror) {
  struct Case {
    const char* what;
    int tamper;  // 0 none, 1 target past the mirror, 2 data past the packet
    u64 restored;
  } cases[] = {
      {"valid range", 0, 32},
      {"target past the RAM mirror", 1, 0},
      {"data past the packet", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gx_frame_pipeline_test_start(&cpu));
    RawDrawSetup d;
    ASSERT_EQ(gx_record_raw_draw(&cpu, &d.batch, &d.snapshot, &d.format, 0, false, 0), kRawDrawRecorded);
    u8* arena = render_ring_filling()->buffer;
    const auto& h = *reinterpret_cast<const RawDrawPacketHeader*>(arena);
    auto* range = reinterpret_cast<RenderRange*>(arena + h.range_table_offset);
    if (c.tamper == 1) range->offset = cpu.ram_size - 8;
    if (c.tamper == 2) range->data_offset = h.size - 16;
    EXPECT_FALSE(render_ring_submit(true));
    const RenderPipelineStats s = stats();
    EXPECT_EQ(s.slot[38], c.restored);
    EXPECT_EQ(s.slot[36], c.restored ? 1u : 0u);  // decoded only after a good restore
    EXPECT_EQ(s.slot[37], c.restored ? 3u : 0u);
    gx_frame_pipeline_stop(&cpu);
  }
}

// An 8-bit indexed position: the range spans the smallest to the largest
// index's element.
TEST_F(FramePipelineTest, IndexedAttributeRecordsItsArraySpan) {
  ASSERT_TRUE(gx_frame_pipeline_test_start(&cpu));
  RawDrawSetup d;
  d.batch.bp[0x28] = 0;  // no texture
  d.format.vertex_size = 1;
  d.format.modes[kAttrPosition] = 2;
  d.batch.cp[0xA0] = 0x3000;
  d.batch.cp[0xB0] = 12;
  const u8 indices[3] = {5, 2, 9};
  for (u32 i = 0; i < 3; ++i) gx_pipe_state.ring[(kGxRingSize - 1 + i) & kGxRingMask] = indices[i];
  ASSERT_EQ(gx_record_raw_draw(&cpu, &d.batch, &d.snapshot, &d.format, kGxRingSize - 1, false, 0), kRawDrawRecorded);
  const u8* arena = render_ring_filling()->buffer;
  const auto& h = *reinterpret_cast<const RawDrawPacketHeader*>(arena);
  ASSERT_EQ(h.range_count, 1u);
  EXPECT_EQ(std::memcmp(arena + h.command_offset, indices, 3), 0);  // copied across the ring's wrap
  RenderRange r;
  std::memcpy(&r, arena + h.range_table_offset, sizeof r);
  EXPECT_EQ(r.kind, kRangeRam);
  EXPECT_EQ(r.offset, 0x3000u + 2 * 12);
  EXPECT_EQ(r.length, 9u * 12 + 12 - 2 * 12);
}

// A 16-bit indexed position (12 bytes at stride 255): a span of up to
// 64 KiB is stored whole; a wider one only as the clusters of elements the
// draw reads (elements at most 1 KiB apart share a range), and with more
// clusters than the range table holds only the widest gaps split.
TEST_F(FramePipelineTest, SparseIndicesStoreOnlyTheElementsTheDrawReads) {
  constexpr u32 kBase = 0x10000, kStride = 255, kElement = 12;
  struct Range {
    u32 offset, length;
  };
  struct Case {
    const char* what;
    std::vector<u16> indices;
    std::vector<Range> ranges;  // empty: checked by count below
    u32 range_count;
  };
  std::vector<u16> scattered;
  for (u32 i = 0; i < 1100; ++i) scattered.push_back(static_cast<u16>(i * 59));
  const Case cases[] = {
      {"two far apart", {0, 65535}, {{kBase, kElement}, {kBase + 65535 * kStride, kElement}}, 2},
      {"a cluster and a stray", {2, 0, 60000, 1}, {{kBase, 2 * kStride + kElement}, {kBase + 60000 * kStride, kElement}}, 2},
      {"within 64 KiB: the whole span", {200, 0}, {{kBase, 200 * kStride + kElement}}, 1},
      {"1,100 scattered: 1,008 ranges", scattered, {}, 1008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gx_frame_pipeline_test_start(&cpu));
    RawDrawSetup d;
    d.batch.bp[0x28] = 0;  // no texture
    d.batch.vertex_count = static_cast<u32>(c.indices.size());
    d.format.vertex_size = 2;
    d.format.modes[kAttrPosition] = 3;
    d.batch.cp[0xA0] = kBase;
    d.batch.cp[0xB0] = kStride;
    for (size_t i = 0; i < c.indices.size(); ++i) {
      gx_pipe_state.ring[2 * i] = static_cast<u8>(c.indices[i] >> 8);
      gx_pipe_state.ring[2 * i + 1] = static_cast<u8>(c.indices[i]);
    }
    ASSERT_EQ(gx_record_raw_draw(&cpu, &d.batch, &d.snapshot, &d.format, 0, false, 0), kRawDrawRecorded);
    const u8* arena = render_ring_filling()->buffer;
    const auto& h = *reinterpret_cast<const RawDrawPacketHeader*>(arena);
    ASSERT_EQ(h.range_count, c.range_count);
    u64 stored = 0;
    u32 previous_end = 0;
    for (u32 i = 0; i < h.range_count; ++i) {
      RenderRange r;
      std::memcpy(&r, arena + h.range_table_offset + i * sizeof r, sizeof r);
      stored += r.length;
      EXPECT_GE(r.offset, previous_end);  // in order, disjoint
      previous_end = r.offset + r.length;
      if (!c.ranges.empty()) {
        EXPECT_EQ(r.offset, c.ranges[i].offset) << i;
        EXPECT_EQ(r.length, c.ranges[i].length) << i;
      }
    }
    EXPECT_EQ(h.snapshot_bytes_stored, stored);
    if (c.ranges.empty()) {
      // The first 1,007 gaps split, the last 92 elements share the last range.
      EXPECT_EQ(stored, 1007u * kElement + 92u * 59 * kStride + kElement);
    }
    gx_frame_pipeline_stop(&cpu);
  }
}

// Six 16-bit indexed attributes whose 1,200 elements lie 53 elements apart
// at stride 255: each attribute's clusters outnumber its share of the range
// table, so each stores about 14 MiB and the draw about 84 MiB, more than
// one ring allocation holds. The draw is left to the parser (nothing is
// recorded, no barrier is taken) and the ring stays usable; the same
// indices on one attribute are recorded.
TEST_F(FramePipelineTest, DrawWhoseArraysExceedTheLimitIsLeftToTheParser) {
  constexpr u32 kAttrs[6] = {kAttrPosition, kAttrColor0, kAttrColor1, kAttrTex0, kAttrTex0 + 1, kAttrTex0 + 2};
  constexpr u32 kVertices = 1200;
  struct Case {
    const char* what;
    u32 attributes;
    GxRawDrawResult result;
  } cases[] = {
      {"six attributes", 6, kRawDrawTooLarge},
      {"one attribute", 1, kRawDrawRecorded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gx_frame_pipeline_test_start(&cpu));
    RawDrawSetup d;
    d.batch.bp[0x28] = 0;  // no texture
    d.batch.vertex_count = kVertices;
    d.format = GxVertexFormat{};
    d.format.vertex_size = 2 * c.attributes;
    for (u32 k = 0; k < c.attributes; ++k) {
      const u32 a = kAttrs[k];
      d.format.modes[a] = 3;
      d.format.formats[a] = a == kAttrColor0 || a == kAttrColor1 ? 5 : 4;
      d.format.counts[a] = 2;
      d.batch.cp[0xA0 + a] = 0x10000 + 8 * k;
      d.batch.cp[0xB0 + a] = 255;
    }
    for (u32 v = 0; v < kVertices; ++v)
      for (u32 k = 0; k < c.attributes; ++k) {
        const u32 index = v * 53 + 7, at = v * d.format.vertex_size + 2 * k;
        gx_pipe_state.ring[at] = static_cast<u8>(index >> 8);
        gx_pipe_state.ring[at + 1] = static_cast<u8>(index);
      }
    EXPECT_EQ(gx_record_raw_draw(&cpu, &d.batch, &d.snapshot, &d.format, 0, false, 0), c.result);
    const FrameArena* arena = render_ring_filling();
    if (c.result == kRawDrawTooLarge) {
      EXPECT_TRUE(arena == nullptr || arena->used == 0);
    } else {
      ASSERT_NE(arena, nullptr);
      EXPECT_EQ(reinterpret_cast<const RawDrawPacketHeader*>(arena->buffer)->type, u32{kPacketRawDraw});
    }
    EXPECT_EQ(stats().slot[kStatBarriers], 0u);
    EXPECT_FALSE(render_ring_failed());
    gx_frame_pipeline_stop(&cpu);
  }
}

bool white_readback(TextureCacheEntry*, u8* pixels, void*) {
  std::memset(pixels, 0xFF, kGpuOnlyScratchBytes);
  return true;
}

// A draw reading bytes of a GPU-only copy: barrier, materialise, barrier,
// then its own packet carries the written-back bytes. The same copy read as
// itself (64 x 64 I4) needs no write-back.
TEST_F(FramePipelineTest, DrawOverGpuOnlyCopyMaterialisesBetweenBarriers) {
  struct Case {
    const char* what;
    u32 size_reg;
    u32 address;
    bool materialised;
  } cases[] = {
      {"8 x 8 I4 inside the copy", 7 | (7u << 10), 0x4100, true},
      {"the copy itself, 64 x 64 I4", 63 | (63u << 10), 0x4000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(cpu.ram + 0x4000, 0, kGpuOnlyBytes);
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
    gx_gpu_only_set_readback(white_readback, nullptr);
    const u32 index = gx_texture_cache_insert(0x80004000u, 64, 64, 0, 0, 0, nullptr);
    ASSERT_NE(index, kTextureNone);
    TextureCacheEntry* e = gx_texture_cache_entry(index);
    e->hash = gx_texture_content_hash(cpu.ram + 0x4000, kGpuOnlyBytes);
    gx_gpu_only_set(e);
    ASSERT_TRUE(gx_frame_pipeline_test_start(&cpu));

    RawDrawSetup d;
    d.batch.bp[0x88] = c.size_reg;
    d.batch.bp[0x94] = c.address / 32;
    ASSERT_EQ(gx_record_raw_draw(&cpu, &d.batch, &d.snapshot, &d.format, 0, false, 0), kRawDrawRecorded);
    const RenderPipelineStats s = stats();
    EXPECT_EQ(s.slot[kStatBarriers], c.materialised ? 2u : 0u);
    EXPECT_EQ(gx_gpu_only_count(), c.materialised ? 0u : 1u);
    EXPECT_EQ(cpu.ram[0x4100], c.materialised ? 0xFF : 0x00);
    const u8* arena = render_ring_filling()->buffer;
    const auto& h = *reinterpret_cast<const RawDrawPacketHeader*>(arena);
    EXPECT_EQ(h.type, u32{kPacketRawDraw});  // the draw's packet opens a fresh arena
    RenderRange r;
    std::memcpy(&r, arena + h.range_table_offset, sizeof r);
    EXPECT_EQ(arena[r.data_offset], c.materialised ? 0xFF : 0x00);
    gx_frame_pipeline_stop(&cpu);
    gx_gpu_only_set_readback(nullptr, nullptr);
    gx_texture_cache_test_reset();
    gx_gpu_only_test_reset();
  }
}

}  // namespace
