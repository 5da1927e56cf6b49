// Drawing on the launcher's composition surface (32-bit ARGB): filled and
// outlined polygons, lines with a pen width, rectangles, and text through
// SDL2_ttf with a fallback face for characters the main face lacks.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <string>

#include "launcher/window/launcher_geometry.h"

// 0xRRGGBB as used by the colour tables.
using LauncherRgb = unsigned;

void canvas_fill_rect(SDL_Surface* s, int x, int y, int w, int h, LauncherRgb rgb);
// Polygon fill: pixels whose centres lie inside (even-odd rule).
void canvas_fill_polygon(SDL_Surface* s, const LauncherPoint* pts, int n, LauncherRgb rgb);
// A line between two points with a square pen `width` pixels wide (both end
// points drawn).
void canvas_line(SDL_Surface* s, LauncherPoint a, LauncherPoint b, int width, LauncherRgb rgb);
// Lines through consecutive points; closed joins the last to the first.
void canvas_polyline(SDL_Surface* s, const LauncherPoint* pts, int n, bool closed, int width, LauncherRgb rgb);
// A 1 px rectangle outline.
void canvas_frame_rect(SDL_Surface* s, int x, int y, int w, int h, LauncherRgb rgb);
// Reads one pixel as 0xRRGGBB (tests and probes).
LauncherRgb canvas_pixel(SDL_Surface* s, int x, int y);

// One font of the launcher: the main face and a fallback face at the same
// pixel size (null when none was found).
struct LauncherFont {
  TTF_Font* main = nullptr;
  TTF_Font* fallback = nullptr;
};

enum CanvasTextFlags : unsigned {
  kTextLeft = 0,
  kTextCentre = 1u << 0,     // horizontally
  kTextMiddle = 1u << 1,     // vertically
  kTextEllipsis = 1u << 2,   // cut at the end with "…" when too wide
  kTextWrap = 1u << 3,       // break between words onto further lines
};

// Width and height of one line of text in pixels.
void canvas_text_size(const LauncherFont& f, const std::string& text, int* w, int* h);
// Text inside the box (clipped to it), transparent background.
void canvas_text(SDL_Surface* s, const LauncherFont& f, const std::string& text, SDL_Rect box, LauncherRgb rgb,
                 unsigned flags);
// Byte offset in text of the character boundary closest to pixel x (from the
// text's start); for the edit field's caret.
size_t canvas_text_hit(const LauncherFont& f, const std::string& text, int x);
