// The launcher window's geometry: DPI scaling of the 96-DPI layout, the
// chamfered outline of panels and buttons, the rows of the hexagon backdrop
// and the fit of the Credits picture. Pure arithmetic, no SDL state.
#pragma once

#include <vector>

constexpr int kLauncherClientWidth96 = 1020;
constexpr int kLauncherClientHeight96 = 710;

struct LauncherPoint {
  int x;
  int y;
};

// value * dpi / 96 rounded to the nearest integer, halves away from zero
// (the rounding of the Windows MulDiv the layout was made with).
int launcher_mul_div(int value, int numerator, int denominator);
inline int launcher_scale(int value, int dpi) { return launcher_mul_div(value, dpi, 96); }

// The client area for a DPI (1020 x 710 scaled).
void launcher_client_size(int dpi, int* width, int* height);

// The closed chamfered polygon of a rectangle: (x + c, y), (x + w - c, y),
// (x + w, y + c), (x + w, y + h - c), (x + w - c, y + h), (x + c, y + h),
// (x, y + h - c), (x, y + c).
void launcher_chamfer_points(int x, int y, int w, int h, int c, LauncherPoint out[8]);

// One row of the hexagon backdrop: its centre line and the first centre x.
struct LauncherHexRow {
  int y;
  int first_x;
};
struct LauncherHexGrid {
  int radius;
  int column_step;
  int row_step;
  std::vector<LauncherHexRow> rows;
};
// Rows from y = -r while y < height + r; odd rows start half a column step
// further right than even ones (both start left of the client area).
LauncherHexGrid launcher_hex_grid(int height, int dpi);
// The closed outline of the hexagon centred at x, y with radius r (seven
// points, the last equal to the first); offsets in single precision,
// truncated toward zero.
void launcher_hex_points(int x, int y, int r, LauncherPoint out[7]);

// Where a picture of pw x ph lands when fitted into the box: the smaller of
// the two scales, centred (single precision).
struct LauncherPictureFit {
  float x, y, w, h;
};
LauncherPictureFit launcher_picture_fit(int pw, int ph, int box_x, int box_y, int box_w, int box_h);
