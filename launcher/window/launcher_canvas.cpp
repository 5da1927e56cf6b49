/*
 * Rasterises shapes and lays out text on a 32-bit SDL surface. Polygons and lines work out their
 * pixels here and write them through put(), while rectangles go to SDL_FillRect; both obey the
 * surface's clip rectangle, which canvas_text narrows for its box and then restores. Text passes
 * from canvas_text, which wraps or shortens it, to draw_line_at, which splits it into runs of one
 * face and blits each run. Measuring uses the same split, so wrapping, centring and caret hits
 * follow the widths of the faces that are drawn.
 */
#include "launcher/window/launcher_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// SDL_MapRGB sets full alpha where the format has an alpha channel, so shapes come out opaque.
Uint32 map(SDL_Surface* s, LauncherRgb rgb) {
  return SDL_MapRGB(s->format, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The clip test also guards the memory write, since SDL keeps clip_rect within the surface. The
// pitch counts bytes, hence the division by 4 for 32-bit pixels.
void put(SDL_Surface* s, int x, int y, Uint32 px) {
  const SDL_Rect& c = s->clip_rect;
  if (x < c.x || y < c.y || x >= c.x + c.w || y >= c.y + c.h) return;
  static_cast<Uint32*>(s->pixels)[static_cast<size_t>(y) * (s->pitch / 4) + x] = px;
}

// Next UTF-8 character of s at i (invalid bytes count as U+FFFD, one byte).
char32_t next_char(const std::string& s, size_t* i) {
  const unsigned char b = static_cast<unsigned char>(s[*i]);
  // The high bits of the lead byte give the length, 0 for a stray continuation byte. For U+00B7,
  // bytes C2 B7, n is 2, the lead byte leaves 2, and (2 << 6) | 0x37 gives 0xB7.
  int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || *i + n > s.size()) {
    ++*i;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(s[*i + k]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so a valid character that follows a broken sequence is
      // still read whole.
      ++*i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  *i += n;
  return cp;
}

struct Run {
  TTF_Font* font;
  std::string text;
};

// Splits text into runs of one face: the main face where it has the glyph,
// else the fallback face when that has it, else the main face anyway.
std::vector<Run> runs_of(const LauncherFont& f, const std::string& text) {
  std::vector<Run> runs;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t cp = next_char(text, &i);
    TTF_Font* face = f.main;
    if (f.fallback && !TTF_GlyphIsProvided32(f.main, cp) && TTF_GlyphIsProvided32(f.fallback, cp)) face = f.fallback;
    // A new run starts only when the face changes, which keeps neighbouring characters of one face
    // in a single SDL_ttf call.
    if (runs.empty() || runs.back().font != face) runs.push_back({face, std::string()});
    runs.back().text.append(text, start, i - start);
  }
  return runs;
}

int line_width(const LauncherFont& f, const std::string& text) {
  int w = 0;
  for (const Run& r : runs_of(f, text)) {
    int rw = 0, rh = 0;
    if (r.font && TTF_SizeUTF8(r.font, r.text.c_str(), &rw, &rh) == 0) w += rw;
  }
  return w;
}

// Drops the last character of s.
void pop_char(std::string* s) {
  while (!s->empty()) {
    const unsigned char c = static_cast<unsigned char>(s->back());
    s->pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

void draw_line_at(SDL_Surface* s, const LauncherFont& f, const std::string& text, int x, int y, LauncherRgb rgb) {
  const SDL_Color colour{static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb), 255};
  // Run tops are offset by the difference in ascent: with 20 for the main face and 16 for the
  // fallback, a fallback run starts 4 px lower and both baselines meet.
  const int ascent = f.main ? TTF_FontAscent(f.main) : 0;
  for (const Run& r : runs_of(f, text)) {
    if (!r.font || r.text.empty()) continue;
    SDL_Surface* t = TTF_RenderUTF8_Blended(r.font, r.text.c_str(), colour);
    if (!t) continue;
    // Faces share the main face's baseline.
    SDL_Rect dst{x, y + ascent - TTF_FontAscent(r.font), t->w, t->h};
    SDL_SetSurfaceBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(t, nullptr, s, &dst);
    // SDL_BlitSurface overwrites dst with the clipped rectangle, so the advance has to come from
    // the rendered surface's own width.
    x += t->w;
    SDL_FreeSurface(t);
  }
}

// Greedy wrapping, paragraph by paragraph: a word joins the line while the joined text still fits.
// A word wider than the box is not split; it gets a line of its own.
std::vector<std::string> wrap_lines(const LauncherFont& f, const std::string& text, int width) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= lets a text that ends in a newline produce a last empty line, and an empty text one
  // empty line.
  while (start <= text.size()) {
    const size_t nl = text.find('\n', start);
    const std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    std::string line;
    size_t i = 0;
    while (i < para.size()) {
      size_t j = para.find(' ', i);
      if (j == std::string::npos) j = para.size();
      const std::string word = para.substr(i, j - i);
      const std::string candidate = line.empty() ? word : line + " " + word;
      if (!line.empty() && line_width(f, candidate) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
      i = j + 1;
    }
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

void canvas_fill_rect(SDL_Surface* s, int x, int y, int w, int h, LauncherRgb rgb) {
  SDL_Rect r{x, y, w, h};
  SDL_FillRect(s, &r, map(s, rgb));
}

void canvas_fill_polygon(SDL_Surface* s, const LauncherPoint* pts, int n, LauncherRgb rgb) {
  if (n < 3) return;
  const Uint32 px = map(s, rgb);
  int ymin = pts[0].y, ymax = pts[0].y;
  for (int i = 1; i < n; ++i) {
    ymin = std::min(ymin, pts[i].y);
    ymax = std::max(ymax, pts[i].y);
  }
  ymin = std::max(ymin, s->clip_rect.y);
  ymax = std::min(ymax, s->clip_rect.y + s->clip_rect.h);
  std::vector<double> xs;
  for (int y = ymin; y < ymax; ++y) {
    const double cy = y + 0.5;
    xs.clear();
    for (int i = 0; i < n; ++i) {
      const LauncherPoint a = pts[i], b = pts[(i + 1) % n];
      // An edge counts only when its ends lie on different sides of the row's centre. Horizontal
      // edges therefore drop out, which keeps the division below away from zero, and a vertex
      // shared by two edges is not counted twice.
      if ((a.y <= cy) == (b.y <= cy)) continue;
      xs.push_back(a.x + (cy - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      // Rounds to pixel centres with the right end excluded: crossings at 10.0 and 20.0 give x0 =
      // 10 and x1 = 20, filling pixels 10 to 19, so shapes that share an edge do not overlap.
      const int x0 = static_cast<int>(std::ceil(xs[k] - 0.5));
      const int x1 = static_cast<int>(std::ceil(xs[k + 1] - 0.5));
      for (int x = x0; x < x1; ++x) put(s, x, y, px);
    }
  }
}

void canvas_line(SDL_Surface* s, LauncherPoint a, LauncherPoint b, int width, LauncherRgb rgb) {
  const Uint32 px = map(s, rgb);
  // Pen offsets around the line's pixel; an even width has its extra pixel up and to the left.
  // Width 1 gives 0..0, width 2 gives -1..0, width 3 gives -1..1.
  const int lo = -(width / 2), hi = (width - 1) / 2;
  int x = a.x, y = a.y;
  const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  // Integer Bresenham for every direction: dy is held negative, err tracks the deviation from the
  // ideal line, and a diagonal step takes both branches below.
  int err = dx + dy;
  for (;;) {
    for (int oy = lo; oy <= hi; ++oy) {
      for (int ox = lo; ox <= hi; ++ox) put(s, x + ox, y + oy, px);
    }
    if (x == b.x && y == b.y) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void canvas_polyline(SDL_Surface* s, const LauncherPoint* pts, int n, bool closed, int width, LauncherRgb rgb) {
  for (int i = 0; i + 1 < n; ++i) canvas_line(s, pts[i], pts[i + 1], width, rgb);
  // Two points are not closed, as that would only retrace the same line.
  if (closed && n > 2) canvas_line(s, pts[n - 1], pts[0], width, rgb);
}

void canvas_frame_rect(SDL_Surface* s, int x, int y, int w, int h, LauncherRgb rgb) {
  if (w <= 0 || h <= 0) return;
  canvas_fill_rect(s, x, y, w, 1, rgb);
  canvas_fill_rect(s, x, y + h - 1, w, 1, rgb);
  canvas_fill_rect(s, x, y, 1, h, rgb);
  canvas_fill_rect(s, x + w - 1, y, 1, h, rgb);
}

// Bounds are those of the whole surface, not the clip rectangle. Outside them the result is 0,
// which looks the same as a black pixel.
LauncherRgb canvas_pixel(SDL_Surface* s, int x, int y) {
  if (x < 0 || y < 0 || x >= s->w || y >= s->h) return 0;
  const Uint32 px = static_cast<const Uint32*>(s->pixels)[static_cast<size_t>(y) * (s->pitch / 4) + x];
  Uint8 r, g, b;
  SDL_GetRGB(px, s->format, &r, &g, &b);
  return (static_cast<unsigned>(r) << 16) | (static_cast<unsigned>(g) << 8) | b;
}

void canvas_text_size(const LauncherFont& f, const std::string& text, int* w, int* h) {
  *w = line_width(f, text);
  *h = f.main ? TTF_FontHeight(f.main) : 0;
}

void canvas_text(SDL_Surface* s, const LauncherFont& f, const std::string& text, SDL_Rect box, LauncherRgb rgb,
                 unsigned flags) {
  if (!f.main || text.empty() || box.w <= 0 || box.h <= 0) return;
  std::vector<std::string> lines;
  if (flags & kTextWrap) {
    lines = wrap_lines(f, text, box.w);
  } else {
    std::string line = text;
    // Wrapping takes precedence, so the ellipsis flag has no effect together with it. If not even
    // the dots fit, the line shrinks to the dots alone and the clip cuts them.
    if ((flags & kTextEllipsis) && line_width(f, line) > box.w) {
      const std::string dots = "\u2026";
      while (!line.empty() && line_width(f, line + dots) > box.w) pop_char(&line);
      line += dots;
    }
    lines.push_back(line);
  }
  const int lh = TTF_FontHeight(f.main);
  const int total = lh * static_cast<int>(lines.size());
  int y = box.y;
  // Text taller than the box gets a negative offset and loses about the same amount at top and
  // bottom.
  if (flags & kTextMiddle) y = box.y + (box.h - total) / 2;
  SDL_Rect old;
  SDL_GetClipRect(s, &old);
  SDL_Rect clip;
  // Intersecting with the old clip keeps text inside any area the caller already set. This return
  // comes before the clip is changed, so there is nothing to restore.
  if (!SDL_IntersectRect(&old, &box, &clip)) return;
  SDL_SetClipRect(s, &clip);
  for (const std::string& line : lines) {
    int x = box.x;
    if (flags & kTextCentre) x = box.x + (box.w - line_width(f, line)) / 2;
    draw_line_at(s, f, line, x, y, rgb);
    y += lh;
  }
  SDL_SetClipRect(s, &old);
}

// Measures ever longer prefixes and stops at the first character whose midpoint lies right of x.
// With boundaries at 0, 10 and 20 px, x = 4 gives the start, x = 5 the boundary at 10, and x = 15
// the end.
size_t canvas_text_hit(const LauncherFont& f, const std::string& text, int x) {
  size_t best = 0;
  int prev = 0;
  for (size_t i = 0; i < text.size();) {
    next_char(text, &i);
    const int w = line_width(f, text.substr(0, i));
    if (x < (prev + w) / 2) return best;
    best = i;
    prev = w;
  }
  return best;
}
