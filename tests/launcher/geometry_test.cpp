// The window's geometry: DPI scaling, the chamfered outline, the hexagon
// rows and the picture fit.
#include "launcher/window/launcher_geometry.h"

#include <gtest/gtest.h>

namespace {

// The result is value * dpi / 96, with halves rounded away from zero: 5 at 120 DPI is 6.25 and
// gives 6, 6 is 7.5 and gives 8, and -6 gives -8.
TEST(LauncherGeometry, ScalingRoundsLikeMulDiv) {
  struct Case {
    int value, dpi, expected;
  };
  const Case cases[] = {
      {1020, 144, 1530}, {710, 144, 1065}, {8, 192, 16}, {28, 144, 42}, {5, 120, 6},
      {6, 120, 8},       {-6, 120, -8},    {13, 96, 13}, {1, 72, 1},    {0, 144, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_scale(c.value, c.dpi), c.expected) << c.value << " @ " << c.dpi;
  // A zero divisor gives -1 and no division, as with MulDiv.
  EXPECT_EQ(launcher_mul_div(5, 1, 0), -1);
  int w = 0, h = 0;
  launcher_client_size(144, &w, &h);
  EXPECT_EQ(w, 1530);
  EXPECT_EQ(h, 1065);
  launcher_client_size(96, &w, &h);
  EXPECT_EQ(w, 1020);
  EXPECT_EQ(h, 710);
}

TEST(LauncherGeometry, ChamferOutline) {
  // The PLAY button at 96 and at 192 DPI (chamfer 8 becomes 16).
  LauncherPoint p[8];
  // The points run clockwise from the left end of the top edge. The right edge is 276 + 468 = 744
  // and the bottom 482 + 64 = 546; each corner is cut by 8.
  launcher_chamfer_points(276, 482, 468, 64, 8, p);
  const LauncherPoint at96[8] = {{284, 482}, {736, 482}, {744, 490}, {744, 538},
                                 {736, 546}, {284, 546}, {276, 538}, {276, 490}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(p[i].x, at96[i].x) << i;
    EXPECT_EQ(p[i].y, at96[i].y) << i;
  }
  const int d = 192;
  launcher_chamfer_points(launcher_scale(276, d), launcher_scale(482, d), launcher_scale(468, d),
                          launcher_scale(64, d), launcher_scale(8, d), p);
  // All measures are scaled before the call, so the cut is 16 in both directions and the corners
  // stay at 45 degrees.
  EXPECT_EQ(p[0].x - p[7].x, 16);
  EXPECT_EQ(p[7].y - p[0].y, 16);
  EXPECT_EQ(p[2].x - p[1].x, 16);
  EXPECT_EQ(p[0].x, 552 + 16);
  EXPECT_EQ(p[3].y, 964 + 128 - 16);
}

TEST(LauncherGeometry, HexagonRows) {
  const LauncherHexGrid g = launcher_hex_grid(710, 96);
  EXPECT_EQ(g.radius, 28);
  EXPECT_EQ(g.column_step, 48);
  // The row step is one and a half radii, 1.5 * 28 = 42, so neighbouring rows interlock.
  EXPECT_EQ(g.row_step, 42);
  // y = -28, 14, 56, ... while y < 738: 19 rows, odd rows shifted right.
  ASSERT_EQ(g.rows.size(), 19u);
  EXPECT_EQ(g.rows[0].y, -28);
  EXPECT_EQ(g.rows[0].first_x, -48);
  EXPECT_EQ(g.rows[1].y, 14);
  EXPECT_EQ(g.rows[1].first_x, -24);
  // -28 + 18 * 42 = 728 is still below 738; the next row would start at 770.
  EXPECT_EQ(g.rows[18].y, 728);
  EXPECT_EQ(g.rows[18].first_x, -48);

  // Six corners and a seventh point that repeats the first, which closes the outline.
  LauncherPoint p[7];
  launcher_hex_points(100, 200, 28, p);  // 0.8660254 * 28 = 24.2487 -> 24, 0.5 * 28 = 14
  const LauncherPoint want[7] = {{124, 186}, {100, 172}, {76, 186}, {76, 214}, {100, 228}, {124, 214}, {124, 186}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(p[i].x, want[i].x) << i;
    EXPECT_EQ(p[i].y, want[i].y) << i;
  }
  // At 144 DPI: r = 42, steps 72 and 63.
  const LauncherHexGrid big = launcher_hex_grid(1065, 144);
  EXPECT_EQ(big.radius, 42);
  EXPECT_EQ(big.column_step, 72);
  EXPECT_EQ(big.rows[1].first_x, 36 - 72);
}

TEST(LauncherGeometry, PictureFit) {
  // A tall picture: the height decides (404 / 400), centred horizontally.
  LauncherPictureFit f = launcher_picture_fit(100, 400, 650, 204, 320, 404);
  // The smaller of the two scales is used: 404 / 400 = 1.01 against 320 / 100 = 3.2, so the width
  // is 101.
  EXPECT_FLOAT_EQ(f.w, 101.0f);
  EXPECT_FLOAT_EQ(f.h, 404.0f);
  EXPECT_FLOAT_EQ(f.x, 650.0f + (320.0f - 101.0f) / 2.0f);
  EXPECT_FLOAT_EQ(f.y, 204.0f);
  // A wide picture: the width decides, centred vertically.
  f = launcher_picture_fit(640, 200, 650, 204, 320, 404);
  // Here 320 / 640 = 0.5 is the smaller scale. The height becomes 100, leaving (404 - 100) / 2 =
  // 152 above it.
  EXPECT_FLOAT_EQ(f.w, 320.0f);
  EXPECT_FLOAT_EQ(f.h, 100.0f);
  EXPECT_FLOAT_EQ(f.y, 204.0f + 152.0f);
  // No picture size: nothing drawn.
  f = launcher_picture_fit(0, 10, 650, 204, 320, 404);
  EXPECT_EQ(f.w, 0.0f);
}

}  // namespace
