// The comparator of the GPU transform validation: a pure function of the
// component's class, the CPU expectation and the GPU value. Raster colours
// (components 6-9) may differ by 1; every other component by 0.0001 times
// the expectation's magnitude (at least 1). Float inputs: the boundary
// cases sit a little inside or outside the tolerance, since 0.5001 and
// 1000.1 are not exact in single precision.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "diagnostics/gx_contracts.h"
#include "gx/front/gx_records.h"

namespace {

constexpr f32 kInf = std::numeric_limits<f32>::infinity();
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr u32 kRaster = 7, kTexture = 20, kPosition = 1;

struct Case {
  const char* what;
  u32 component;
  f32 expected, gpu;
  GpuXfMatch match;
};

constexpr Case kCases[] = {
    {"raster off by exactly 1", kRaster, 1.0f, 2.0f, GpuXfMatch::kWithin},
    {"raster off by 1.5", kRaster, 1.0f, 2.5f, GpuXfMatch::kBeyond},
    {"texture 1000 off by 0.0999", kTexture, 1000.0f, 1000.0999f, GpuXfMatch::kWithin},
    {"texture 1000 off by 0.11", kTexture, 1000.0f, 1000.11f, GpuXfMatch::kBeyond},
    {"texture -1000 off by 0.0999", kTexture, -1000.0f, -999.9001f, GpuXfMatch::kWithin},
    {"texture 0.5 off by 0.00009", kTexture, 0.5f, 0.50009f, GpuXfMatch::kWithin},
    {"texture 0.5 off by 0.00011", kTexture, 0.5f, 0.50011f, GpuXfMatch::kBeyond},
    {"position 0.5 off by 0.00011", kPosition, 0.5f, 0.50011f, GpuXfMatch::kBeyond},
    {"raster 0.5 off by 0.00011 (raster tolerance)", kRaster, 0.5f, 0.50011f, GpuXfMatch::kWithin},
    {"both NaN", kTexture, kNaN, kNaN, GpuXfMatch::kEqual},
    {"GPU NaN only", kTexture, 1.0f, kNaN, GpuXfMatch::kBeyond},
    {"CPU NaN only", kRaster, kNaN, 1.0f, GpuXfMatch::kBeyond},
    {"inf against inf", kPosition, kInf, kInf, GpuXfMatch::kEqual},
    {"-inf against -inf", kTexture, -kInf, -kInf, GpuXfMatch::kEqual},
    {"inf against -inf", kTexture, kInf, -kInf, GpuXfMatch::kBeyond},
    {"inf against a finite value", kRaster, kInf, 255.0f, GpuXfMatch::kBeyond},
    {"+0 against -0", kPosition, 0.0f, -0.0f, GpuXfMatch::kEqual},
};

TEST(GpuXfComparator, EdgeTable) {
  for (const Case& c : kCases) {
    const GpuXfComparison r = gpu_xf_compare(c.component, c.expected, c.gpu);
    EXPECT_EQ(r.match, c.match) << c.what;
    if (r.match != GpuXfMatch::kBeyond) {
      EXPECT_TRUE(std::isfinite(r.delta)) << c.what;
    }
  }
}

// The expectation the comparator is fed: clip position and depth from the
// homogeneous screen position, w and depth, colours as 0-255 values.
TEST(GpuXfComparator, ExpectationFromTheCpuVertex) {
  GxVertex v{};
  v.hx = 640.0f;
  v.hy = 264.0f;
  v.w = 2.0f;
  v.depth = 0.75f;
  v.lit_colour[0] = 10;
  v.lit_colour[3] = 255;
  v.texcoords[0] = 0.5f;
  v.texcoords[23] = -3.0f;
  f32 e[kGpuXfComponents];
  gpu_xf_expected(v, e);
  EXPECT_EQ(e[0], 0.0f);  // 640 / 320 - 2
  EXPECT_EQ(e[1], -1.0f);
  EXPECT_EQ(e[2], 0.0f);
  EXPECT_EQ(e[3], 2.0f);
  EXPECT_EQ(e[4], 1.0f);  // (2 x 0.75 - 1) x 2
  EXPECT_EQ(e[5], 2.0f);
  EXPECT_EQ(e[6], 10.0f);
  EXPECT_EQ(e[9], 255.0f);
  EXPECT_EQ(e[10], 0.5f);
  EXPECT_EQ(e[33], -3.0f);
}

}  // namespace
