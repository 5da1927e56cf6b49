// The SDL renderer fallback: a batch's decoded vertices (whose first 20 bytes
// are an SDL_Vertex) drawn as textured, vertex-coloured triangles with
// SDL_RenderGeometry. Lines and points are not drawn.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstddef>

#include "gx/render/gx_efb.h"
#include "gx/render/gx_render.h"
#include "gx/texture/texture_cache.h"

// These checks stop the build if GxVertex and SDL_Vertex no longer agree on position, colour and
// texture coordinates.
static_assert(sizeof(SDL_Vertex) == 20);
static_assert(offsetof(GxVertex, x) == offsetof(SDL_Vertex, position));
static_assert(offsetof(GxVertex, colour) == offsetof(SDL_Vertex, color));
static_assert(offsetof(GxVertex, u) == offsetof(SDL_Vertex, tex_coord));

namespace {

// Vertices below count are valid and share one texture, null for untextured. The blend mode is not
// recorded, which is why each batch starts with a flush.
struct GxSdlTriangles {
  SDL_Vertex vertices[kGxSdlTriangleVertices];
  u32 count;
  SDL_Texture* texture;
};
GxSdlTriangles g_tri;

constexpr SDL_BlendFactor kSourceFactors[8] = {
    SDL_BLENDFACTOR_ZERO,      SDL_BLENDFACTOR_ONE,                 SDL_BLENDFACTOR_DST_COLOR,
    SDL_BLENDFACTOR_ONE_MINUS_DST_COLOR, SDL_BLENDFACTOR_SRC_ALPHA, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
    SDL_BLENDFACTOR_DST_ALPHA, SDL_BLENDFACTOR_ONE_MINUS_DST_ALPHA};
constexpr SDL_BlendFactor kDestinationFactors[8] = {
    SDL_BLENDFACTOR_ZERO,      SDL_BLENDFACTOR_ONE,                 SDL_BLENDFACTOR_SRC_COLOR,
    SDL_BLENDFACTOR_ONE_MINUS_SRC_COLOR, SDL_BLENDFACTOR_SRC_ALPHA, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
    SDL_BLENDFACTOR_DST_ALPHA, SDL_BLENDFACTOR_ONE_MINUS_DST_ALPHA};

// Returns no blending when bit 0 is clear. The alpha factors are one and zero, so the source alpha
// replaces the target's whatever the colour factors say.
SDL_BlendMode blend_mode(u32 bm) {
  if (!(bm & 1)) return SDL_BLENDMODE_NONE;
  return SDL_ComposeCustomBlendMode(kSourceFactors[(bm >> 8) & 7], kDestinationFactors[(bm >> 5) & 7],
                                    (bm & 0x800) ? SDL_BLENDOPERATION_REV_SUBTRACT : SDL_BLENDOPERATION_ADD,
                                    SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ZERO, SDL_BLENDOPERATION_ADD);
}

// The vertices of one batch on their way into the buffer.
struct Emitter {
  SDL_Renderer* renderer;
  SDL_Texture* texture;
  const GxVertex* v;
  f32 sx, sy;  // w / 640, h / 480

  void put(const GxVertex& in) {
    // Does not check for space; make_room must have reserved it for the whole primitive.
    SDL_Vertex& o = g_tri.vertices[g_tri.count++];
    // sx holds the viewport width itself, so the division happens here: x 320 in a viewport 1280
    // wide lands at 640.
    o.position.x = in.x / 640.0f * sx;
    o.position.y = in.y / 480.0f * sy;
    o.color = SDL_Color{in.colour[0], in.colour[1], in.colour[2], in.colour[3]};
    o.tex_coord.x = in.u;
    o.tex_coord.y = in.v;
  }
  // Room for n vertices of this texture in the buffer.
  void make_room(u32 n) {
    // After 682 triangles the buffer holds 2046 vertices; three more would exceed 2048, so it is
    // drawn first. Reserving whole primitives keeps a triangle from being split between two calls.
    if (g_tri.count > 0 && (g_tri.texture != texture || g_tri.count + n > kGxSdlTriangleVertices))
      gx_sdl_flush_triangles(renderer);
    // Set after the flush, which resets the texture to null.
    g_tri.texture = texture;
  }
  void triangle(u32 a, u32 b, u32 c) {
    make_room(3);
    put(v[a]), put(v[b]), put(v[c]);
  }
  // Strip, fan and odd triangle-list corners: coinciding corners or a sliver
  // draw nothing.
  void checked_triangle(u32 a, u32 b, u32 c) {
    const GxVertex &p = v[a], &q = v[b], &r = v[c];
    auto same = [](const GxVertex& m, const GxVertex& n) {
      return std::fabs(m.x - n.x) < 0.001f && std::fabs(m.y - n.y) < 0.001f;
    };
    if (same(p, q) || same(q, r) || same(p, r)) return;
    // The cross product is twice the area, taken in unscaled vertex units. Corners (0,0), (10,0)
    // and (20,0) give 0 and are dropped.
    if (std::fabs((r.y - p.y) * (q.x - p.x) - (q.y - p.y) * (r.x - p.x)) < 0.01f) return;
    triangle(a, b, c);
  }
  void quad(u32 i, f32 w, f32 h) {
    // The bounds start inverted so that the first corner sets both ends.
    f32 x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (u32 k = 0; k < 4; ++k) {
      const GxVertex& q = v[i + k];
      // fmin and fmax ignore a NaN operand, so a bad corner would otherwise slip through the
      // bounds test.
      if (std::isnan(q.x) || std::isnan(q.y)) return;
      const f32 x = q.x / 640.0f * sx, y = q.y / 480.0f * sy;
      x0 = std::fmin(x0, x), x1 = std::fmax(x1, x);
      y0 = std::fmin(y0, y), y1 = std::fmax(y1, y);
    }
    // Drops quads thinner than a hundredth of a pixel, wholly left of or above the viewport, or
    // starting over 100 pixels past its right or bottom edge.
    if (x1 - x0 < 0.01f || y1 - y0 < 0.01f || x1 < 0.0f || y1 < 0.0f || x0 > w + 100.0f || y0 > h + 100.0f) return;
    make_room(6);
    // Splits along the diagonal from corner 0 to corner 2, hence six vertices.
    put(v[i]), put(v[i + 1]), put(v[i + 2]);
    put(v[i]), put(v[i + 2]), put(v[i + 3]);
  }
};

// Odd triangles swap their first two corners to keep the winding: four vertices give 0, 1, 2 and
// then 2, 1, 3. Fewer than three draw nothing.
void strip(Emitter& e, u32 n) {
  for (u32 i = 2; i < n; ++i) {
    if (i % 2 == 0) e.checked_triangle(i - 2, i - 1, i);
    else e.checked_triangle(i - 1, i - 2, i);
  }
}

}  // namespace

// Draws through the backend seam, so a replaced backend sees the call. With a null renderer the
// triangles are discarded, and the buffer ends up empty either way.
void gx_sdl_flush_triangles(SDL_Renderer* renderer) {
  if (g_tri.count > 0 && renderer)
    gx_render_backend().geometry(renderer, g_tri.texture, g_tri.vertices, static_cast<int>(g_tri.count));
  g_tri.count = 0;
  g_tri.texture = nullptr;
}

void gx_sdl_draw_batch(SDL_Renderer* renderer, CpuState* cpu, int w, int h, const GxBatch& b,
                       const GxVertex* vertices) {
  // Must come before the blend mode changes, because the buffered triangles still belong to the
  // previous batch.
  gx_sdl_flush_triangles(renderer);
  SDL_BlendMode mode = blend_mode(b.blend_mode);
  // A renderer may refuse a composed blend mode; plain alpha blending then stands in, for the
  // texture as well.
  if (SDL_SetRenderDrawBlendMode(renderer, mode) != 0) {
    mode = SDL_BLENDMODE_BLEND;
    SDL_SetRenderDrawBlendMode(renderer, mode);
  }
  SDL_Texture* texture = nullptr;
  if (b.per_pixel_tev) {
    // The palette is set before the lookup, as in fetch_textures. An address below 0x80000000
    // leaves the batch untextured.
    gx_texture_set_palette(b.tlut_offset, b.tlut_format);
    if (b.texture_address >= 0x80000000u)
      texture = gx_texture_get(renderer, cpu, b.texture_address, b.texture_width, b.texture_height, b.texture_format);
    // SDL blends textured geometry by the texture's own mode and not by the renderer's, so both
    // have to be set.
    if (texture && SDL_SetTextureBlendMode(texture, mode) != 0) SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  }
  // Starts at the batch's first vertex, so the indices below are relative to the batch.
  Emitter e{renderer, texture, vertices + b.first_vertex, static_cast<f32>(w), static_cast<f32>(h)};
  const u32 n = b.vertex_count;
  switch (b.primitive) {
    case 0x80:
    case 0x88:
      // An incomplete last quad is left out: six vertices draw one.
      for (u32 i = 0; i + 4 <= n; i += 4) e.quad(i, static_cast<f32>(w), static_cast<f32>(h));
      break;
    case 0x90:
      // A count that is not a multiple of three is drawn as a strip, so five vertices give up to
      // three triangles.
      if (n % 3 == 0) {
        for (u32 i = 0; i < n; i += 3) e.triangle(i, i + 1, i + 2);
      } else {
        strip(e, n);
      }
      break;
    case 0x98:
      strip(e, n);
      break;
    case 0xA0:
      // Triangles share vertex 0: five vertices give 0, 1, 2, then 0, 2, 3 and 0, 3, 4.
      for (u32 i = 1; n > 2 && i + 1 < n; ++i) e.checked_triangle(0, i, i + 1);
      break;
    default:  // lines, line strips and points are not drawn
      break;
  }
}

// Discards buffered triangles without drawing them, so no backend is called during the reset.
void gx_render_test_reset() {
  g_tri.count = 0;
  g_tri.texture = nullptr;
  gx_render_stats = GxRenderStats{};
  gx_render_set_backend(nullptr);
}
