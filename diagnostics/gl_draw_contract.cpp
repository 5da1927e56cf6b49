// native_gl_contracts: the OpenGL draw path of the GX backend checked
// without the command parser. One hand-filled draw state and four CPU-
// transformed vertices go through gx_gl_draw seven times into a 640 x 528
// target; a pixel read back after most draws shows the TEV combiner with a
// texture and a colour register, the default combiner, the depth test, the
// alpha test, clipping behind the eye, the depth-only clear and culling with
// clockwise front faces.
#include <SDL.h>

#include <cstring>

#include "cpu/frame_links.h"
#include "diagnostics/gx_contracts.h"
#include "diagnostics/self_test.h"
#include "gx/render/gx_gl_backend.h"
#include "gx/pipeline/frame_pipeline.h"

namespace {

constexpr int kDrawPhase = 3;
constexpr u8 kQuads = 0x80;

// One CPU-transformed vertex as gx_gl_draw reads it: hx, hy, depth, w,
// z_clip, eight (s, t, q) texture coordinates, then the colour bytes.
struct QuadVertex {
  f32 f[29];
  u8 colour[4];
};
static_assert(sizeof(QuadVertex) == 120);

struct GlContract {
  SDL_Renderer* renderer;
  SDL_Texture* kept;  // the render target before the contract
  SDL_Texture* target = nullptr;
  SDL_Texture* texture = nullptr;
  GxDrawState m{};
  SDL_Texture* images[8] = {};
  QuadVertex quad[4]{};
  u8 pixel[4] = {};

  ~GlContract() { release(); }
  // Every path out unbinds the test target and frees both textures.
  void release() {
    if (target || texture) SDL_SetRenderTarget(renderer, kept);
    if (texture) SDL_DestroyTexture(texture);
    if (target) SDL_DestroyTexture(target);
    texture = target = nullptr;
  }
  bool draw(const QuadVertex* vertices) {
    const int phase = frame_phase_enter(kDrawPhase);
    const bool ok = gx_gl_draw(renderer, &m, images, vertices, sizeof(QuadVertex), 4, kQuads, nullptr, nullptr, 0);
    frame_phase_restore(phase);
    return ok;
  }
  bool read_probe() {
    const SDL_Rect at{20, 20, 1, 1};
    return SDL_RenderReadPixels(renderer, &at, SDL_PIXELFORMAT_RGBA32, pixel, 4) == 0;
  }
  void set_colour(u8 r, u8 g, u8 b, u8 a) {
    for (QuadVertex& v : quad) {
      v.colour[0] = r;
      v.colour[1] = g;
      v.colour[2] = b;
      v.colour[3] = a;
    }
  }
  void set_field(int index, f32 value) {
    for (QuadVertex& v : quad) v.f[index] = value;
  }
};

constexpr int kDepth = 2, kW = 3, kZClip = 4;

void build_quad(QuadVertex quad[4]) {
  static constexpr f32 kCorners[4][2] = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};  // clockwise on screen
  for (int i = 0; i < 4; ++i) {
    QuadVertex& v = quad[i];
    std::memset(&v, 0, sizeof v);
    v.f[0] = kCorners[i][0];
    v.f[1] = kCorners[i][1];
    v.f[kDepth] = 0.8f;
    v.f[kW] = 1.0f;
    v.f[kZClip] = -0.5f;
    const f32 s = (i == 1 || i == 2) ? 1.0f : 0.0f, t = (i == 2 || i == 3) ? 1.0f : 0.0f;
    for (int k = 0; k < 8; ++k) {
      v.f[5 + 3 * k] = s;
      v.f[6 + 3 * k] = t;
      v.f[7 + 3 * k] = 1.0f;
    }
    std::memset(v.colour, 0xFF, 4);
  }
}

constexpr char kDrawText[] = "gx_gl_draw(renderer,&m,images,quad,sizeof(quad[0]),4,0x80)";

}  // namespace

int native_gl_contracts(SDL_Renderer* renderer) {
  SELF_TEST_CHECK(653, gx_gl_available(renderer), "gx_gl_available(renderer)");
  GlContract c{renderer, SDL_GetRenderTarget(renderer)};
  c.target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, 640, 528);
  c.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, 1, 1);
  SELF_TEST_CHECK(656, c.target && c.texture, "target && texture");
  // The texel as bytes in memory order R, G, B, A (SDL_PIXELFORMAT_RGBA32 on
  // every host), so the upload means the same on either byte order: green
  // 128, opaque.
  static constexpr u8 kGreen[4] = {0x00, 0x80, 0x00, 0xFF};
  SELF_TEST_CHECK(657, SDL_UpdateTexture(c.texture, nullptr, kGreen, 4) == 0,
                  "SDL_UpdateTexture(texture,NULL,green,4)==0");
  SELF_TEST_CHECK(658, SDL_SetRenderTarget(renderer, c.target) == 0, "SDL_SetRenderTarget(renderer,target)==0");
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);

  GxDrawState& m = c.m;
  m.bp[0x28] = 0x40;     // stage 0 reads texture map 0
  m.bp[0xC0] = 0x88FF2;  // colour = texture colour + TEV register 1 colour, clamped
  m.bp[0xC1] = 0x8FFC0;  // alpha = texture alpha, clamped
  m.bp[0x40] = 0x13;     // depth test with less-than, depth writes on
  m.tev_color[2] = 0x40;  // TEV register 1: red 64, alpha 0
  m.tev_written = 1;
  c.images[0] = c.texture;
  build_quad(c.quad);

  // 1: the TEV combiner: texture green + register red.
  SELF_TEST_CHECK(669, c.draw(c.quad), kDrawText);
  SELF_TEST_CHECK(671, c.read_probe(), "SDL_RenderReadPixels(renderer,&at,SDL_PIXELFORMAT_RGBA32,pixel,4)==0");
  SELF_TEST_CHECK(672, c.pixel[0] == 64 && c.pixel[1] == 128 && c.pixel[2] == 0,
                  "pixel[0]==64 && pixel[1]==128 && pixel[2]==0");

  // 2: no TEV register written: the default combiner shows the vertex colour.
  m.tev_written = 0;
  c.set_field(kDepth, 0.2f);
  c.set_colour(0, 0, 255, 255);
  SELF_TEST_CHECK(675, c.draw(c.quad), kDrawText);

  // 3: a red quad behind the blue one fails the depth test.
  c.set_field(kDepth, 0.8f);
  c.set_colour(255, 0, 0, 255);
  SELF_TEST_CHECK(677, c.draw(c.quad), kDrawText);
  SELF_TEST_CHECK(678, c.read_probe() && c.pixel[2] == 255 && c.pixel[0] == 0,
                  "SDL_RenderReadPixels(renderer,&at,SDL_PIXELFORMAT_RGBA32,pixel,4)==0 && pixel[2]==255 && "
                  "pixel[0]==0");

  // 4: alpha > 0x80 AND always: the nearer red quad with alpha 0x40 is rejected.
  m.alpha_test_written = 1;
  m.bp[0xF3] = 0x3C0080;
  c.set_field(kDepth, 0.1f);
  c.set_colour(255, 0, 0, 0x40);
  SELF_TEST_CHECK(681, c.draw(c.quad), kDrawText);
  constexpr char kBlueText[] =
      "SDL_RenderReadPixels(renderer,&at,SDL_PIXELFORMAT_RGBA32,pixel,4)==0 && pixel[2]==255";
  SELF_TEST_CHECK(682, c.read_probe() && c.pixel[2] == 255, kBlueText);

  // 5: vertices with negative w are clipped away.
  m.alpha_test_written = 0;
  c.set_field(kW, -1.0f);
  c.set_colour(255, 0, 0, 0xFF);
  SELF_TEST_CHECK(685, c.draw(c.quad), kDrawText);
  SELF_TEST_CHECK(686, c.read_probe() && c.pixel[2] == 255, kBlueText);

  // 6: after a depth-only clear to the far value the red quad at 0.8 draws.
  gx_gl_clear(renderer, 0, 0, 640, 528, 0xFFFFFF);
  c.set_field(kW, 1.0f);
  c.set_field(kDepth, 0.8f);
  c.set_field(kZClip, -0.5f);
  SELF_TEST_CHECK(689, c.draw(c.quad), kDrawText);
  SELF_TEST_CHECK(690, c.read_probe() && c.pixel[0] == 255 && c.pixel[2] == 0,
                  "SDL_RenderReadPixels(renderer,&at,SDL_PIXELFORMAT_RGBA32,pixel,4)==0 && pixel[0]==255 && "
                  "pixel[2]==0");

  // 7: cull mode 1 culls back faces; the clockwise quad is the front face.
  gx_gl_clear(renderer, 0, 0, 640, 528, 0xFFFFFF);
  m.bp[0x00] = 0x4000;
  QuadVertex clockwise[4];
  std::memcpy(clockwise, c.quad, sizeof clockwise);
  for (QuadVertex& v : clockwise) {
    v.f[kDepth] = 0.1f;
    v.colour[0] = 0;
    v.colour[1] = 255;
    v.colour[2] = 0;
    v.colour[3] = 255;
  }
  SELF_TEST_CHECK(696, c.draw(clockwise), "gx_gl_draw(renderer,&m,images,clockwise,sizeof(clockwise[0]),4,0x80)");
  SELF_TEST_CHECK(697, c.read_probe() && c.pixel[1] == 255,
                  "SDL_RenderReadPixels(renderer,&at,SDL_PIXELFORMAT_RGBA32,pixel,4)==0 && pixel[1]==255");
  c.release();
  return 0;
}
