/*
 * Turns the 96-DPI layout into pixel coordinates and outline points without keeping any state.
 * Sizes go through one rounding division, which also supplies the radius and steps of the backdrop
 * grid. The callers pass already scaled numbers to the outline and picture functions, which do not
 * scale again.
 */
#include "launcher/window/launcher_geometry.h"

#include <cstdint>

int launcher_mul_div(int value, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The product is formed in 64 bits, so two ints cannot overflow it.
  const int64_t p = static_cast<int64_t>(value) * numerator;
  const bool negative = (p < 0) != (denominator < 0);
  const int64_t ap = p < 0 ? -p : p;
  const int64_t ad = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
  // Rounds on magnitudes and restores the sign after. For 34 at 120 DPI, (4080 + 48) / 96 gives
  // 43, and -34 gives -43.
  const int64_t q = (ap + ad / 2) / ad;
  return static_cast<int>(negative ? -q : q);
}

void launcher_client_size(int dpi, int* width, int* height) {
  *width = launcher_scale(kLauncherClientWidth96, dpi);
  *height = launcher_scale(kLauncherClientHeight96, dpi);
}

void launcher_chamfer_points(int x, int y, int w, int h, int c, LauncherPoint out[8]) {
  out[0] = {x + c, y};
  out[1] = {x + w - c, y};
  out[2] = {x + w, y + c};
  out[3] = {x + w, y + h - c};
  out[4] = {x + w - c, y + h};
  out[5] = {x + c, y + h};
  out[6] = {x, y + h - c};
  out[7] = {x, y + c};
}

LauncherHexGrid launcher_hex_grid(int height, int dpi) {
  LauncherHexGrid g;
  g.radius = launcher_scale(28, dpi);
  g.column_step = launcher_scale(48, dpi);
  g.row_step = launcher_scale(42, dpi);
  // A step of zero would divide by zero or keep the loops from advancing, so such a grid has no
  // rows.
  if (g.row_step <= 0 || g.column_step <= 0) return g;
  for (int y = -g.radius; y < height + g.radius; y += g.row_step) {
    const int row = (y + g.radius) / g.row_step;
    // At 96 DPI rows lie at y = -28, 14, 56; even ones start at x = -48, odd ones at 24 - 48 =
    // -24.
    const int x0 = (row & 1) ? g.column_step / 2 - g.column_step : -g.column_step;
    g.rows.push_back({y, x0});
  }
  return g;
}

void launcher_hex_points(int x, int y, int r, LauncherPoint out[7]) {
  const float fr = static_cast<float>(r);
  const int dx = static_cast<int>(0.8660254f * fr);
  const int dy = static_cast<int>(0.5f * fr);
  out[0] = {x + dx, y - dy};
  out[1] = {x, y - r};
  out[2] = {x - dx, y - dy};
  out[3] = {x - dx, y + dy};
  out[4] = {x, y + r};
  out[5] = {x + dx, y + dy};
  out[6] = out[0];
}

LauncherPictureFit launcher_picture_fit(int pw, int ph, int box_x, int box_y, int box_w, int box_h) {
  LauncherPictureFit f{static_cast<float>(box_x), static_cast<float>(box_y), 0.0f, 0.0f};
  if (pw <= 0 || ph <= 0) return f;
  const float sh = static_cast<float>(box_h) / static_cast<float>(ph);
  const float sw = static_cast<float>(box_w) / static_cast<float>(pw);
  // A 400 x 404 picture in a 320 x 404 box has scales 0.8 and 1. The smaller gives 320 x 323.2,
  // moved down by 40.4.
  const float s = sh < sw ? sh : sw;
  f.w = static_cast<float>(pw) * s;
  f.h = static_cast<float>(ph) * s;
  f.x = static_cast<float>(box_x) + (static_cast<float>(box_w) - f.w) / 2.0f;
  f.y = static_cast<float>(box_y) + (static_cast<float>(box_h) - f.h) / 2.0f;
  return f;
}
