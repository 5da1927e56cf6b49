// The TEV reference model against values worked out by hand from the
// combiner formulas, so that the GL comparison rests on a checked oracle.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/tev_reference.h"

namespace {

using tev_ref::Colour;
using tev_ref::Model;

struct Regs {
  u32 bp[256] = {};
  u32 colour[8] = {};
  u32 konst[8] = {};
  tev_ref::Registers view(bool written = true) const { return {bp, colour, konst, written}; }
};

TEST(TevReference, HandWorkedCases) {
  Regs r;
  tev_ref::Inputs in;
  in.raster = {200, 100, 37, 128};
  in.texel[0] = {77, 255, 129, 201};
  r.bp[0x28] = 0x40;
  // texture x raster: floor((t r + 127) / 255)
  r.bp[0xC0] = tev_ref::colour_combiner(15, 8, 10, 15);
  r.bp[0xC1] = tev_ref::alpha_combiner(7, 4, 5, 7);
  EXPECT_EQ(tev_ref::combine(r.view(), in, Model::kPerPixel), (Colour{60, 100, 19, 101}));
  // bias -128 on raster, scale 2, unclamped then the final clamp.
  r.bp[0xC0] = tev_ref::colour_combiner(15, 15, 15, 10, 2, 0, 0, 1);
  EXPECT_EQ(tev_ref::combine(r.view(), in, Model::kPerPixel)[0], 144);
  EXPECT_EQ(tev_ref::combine(r.view(), in, Model::kPerPixel)[2], 0);
  // compare, per channel, equal: d + c where a == b.
  r.bp[0xC0] = tev_ref::colour_combiner(8, 10, 12, 15, 3, 1, 1, 3);
  in.texel[0] = {200, 99, 37, 0};
  EXPECT_EQ(tev_ref::combine(r.view(), in, Model::kPerPixel), (Colour{255, 0, 255, 0}));  // texel alpha 0 now
  // not written: the raster colour.
  EXPECT_EQ(tev_ref::combine(r.view(false), in, Model::kPerPixel), in.raster);
}

TEST(TevReference, PerVertexDiffersWhereItsFormulasDo) {
  Regs r;
  tev_ref::Inputs in;
  in.raster = {100, 100, 100, 100};
  // (register 1 = -50) lerped: a = -50, b = 0, c = 255 -> per pixel wraps -50 to 206.
  r.colour[2] = (u32(-50) & 0x7FF);
  r.bp[0xC0] = tev_ref::colour_combiner(2, 15, 15, 15, 0, 0, 1);
  r.bp[0xC1] = tev_ref::alpha_combiner(7, 7, 7, 5);
  EXPECT_EQ(tev_ref::combine(r.view(), in, Model::kPerPixel)[0], 206);
  EXPECT_EQ(tev_ref::combine(r.view(), in, Model::kPerVertex)[0], 0);
  // Per vertex, texture inputs read 255.
  r.bp[0xC0] = tev_ref::colour_combiner(15, 15, 15, 8);
  EXPECT_EQ(tev_ref::combine(r.view(), in, Model::kPerVertex)[1], 255);
  // Per vertex, nothing happens while both stage-0 combiners are 0.
  r.bp[0xC0] = r.bp[0xC1] = 0;
  EXPECT_EQ(tev_ref::combine(r.view(), in, Model::kPerVertex), in.raster);
}

TEST(TevReference, AlphaTest) {
  EXPECT_TRUE(tev_ref::alpha_test((7u << 16) | (0u << 19) | (1u << 22), 0)) << "always OR never";
  EXPECT_FALSE(tev_ref::alpha_test((7u << 16) | (0u << 19) | (0u << 22), 255)) << "always AND never";
  EXPECT_TRUE(tev_ref::alpha_test(0x3C0080, 0x81));
  EXPECT_FALSE(tev_ref::alpha_test(0x3C0080, 0x80));
  EXPECT_TRUE(tev_ref::alpha_test((0u << 16) | (0u << 19) | (3u << 22), 9)) << "never XNOR never";
}

}  // namespace
