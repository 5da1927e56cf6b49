// The per-vertex TEV of the SDL fallback against expected colours worked out
// by hand from the combiner formulas (texture inputs read as 255), the choice
// of the first stage that reads a texture, and the rule that a draw's
// vertices see the TEV state of their own batch, not the live registers.
#include <cstring>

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
#include "gx/front/gx_state.h"
#include "tests/gx/gx_fixture.h"

namespace {

// Combiner words: colour a, b, c, d inputs, alpha a, b, c, d inputs; op bits
// bias (16-17), subtract (18), clamp (19), scale (20-21), destination (22-23).
constexpr u32 colour_env(u32 a, u32 b, u32 c, u32 d) { return (a << 12) | (b << 8) | (c << 4) | d; }
constexpr u32 alpha_env(u32 a, u32 b, u32 c, u32 d) { return (a << 13) | (b << 10) | (c << 7) | (d << 4); }
constexpr u32 op(u32 bias, u32 sub, u32 clamp, u32 scale, u32 dest) {
  return (bias << 16) | (sub << 18) | (clamp << 19) | (scale << 20) | (dest << 22);
}
constexpr u32 kClamp = op(0, 0, 1, 0, 0);

// A TEV colour register as its {red/alpha, blue/green} pair (11-bit values).
void set_register(u32* file, u32 i, s32 r, s32 g, s32 b, s32 a) {
  file[2 * i] = (static_cast<u32>(r) & 0x7FF) | ((static_cast<u32>(a) & 0x7FF) << 12);
  file[2 * i + 1] = (static_cast<u32>(b) & 0x7FF) | ((static_cast<u32>(g) & 0x7FF) << 12);
}
// A konst register: red bits 0-7 and alpha bits 12-19, blue bits 0-7 and green 12-19.
void set_konst(u32* file, u32 i, u32 r, u32 g, u32 b, u32 a) {
  file[2 * i] = r | (a << 12);
  file[2 * i + 1] = b | (g << 12);
}

struct TevCase {
  const char* name;
  u32 stages;
  u32 colour[2], alpha[2];  // combiners of stages 0 and 1
  u32 ksel;                 // KSEL 0xF6 (stages 0 and 1)
  u8 expected[4];
};

class TevVertexTest : public GxTest {
 protected:
  void SetUp() override {
    GxTest::SetUp();
    gx_tev_bind_batch(nullptr);
  }
  void TearDown() override {
    gx_tev_bind_batch(nullptr);
    GxTest::TearDown();
  }
  GxVertex vertex(u8 r, u8 g, u8 b, u8 a) {
    GxVertex v;
    std::memset(&v, 0, sizeof v);
    v.colour[0] = r, v.colour[1] = g, v.colour[2] = b, v.colour[3] = a;
    return v;
  }
};

TEST_F(TevVertexTest, StagesGiveTheHandComputedColours) {
  // Raster (200, 100, 50, 128); register 1 (C0) = (200, 150, 100, 60),
  // register 2 (C1) = (-20, 300, 128, 255); konst 0 = (11, 22, 33, 44).
  const TevCase cases[] = {
      // texture x raster with the texture at 255: (c b + (255 - c) a + 127) / 255 = raster.
      {"texture times raster", 1, {colour_env(15, 8, 10, 15) | kClamp}, {alpha_env(7, 4, 5, 7) | kClamp}, 0,
       {200, 100, 50, 128}},
      // d = C0, bias -128, scale x2, clamped: (72, 22, -28) x 2 -> 144, 44, 0; alpha d = A0: (60 - 128) x 2 -> 0.
      {"bias and scale", 1, {colour_env(15, 15, 15, 2) | op(2, 0, 1, 1, 0)}, {alpha_env(7, 7, 7, 1) | op(2, 0, 1, 1, 0)},
       0, {144, 44, 0, 0}},
      // lerp(a = C0, b = raster, c = half): (128 b + 127 a + 127) / 255 = 200, 125, 75; alpha lerp(A0, rasA, 255) = 128.
      {"lerp by half", 1, {colour_env(2, 10, 13, 15) | kClamp}, {alpha_env(1, 5, 4, 7) | kClamp}, 0, {200, 125, 75, 128}},
      // d - lerp: C0 - raster (c = 255 via ONE): 0, 50, 50; alpha A0 - rasA = -68 -> 0 unclamped, limited at the end.
      {"subtract", 1, {colour_env(15, 10, 12, 2) | op(0, 1, 1, 0, 0)}, {alpha_env(7, 5, 4, 1) | op(0, 1, 0, 0, 0)}, 0,
       {0, 50, 50, 0}},
      // konst colour selector 12 (konst 0 per channel), alpha selector 28 (konst 0 alpha).
      {"konst by channel", 1, {colour_env(15, 15, 15, 14) | kClamp}, {alpha_env(7, 7, 7, 6) | kClamp},
       (12u << 4) | (28u << 9), {11, 22, 33, 44}},
      // colour selector 20 (konst 0 green on every channel), alpha selector 1 (224).
      {"konst component and fraction", 1, {colour_env(15, 15, 15, 14) | kClamp}, {alpha_env(7, 7, 7, 6) | kClamp},
       (20u << 4) | (1u << 9), {22, 22, 22, 224}},
      // compare a > b per channel (a = C0, b = half, c = one): 200 and 150 pass, 100 does not.
      {"compare greater", 1, {colour_env(2, 13, 12, 15) | op(3, 0, 1, 0, 0)}, {alpha_env(7, 7, 7, 5) | kClamp}, 0,
       {255, 255, 0, 128}},
      // compare equal: C1 blue is 128.
      {"compare equal", 1, {colour_env(4, 13, 12, 15) | op(3, 1, 1, 0, 0)}, {alpha_env(7, 7, 7, 5) | kClamp}, 0,
       {0, 0, 255, 128}},
      // unclamped C1 (-20, 300, 128) halved (scale 3): -10, 150, 64 -> 0, 150, 64 after the final limit.
      {"halve without clamp", 1, {colour_env(15, 15, 15, 4) | op(0, 0, 0, 3, 0)}, {alpha_env(7, 7, 7, 5) | kClamp}, 0,
       {0, 150, 64, 128}},
      // stage 0 writes raster into register 1, stage 1 adds C0 + 0 lerp into register 0 from register 1 (d = C0 input).
      {"two stages through a register", 2,
       {colour_env(15, 15, 15, 10) | op(0, 0, 1, 0, 1), colour_env(15, 15, 15, 2) | op(1, 0, 1, 0, 0)},
       {alpha_env(7, 7, 7, 5) | op(0, 0, 1, 0, 1), alpha_env(7, 7, 7, 1) | op(0, 0, 1, 0, 2)}, 0, {255, 228, 178, 128}},
  };
  for (const TevCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(gx_regs.bp_regs, 0, sizeof gx_regs.bp_regs);
    gx_regs.bp_regs[0x00] = (c.stages - 1) << 10;
    for (u32 s = 0; s < 2; ++s) {
      gx_regs.bp_regs[0xC0 + 2 * s] = c.colour[s];
      gx_regs.bp_regs[0xC1 + 2 * s] = c.alpha[s];
    }
    gx_regs.bp_regs[0xF6] = c.ksel;
    set_register(gx_regs.tev_color_regs, 1, 200, 150, 100, 60);
    set_register(gx_regs.tev_color_regs, 2, -20, 300, 128, 255);
    set_konst(gx_regs.tev_konst_regs, 0, 11, 22, 33, 44);
    GxVertex v = vertex(200, 100, 50, 128);
    gx_tev_vertex_color(&v);
    EXPECT_EQ((std::vector<u8>(v.colour, v.colour + 4)), (std::vector<u8>(c.expected, c.expected + 4)));
  }
}

TEST_F(TevVertexTest, NoStageZeroCombinersLeavesTheLitColour) {
  gx_regs.bp_regs[0x00] = 1u << 10;
  gx_regs.bp_regs[0xC2] = colour_env(15, 15, 15, 12) | kClamp;  // stage 1 alone would give white
  GxVertex v = vertex(1, 2, 3, 4);
  gx_tev_vertex_color(&v);
  EXPECT_EQ(v.colour[0], 1);
  EXPECT_EQ(v.colour[3], 4);
}

TEST_F(TevVertexTest, ABoundBatchIsReadInsteadOfTheLiveRegisters) {
  GxBatch b;
  std::memset(&b, 0, sizeof b);
  b.bp[0xC0] = colour_env(15, 15, 15, 14) | kClamp;  // konst selector 0: 255
  b.bp[0xC1] = alpha_env(7, 7, 7, 7) | kClamp;       // zero
  gx_regs.bp_regs[0xC0] = colour_env(15, 15, 15, 15) | kClamp;
  gx_regs.bp_regs[0xC1] = alpha_env(7, 7, 7, 5) | kClamp;
  gx_tev_bind_batch(&b);
  GxVertex v = vertex(9, 9, 9, 9);
  gx_tev_vertex_color(&v);
  EXPECT_EQ((std::vector<u8>(v.colour, v.colour + 4)), (std::vector<u8>{255, 255, 255, 0}));
  gx_tev_bind_batch(nullptr);
  v = vertex(9, 9, 9, 9);
  gx_tev_vertex_color(&v);
  EXPECT_EQ((std::vector<u8>(v.colour, v.colour + 4)), (std::vector<u8>{0, 0, 0, 9}));
}

TEST_F(TevVertexTest, TheFirstPixelStageIsTheFirstEnabledStageThatReadsItsTexture) {
  u32* bp = gx_regs.bp_regs;
  bp[0x00] = 3u << 10;                      // 4 stages
  bp[0x28] = 0x040 | (0x001 << 12);         // stage 0 enabled, stage 1 map 1 disabled
  bp[0x29] = 0x042 | (0x043 << 12);         // stages 2 and 3 enabled
  bp[0xC0] = colour_env(15, 15, 15, 10);    // stage 0 reads no texture
  bp[0xC2] = colour_env(15, 8, 15, 15);     // stage 1 reads it but is disabled
  bp[0xC5] = alpha_env(7, 7, 4, 7);         // stage 2 reads texture alpha
  EXPECT_EQ(gx_tev_first_pixel_stage(), 2u);
  bp[0xC5] = 0;
  bp[0xC6] = colour_env(15, 15, 9, 15);     // stage 3 reads texture alpha as colour input
  EXPECT_EQ(gx_tev_first_pixel_stage(), 3u);
  bp[0x00] = 2u << 10;                      // stage 3 beyond the count
  EXPECT_EQ(gx_tev_first_pixel_stage(), 0u);
}

}  // namespace
