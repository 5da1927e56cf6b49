// CPU YUY2 against hand-worked bytes and a gradient worked out separately,
// the output line count of the vertical scale, and the display copy's
// register check with its rejection line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_state.h"
#include "gx/copy/gx_copy.h"
#include "gx/front/gx_state.h"
#include "gx/front/gx_validation.h"
#include "gx/copy/yuy2.h"

namespace {

std::vector<u8> convert_solid(u8 r, u8 g, u8 b) {
  const u8 pixels[8] = {r, g, b, 255, r, g, b, 255};
  std::vector<u8> out(4);
  gx_yuy2_convert(pixels, 8, 2, 1, 1, out.data(), 4);
  return out;
}

TEST(Yuy2Cpu, RedAndBlue) {
  EXPECT_EQ(convert_solid(255, 0, 0), (std::vector<u8>{0x52, 0x5A, 0x52, 0xF0}));
  EXPECT_EQ(convert_solid(0, 0, 255), (std::vector<u8>{0x29, 0xF0, 0x29, 0x6E}));
  EXPECT_EQ(convert_solid(0, 0, 0), (std::vector<u8>{0x10, 0x80, 0x10, 0x80}));
  EXPECT_EQ(convert_solid(255, 255, 255), (std::vector<u8>{0xEB, 0x80, 0xEB, 0x80}));
}

// A horizontal grey-to-green gradient, each pair worked out by hand from
// the integer formulas (U and V come from the pair's truncated mean).
TEST(Yuy2Cpu, GradientPairsUseTheirMean) {
  const u8 pixels[16] = {0, 0, 0, 255, 10, 100, 0, 255, 20, 200, 0, 255, 31, 255, 1, 255};
  u8 out[8];
  gx_yuy2_convert(pixels, 16, 4, 1, 1, out, 8);
  // Pair 0: Y0 = 16; mean (5, 50, 0): U = ((-190 - 3700 + 128) >> 8) + 128 = 113,
  // V = ((560 - 4700 + 128) >> 8) + 128 = 112; Y1 = ((660 + 12900 + 128) >> 8) + 16 = 69.
  EXPECT_EQ(out[0], 16);
  EXPECT_EQ(out[1], 113);
  EXPECT_EQ(out[2], 69);
  EXPECT_EQ(out[3], 112);
  // Pair 1: Y0 = ((1320 + 25800 + 128) >> 8) + 16 = 122; mean (25, 227, 0):
  // U = ((-950 - 16798 + 128) >> 8) + 128 = 59, V = ((2800 - 21338 + 128) >> 8) + 128 = 56;
  // Y1 = ((2046 + 32895 + 25 + 128) >> 8) + 16 = 153.
  EXPECT_EQ(out[4], 122);
  EXPECT_EQ(out[5], 59);
  EXPECT_EQ(out[6], 153);
  EXPECT_EQ(out[7], 56);
}

// Line i reads source row trunc(H i / N): four rows stretched to seven.
TEST(Yuy2Cpu, StretchPicksRowsByIntegerDivision) {
  std::vector<u8> pixels(2 * 4 * 4);
  for (u32 row = 0; row < 4; ++row)
    for (u32 k = 0; k < 2; ++k) pixels[(row * 2 + k) * 4] = static_cast<u8>(row * 80);  // red only
  std::vector<u8> out(7 * 4);
  gx_yuy2_convert(pixels.data(), 8, 2, 4, 7, out.data(), 4);
  const u32 rows[7] = {0, 0, 1, 1, 2, 2, 3};
  for (u32 i = 0; i < 7; ++i) {
    u8 want[4];
    gx_yuy2_convert(pixels.data() + rows[i] * 8, 8, 2, 1, 1, want, 4);
    EXPECT_EQ(std::memcmp(out.data() + 4 * i, want, 4), 0) << i;
  }
}

// The developer check: equal lines pass, one differing byte aborts with the
// mismatch line (a death test: the abort ends its own process).
TEST(Yuy2Verify, DifferenceAbortsWithTheMismatchLine) {
  const u8 pixels[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  u8 lines[8];
  gx_yuy2_convert(pixels, 16, 4, 1, 1, lines, 8);
  gx_yuy2_verify(pixels, 16, 4, 1, 1, lines, 8);
  lines[6] ^= 1;
  EXPECT_DEATH(gx_yuy2_verify(pixels, 16, 4, 1, 1, lines, 8),
               "\\[YUY2\\] GPU/CPU mismatch at 2,0: 29 F0 28 6E vs 29 F0 29 6E");
}

// With a handler installed (the self-test's) the first difference is
// reported to it once and the check returns instead of aborting.
std::vector<std::string> g_mismatches;
void keep_mismatch(const char* line) { g_mismatches.push_back(line); }

TEST(Yuy2Verify, DifferenceGoesToTheInstalledHandler) {
  const u8 pixels[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  u8 lines[8];
  gx_yuy2_convert(pixels, 16, 4, 1, 1, lines, 8);
  lines[2] ^= 1;
  lines[6] ^= 1;
  gx_validation_set_handler(keep_mismatch);
  gx_yuy2_verify(pixels, 16, 4, 1, 1, lines, 8);
  gx_validation_set_handler(nullptr);
  EXPECT_EQ(g_mismatches, std::vector<std::string>{"[YUY2] GPU/CPU mismatch at 0,0: 52 5A 53 F0 vs 52 5A 52 F0"});
}

TEST(Yuy2Lines, VerticalScaleTable) {
  struct Case {
    u32 h, f;
    bool inverted;
    u32 lines;
  } cases[] = {
      {480, 256, false, 480},        // bit 10 clear, f 256: N = H
      {240, 128, true, 2 * 239 + 1},  // bit 10 set, f 128: N = 2 (H - 1) + 1
      {480, 0, true, 1},             // bit 10 set, f 0: the non-inverted formula
      {480, 0, false, 1},
      {528, 0x1FF | 0x200, false, (527 * 511 >> 8) + 1},  // only bits 0-8 count
      {1, 256, false, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(gx_yuy2_line_count(c.h, c.f, c.inverted), c.lines) << c.h << " " << c.f;
}

struct XfbRegs {
  u32 bp[256] = {};
  XfbRegs(u32 w, u32 h, u32 pitch_units, u32 scale, u32 dst = 0x100000) {
    bp[0x49] = 0;
    bp[0x4A] = (w - 1) | ((h - 1) << 10);
    bp[0x4B] = dst >> 5;
    bp[0x4D] = pitch_units;
    bp[0x4E] = scale;
  }
};

TEST(Yuy2Plan, RejectionTable) {
  const u64 ram = 24u << 20;
  const u32 inverted = 1u << 10;
  struct Case {
    const char* what;
    XfbRegs regs;
    u32 value;
    bool accepted;
  } cases[] = {
      {"640 x 480", XfbRegs(640, 480, 40, 256), 0, true},
      {"odd width", XfbRegs(639, 480, 40, 256), 0, false},
      {"pitch below 2 W", XfbRegs(640, 480, 39, 256), 0, false},
      {"576 lines", XfbRegs(640, 288, 40, 128), inverted, true},   // 2 x 287 + 1 = 575
      {"577 lines", XfbRegs(640, 289, 40, 128), inverted, false},  // 2 x 288 + 1
      {"lines past RAM", XfbRegs(640, 480, 40, 256, (24u << 20) - 1280 * 479), 0, false},
      {"lines at the end of RAM", XfbRegs(640, 480, 40, 256, (24u << 20) - 1280 * 480), 0, true},
  };
  for (Case& c : cases) {
    GxXfbCopyPlan plan;
    EXPECT_EQ(gx_xfb_copy_plan(c.regs.bp, c.value | (1u << 14), ram, &plan), c.accepted) << c.what;
  }
}

// A rejected display copy prints the rejection line and moves nothing.
TEST(Yuy2Plan, RejectedCopyPrintsTheLine) {
  CpuState cpu{};
  ASSERT_TRUE(cpu_init(&cpu));
  gx_test_reset();
  XfbRegs regs(639, 480, 40, 256);
  std::memcpy(gx_regs.bp_regs, regs.bp, sizeof regs.bp);
  std::memset(cpu.ram + 0x100000, 0x33, 1280 * 480);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gx_copy_efb_to_xfb(&cpu, 1u << 14));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[GX copy] rejected dst=00100000 src=0,0 639x480 pitch=1280 height=480\n"), std::string::npos)
      << err;
  for (u32 i = 0; i < 1280 * 480; ++i) ASSERT_EQ(cpu.ram[0x100000 + i], 0x33);
  cpu_release(&cpu);
}

}  // namespace
