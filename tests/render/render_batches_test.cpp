// Batch rendering through the spy backend: which batches merge into one GL
// draw, the flush and its EFB target, the per-batch path choice, and how the
// SDL fallback turns primitives into triangles.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gx/gx.h"
#include "gx/front/tmem.h"
#include "tests/render/render_fixture.h"

namespace {

// Describes one batch by what sets it apart from a default one. Raw batches take the GPU vertex
// path, the others are already transformed on the CPU. Byte 0 is a valid choice for the two
// changed-byte fields, so -1 stands for no change.
struct BatchSpec {
  u8 primitive;
  u16 count;
  bool raw = true;
  u16 gap = 0;         // vertices skipped before this batch
  int bp_byte = -1;    // record byte (from offset 32) changed in this batch
  int xf_byte = -1;    // snapshot byte changed in this batch
};

// A batch list over vectors the test owns.
struct ListBuilder {
  // The batches, snapshots, flags and keys are parallel: index i in each belongs to the same
  // batch. The two vertex arrays are indexed by vertex number instead, across the whole list.
  std::vector<GxBatch> batches;
  std::vector<XfSnapshot> snapshots;
  std::vector<u8> raw_flags;
  std::vector<u64> keys;
  std::vector<GxVertex> vertices;
  std::vector<GxRawVertex> raw;
  u32 next_vertex = 0;

  void add(const BatchSpec& s) {
    next_vertex += s.gap;
    GxBatch b;
    // Records are cleared as raw memory so that two batches built alike are equal byte for byte,
    // which the merge cases rely on.
    std::memset(&b, 0, sizeof b);
    b.primitive = s.primitive;
    b.first_vertex = static_cast<u16>(next_vertex);
    b.vertex_count = s.count;
    b.bp[0x40] = 0x17;
    // Flips one bit of the finished record, so the batch differs from its neighbour in that byte
    // alone. A bp_byte of 1091 is byte 1123 of the record.
    if (s.bp_byte >= 0) reinterpret_cast<u8*>(&b)[32 + s.bp_byte] ^= 1;
    XfSnapshot x;
    std::memset(&x, 0, sizeof x);
    x.words[0] = 0x3F800000;
    x.has_projection = 1;
    if (s.xf_byte >= 0) reinterpret_cast<u8*>(&x)[s.xf_byte] ^= 1;
    batches.push_back(b);
    snapshots.push_back(x);
    raw_flags.push_back(s.raw);
    // The batch is already in the list here, so the first key is 0x1001. Keys are distinct and
    // never 0, which keeps them apart from the 0 that a merged draw reports.
    keys.push_back(0x1000 + batches.size());
    next_vertex += s.count;
  }
  // A list of CPU-transformed vertices with the given positions.
  void add_cpu(u8 primitive, const std::vector<std::pair<f32, f32>>& xy) {
    // add() moves next_vertex past the new batch, so its vertices are the last xy.size() slots.
    // For a second batch of three, next_vertex is 6 and the loop fills slots 3 to 5.
    add({primitive, static_cast<u16>(xy.size()), false});
    vertices.resize(next_vertex);
    for (size_t i = 0; i < xy.size(); ++i) {
      GxVertex& v = vertices[next_vertex - xy.size() + i];
      std::memset(&v, 0, sizeof v);
      v.x = xy[i].first;
      v.y = xy[i].second;
      // Numbers the vertices of the batch from 1 in the red channel; the cast wraps after 255.
      v.colour[0] = static_cast<u8>(i + 1);
      v.colour[3] = 255;
    }
  }
  // Both vertex arrays are grown to the full count, so raw and CPU batches can each be looked up
  // by the same vertex number. The result points into the builder's vectors: the builder must
  // outlive it, and a later add() may move the storage.
  GxBatchList list() {
    vertices.resize(next_vertex);
    raw.resize(next_vertex);
    return {batches.data(), vertices.data(), raw.data(), snapshots.data(), raw_flags.data(), keys.data(),
            static_cast<u32>(batches.size()), next_vertex};
  }
};

// The draw counts are the vertices of each expected draw, in order. The merged number is how many
// batches were absorbed by an earlier draw: four batches in three draws give 1.
struct MergeCase {
  const char* name;
  std::vector<BatchSpec> batches;
  std::vector<u32> draw_counts;
  u64 merged;
};

// Joining is only possible where the vertex groups stay the same. Two strips or fans joined would
// gain triangles across the seam, and a 6-vertex quad batch would leave two vertices to pair with
// the next batch. The byte cases mark the edges of the state comparison: record byte 1091 still
// splits a run, 1092 does not.
TEST_F(RenderTest, OnlyContiguousGpuBatchesOfOneStateAndWholePrimitivesMerge) {
  const MergeCase cases[] = {
      {"three triangle batches", {{0x90, 3}, {0x90, 6}, {0x90, 3}}, {12}, 2},
      {"the two quad codes do not merge", {{0x80, 4}, {0x88, 8}}, {4, 8}, 0},
      {"lines", {{0xA8, 2}, {0xA8, 4}}, {6}, 1},
      {"points", {{0xB8, 1}, {0xB8, 1}, {0xB8, 5}}, {7}, 2},
      {"strips never merge", {{0x98, 4}, {0x98, 4}}, {4, 4}, 0},
      {"fans never merge", {{0xA0, 4}, {0xA0, 4}}, {4, 4}, 0},
      {"a 6-vertex quad batch stands alone", {{0x80, 6}, {0x80, 4}}, {6, 4}, 0},
      {"a quad batch after a 6-vertex one", {{0x80, 4}, {0x80, 6}, {0x80, 4}}, {4, 6, 4}, 0},
      {"a CPU-transformed batch breaks the run", {{0x90, 3}, {0x90, 3, false}, {0x90, 3}, {0x90, 3}}, {3, 3, 6}, 1},
      {"a gap in the vertices", {{0x90, 3}, {0x90, 3, true, 1}}, {3, 3}, 0},
      {"different primitives", {{0x90, 3}, {0xA8, 2}}, {3, 2}, 0},
      {"first compared record byte", {{0x90, 3}, {0x90, 3, true, 0, 0}}, {3, 3}, 0},
      {"last compared record byte", {{0x90, 3}, {0x90, 3, true, 0, 1091}}, {3, 3}, 0},
      {"CP registers are not compared", {{0x90, 3}, {0x90, 3, true, 0, 1092}}, {6}, 1},
      {"identical neighbours", {{0x90, 3}, {0x90, 3, true, 0, -1}, {0x90, 3}}, {9}, 2},
      {"a transform word", {{0x90, 3}, {0x90, 3, true, 0, -1, 16735}}, {3, 3}, 0},
      {"the lighting flag", {{0x90, 3}, {0x90, 3, true, 0, -1, 16737}}, {3, 3}, 0},
      {"reserved snapshot bytes", {{0x90, 3}, {0x90, 3, true, 0, -1, 16738}}, {6}, 1},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Spy and render state start afresh for each case, so that the merged count belongs to this
    // case alone and does not add up over the table.
    render_spy = RenderSpy{};
    gx_render_test_reset();
    gx_render_set_backend(&kSpyBackend);
    ListBuilder b;
    for (const BatchSpec& s : c.batches) b.add(s);
    const GxBatchList l = b.list();
    gx_render_batches(renderer, &cpu, 640, 480, &l);
    std::vector<u32> counts;
    for (const SpyDraw& d : render_spy.draws) counts.push_back(d.count);
    EXPECT_EQ(counts, c.draw_counts);
    EXPECT_EQ(gx_render_merged_packets(), c.merged);
  }
}

// The first batch skips two vertices, so the merged draw starts at raw vertex 2, and its key is 0
// because no single batch's key describes the joined geometry. The strip is the third batch and
// keeps the third key. The last batch is not raw and starts at 2 + 3 + 3 + 5 = 13 in the
// transformed array. The whole list counts as one render call, not one per draw.
TEST_F(RenderTest, AMergedRunDrawsFromItsFirstVertexWithoutTheGeometryKey) {
  gx_render_set_backend(&kSpyBackend);
  ListBuilder b;
  b.add({0x90, 3, true, 2});
  b.add({0x90, 3});
  b.add({0x98, 5});  // alone: keeps its key
  b.add({0x90, 3, false});
  const GxBatchList l = b.list();
  gx_render_batches(renderer, &cpu, 640, 480, &l);
  ASSERT_EQ(render_spy.draws.size(), 3u);
  EXPECT_EQ(render_spy.draws[0].first, &l.raw_vertices[2]);
  EXPECT_EQ(render_spy.draws[0].key, 0u);
  EXPECT_EQ(render_spy.draws[1].key, l.geometry_keys[2]);
  EXPECT_TRUE(render_spy.draws[1].raw);
  EXPECT_FALSE(render_spy.draws[2].raw);
  EXPECT_EQ(render_spy.draws[2].first, &l.vertices[l.batches[3].first_vertex].hx);
  EXPECT_EQ(gx_render_calls(), 1u);
}

// The walk stops at the raw batch rather than skipping it: the third batch needs no raw array, yet
// only the first one is drawn.
TEST_F(RenderTest, ARawBatchWithoutItsArraysEndsTheWalk) {
  gx_render_set_backend(&kSpyBackend);
  ListBuilder b;
  b.add({0x90, 3, false});
  b.add({0x90, 3});
  b.add({0x90, 3, false});
  GxBatchList l = b.list();
  l.raw_vertices = nullptr;
  gx_render_batches(renderer, &cpu, 640, 480, &l);
  EXPECT_EQ(render_spy.draws.size(), 1u);
}

// A list read from a capture or a packet may name vertices it does not hold:
// such a batch draws nothing, on either path.
TEST_F(RenderTest, ABatchBeyondTheListsVerticesDrawsNothing) {
  // The spy records GL draws and fallback geometry separately, so the sum counts whichever path
  // was taken.
  for (bool gl : {true, false}) {
    SCOPED_TRACE(gl);
    render_spy = RenderSpy{};
    render_spy.gl = gl;
    gx_render_set_backend(&kSpyBackend);
    ListBuilder b;
    b.add_cpu(0x90, {{0, 0}, {10, 0}, {0, 10}});
    b.add_cpu(0x90, {{0, 0}, {10, 0}, {0, 10}});
    GxBatchList l = b.list();
    // The second batch names vertices 3 to 5, and a list of five holds only 0 to 4. The array
    // itself still has six entries, so it is the declared count that decides; the first batch fits
    // and is drawn.
    l.vertex_count = 5;
    gx_render_batches(renderer, &cpu, 640, 480, &l);
    EXPECT_EQ(render_spy.draws.size() + render_spy.geometry.size(), 1u);
  }
}

// A flush needs a renderer but no pending batches to create the target. The scale is set before
// the target exists, and the flush creates it at 2 x 640 by 2 x 528, so 1280 x 1056.
TEST_F(RenderTest, AnEmptyFlushCreatesTheScaledTargetAndReturnsTrue) {
  gx_render_set_backend(&kSpyBackend);
  EXPECT_FALSE(gx_pipe_flush(&cpu));  // no renderer yet
  gx_efb_set_scale(2.0f);
  gx_pipe_set_renderer(renderer);
  ASSERT_EQ(gx_efb_target(), nullptr);
  EXPECT_TRUE(gx_pipe_flush(&cpu));
  ASSERT_NE(gx_efb_target(), nullptr);
  int w = 0, h = 0;
  SDL_QueryTexture(gx_efb_target(), nullptr, nullptr, &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 1056);
  EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);  // the previous target is back
  EXPECT_EQ(gx_render_calls(), 0u);
  EXPECT_EQ(phase_double.depth, 0);
}

// The false result means nothing was consumed: the batches stay pending and can still be drawn by
// a flush once there is a renderer.
TEST_F(RenderTest, AFlushWithoutRendererLeavesThePendingStore) {
  gx_pending.batch_count = 1;
  gx_pending.vertex_count = 3;
  EXPECT_FALSE(gx_pipe_flush(&cpu));
  EXPECT_EQ(gx_pending.batch_count, 1u);
  EXPECT_EQ(gx_pending.vertex_count, 3u);
}

// Fills the pending store by hand with one CPU-transformed triangle. Creating the target also
// registers the renderer with the pipe, so no separate call is needed before the flush.
TEST_F(RenderTest, AFlushRendersThePendingStoreIntoTheTargetAndEmptiesIt) {
  gx_render_set_backend(&kSpyBackend);
  ASSERT_TRUE(gx_efb_target_create(renderer));
  EXPECT_EQ(gx_pipe_state.renderer, renderer);
  std::memset(&gx_pending.batches[0], 0, sizeof(GxBatch));
  gx_pending.batches[0].primitive = 0x90;
  gx_pending.batches[0].vertex_count = 3;
  gx_pending.raw_flags[0] = 0;
  gx_pending.batch_count = 1;
  gx_pending.vertex_count = 3;
  // Read before the flush, because the flush that draws must advance the generation by exactly
  // one.
  const u32 generation = gx_texture_cache.texture_generation;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(gx_pipe_flush(&cpu));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[GX SDL2 Renderer #1] Desenhando 1 primitivas (3 vertices) na janela SDL2! Viewport: (0, 0, 640x480)"),
            std::string::npos);
  ASSERT_EQ(render_spy.draws.size(), 1u);
  EXPECT_EQ(gx_pending.batch_count, 0u);
  EXPECT_EQ(gx_pending.vertex_count, 0u);
  EXPECT_EQ(gx_texture_cache.texture_generation, generation + 1);
}

// With the executor flag set, a flush still succeeds and creates the target, but it neither draws
// nor empties the pending store.
TEST_F(RenderTest, InsideTheExecutorAFlushOnlyEnsuresTheTarget) {
  gx_render_set_backend(&kSpyBackend);
  gx_pipe_set_renderer(renderer);
  host_thread_state()->inside_executor = 1;
  gx_pending.batch_count = 1;
  gx_pending.vertex_count = 3;
  EXPECT_TRUE(gx_pipe_flush(&cpu));
  // Cleared before the checks, as the flag belongs to the host thread and not to this test's
  // objects.
  host_thread_state()->inside_executor = 0;
  EXPECT_NE(gx_efb_target(), nullptr);
  EXPECT_EQ(gx_pending.batch_count, 1u);
  EXPECT_TRUE(render_spy.draws.empty());
}

TEST_F(RenderTest, AnOpenCaptureRecordsTheFlush) {
  gx_render_set_backend(&kSpyBackend);
  gx_pipe_set_renderer(renderer);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  gx_capture_file = f;
  std::memset(&gx_pending.batches[0], 0, sizeof(GxBatch));
  gx_pending.batches[0].primitive = 0x90;
  gx_pending.batches[0].vertex_count = 3;
  gx_pending.raw_flags[0] = 0;
  gx_pending.batch_count = 1;
  gx_pending.vertex_count = 3;
  tmem[5] = 0xAB;
  EXPECT_TRUE(gx_pipe_flush(&cpu));
  EXPECT_TRUE(gx_pipe_flush(&cpu));  // an empty flush records nothing
  // Detached before the file is read and closed, so later flushes cannot write to it.
  gx_capture_file = nullptr;
  // The record is two 32-bit counts, the whole texture memory, then the batches and the
  // transformed vertices. The position is still that of one record, which shows that the second
  // flush added nothing.
  EXPECT_EQ(std::ftell(f), static_cast<long>(8 + kTmemSize + sizeof(GxBatch) + 3 * sizeof(GxVertex)));
  // A stream opened for update must be repositioned between writing and reading.
  std::rewind(f);
  u32 counts[2];
  ASSERT_EQ(std::fread(counts, sizeof counts, 1, f), 1u);
  EXPECT_EQ(counts[0], 1u);
  EXPECT_EQ(counts[1], 3u);
  // Texture memory follows the 8 bytes of counts, so its byte 5 lies at file offset 13.
  std::fseek(f, 8 + 5, SEEK_SET);
  EXPECT_EQ(std::fgetc(f), 0xAB);
  std::fclose(f);
}

// Both batches describe the same texture in map 0, but only the first has a stage that enables it,
// so the second must be drawn with none.
TEST_F(RenderTest, TheGlPathFetchesTheTexturesOfTheEnabledMaps) {
  gx_render_set_backend(&kSpyBackend);
  for (u32 i = 0; i < 64; ++i) cpu.ram[0x20000 + i] = 0xFF;  // a 4 x 4 RGBA8 texture
  ListBuilder b;
  b.add({0x90, 3, false});
  b.add({0x90, 3, false});
  for (GxBatch& batch : b.batches) {
    batch.bp[0x88] = 3u | (3u << 10) | (6u << 20);
    // The register holds the physical address in units of 32 bytes: 0x20000 becomes 0x1000.
    batch.bp[0x94] = 0x20000 >> 5;
  }
  b.batches[0].bp[0x28] = 0x040;  // stage 0 enables map 0
  b.batches[1].bp[0x28] = 0x000;  // not enabled
  const GxBatchList l = b.list();
  gx_render_batches(renderer, &cpu, 640, 480, &l);
  ASSERT_EQ(render_spy.draws.size(), 2u);
  EXPECT_NE(render_spy.draws[0].texture0, nullptr);
  // Looking the texture up again by its guest address 0x80020000 must give the very object that
  // the draw was handed, so the cache is shared between both.
  EXPECT_EQ(render_spy.draws[0].texture0, gx_texture_get(renderer, &cpu, 0x80020000u, 4, 4, 6));
  EXPECT_EQ(render_spy.draws[1].texture0, nullptr);
}

TEST_F(RenderTest, WithoutGlEveryBatchGoesToTheSdlFallback) {
  render_spy.gl = false;
  gx_render_set_backend(&kSpyBackend);
  ListBuilder b;
  b.add_cpu(0x90, {{0, 0}, {10, 0}, {0, 10}});
  b.add_cpu(0x90, {{20, 0}, {30, 0}, {20, 10}});
  const GxBatchList l = b.list();
  gx_render_batches(renderer, &cpu, 640, 480, &l);
  EXPECT_TRUE(render_spy.draws.empty());
  ASSERT_EQ(render_spy.geometry.size(), 2u);  // each batch empties the buffer of the one before
  // The second call starts with the second batch's own vertex at x = 20; leftovers of the first
  // batch would put 0 here.
  EXPECT_EQ(render_spy.geometry[1].vertices[0].position.x, 20.0f);
}

// The presence of the variable counts, not its value, so even "0" forces the fallback. The choice
// is remembered after the first render: removing the variable before the second changes nothing,
// and both lists end up as geometry.
TEST_F(RenderTest, ForceSdlSendsEveryBatchToTheFallbackEvenWithGl) {
  setenv("GX_FORCE_SDL", "0", 1);  // any value
  gx_render_set_backend(&kSpyBackend);
  ListBuilder b;
  b.add_cpu(0x90, {{0, 0}, {10, 0}, {0, 10}});
  const GxBatchList l = b.list();
  gx_render_batches(renderer, &cpu, 640, 480, &l);
  unsetenv("GX_FORCE_SDL");
  gx_render_batches(renderer, &cpu, 640, 480, &l);  // read once: still forced
  EXPECT_TRUE(render_spy.draws.empty());
  EXPECT_EQ(render_spy.geometry.size(), 2u);
}

using Corners = std::vector<std::pair<f32, f32>>;

// The output is a flat list of triangles, three positions each; an empty one means that nothing
// was emitted.
struct TriangulationCase {
  const char* name;
  u8 primitive;
  Corners in;
  Corners out;  // emitted vertex positions at viewport 640 x 480
};

// A quad becomes corners 0, 1, 2 and 0, 2, 3. A strip swaps two corners in its second triangle,
// giving 2, 1, 3, to keep the winding; that swap goes by position in the strip, so it still
// applies when the first triangle was dropped as degenerate. Plain triangle batches keep
// degenerate triangles. At width 640 a quad starting at x = 739 is kept and one at 741 is dropped.
TEST_F(RenderTest, SdlFallbackTriangulatesEachPrimitiveByItsRule) {
  const Corners quad{{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  const TriangulationCase cases[] = {
      {"quad", 0x80, quad, {{10, 10}, {20, 10}, {20, 20}, {10, 10}, {20, 20}, {10, 20}}},
      {"second quad code", 0x88, quad, {{10, 10}, {20, 10}, {20, 20}, {10, 10}, {20, 20}, {10, 20}}},
      {"quad at negative x", 0x80, {{-30, 10}, {-20, 10}, {-20, 20}, {-30, 20}}, {}},
      {"quad above the top", 0x80, {{10, -30}, {20, -30}, {20, -20}, {10, -20}}, {}},
      {"quad far right", 0x80, {{741, 10}, {750, 10}, {750, 20}, {741, 20}}, {}},
      {"quad just inside the margin", 0x80, {{739, 10}, {750, 10}, {750, 20}, {739, 20}},
       {{739, 10}, {750, 10}, {750, 20}, {739, 10}, {750, 20}, {739, 20}}},
      {"flat quad", 0x80, {{10, 10}, {20, 10}, {20, 10.005f}, {10, 10}}, {}},
      {"quad with NaN", 0x80, {{10, 10}, {20, 10}, {NAN, 20}, {10, 20}}, {}},
      {"triangles", 0x90, {{0, 0}, {10, 0}, {0, 10}, {0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {10, 0}, {0, 10}, {0, 0}, {0, 0}, {0, 0}}},
      {"4-vertex triangle batch as a strip", 0x90, quad, {{10, 10}, {20, 10}, {20, 20}, {20, 20}, {20, 10}, {10, 20}}},
      {"strip", 0x98, quad, {{10, 10}, {20, 10}, {20, 20}, {20, 20}, {20, 10}, {10, 20}}},
      {"strip with a duplicate start", 0x98, {{10, 10}, {10, 10}, {20, 10}, {20, 20}}, {{20, 10}, {10, 10}, {20, 20}}},
      {"strip with a collinear triangle", 0x98, {{0, 0}, {10, 0}, {20, 0}, {20, 20}}, {{20, 0}, {10, 0}, {20, 20}}},
      {"fan", 0xA0, quad, {{10, 10}, {20, 10}, {20, 20}, {10, 10}, {20, 20}, {10, 20}}},
      {"fan of two", 0xA0, {{10, 10}, {20, 10}}, {}},
      {"lines", 0xA8, quad, {}},
      {"line strip", 0xB0, quad, {}},
      {"points", 0xB8, quad, {}},
  };
  for (const TriangulationCase& c : cases) {
    SCOPED_TRACE(c.name);
    render_spy = RenderSpy{};
    render_spy.gl = false;
    gx_render_test_reset();
    gx_render_set_backend(&kSpyBackend);
    ListBuilder b;
    b.add_cpu(c.primitive, c.in);
    const GxBatchList l = b.list();
    gx_render_batches(renderer, &cpu, 640, 480, &l);
    // Positions from all geometry calls are joined, so the check does not depend on how they were
    // split. The viewport matches the 640 x 480 input space, so they come out unscaled and can be
    // compared exactly.
    Corners got;
    for (const SpyGeometry& g : render_spy.geometry)
      for (const SDL_Vertex& v : g.vertices) got.push_back({v.position.x, v.position.y});
    EXPECT_EQ(got, c.out);
  }
}

// A quad is not divided between two buffers. 341 quads give 2,046 vertices and the three left over
// give 18 in a second call. The viewport is twice 640 x 480, so positions double.
TEST_F(RenderTest, SdlFallbackScalesToTheViewportAndSplitsAFullBuffer) {
  render_spy.gl = false;
  gx_render_set_backend(&kSpyBackend);
  Corners quads;
  for (u32 q = 0; q < 344; ++q) {  // 2,064 triangle vertices: 341 quads fill 2,046
    const f32 x = static_cast<f32>(q % 32) * 10.0f, y = static_cast<f32>(q / 32) * 10.0f;
    quads.insert(quads.end(), {{x, y}, {x + 5, y}, {x + 5, y + 5}, {x, y + 5}});
  }
  ListBuilder b;
  b.add_cpu(0x80, quads);
  // Marks one vertex with its own colour and texture coordinates, to show that these are passed on
  // unchanged while its x goes from 5 to 10.
  b.vertices[1].colour[1] = 77;
  b.vertices[1].u = 0.25f;
  b.vertices[1].v = 0.75f;
  const GxBatchList l = b.list();
  gx_render_batches(renderer, &cpu, 1280, 960, &l);
  ASSERT_EQ(render_spy.geometry.size(), 2u);
  EXPECT_EQ(render_spy.geometry[0].vertices.size(), 2046u);
  EXPECT_EQ(render_spy.geometry[1].vertices.size(), 18u);
  const SDL_Vertex& v = render_spy.geometry[0].vertices[1];
  EXPECT_EQ(v.position.x, 10.0f);
  EXPECT_EQ(v.position.y, 0.0f);
  EXPECT_EQ(v.color.g, 77);
  EXPECT_EQ(v.tex_coord.x, 0.25f);
  EXPECT_EQ(v.tex_coord.y, 0.75f);
  EXPECT_EQ(render_spy.geometry[1].vertices[0].position.y, 200.0f);  // quad 341: row 10 at scale 2
}

// At scale 2 the rectangle at (3, 4) of 5 x 6 covers x 6 to 15 and y 8 to 19. The four pixels read
// are two opposite corners inside it and the first columns outside it on the right and left.
TEST_F(RenderTest, ClearFillsTheScaledRectangleWithBlendingOffAndKeepsTheBlendMode) {
  gx_efb_set_scale(2.0f);
  ASSERT_TRUE(gx_efb_target_create(renderer));
  ASSERT_EQ(SDL_SetRenderTarget(renderer, gx_efb_target()), 0);
  // With additive blending left on, the fill would be weighted by its alpha of 0x80 and added to
  // the old pixel, so the exact colours below prove that it was off during the clear. The mode
  // must be back afterwards.
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_ADD);
  const SDL_Rect r{3, 4, 5, 6};
  gx_efb_clear_rect(&r, 0x8010, 0x2030, 0xFFFFFF);  // alpha 0x80, red 0x10, green 0x20, blue 0x30
  SDL_BlendMode mode;
  SDL_GetRenderDrawBlendMode(renderer, &mode);
  EXPECT_EQ(mode, SDL_BLENDMODE_ADD);
  // Reads from the render target that is bound at the time, so the EFB target has to stay bound
  // until the last check.
  auto pixel = [&](int x, int y) {
    u8 p[4];
    const SDL_Rect one{x, y, 1, 1};
    EXPECT_EQ(SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_ABGR8888, p, 4), 0);
    return std::vector<u8>(p, p + 4);
  };
  EXPECT_EQ(pixel(6, 8), (std::vector<u8>{0x10, 0x20, 0x30, 0x80}));
  EXPECT_EQ(pixel(15, 19), (std::vector<u8>{0x10, 0x20, 0x30, 0x80}));
  EXPECT_EQ(pixel(16, 8), (std::vector<u8>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(5, 8), (std::vector<u8>{0, 0, 0, 255}));
  SDL_SetRenderTarget(renderer, nullptr);
}

}  // namespace
