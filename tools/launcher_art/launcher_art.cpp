// Draws the launcher's artwork (a 256 px icon and the 300 x 380 Credits
// picture: a stylised vireo on a hexagon badge) with a small supersampled
// rasteriser, encodes both as PNG through SDL2_image and writes them as a C++
// source file of byte arrays.
//
//   launcher_art <output.cpp> [folder for icon.png and mascot.png, to look at]
#include <SDL.h>
#include <SDL_image.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Channels run from 0 to 1 and colour is not multiplied by alpha, which is also how PNG stores it.
struct Rgba {
  float r, g, b, a;
};

// Splits 0xRRGGBB: 0x00A0DC gives 0, 160/255 and 220/255.
Rgba rgb(unsigned v, float a = 1.0f) {
  return {((v >> 16) & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, (v & 0xFF) / 255.0f, a};
}

// Row-major pixels, (x, y) at y * w + x, transparent at the start.
struct Image {
  int w, h;
  std::vector<Rgba> px;
  Image(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, Rgba{0, 0, 0, 0}) {}

  // Paints every pixel covered by the shape (inside(x, y) in pixel units),
  // 4 x 4 samples per pixel, "over" the existing content.
  void fill(const std::function<bool(float, float)>& inside, Rgba c) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy) {
          // Samples sit at the centres of a 4 x 4 grid, at 0.125, 0.375, 0.625 and 0.875 of the
          // pixel.
          for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5f) / 4.0f, y + (sy + 0.5f) / 4.0f) ? 1 : 0;
        }
        if (hits == 0) continue;
        // Coverage scales the alpha: 8 hits of 16 with an opaque colour give 0.5, which smooths
        // the edges.
        const float a = c.a * hits / 16.0f;
        Rgba& d = px[static_cast<size_t>(y) * w + x];
        const float out_a = a + d.a * (1 - a);
        // A fully transparent colour on an empty pixel would otherwise divide by zero below.
        if (out_a <= 0) continue;
        // Each colour is weighted by its alpha and divided by the new alpha. At a = 0.5 an opaque
        // pixel becomes the mean of both colours, while an empty one takes c's colour unchanged
        // with alpha 0.5.
        d.r = (c.r * a + d.r * d.a * (1 - a)) / out_a;
        d.g = (c.g * a + d.g * d.a * (1 - a)) / out_a;
        d.b = (c.b * a + d.b * d.a * (1 - a)) / out_a;
        d.a = out_a;
      }
    }
  }
};

struct Pt {
  float x, y;
};

// Even-odd test: counts the edges crossed by a ray from the point towards larger x, and an odd
// count means inside. The points are captured by value because the returned function outlives the
// argument.
std::function<bool(float, float)> polygon(std::vector<Pt> p) {
  return [p](float x, float y) {
    bool in = false;
    // j trails i by one and starts at the last point, which closes the outline. An empty list
    // never enters the loop and gives false.
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
      // The first comparison drops horizontal edges, so the division never sees a zero height, and
      // it counts a corner shared by two edges consistently.
      if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x) in = !in;
    }
    return in;
  };
}

// Turns the point back by angle into the ellipse's own axes. As y grows downwards, a negative
// angle lifts the right end, which is how the body leans towards the head.
std::function<bool(float, float)> ellipse(float cx, float cy, float rx, float ry, float angle = 0) {
  const float c = std::cos(angle), s = std::sin(angle);
  return [=](float x, float y) {
    const float dx = x - cx, dy = y - cy;
    const float u = dx * c + dy * s, v = -dx * s + dy * c;
    return (u * u) / (rx * rx) + (v * v) / (ry * ry) <= 1.0f;
  };
}

std::vector<Pt> hexagon(float cx, float cy, float r) {
  std::vector<Pt> p;
  for (int k = 0; k < 6; ++k) {
    // Starts at -90 degrees, so the first corner is straight above the centre and the hexagon
    // stands on a point.
    const float a = static_cast<float>(M_PI) / 3.0f * k - static_cast<float>(M_PI) / 2.0f;
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

// The bird, in a unit box scaled to (ox, oy, size).
void draw_vireo(Image& img, float ox, float oy, float size) {
  // P and E map unit coordinates to pixels; radii scale with size, angles do not. Later shapes
  // cover earlier ones, so the order of the calls below is part of the picture.
  auto P = [&](float x, float y) { return Pt{ox + x * size, oy + y * size}; };
  auto E = [&](float x, float y, float rx, float ry, float a, Rgba c) {
    img.fill(ellipse(ox + x * size, oy + y * size, rx * size, ry * size, a), c);
  };
  // Tail.
  img.fill(polygon({P(0.30f, 0.62f), P(0.06f, 0.86f), P(0.16f, 0.90f), P(0.40f, 0.70f)}), rgb(0x0A6E8C));
  // Body and belly.
  E(0.50f, 0.58f, 0.27f, 0.19f, -0.45f, rgb(0x00A0DC));
  E(0.56f, 0.64f, 0.18f, 0.11f, -0.45f, rgb(0xFFD700));
  // Wing.
  img.fill(polygon({P(0.32f, 0.50f), P(0.58f, 0.46f), P(0.50f, 0.66f), P(0.24f, 0.70f)}), rgb(0x0A6E8C));
  // Head, eye stripe, eye.
  E(0.72f, 0.34f, 0.14f, 0.13f, 0, rgb(0x00A0DC));
  img.fill(polygon({P(0.60f, 0.31f), P(0.84f, 0.27f), P(0.85f, 0.31f), P(0.61f, 0.36f)}), rgb(0xF0F8FF));
  E(0.76f, 0.31f, 0.028f, 0.028f, 0, rgb(0x04070C));
  // Beak.
  img.fill(polygon({P(0.84f, 0.33f), P(0.97f, 0.37f), P(0.84f, 0.40f)}), rgb(0xFF8C00));
  // Legs and the branch.
  img.fill(polygon({P(0.48f, 0.74f), P(0.50f, 0.74f), P(0.47f, 0.84f), P(0.45f, 0.84f)}), rgb(0xFF8C00));
  img.fill(polygon({P(0.58f, 0.72f), P(0.60f, 0.72f), P(0.58f, 0.84f), P(0.56f, 0.84f)}), rgb(0xFF8C00));
  // Drawn last to hide the feet: near x = 0.46 its upper edge lies at about 0.83, while the legs
  // reach 0.84.
  img.fill(polygon({P(0.10f, 0.84f), P(0.95f, 0.82f), P(0.95f, 0.86f), P(0.10f, 0.88f)}), rgb(0x5A3A1E));
}

Image make_icon() {
  Image img(256, 256);
  img.fill(polygon(hexagon(128, 128, 124)), rgb(0x00D8FF));
  // The smaller dark hexagon leaves a bright rim of the first one, about 8.7 px wide (10 * cos 30
  // degrees).
  img.fill(polygon(hexagon(128, 128, 114)), rgb(0x0D1624));
  draw_vireo(img, 38, 34, 180);
  return img;
}

Image make_mascot() {
  Image img(300, 380);
  // Backdrop: a hexagon column fading downwards.
  for (int k = 0; k < 4; ++k) {
    // Centres at y = 96, 158, 220 and 282 with alpha 0.55 down to 0.25. The 62 px step is less
    // than a hexagon's 116 px height, so neighbours overlap and look denser there.
    img.fill(polygon(hexagon(150, 96 + 62.0f * k, 58)), rgb(0x14304C, 0.55f - 0.1f * k));
  }
  img.fill(polygon(hexagon(150, 170, 136)), rgb(0x00A0DC, 0.18f));
  draw_vireo(img, 10, 70, 280);
  return img;
}

bool encode(const Image& img, std::vector<unsigned char>* out) {
  // RGBA32 means the byte order R, G, B, A on any host, which the byte writes below rely on.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, img.w, img.h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) return false;
  for (int y = 0; y < img.h; ++y) {
    // Rows are stepped by pitch, not by width, since SDL may pad them.
    auto* row = static_cast<unsigned char*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
    for (int x = 0; x < img.w; ++x) {
      const Rgba& p = img.px[static_cast<size_t>(y) * img.w + x];
      row[4 * x + 0] = static_cast<unsigned char>(std::lround(p.r * 255));
      row[4 * x + 1] = static_cast<unsigned char>(std::lround(p.g * 255));
      row[4 * x + 2] = static_cast<unsigned char>(std::lround(p.b * 255));
      row[4 * x + 3] = static_cast<unsigned char>(std::lround(p.a * 255));
    }
  }
  // The memory stream cannot grow, so it gets the raw pixel size plus 64 KiB for PNG overhead:
  // 327680 bytes for the icon.
  std::vector<unsigned char> buf(static_cast<size_t>(img.w) * img.h * 4 + 65536);
  SDL_RWops* rw = SDL_RWFromMem(buf.data(), static_cast<int>(buf.size()));
  // The 0 keeps the stream open after saving, because its position is then read as the length of
  // the PNG.
  const bool ok = rw && IMG_SavePNG_RW(s, rw, 0) == 0;
  const Sint64 size = ok ? SDL_RWtell(rw) : -1;
  if (rw) SDL_RWclose(rw);
  SDL_FreeSurface(s);
  if (!ok || size <= 0) return false;
  buf.resize(static_cast<size_t>(size));
  *out = std::move(buf);
  return true;
}

// Leaves the array's size to sizeof in the generated source, so the two cannot disagree. Bytes are
// written as decimals, 24 to a line.
void emit(FILE* f, const char* name, const std::vector<unsigned char>& bytes) {
  std::fprintf(f, "alignas(16) const unsigned char %s[] = {", name);
  for (size_t i = 0; i < bytes.size(); ++i) std::fprintf(f, "%s%u,", i % 24 == 0 ? "\n  " : "", bytes[i]);
  std::fprintf(f, "\n};\nconst size_t %sSize = sizeof %s;\n", name, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: launcher_art <output.cpp> [png folder]\n");
    return 2;
  }
  std::vector<unsigned char> icon, mascot;
  if (!encode(make_icon(), &icon) || !encode(make_mascot(), &mascot)) {
    std::fprintf(stderr, "[launcher_art] PNG encoding failed: %s\n", SDL_GetError());
    return 1;
  }
  // Written beside the target and renamed only after a clean close, so a failed run does not leave
  // half a source file under the final name.
  const std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return 1;
  // A const at namespace scope has internal linkage unless declared extern before, so the header
  // is included ahead of the arrays.
  std::fprintf(f, "// Generated by tools/launcher_art; not committed.\n#include \"launcher/window/launcher_art.h\"\n\n");
  emit(f, "kLauncherIconPng", icon);
  emit(f, "kLauncherMascotPng", mascot);
  if (std::fclose(f) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) return 1;
  if (argc == 3) {
    // The source file is already in place here, so a failure with the preview images gives exit
    // code 1 but keeps it.
    for (const auto& [name, bytes] : {std::pair{"/icon.png", &icon}, std::pair{"/mascot.png", &mascot}}) {
      FILE* png = std::fopen((std::string(argv[2]) + name).c_str(), "wb");
      if (!png) return 1;
      const bool ok = std::fwrite(bytes->data(), 1, bytes->size(), png) == bytes->size();
      if (std::fclose(png) != 0 || !ok) return 1;
    }
  }
  return 0;
}
