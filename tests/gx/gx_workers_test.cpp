// Whole draws: serial against parallel decoding across the helper threads in
// both completion modes, the split of the vertices, the switches that keep
// the helpers out, the decoded caches' generation and the geometry memo.
#include <SDL.h>

#include <cstdlib>

#include "gx/gx.h"
#include "tests/gx/gx_decode_fixture.h"

namespace {

constexpr u32 kVertexSize = 11;  // matrix byte, 16-bit position index, RGBA8 colour, s16 texture x2

class GxWorkersTest : public GxDecodeTest {
 protected:
  void SetUp() override {
    GxDecodeTest::SetUp();
    cp()[0x50] = 1u | (3u << 9) | (1u << 13);
    cp()[0x60] = 1;
    cp()[0x70] = 1u | (4u << 1) | (5u << 14) | (1u << 21) | (3u << 22) | (6u << 25);
    cp()[0xA0] = 0x10000;
    cp()[0xB0] = 12;
    Lcg g{0xD1CE};
    for (u32 i = 0; i < 0x680; ++i) xf()[i] = fbits(g.small(12));
    xf()[0x1020] = fbits(1.25f), xf()[0x1022] = fbits(-1.5f), xf()[0x1024] = fbits(-1.0f);
    xf()[0x100E] = 0x2 | 0x4 | (1u << 7);
    xf()[0x100A] = 0x20406080;
    xf()[0x103F] = 2;
    xf()[0x1040] = 2 | (5u << 7);
    gx_regs.xf_projection_written = 1;
    gx_regs.xf_lighting_written = 1;
    for (u32 i = 0; i < 1024 * 12; i += 4) store_be32(&cpu.ram[0x10000 + i], fbits(g.small(8)));
  }
  // Vertex i: everything from its position index (i x 17) mod 200, so
  // vertex i + 200 repeats vertex i and hits the decoded cache (of the same
  // thread: every slice holds such repeats).
  void write_vertices(u32 offset, u32 count) {
    Bytes b;
    for (u32 i = 0; i < count; ++i) {
      const u32 index = (i * 17) % 200;
      put8(b, index % 64);
      put16(b, index);
      put32(b, index * 0x01030507u);
      put16(b, index * 3);
      put16(b, 0x10000 - index);
    }
    put_ring(offset, b);
  }
  std::vector<GxVertex> serial(u32 offset, u32 count) {
    const GxVertexFormat f = format();
    const GxVertexSource s = source();
    gx_xf_prepare_matrices(&f, offset, count, &s);
    std::vector<GxVertex> v(count);
    for (u32 i = 0; i < count; ++i)
      gx_decode_vertex(&cpu, &f, (offset + i * kVertexSize) % kGxRingSize, &v[i], 1, false, nullptr, &s);
    return v;
  }
  std::vector<GxRawVertex> serial_raw(u32 offset, u32 count) {
    const GxVertexFormat f = format();
    const GxVertexSource s = source();
    std::vector<GxRawVertex> v(count);
    GxVertex unused;
    for (u32 i = 0; i < count; ++i)
      gx_decode_vertex(&cpu, &f, (offset + i * kVertexSize) % kGxRingSize, &unused, 1, false, &v[i], &s);
    return v;
  }
  void draw_cpu(u32 offset, std::vector<GxVertex>& out) {
    const GxVertexFormat f = format();
    const GxVertexSource s = source();
    ++gx_parser.decode_generation;
    gx_decode_draw(&cpu, &f, offset, out.data(), static_cast<u32>(out.size()), 1, false, nullptr, &s);
  }
  void draw_raw(u32 offset, std::vector<GxRawVertex>& out) {
    const GxVertexFormat f = format();
    const GxVertexSource s = source();
    ++gx_parser.decode_generation;
    GxVertex unused;
    gx_decode_draw(&cpu, &f, offset, &unused, static_cast<u32>(out.size()), 1, false, out.data(), &s);
  }
  static u32 expected_helpers() {
    const int cpus = SDL_GetCPUCount();
    return cpus < 2 ? 0 : cpus >= 5 ? 3 : static_cast<u32>(cpus - 1);
  }
};

TEST_F(GxWorkersTest, ParallelDecodingEqualsSerialInBothCompletionModes) {
  ASSERT_EQ(format().vertex_size, kVertexSize);
  for (u32 count : {1023u, 1024u, 1025u}) {
    for (u32 offset : {0u, kGxRingSize - 7}) {
      SCOPED_TRACE(testing::Message() << count << " at " << offset);
      write_vertices(offset, count);
      const std::vector<GxVertex> reference = serial(offset, count);
      for (u8 completion : {0, 1}) {
        runtime_switches.completion.store(completion);
        const u64 parallel = gx_pipe_get_parallel_batches();
        const u64 hits = gx_decode_stats.cache_hits;
        std::vector<GxVertex> out(count);
        draw_cpu(offset, out);
        ASSERT_EQ(std::memcmp(out.data(), reference.data(), sizeof(GxVertex) * count), 0) << int{completion};
        const bool split = count >= 1024 && expected_helpers() > 0;
        EXPECT_EQ(gx_pipe_get_parallel_batches() - parallel, split ? 1u : 0u);
        EXPECT_GT(gx_decode_stats.cache_hits, hits);  // repeated indices reuse
        if (split) {
          ASSERT_EQ(gx_workers.count, expected_helpers());
          const u32 per = count / (gx_workers.count + 1);
          for (u32 j = 0; j < gx_workers.count; ++j) EXPECT_EQ(gx_workers.helpers[j].count, per);
          if (gx_workers.count == 3) {
            EXPECT_EQ(count - 3 * per, count == 1025 ? 257u : 256u);
          }
          EXPECT_EQ(gx_workers.helpers[0].use_group != 0, completion == 1);
        }
      }
    }
  }
}

TEST_F(GxWorkersTest, RawDrawsSplitFrom4096VerticesAndWrapInEverySlice) {
  runtime_switches.geometry_memo.store(0);
  for (u32 count : {4095u, 4096u}) {
    const u32 offset = kGxRingSize - 1;  // the ring's last byte
    write_vertices(offset, count);
    const std::vector<GxRawVertex> reference = serial_raw(offset, count);
    for (u8 completion : {0, 1}) {
      runtime_switches.completion.store(completion);
      const u64 parallel = gx_pipe_get_parallel_batches();
      std::vector<GxRawVertex> out(count);
      draw_raw(offset, out);
      ASSERT_EQ(std::memcmp(out.data(), reference.data(), sizeof(GxRawVertex) * count), 0);
      EXPECT_EQ(gx_pipe_get_parallel_batches() - parallel, count == 4096 && expected_helpers() ? 1u : 0u);
    }
  }
}

// The helpers take the caller's rounding mode and flush bits.
TEST_F(GxWorkersTest, HelpersRunWithTheCallersRoundingState) {
  write_vertices(0, 2048);
  for (u32 rn = 0; rn < 4; ++rn) {
    for (bool flush : {false, true}) {
      ASSERT_TRUE(ppc_host_set_rounding(rn));
      ppc_host_set_flush(flush);
      const std::vector<GxVertex> reference = serial(0, 2048);
      std::vector<GxVertex> out(2048);
      draw_cpu(0, out);
      ASSERT_EQ(std::memcmp(out.data(), reference.data(), sizeof(GxVertex) * out.size()), 0) << rn << flush;
    }
  }
}

TEST_F(GxWorkersTest, ValidationModeAcceptsEqualResults) {
  setenv("GX_VALIDATE_WORKERS", "1", 1);
  write_vertices(0, 1024);
  std::vector<GxVertex> out(1024);
  draw_cpu(0, out);
  EXPECT_EQ(gx_workers.validate, true);
  EXPECT_EQ(gx_pipe_get_parallel_batches(), expected_helpers() ? 1u : 0u);
}

TEST_F(GxWorkersTest, SingleThreadedStartsNoHelper) {
  setenv("GX_SINGLE_THREADED", "1", 1);
  write_vertices(0, 2048);
  testing::internal::CaptureStdout();
  std::vector<GxVertex> out(2048);
  draw_cpu(0, out);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("[GX vertices]"), std::string::npos);
  EXPECT_EQ(gx_workers.count, 0u);
  EXPECT_EQ(gx_pipe_get_parallel_batches(), 0u);
  EXPECT_EQ(std::memcmp(out.data(), serial(0, 2048).data(), sizeof(GxVertex) * out.size()), 0);
}

TEST_F(GxWorkersTest, HelpersSwitchedOffStayOut) {
  runtime_switches.gx_workers.store(0);
  write_vertices(0, 2048);
  std::vector<GxVertex> out(2048);
  draw_cpu(0, out);
  EXPECT_FALSE(gx_workers.started);
  EXPECT_EQ(gx_pipe_get_parallel_batches(), 0u);
}

TEST_F(GxWorkersTest, ShutdownJoinsTheHelpersAndAStartAfterwardsWorks) {
  if (!expected_helpers()) GTEST_SKIP() << "one CPU";
  write_vertices(0, 1024);
  testing::internal::CaptureStdout();
  std::vector<GxVertex> out(1024);
  draw_cpu(0, out);
  const std::string said = testing::internal::GetCapturedStdout();
  if (expected_helpers() == 3) {
    EXPECT_NE(said.find("[GX vertices] 3 helper threads; PPC and OpenGL stay on main thread\n"), std::string::npos);
  }
  gx_pipe_shutdown();
  EXPECT_EQ(gx_workers.count, 0u);
  EXPECT_FALSE(gx_workers.started);
  ASSERT_TRUE(gx_pipe_init(&cpu));
  draw_cpu(0, out);
  EXPECT_EQ(gx_workers.count, expected_helpers());
  EXPECT_EQ(std::memcmp(out.data(), serial(0, 1024).data(), sizeof(GxVertex) * out.size()), 0);
}

// A generation wrap through the parser clears the calling thread's and every
// helper's cache and continues at 1.
TEST_F(GxWorkersTest, GenerationWrapClearsEveryCache) {
  if (!expected_helpers()) GTEST_SKIP() << "one CPU";
  write_vertices(0, 1024);
  gx_parser.decode_generation = 0xFFFFFFFE;
  std::vector<GxVertex> out(1024);
  draw_cpu(0, out);  // generation 0xFFFFFFFF fills every helper's cache
  bool filled = false;
  for (u32 i = 0; i < kGxDecodeCacheEntries; ++i) filled |= gx_workers.helpers[0].cache[i].generation == 0xFFFFFFFF;
  ASSERT_TRUE(filled);
  Bytes s;
  cp_load(s, 0x50, 1u << 9);
  cp_load(s, 0x60, 0);
  cp_load(s, 0x70, 1u);
  draw(s, 0x90, 3, Bytes(9, 1));
  run(s);
  EXPECT_EQ(gx_parser.decode_generation, 1u);
  for (u32 j = 0; j < gx_workers.count; ++j)
    for (u32 i = 0; i < kGxDecodeCacheEntries; ++i) ASSERT_EQ(gx_workers.helpers[j].cache[i].generation, 0u);
}

// ---- Geometry memo ----

class GxMemoTest : public GxWorkersTest {
 protected:
  void SetUp() override {
    GxWorkersTest::SetUp();
    runtime_switches.geometry_memo.store(1);
  }
};

TEST_F(GxMemoTest, IdenticalDrawHitsAndAChangedArrayByteMisses) {
  write_vertices(0, 64);
  std::vector<GxRawVertex> first(64), second(64);
  draw_raw(0, first);
  EXPECT_EQ(gx_decode_stats.memo_misses, 1u);
  const u64 key = gx_decode_geometry_key();
  EXPECT_NE(key, 0u);
  draw_raw(0, second);
  EXPECT_EQ(gx_decode_stats.memo_hits, 1u);
  EXPECT_EQ(gx_decode_geometry_key(), key);
  EXPECT_EQ(std::memcmp(first.data(), second.data(), sizeof(GxRawVertex) * 64), 0);

  // A register outside the key changes nothing; one array byte inside the
  // referenced range misses and decodes the new value.
  cp()[0x77] ^= 0x1234;
  draw_raw(0, second);
  EXPECT_EQ(gx_decode_stats.memo_hits, 2u);
  cpu.ram[0x10000 + 12 * 17 + 1] ^= 0x40;  // vertex 1's position
  draw_raw(0, second);
  EXPECT_EQ(gx_decode_stats.memo_misses, 2u);
  EXPECT_NE(gx_decode_geometry_key(), key);
  EXPECT_EQ(std::memcmp(second.data(), serial_raw(0, 64).data(), sizeof(GxRawVertex) * 64), 0);
  EXPECT_NE(std::memcmp(first.data(), second.data(), sizeof(GxRawVertex) * 64), 0);
}

// The "[GX key60]" counters: every keyed lookup (hit or miss) adds the key
// bytes that are not guest RAM (8 format words, 49 layout bytes, 3 CP words,
// the stream bytes, one base/stride/length triple per indexed attribute) and
// the time spent finding the RAM each indexed attribute reads.
TEST_F(GxMemoTest, KeyCountersGrowOnEveryKeyedLookup) {
  constexpr u32 kCount = 64;
  constexpr u64 kVersionBytes = 8 + 49 + 12 + kCount * kVertexSize + 12;
  write_vertices(0, kCount);
  std::vector<GxRawVertex> out(kCount);
  draw_raw(0, out);  // miss
  EXPECT_EQ(gx_memo_version_key_bytes(), kVersionBytes);
  EXPECT_EQ(gx_memo_version_key_bytes() + gx_memo_ram_key_bytes(), gx_memo.key_length);
  const u64 first_query = gx_memo_page_query_ticks();
  EXPECT_GT(first_query, 0u);
  draw_raw(0, out);  // hit
  EXPECT_EQ(gx_decode_stats.memo_hits, 1u);
  EXPECT_EQ(gx_memo_version_key_bytes(), 2 * kVersionBytes);
  EXPECT_GT(gx_memo_page_query_ticks(), first_query);

  // With the memo off nothing is keyed.
  runtime_switches.geometry_memo.store(0);
  const u64 query = gx_memo_page_query_ticks();
  draw_raw(0, out);
  EXPECT_EQ(gx_memo_version_key_bytes(), 2 * kVersionBytes);
  EXPECT_EQ(gx_memo_page_query_ticks(), query);
}

TEST_F(GxMemoTest, KeysThatCannotBeBuiltDisableTheMemoForThatDraw) {
  write_vertices(0, 16);
  cp()[0xA0] = cpu.ram_size - 12;  // indices past 0 reach beyond RAM
  std::vector<GxRawVertex> out(16);
  draw_raw(0, out);
  EXPECT_EQ(gx_decode_stats.memo_misses, 1u);
  EXPECT_EQ(gx_decode_geometry_key(), 0u);
  for (const GeometryMemoEntry& e : gx_memo.entries) EXPECT_EQ(e.vertices, nullptr);
  // A source shorter than the draw's bytes.
  const GxVertexFormat f = format();
  const GxVertexSource tiny{gx_regs.cp_regs, ring.data(), kVertexSize * 15};
  EXPECT_FALSE(gx_geometry_key(&cpu, &f, 0, 16, &tiny));
  EXPECT_FALSE(gx_geometry_key(&cpu, &f, 0, 0, &tiny));
}

TEST_F(GxMemoTest, EntriesOver32MiBAreNeverStoredAndAFullMemoEvictsTheOldest) {
  write_vertices(0, 4);
  const GxVertexFormat f = format();
  const GxVertexSource s = source();
  ASSERT_TRUE(gx_geometry_key(&cpu, &f, 0, 4, &s));
  const u32 too_many = static_cast<u32>((kGeometryMemoBytes - gx_memo.key_length) / sizeof(GxRawVertex)) + 1;
  GxRawVertex one{};
  EXPECT_FALSE(gx_geometry_store(1, too_many, &one, 0));  // rejected before anything is read
  EXPECT_EQ(gx_memo.total, 0u);

  for (u64 h = 1; h <= kGeometryMemoEntries; ++h) ASSERT_TRUE(gx_geometry_store(h, 1, &one, h));
  gx_memo.entries[0].stamp = 1000;  // entry 0 was used again: entry 1 is now the oldest
  ASSERT_TRUE(gx_geometry_store(999, 1, &one, 999));
  EXPECT_EQ(gx_memo.entries[1].hash, 999u);
  EXPECT_EQ(gx_geometry_find(2, 1), -1);
  EXPECT_EQ(gx_geometry_find(1, 1), 0);

  // By bytes: four 9 MiB draws do not fit; the fourth evicts the oldest.
  gx_geometry_memo_release();
  ASSERT_TRUE(gx_geometry_key(&cpu, &f, 0, 4, &s));
  const u32 big = 9 * 1024 * 1024 / sizeof(GxRawVertex);
  std::vector<GxRawVertex> vertices(big);
  for (u64 h = 1; h <= 4; ++h) ASSERT_TRUE(gx_geometry_store(h, big, vertices.data(), h));
  EXPECT_EQ(gx_geometry_find(1, big), -1);
  EXPECT_EQ(gx_geometry_find(4, big), 0);
  EXPECT_LE(gx_memo.total, kGeometryMemoBytes);
}

}  // namespace
