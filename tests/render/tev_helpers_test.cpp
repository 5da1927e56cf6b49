// The per-vertex TEV of a large software draw decoded by the "GX vertices"
// helpers: every slice sees the TEV state of its own batch, and the next
// draw, parsed after the TEV registers changed, sees its own.
#include <cstring>

#include "gx/vertex/gx_decode.h"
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
#include "tests/gx/gx_fixture.h"

namespace {

class TevHelpersTest : public GxTest {
 protected:
  void SetUp() override {
    GxTest::SetUp();
    gx_decode_test_reset();
    gx_tev_bind_batch(nullptr);
  }
  void TearDown() override {
    gx_decode_test_reset();
    GxTest::TearDown();
  }
};

Bytes vertices(u32 n) {
  Bytes v;
  for (u32 i = 0; i < n; ++i) {
    f32 x = static_cast<f32>(i % 640), y = static_cast<f32>(i / 640);
    u32 bx, by;
    std::memcpy(&bx, &x, 4);
    std::memcpy(&by, &y, 4);
    put32(v, bx);
    put32(v, by);
    put32(v, 0x0A141E28);  // colour (10, 20, 30, 40)
  }
  return v;
}

TEST_F(TevHelpersTest, EachDrawsVerticesTakeTheTevStateOfTheirOwnBatch) {
  Bytes s;
  cp_load(s, 0x50, (1u << 9) | (1u << 13));   // position and colour 0 direct
  cp_load(s, 0x70, (4u << 1) | (5u << 14));   // xy f32, RGBA8888
  bp_load(s, 0xC0, 0x08FFFD);                 // colour = half
  bp_load(s, 0xC1, 0x08FFF0);                 // alpha = zero
  draw(s, 0x90, 1200, vertices(1200));        // large enough for the helpers
  bp_load(s, 0xC0, 0x08FFFC);                 // colour = one
  draw(s, 0x90, 3, vertices(3));
  const u64 parallel = gx_pipe_get_parallel_batches();
  run(s);
  ASSERT_EQ(gx_pending.batch_count, 2u);
  ASSERT_EQ(gx_pending.vertex_count, 1203u);
  if (gx_workers.count > 0) {
    EXPECT_EQ(gx_pipe_get_parallel_batches() - parallel, 1u);
  }
  for (u32 i = 0; i < 1203; ++i) {
    const u8* c = gx_pending.vertices[i].colour;
    const u8 rgb = i < 1200 ? 128 : 255;
    ASSERT_EQ((std::vector<u8>(c, c + 4)), (std::vector<u8>{rgb, rgb, rgb, 0})) << "vertex " << i;
    ASSERT_EQ(gx_pending.vertices[i].lit_colour[0], 10) << "vertex " << i;
  }
}

}  // namespace
