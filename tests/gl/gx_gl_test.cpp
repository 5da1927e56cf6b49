// The OpenGL backend in a real SDL "opengl" renderer (label gl: an X display
// is required, CI runs it under xvfb-run -a with Mesa llvmpipe). Draws go
// into a 640 x 528 target texture and are read back one pixel at a time.
//
// Tolerances: the TEV table and the pixel probes are exact (the combiner's
// divisions are kept exact in the shader and the target holds 8-bit
// colours). The XF program is compared with the CPU transform within a
// relative 2e-5 (at least 2e-5 absolute) on positions, depth and texture
// coordinates, since the GPU's division, square root and contraction are
// not the CPU's correctly rounded single operations, and within 1 on colours
// (a lit value near .5 may round the other way).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/host_thread.h"
#include "cpu/runtime_switches.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl.h"
#include "shared/bytes.h"
#include "tests/support/tev_reference.h"

namespace {

using tev_ref::Colour;

// One vertex as the CPU path delivers it: EFB x and y, depth, w, clip-space depth, eight
// coordinates of three floats, and four colour bytes in the last float.
struct CpuVertex {
  f32 f[30];
};
// `draw` passes this size as the stride, so padding or a changed member would shift what the
// backend reads.
static_assert(sizeof(CpuVertex) == 120);

// The bytes are copied into the float's storage, not converted to a number. Components are cut to
// eight bits.
void set_colour(CpuVertex& v, const Colour& c) {
  const u8 b[4] = {u8(c[0]), u8(c[1]), u8(c[2]), u8(c[3])};
  std::memcpy(&v.f[29], b, 4);
}

// A quad (x0, y0)-(x1, y1), wound clockwise on the EFB (y runs down).
std::vector<CpuVertex> quad(f32 x0, f32 y0, f32 x1, f32 y1, f32 depth, const Colour& c) {
  // The corners run top-left, top-right, bottom-right, bottom-left. The tests of front and back
  // faces depend on this order.
  std::vector<CpuVertex> q(4);
  const f32 xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; ++i) {
    CpuVertex& v = q[i];
    std::memset(&v, 0, sizeof v);
    v.f[0] = xs[i];
    v.f[1] = ys[i];
    v.f[2] = depth;
    // With w = 1 the x and y above are plain EFB pixels; for another w they would have to be
    // multiplied by it.
    v.f[3] = 1.0f;
    v.f[4] = -0.5f;
    for (int k = 0; k < 8; ++k) {
      // The eight coordinates all run from 0 to 1 across the quad: s is 1 at the two right corners
      // and t at the two lower ones.
      v.f[5 + 3 * k] = (i == 1 || i == 2) ? 1.0f : 0.0f;
      v.f[6 + 3 * k] = (i == 2 || i == 3) ? 1.0f : 0.0f;
      v.f[7 + 3 * k] = 1.0f;
    }
    set_colour(v, c);
  }
  return q;
}

// An SDL window, its "opengl" renderer and a 640 x 528 target texture.
class GlContext : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this method, and `TearDown` still runs. The members therefore
  // start as null and are checked there before they are destroyed.
  void SetUp() override {
    gx_gl_test_reset();  // a fresh context: nothing carried over from an earlier case
    // Without a display the tests fail instead of being skipped, so a wrongly set up CI job cannot
    // pass unnoticed.
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "no X display: the gl tests must run under xvfb-run -a";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << "SDL video could not start: " << SDL_GetError();
    // The hint has to be set before the renderer is created, because SDL reads it at that moment.
    // The name check below catches the case where SDL chose another driver all the same.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    window_ = SDL_CreateWindow("gx_gl_test", 0, 0, 640, 528, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(renderer_, &info), 0);
    ASSERT_STREQ(info.name, "opengl") << "the gl tests need SDL's opengl renderer";
    target_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, 640, 528);
    ASSERT_NE(target_, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_SetRenderTarget(renderer_, target_), 0) << SDL_GetError();
    clear_black();
  }
  // The order is fixed by ownership. The backend's GL objects live in the renderer's context and
  // have to go while it exists, then the textures, then the renderer, then its window.
  void TearDown() override {
    gx_gl_release();
    for (SDL_Texture* t : textures_) SDL_DestroyTexture(t);
    if (target_) SDL_DestroyTexture(target_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // Opaque black, so an untouched pixel reads back as 0, 0, 0, 255. It clears the colour only; for
  // the depth there is `depth_clear`.
  void clear_black() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
  }

  // The texels are all the same colour, so filtering and the exact coordinate do not affect what a
  // draw reads. The fixture owns the texture and destroys it in `TearDown`.
  SDL_Texture* solid_texture(const Colour& c, int w = 1, int h = 1) {
    SDL_Texture* t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
    EXPECT_NE(t, nullptr) << SDL_GetError();
    std::vector<u8> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4)
      for (int k = 0; k < 4; ++k) px[i + k] = u8(c[k]);
    EXPECT_EQ(SDL_UpdateTexture(t, nullptr, px.data(), w * 4), 0);
    textures_.push_back(t);
    return t;
  }

  // Reads one pixel of the current render target. SDL carries out its queued drawing before it
  // reads, so no flush is needed here.
  Colour probe(int x, int y) {
    SDL_Rect at{x, y, 1, 1};
    u8 p[4] = {};
    EXPECT_EQ(SDL_RenderReadPixels(renderer_, &at, SDL_PIXELFORMAT_RGBA32, p, 4), 0) << SDL_GetError();
    return {p[0], p[1], p[2], p[3]};
  }

  // 0x80 marks the vertices as quads. The null pointers leave out the raw vertices and the
  // snapshot, so the draw takes the path for vertices already transformed on the CPU.
  bool draw(const GxDrawState& s, SDL_Texture* const images[8], const std::vector<CpuVertex>& q) {
    return gx_gl_draw(renderer_, &s, images, q.data(), sizeof(CpuVertex), static_cast<u32>(q.size()), 0x80,
                      nullptr, nullptr, 0);
  }

  // Depth only, to the far value (the backend's depth buffer).
  void depth_clear() {
    // SDL queues its drawing. Work still in the queue has to reach GL before the direct calls
    // below, or it would run after the clear.
    SDL_RenderFlush(renderer_);
    gx_gl_attach_depth();
    // SDL assumes that GL state is as it left it, so the parts changed here are saved and put
    // back.
    gx_glf.PushAttrib(GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT | GL_ENABLE_BIT);
    // A GL clear obeys both the scissor and the depth mask. With either left over from an earlier
    // draw, part or all of the old depth would survive.
    gx_glf.Disable(GL_SCISSOR_TEST);
    gx_glf.DepthMask(GL_TRUE);
    gx_glf.ClearDepth(1.0);
    gx_glf.Clear(GL_DEPTH_BUFFER_BIT);
    gx_glf.PopAttrib();
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* target_ = nullptr;
  std::vector<SDL_Texture*> textures_;
};

class GlDraw : public GlContext {
 protected:
  void SetUp() override {
    GlContext::SetUp();
    // An ASSERT that failed in the base `SetUp` does not stop this one, and `renderer_` may then
    // be null.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gx_gl_available(renderer_));
  }
};

// With `tev_written` at 0 a draw shows the vertex colour, and the zero depth, blend and cull
// registers leave those stages off. A test adds only the state it is about.
GxDrawState zero_state() {
  GxDrawState s;
  std::memset(&s, 0, sizeof s);
  return s;
}

// ---- Availability ----

void* loader_without_blend_equation(const char* name) {
  // Every other name resolves normally, so exactly one entry point is missing and the message can
  // be compared in full.
  if (std::strcmp(name, "glBlendEquation") == 0) return nullptr;
  return SDL_GL_GetProcAddress(name);
}

TEST_F(GlContext, MissingEntryPointIsReportedOnceAndNeverRetried) {
  // The loader must be in place before the first availability check, since the outcome of that
  // check is kept.
  gx_gl_test_set_proc_loader(loader_without_blend_equation);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gx_gl_available(renderer_));
  EXPECT_FALSE(gx_gl_available(renderer_));
  EXPECT_FALSE(gx_gl_xf_available(renderer_));
  // Three calls were made and the text must match exactly, so a second message or a retry that
  // reports again would fail.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[GX GL] missing glBlendEquation\n");
}

TEST_F(GlContext, BothProgramsBuildOnce) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(gx_gl_available(renderer_));
  EXPECT_TRUE(gx_gl_xf_available(renderer_));
  EXPECT_TRUE(gx_gl_xf_available(renderer_));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[GX GL] per-pixel TEV, 8 texture units and homogeneous/depth rasterization enabled\n"),
            std::string::npos);
  EXPECT_NE(out.find("[GX XF GL] vertex transform, lighting and texgen program ready; uniforms="), std::string::npos);
  // Two programs with a vertex and a fragment shader each. The repeated call must not compile
  // again.
  EXPECT_EQ(gx_gl_counters.shader_compiles, 4u);
  EXPECT_FALSE(gx_gl_available(nullptr));
}

// ---- The draw contract: seven draws, one probe at (20, 20) ----

TEST_F(GlDraw, PixelProbes) {
  GxDrawState m = zero_state();
  m.bp[0x28] = 0x40;     // stage 0 reads map 0
  // The four input fields are 8, 15, 15 and 2: texture colour as a, zero for b and c, register 1
  // as d. Texture green 128 plus register red 64 gives the (64, 128, 0) probed below.
  m.bp[0xC0] = 0x88FF2;  // texture colour + register 1 colour, clamped
  m.bp[0xC1] = 0x8FFC0;  // texture alpha, clamped
  // This draw leaves depth 0.8 in the buffer, and the steps that follow build on the depth and
  // colour left by the one before. They cannot be reordered freely.
  m.bp[0x40] = 0x13;     // depth test, less, writes on
  m.tev_color[2] = 0x40;  // register 1 red 64
  m.tev_written = 1;
  SDL_Texture* images[8] = {solid_texture({0, 128, 0, 255})};
  auto q = quad(10, 10, 50, 50, 0.8f, {255, 255, 255, 255});

  ASSERT_TRUE(draw(m, images, q));
  EXPECT_EQ(probe(20, 20), (Colour{64, 128, 0, 255})) << "TEV texture plus register";

  m.tev_written = 0;  // the default combiner shows the vertex colour
  // 0.2 is less than the stored 0.8, so the quad passes and leaves 0.2 behind.
  for (auto& v : q) v.f[2] = 0.2f, set_colour(v, {0, 0, 255, 255});
  ASSERT_TRUE(draw(m, images, q));
  EXPECT_EQ(probe(20, 20), (Colour{0, 0, 255, 255})) << "default combiner";

  // 0.8 is not less than 0.2, so the pixel stays blue. The draw call itself still reports success.
  for (auto& v : q) v.f[2] = 0.8f, set_colour(v, {255, 0, 0, 255});
  ASSERT_TRUE(draw(m, images, q));
  EXPECT_EQ(probe(20, 20), (Colour{0, 0, 255, 255})) << "depth less: the farther red quad fails";

  m.alpha_test_written = 1;
  m.bp[0xF3] = 0x3C0080;  // alpha > 0x80 AND always
  // Depth 0.1 would pass the depth test, so only the alpha test can reject the quad: 0x40 is not
  // greater than 0x80.
  for (auto& v : q) v.f[2] = 0.1f, set_colour(v, {255, 0, 0, 0x40});
  ASSERT_TRUE(draw(m, images, q));
  EXPECT_EQ(probe(20, 20), (Colour{0, 0, 255, 255})) << "alpha test rejects the nearer red quad";

  m.alpha_test_written = 0;
  // The alpha test is off and the depth is still 0.1, which leaves the negative w as the only
  // reason for the quad to vanish.
  for (auto& v : q) v.f[3] = -1.0f, set_colour(v, {255, 0, 0, 255});
  ASSERT_TRUE(draw(m, images, q));
  EXPECT_EQ(probe(20, 20), (Colour{0, 0, 255, 255})) << "w < 0 is clipped";

  depth_clear();
  // Depth 0.8 would fail against the 0.2 stored earlier, so the red pixel proves that the clear
  // reached the depth buffer. That the colour was left alone is not tested here, as the quad
  // covers the pixel.
  for (auto& v : q) v.f[3] = 1.0f, v.f[2] = 0.8f, v.f[4] = -0.5f;
  ASSERT_TRUE(draw(m, images, q));
  EXPECT_EQ(probe(20, 20), (Colour{255, 0, 0, 255})) << "after a depth-only clear the red quad draws";

  depth_clear();
  // The register also holds the stage count; its bits are zero here, which means one stage.
  m.bp[0x00] = 0x4000;  // cull mode 1: back faces
  auto clockwise = q;
  for (auto& v : clockwise) v.f[2] = 0.1f, set_colour(v, {0, 255, 0, 255});
  ASSERT_TRUE(draw(m, images, clockwise));
  EXPECT_EQ(probe(20, 20)[1], 255) << "clockwise on the EFB is the front face";

  // The same quad wound the other way is a back face and is culled.
  depth_clear();
  auto counter = clockwise;
  // Reversing the vertex list keeps the same area and turns the winding round. The depth was just
  // cleared, so a missing magenta pixel can only come from culling.
  std::reverse(counter.begin(), counter.end());
  for (auto& v : counter) set_colour(v, {255, 0, 255, 255});
  ASSERT_TRUE(draw(m, images, counter));
  EXPECT_EQ(probe(20, 20), (Colour{0, 255, 0, 255})) << "counter-clockwise is culled";
}

TEST_F(GlDraw, EmptyAndForeignPrimitivesDrawNothingButSucceed) {
  GxDrawState m = zero_state();
  auto q = quad(10, 10, 50, 50, 0.5f, {255, 255, 255, 255});
  SDL_Texture* images[8] = {};
  // First no vertices at all, then four vertices with a primitive code other than quads that the
  // backend does not draw. Both must return true without counting as a draw or touching the
  // target.
  EXPECT_TRUE(gx_gl_draw(renderer_, &m, images, q.data(), sizeof(CpuVertex), 0, 0x80, nullptr, nullptr, 0));
  EXPECT_TRUE(gx_gl_draw(renderer_, &m, images, q.data(), sizeof(CpuVertex), 4, 0x70, nullptr, nullptr, 0));
  EXPECT_EQ(gx_gl_counters.draws, 0u);
  EXPECT_EQ(probe(20, 20), (Colour{0, 0, 0, 255}));
}

// SDL's own drawing after a GL draw: its cached texture binding and the
// texture's parameters must still hold.
TEST_F(GlDraw, SdlRenderCopyAfterADrawStillLooksRight) {
  GxDrawState m = zero_state();
  m.bp[0x28] = 0x40;
  // Input 15 is zero for colour and 7 is zero for alpha, so the stage outputs the texture's colour
  // (8) and alpha (4) unchanged.
  m.bp[0xC0] = tev_ref::colour_combiner(15, 15, 15, 8);
  m.bp[0xC1] = tev_ref::alpha_combiner(7, 7, 7, 4);
  m.bp[0x80] = 0x15;  // map 0: repeat / repeat, linear magnification
  m.tev_written = 1;
  SDL_Texture* a = solid_texture({0, 255, 0, 255});
  SDL_Texture* b = solid_texture({255, 0, 0, 255}, 2, 2);
  SDL_Rect first{100, 100, 8, 8};
  // This copy makes SDL remember texture a as bound. If the backend's draw changed the binding
  // behind its back, a later copy could skip the bind and show the wrong texture.
  ASSERT_EQ(SDL_RenderCopy(renderer_, a, nullptr, &first), 0);  // SDL binds texture a itself
  SDL_Texture* images[8] = {a};
  ASSERT_TRUE(draw(m, images, quad(10, 10, 50, 50, 0.5f, {255, 255, 255, 255})));
  EXPECT_EQ(probe(20, 20), (Colour{0, 255, 0, 255}));
  SDL_Rect second{200, 100, 8, 8};
  ASSERT_EQ(SDL_RenderCopy(renderer_, b, nullptr, &second), 0);
  // Going from a to b and back makes SDL switch its binding after the GL draw, and the two probes
  // below tell the textures apart by colour.
  ASSERT_EQ(SDL_RenderCopy(renderer_, a, nullptr, &first), 0);
  EXPECT_EQ(probe(203, 103), (Colour{255, 0, 0, 255}));
  EXPECT_EQ(probe(103, 103), (Colour{0, 255, 0, 255}));
  // The queued copies have to be finished before GL is asked directly.
  SDL_RenderFlush(renderer_);
  float tw, th;
  ASSERT_EQ(SDL_GL_BindTexture(a, &tw, &th), 0);
  GLint wrap = 0;
  // The draw used repeat for this map, while the texture had clamping before. Reading the
  // parameter shows whether it was put back.
  gx_glf.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
  SDL_GL_UnbindTexture(a);
  EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE) << "the texture's own wrap mode is restored";
}

// ---- TEV table: 1-pixel quads against the reference model ----

struct TevCase {
  // `setup` writes registers into a zeroed state, `raster` is the vertex colour and `texel` the
  // single colour of map 0. Cases whose combiner does not read the texture leave `texel` empty.
  const char* name;
  std::function<void(GxDrawState&)> setup;
  Colour raster;
  Colour texel;
};

// Negative values are kept as 11-bit two's complement: -50 becomes 0x7CE. The second component
// starts at bit 12.
u32 pair_ra(int r, int a) { return (u32(r) & 0x7FF) | ((u32(a) & 0x7FF) << 12); }
u32 pair_bg(int b, int g) { return (u32(b) & 0x7FF) | ((u32(g) & 0x7FF) << 12); }

// Fills the registers of stage 0 and leaves the stage count at zero, which means one stage. The
// default order 0x40 enables map 0 with coordinate 0; passing 0 turns the texture off.
void one_stage(GxDrawState& s, u32 cc, u32 ac, u32 order = 0x40) {
  s.bp[0xC0] = cc;
  s.bp[0xC1] = ac;
  s.bp[0x28] = order;
}

std::vector<TevCase> tev_cases() {
  using tev_ref::alpha_combiner;
  using tev_ref::colour_combiner;
  // Used by cases that are about the colour half, so that their alpha is a plain copy and cannot
  // hide a colour fault.
  const u32 pass_alpha = alpha_combiner(7, 7, 7, 5);  // raster alpha
  return {
      {"raster passes", [=](GxDrawState& s) { one_stage(s, colour_combiner(15, 15, 15, 10), pass_alpha); },
       {10, 20, 30, 40}, {}},
      {"texture times raster",
       [](GxDrawState& s) { one_stage(s, colour_combiner(15, 8, 10, 15), alpha_combiner(7, 4, 5, 7)); },
       {200, 100, 37, 128}, {77, 255, 129, 201}},
      {"lerp between texture and register",
       [](GxDrawState& s) {
         // Input c is the raster colour and sets the mix from a, the texture, to b, register 1.
         // For red, 64 of 255 moves the texture's 3 about a quarter of the way to 250, close to
         // 65.
         one_stage(s, colour_combiner(8, 2, 10, 15), alpha_combiner(4, 1, 5, 7));
         s.tev_color[2] = pair_ra(250, 3);
         s.tev_color[3] = pair_bg(17, 90);
       },
       {64, 191, 128, 99}, {3, 240, 100, 180}},
      {"bias +128 clamped",
       [=](GxDrawState& s) { one_stage(s, colour_combiner(15, 15, 15, 10, 1), alpha_combiner(7, 7, 7, 5, 1)); },
       {100, 127, 200, 130}, {}},
      {"bias -128 clamped",
       [=](GxDrawState& s) { one_stage(s, colour_combiner(15, 15, 15, 10, 2), alpha_combiner(7, 7, 7, 5, 2)); },
       {100, 127, 200, 130}, {}},
      {"scale 2",
       [=](GxDrawState& s) { one_stage(s, colour_combiner(15, 15, 15, 10, 0, 0, 1, 1), pass_alpha); },
       {100, 127, 200, 77}, {}},
      {"scale 4",
       [=](GxDrawState& s) { one_stage(s, colour_combiner(15, 15, 15, 10, 0, 0, 1, 2), pass_alpha); },
       {30, 63, 64, 77}, {}},
      {"scale one half",
       [=](GxDrawState& s) { one_stage(s, colour_combiner(15, 15, 15, 10, 0, 0, 1, 3), pass_alpha); },
       {101, 127, 255, 77}, {}},
      {"subtract",
       [=](GxDrawState& s) { one_stage(s, colour_combiner(8, 15, 15, 10, 0, 1), alpha_combiner(4, 7, 7, 5, 0, 1)); },
       {200, 50, 128, 100}, {100, 60, 128, 40}},
      {"unclamped register feeds a second stage",
       [](GxDrawState& s) {
         s.bp[0x00] = 1 << 10;  // two stages
         s.bp[0x28] = 0;
         // stage 0: r1 = raster - 200 - 128 with scale 2, unclamped
         s.bp[0xC0] = colour_combiner(12, 15, 15, 10, 2, 0, 0, 1, 1);
         // The alpha half writes to register 1 and stage 1 reads it back from there. The raster
         // alpha 66 arrives only if the destination field and the order of the stages are right.
         s.bp[0xC1] = alpha_combiner(7, 7, 7, 5, 0, 0, 0, 0, 1);
         // stage 1: out = 255 + r1 (clamped), alpha r1 alpha
         s.bp[0xC2] = colour_combiner(15, 15, 15, 2, 0, 0, 1);
         s.bp[0xC3] = alpha_combiner(7, 7, 7, 1, 0, 0, 1);
         s.bp[0xC2] += 0;  // destination register 0 (previous)
       },
       {180, 250, 20, 66}, {}},
      {"compare per channel greater",
       [](GxDrawState& s) {
         // Bias 3 turns the stage into a comparison, and the scale field then chooses what is
         // compared, with 3 for each channel by itself. Where a is greater than b the result is d
         // plus c, elsewhere d. Here red 150 > 100 holds, green 200 > 200 and blue 20 > 50 do not,
         // and alpha 11 > 10 does.
         one_stage(s, colour_combiner(8, 10, 12, 15, 3, 0, 1, 3), alpha_combiner(4, 5, 6, 7, 3, 0, 1, 3));
         s.bp[0xF6] = 6 << 9;  // konst alpha 64
       },
       {100, 200, 50, 10}, {150, 200, 20, 11}},
      {"compare per channel equal",
       [](GxDrawState& s) {
         // The subtract bit changes the comparison to equality. Red 150 and 100 differ; green,
         // blue and alpha match.
         one_stage(s, colour_combiner(8, 10, 12, 15, 3, 1, 1, 3), alpha_combiner(4, 5, 6, 7, 3, 1, 1, 3));
         s.bp[0xF6] = 6 << 9;
       },
       {100, 200, 50, 10}, {150, 200, 50, 10}},
      {"compare red greater",
       [=](GxDrawState& s) { one_stage(s, colour_combiner(8, 10, 13, 15, 3, 0, 1, 0), pass_alpha); },
       {100, 200, 50, 10}, {101, 0, 0, 0}},
      {"compare green-red equal",
       [=](GxDrawState& s) { one_stage(s, colour_combiner(8, 10, 13, 15, 3, 1, 1, 1), pass_alpha); },
       {100, 200, 50, 10}, {100, 200, 7, 0}},
      {"compare blue-green-red greater",
       [=](GxDrawState& s) { one_stage(s, colour_combiner(8, 10, 13, 15, 3, 0, 1, 2), pass_alpha); },
       {100, 200, 50, 10}, {99, 200, 51, 0}},
      {"konst fractions",
       [](GxDrawState& s) {
         one_stage(s, colour_combiner(15, 15, 15, 14), alpha_combiner(7, 7, 7, 6), 0);
         s.bp[0xF6] = (3 << 4) | (6 << 9);  // 160, alpha 64
       },
       {1, 2, 3, 4}, {}},
      {"konst register colour and component",
       [](GxDrawState& s) {
         one_stage(s, colour_combiner(15, 15, 15, 14), alpha_combiner(7, 7, 7, 6), 0);
         s.bp[0xF6] = (13 << 4) | (28 << 9);  // konst 1 rgb; alpha: konst 0 alpha
         // Constant 1 comes from words 2 and 3: red 0x40, green 0xC8, blue 0x90. Its own alpha
         // 0x10 differs from the 0x77 of constant 0, so taking alpha from the wrong constant would
         // show.
         s.tev_konst[0] = 0x21 | (0x77 << 12);
         s.tev_konst[2] = 0x40 | (0x10 << 12);
         s.tev_konst[3] = 0x90 | (0xC8 << 12);
       },
       {1, 2, 3, 4}, {}},
      {"konst component on all channels",
       [](GxDrawState& s) {
         one_stage(s, colour_combiner(15, 15, 15, 14), alpha_combiner(7, 7, 7, 6), 0);
         s.bp[0xF6] = (22 << 4) | (14 << 9);  // konst 2 green; alpha selector 14 gives 0
         // Word 5 is the blue and green half of constant 2. Its green, 0xAB, has to appear in red,
         // green and blue alike; the blue value 0x11 must not.
         s.tev_konst[5] = 0x11 | (0xAB << 12);
       },
       {1, 2, 3, 4}, {}},
      {"swap tables on texture and raster",
       [](GxDrawState& s) {
         one_stage(s, colour_combiner(8, 10, 13, 15), alpha_combiner(4, 5, 7, 7, 0, 0, 1, 0, 0, 2, 1));
         // table 1 = (b, g, r, a); table 2 = (a, a, a, r)
         s.bp[0xF8] = 2 | (1 << 2);
         // Read through table 1 the texel 200, 150, 100, 50 becomes 100, 150, 200, 50. Read
         // through table 2 the raster colour 10, 20, 30, 40 becomes 40, 40, 40, 10.
         s.bp[0xF9] = 0 | (3 << 2);
         s.bp[0xFA] = 3 | (3 << 2);
         s.bp[0xFB] = 3 | (0 << 2);
       },
       {10, 20, 30, 40}, {200, 150, 100, 50}},
      {"raster channel zero",
       [=](GxDrawState& s) { one_stage(s, colour_combiner(15, 15, 15, 10), pass_alpha, 7 << 7); },
       {10, 20, 30, 40}, {}},
      {"signed colour register",
       [](GxDrawState& s) {
         one_stage(s, colour_combiner(15, 15, 15, 4, 0, 0, 0), alpha_combiner(7, 7, 7, 2, 0, 0, 0), 0);
         // Clamping is off, so -50, 700 and 300 leave the stage outside 0-255. What then reaches
         // the 8-bit target is held against the reference result.
         s.tev_color[4] = pair_ra(-50, 300);
         s.tev_color[5] = pair_bg(700, 12);
       },
       {10, 20, 30, 40}, {}},
  };
}

TEST_F(GlDraw, TevTableMatchesTheReferenceModel) {
  const std::vector<TevCase> cases = tev_cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const TevCase& c = cases[i];
    GxDrawState s = zero_state();
    // Without this flag the draw would use the default combiner and ignore the registers that
    // `setup` writes.
    s.tev_written = 1;
    c.setup(s);
    SDL_Texture* images[8] = {solid_texture(c.texel)};
    // Each case draws on a pixel of its own, four apart, so one result cannot cover another.
    const int x = 100 + 4 * static_cast<int>(i), y = 200;
    ASSERT_TRUE(draw(s, images, quad(f32(x), f32(y), f32(x + 1), f32(y + 1), 0.5f, c.raster))) << c.name;
    tev_ref::Inputs in;
    // Only the vertex colour and map 0 are given to the model, since the table uses no other map
    // or coordinate.
    in.raster = c.raster;
    in.texel[0] = c.texel;
    const Colour want = tev_ref::combine({s.bp, s.tev_color, s.tev_konst, true}, in, tev_ref::Model::kPerPixel);
    // A mismatch is reported and the loop goes on, so one run shows all the cases that differ. A
    // draw that fails outright ends the test.
    EXPECT_EQ(probe(x, y), want) << c.name;
  }
}

TEST_F(GlDraw, AlphaTestLogicTable) {
  struct Case {
    u32 compare0, compare1, logic, ref0, ref1;
  };
  // Compare codes run from 0 (never) to 7 (always), and the logic field is 0 for and, 1 for or, 2
  // for exclusive or, 3 for its inverse. The row 4, 1, 0, 50, 150 means above 50 and below 150,
  // which only alpha 100 meets. The last row means below 50 or above 150, met by 49 and 151.
  const Case cases[] = {
      {7, 0, 1, 0, 0}, {7, 0, 0, 0, 0}, {7, 7, 2, 0, 0}, {7, 0, 2, 0, 0}, {0, 0, 3, 0, 0}, {7, 0, 3, 0, 0},
      {1, 7, 0, 100, 0}, {2, 7, 0, 100, 0}, {3, 7, 0, 100, 0}, {4, 7, 0, 100, 0}, {5, 7, 0, 100, 0},
      {6, 7, 0, 100, 0}, {4, 1, 0, 50, 150}, {1, 4, 1, 50, 150},
  };
  // The values lie on the references 50, 100 and 150 and on either side of them, which separates
  // less from less-or-equal and greater from greater-or-equal.
  const int alphas[] = {49, 50, 100, 150, 151};
  int x = 100;
  for (const Case& c : cases) {
    for (int a : alphas) {
      GxDrawState s = zero_state();
      s.alpha_test_written = 1;
      s.bp[0xF3] = c.ref0 | (c.ref1 << 8) | (c.compare0 << 16) | (c.compare1 << 19) | (c.logic << 22);
      ASSERT_TRUE(draw(s, nullptr, quad(f32(x), 300, f32(x + 1), 301, 0.5f, {255, 255, 255, a})));
      // The quad is white on black and blending is off, so the red channel alone tells whether the
      // pixel was drawn, whatever its alpha.
      const bool drawn = probe(x, 300)[0] == 255;
      EXPECT_EQ(drawn, tev_ref::alpha_test(s.bp[0xF3], a))
          << "compare " << c.compare0 << "/" << c.compare1 << " logic " << c.logic << " alpha " << a;
      // Two pixels a draw: 14 rows with 5 alphas use x from 100 to 238, and no pixel is drawn
      // twice.
      x += 2;
    }
  }
}

TEST_F(GlDraw, ScissorKeepsDrawsInsideItsRectangle) {
  GxDrawState s = zero_state();
  s.scissor_written = 1;
  s.bp[0x20] = (342 + 20) << 12 | (342 + 30);  // left 20, top 30 once the offset is taken off
  // The lower corner is inclusive, so the rectangle covers x 20-39 and y 30-49. The probes at 19,
  // 40, 29 and 50 are the first pixels outside on the four sides.
  s.bp[0x21] = (342 + 39) << 12 | (342 + 49);
  s.bp[0x59] = (342 / 2) | ((342 / 2) << 10);
  ASSERT_TRUE(draw(s, nullptr, quad(0, 0, 100, 100, 0.5f, {255, 255, 255, 255})));
  EXPECT_EQ(probe(25, 35)[0], 255);
  EXPECT_EQ(probe(19, 35)[0], 0);
  EXPECT_EQ(probe(40, 35)[0], 0);
  EXPECT_EQ(probe(25, 29)[0], 0);
  EXPECT_EQ(probe(25, 50)[0], 0);
}

// ---- XF program against the CPU transform ----

using TransformFeedbackVaryings = void(APIENTRY*)(GLuint, GLsizei, const char* const*, GLenum);
using BindBufferBase = void(APIENTRY*)(GLenum, GLuint, GLuint);
using BeginTransformFeedback = void(APIENTRY*)(GLenum);
using EndTransformFeedback = void(APIENTRY*)();
using GetBufferSubData = void(APIENTRY*)(GLenum, GLintptr, GLsizeiptr, void*);

// XF memory is kept as raw 32-bit words, so floats go in as their bits. Integer registers and
// packed colours are assigned to `words` directly.
void put(XfSnapshot& s, u32 a, f32 v) { s.words[a] = f32_bits(v); }

// A scene that exercises every part of the transform: two position
// matrices, perspective projection, a viewport, normal matrices, two lights
// (one spot), texgens from position, normal and a coordinate with a texture
// matrix and the post-transform with normalisation.
XfSnapshot scene() {
  XfSnapshot s;
  std::memset(&s, 0, sizeof s);
  // Matrix at row 0: a rotation-ish with translation; at row 3: a scale.
  const f32 m0[12] = {0.8f, -0.6f, 0.0f, 1.5f, 0.6f, 0.8f, 0.1f, -2.0f, 0.0f, -0.1f, 1.0f, -12.0f};
  const f32 m3[12] = {2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 1.0f, 0.0f, 0.0f, 2.0f, -20.0f};
  // Matrix rows are four words long, so the matrix at row 3 starts at word 12. The vertices select
  // a matrix by its row, 0 or 3.
  for (u32 k = 0; k < 12; ++k) put(s, k, m0[k]), put(s, 12 + k, m3[k]);
  // Texture matrix at row 30.
  const f32 t[12] = {0.5f, 0.0f, 0.25f, 0.1f, 0.0f, 0.5f, 0.0f, 0.2f, 0.1f, 0.0f, 1.0f, 1.0f};
  // Row 30 starts at word 30 x 4 = 120. In `scene_vertices` only coordinate 2 selects it.
  for (u32 k = 0; k < 12; ++k) put(s, 120 + k, t[k]);
  // Normal matrices 0 and 1.
  const f32 n0[9] = {0.8f, -0.6f, 0.0f, 0.6f, 0.8f, 0.1f, 0.0f, -0.1f, 1.0f};
  for (u32 k = 0; k < 9; ++k) put(s, 0x400 + k, n0[k]), put(s, 0x403 + k, k % 4 == 0 ? 1.0f : 0.0f);
  // Post matrix at row 0: scale and offset.
  const f32 p[12] = {0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.0f};
  // Halves a coordinate and adds 0.5, which takes the range -1 to 1 to 0 to 1.
  for (u32 k = 0; k < 12; ++k) put(s, 0x500 + k, p[k]);
  // Light 0: white-ish diffuse; light 1: a spot.
  s.words[0x603] = 0xC0A08040;
  // The constant angle and distance terms are 1 and the others zero, so this light is not weakened
  // by angle or distance.
  put(s, 0x604, 1.0f);
  put(s, 0x607, 1.0f);
  put(s, 0x60A, 5.0f), put(s, 0x60B, 10.0f), put(s, 0x60C, 0.0f);
  // Light 1 starts 16 words after light 0. Within a light, word 3 is the colour, 4-6 the angle
  // terms, 7-9 the distance terms, 10-12 the position and 13-15 the direction.
  s.words[0x613] = 0x406080FF;
  put(s, 0x614, -0.2f), put(s, 0x615, 0.3f), put(s, 0x616, 0.9f);
  // The distance terms are constant, linear and quadratic: at distance 10 the divisor is 0.5 + 0.5
  // + 0.1 = 1.1.
  put(s, 0x617, 0.5f), put(s, 0x618, 0.05f), put(s, 0x619, 0.001f);
  put(s, 0x61A, -3.0f), put(s, 0x61B, 2.0f), put(s, 0x61C, -5.0f);
  put(s, 0x61D, 0.3f), put(s, 0x61E, -0.2f), put(s, 0x61F, 0.93f);
  // Light 2: spot attenuation whose distance terms are all zero (the
  // denominator is not positive: the factor is the diffuse term alone).
  s.words[0x623] = 0x30303030;
  // Bit 4 of the colour control word 0x100E enables this light too, so the zero-divisor case does
  // reach the compared colours.
  put(s, 0x624, 0.7f);
  put(s, 0x62A, 1.0f), put(s, 0x62B, -4.0f), put(s, 0x62C, 2.0f);
  put(s, 0x62F, 1.0f);
  s.words[0x100A] = 0x20304050;  // ambient
  s.words[0x100C] = 0xF0E0D0C0;  // material
  // Colour: lights 0 and 1, clamped diffuse, spot attenuation, material from vertex.
  s.words[0x100E] = 1 | 2 | (1 << 2) | (1 << 3) | (1 << 4) | (2 << 7) | (3 << 9);
  // Alpha: light 0, signed diffuse, ambient from vertex.
  s.words[0x1010] = 2 | (1 << 2) | (1 << 6) | (1 << 7);
  // Without the dual transform the post matrices and the normalise bit below would not take part.
  s.words[0x1012] = 1;  // dual transform
  s.words[0x103F] = 3;  // three texgens
  s.words[0x1040] = (0 << 7) | 4 | 2;  // from the position, ABC1, STQ
  s.words[0x1041] = (1 << 7) | 4;      // from the normal
  s.words[0x1042] = (5 << 7);          // from coordinate 0
  s.words[0x1050] = 0;
  s.words[0x1051] = 0x100;  // normalise first
  s.words[0x1052] = 0;
  // The viewport maps x to 320 either side of 662 - 342 = 320 and y to 240 either side of 582 -
  // 342 = 240. The y scale is negative because y runs down on the EFB.
  put(s, 0x101A, 320.0f), put(s, 0x101B, -240.0f), put(s, 0x101C, 16777215.0f);
  put(s, 0x101D, 662.0f), put(s, 0x101E, 582.0f), put(s, 0x101F, 0.0f);
  const f32 proj[6] = {1.5f, 0.1f, 2.0f, -0.05f, -1.001f, -0.1f};
  for (u32 k = 0; k < 6; ++k) put(s, 0x1020 + k, proj[k]);
  // 0 selects perspective and 1 orthographic; the widescreen test overwrites this word and the six
  // before it.
  s.words[0x1026] = 0;
  s.has_projection = 1;
  s.has_lighting = 1;
  return s;
}

std::vector<GxRawVertex> scene_vertices() {
  std::vector<GxRawVertex> v;
  u32 seed = 12345;
  // A small generator with a fixed seed, so each run sees the same vertices. The multiplication
  // wraps in 32 bits, and 16 of the bits are scaled to the range from -1 up to but not including
  // 1.
  const auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<f32>((seed >> 8) & 0xFFFF) / 65536.0f * 2.0f - 1.0f;
  };
  for (int i = 0; i < 48; ++i) {
    GxRawVertex r;
    std::memset(&r, 0, sizeof r);
    for (f32& p : r.position) p = next() * 3.0f;
    f32 n[3] = {next(), next(), next()};
    const f32 l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A zero vector keeps a zero normal, since dividing by its length would give NaN and no
    // comparison could pass.
    for (int k = 0; k < 3; ++k) r.normal[k] = l > 0 ? n[k] / l : 0.0f;
    for (int k = 0; k < 8; ++k) {
      r.texcoords[3 * k] = next();
      r.texcoords[3 * k + 1] = next();
      r.texcoords[3 * k + 2] = 1.0f;
      // Only coordinate 2 goes through the texture matrix at row 30; the others name row 60.
      r.texture_matrix[k] = k == 2 ? 30 : 60;
    }
    // The result lies between 0 and 253, so the conversion to a byte cannot overflow.
    for (int k = 0; k < 4; ++k) r.colour[k] = static_cast<u8>((next() + 1.0f) * 127.0f);
    r.position_matrix = (i & 1) ? 3 : 0;
    v.push_back(r);
  }
  // Eye z = 0 under perspective (w' = 0): the vertex keeps w = 1, depth 0.5
  // and its untransformed x, y.
  GxRawVertex behind = v[0];
  // The third row of the matrix at row 0 gives -0.1 x 0 + 1 x 12 - 12 = 0, so eye z is exactly
  // zero. Changing that matrix in `scene` means changing this point as well. `compare` expects it
  // as the last vertex.
  behind.position[0] = 0.0f, behind.position[1] = 0.0f, behind.position[2] = 12.0f;
  behind.position_matrix = 0;
  v.push_back(behind);
  return v;
}

// `b` is the CPU value and sets the scale: up to 1 the allowance is 2e-5, for 300 it is 0.006. A
// NaN on either side fails.
bool close(f32 a, f32 b) {
  const f32 tolerance = 2e-5f * std::max(1.0f, std::fabs(b));
  return std::fabs(a - b) <= tolerance;
}

class GlXf : public GlDraw {
 protected:
  void compare(const XfSnapshot& snap);
};

TEST_F(GlXf, PerspectiveSceneMatchesTheCpuTransform) { compare(scene()); }

TEST_F(GlXf, WidescreenOrthographicSceneMatchesTheCpuTransform) {
  XfSnapshot s = scene();
  // An orthographic set with offsets in both axes, so that the widescreen adjustment is checked
  // with more than a centred picture.
  const f32 proj[6] = {0.004f, -0.2f, 0.005f, 0.1f, -0.01f, -0.5f};
  for (u32 k = 0; k < 6; ++k) put(s, 0x1020 + k, proj[k]);
  s.words[0x1026] = 1;
  gx_xf_set_widescreen(true);
  compare(s);
  // An ASSERT failing inside `compare` only returns from there, so the global setting is switched
  // back in that case too.
  gx_xf_set_widescreen(false);
}

void GlXf::compare(const XfSnapshot& snap) {
  ASSERT_TRUE(gx_gl_xf_available(renderer_));
  // The entry points for transform feedback are fetched here straight from SDL, as only this test
  // needs to capture vertex results.
  const auto feedback = reinterpret_cast<TransformFeedbackVaryings>(SDL_GL_GetProcAddress("glTransformFeedbackVaryings"));
  const auto bind_base = reinterpret_cast<BindBufferBase>(SDL_GL_GetProcAddress("glBindBufferBase"));
  const auto begin = reinterpret_cast<BeginTransformFeedback>(SDL_GL_GetProcAddress("glBeginTransformFeedback"));
  const auto end = reinterpret_cast<EndTransformFeedback>(SDL_GL_GetProcAddress("glEndTransformFeedback"));
  const auto read = reinterpret_cast<GetBufferSubData>(SDL_GL_GetProcAddress("glGetBufferSubData"));
  ASSERT_TRUE(feedback && bind_base && begin && end && read) << "transform feedback is needed to read the XF program";

  // A program of the same transform whose outputs are captured.
  const GLuint vs = gx_gl_compile_shader(GL_VERTEX_SHADER, gx_gl_xf_vertex_source());
  const GLuint fs = gx_gl_compile_shader(GL_FRAGMENT_SHADER, gx_gl_tev_fragment_source());
  ASSERT_TRUE(vs && fs);
  const GLuint program = gx_glf.CreateProgram();
  gx_glf.AttachShader(program, vs);
  gx_glf.AttachShader(program, fs);
  const char* names[] = {"gl_Position", "depthZW", "raster", "tc[0]", "tc[1]", "tc[2]", "tc[3]",
                         "tc[4]", "tc[5]", "tc[6]", "tc[7]"};
  // Position 4, depth and w 2, colour 4 and eight coordinates of three: 34 floats a vertex. The
  // sum has to follow the list of names above, or the later reads land in the wrong place.
  constexpr int kFloats = 4 + 2 + 4 + 24;
  // The captured outputs are fixed when the program is linked, so this call must come before
  // `LinkProgram`.
  feedback(program, 11, names, 0x8C8C /* GL_INTERLEAVED_ATTRIBS */);
  gx_glf.LinkProgram(program);
  GLint linked = 0;
  gx_glf.GetProgramiv(program, GL_LINK_STATUS, &linked);
  ASSERT_TRUE(linked);
  // Uniform locations belong to one program. This one needs its own table, and the upload below
  // writes through whichever table was set last.
  GxGlLocations locations{};
  gx_gl_xf_uniforms(program, &locations);
  gx_gl_use_locations(&locations);

  const std::vector<GxRawVertex> raw = scene_vertices();
  const u32 n = static_cast<u32>(raw.size());
  std::vector<GlVertex> converted(n);
  gx_gl_convert_raw_vertices(raw.data(), n, converted.data());

  SDL_RenderFlush(renderer_);
  // The calls below change a good deal of server and client state that SDL and the backend count
  // on, so both attribute stacks are pushed first.
  gx_glf.PushAttrib(GL_ALL_ATTRIB_BITS);
  gx_glf.PushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  gx_glf.UseProgram(program);
  // Reuse is off: a freshly linked program holds none of the values, and the change cache
  // describes uploads to another program. The program must already be in use, as uniform calls go
  // to the current one.
  gx_gl_upload_xf(&snap, false);
  GLuint out = 0;
  gx_glf.GenBuffers(1, &out);
  gx_glf.BindBuffer(0x8C8E /* GL_TRANSFORM_FEEDBACK_BUFFER */, out);
  gx_glf.BufferData(0x8C8E, n * kFloats * 4, nullptr, GL_STREAM_READ);
  bind_base(0x8C8E, 0, out);
  // With no array buffer bound, the pointers given below are addresses in `converted`. With one
  // bound, GL would take them as offsets into it.
  gx_glf.BindBuffer(GL_ARRAY_BUFFER, 0);
  const u8* base = reinterpret_cast<const u8*>(converted.data());
  gx_glf.EnableClientState(GL_VERTEX_ARRAY);
  // Four components, because the fourth carries the position matrix index into the shader.
  gx_glf.VertexPointer(4, GL_FLOAT, sizeof(GlVertex), base);
  gx_glf.EnableClientState(GL_NORMAL_ARRAY);
  gx_glf.NormalPointer(GL_FLOAT, sizeof(GlVertex), base + offsetof(GlVertex, normal));
  gx_glf.EnableClientState(GL_COLOR_ARRAY);
  gx_glf.ColorPointer(4, GL_UNSIGNED_BYTE, sizeof(GlVertex), base + offsetof(GlVertex, colour));
  for (u32 i = 0; i < 8; ++i) {
    gx_glf.ClientActiveTexture(GL_TEXTURE0 + i);
    gx_glf.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Each coordinate takes four floats, 16 bytes, the last of them its texture matrix index.
    gx_glf.TexCoordPointer(4, GL_FLOAT, sizeof(GlVertex), base + offsetof(GlVertex, texcoords) + 16 * i);
  }
  // The vertices are captured but nothing is rasterised, so the target stays as it was.
  gx_glf.Enable(0x8C89 /* GL_RASTERIZER_DISCARD */);
  // Points give exactly one captured record per vertex in input order. That lets the results be
  // matched to the raw vertices by index.
  begin(GL_POINTS);
  gx_glf.DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(n));
  end();
  gx_glf.Disable(0x8C89);
  std::vector<f32> gpu(n * kFloats);
  read(0x8C8E, 0, n * kFloats * 4, gpu.data());
  gx_glf.PopClientAttrib();
  gx_glf.PopAttrib();
  // The attribute stacks cover neither the current program nor the feedback buffer binding, so
  // these are put back by hand.
  gx_glf.UseProgram(0);
  gx_glf.BindBuffer(0x8C8E, 0);
  gx_glf.DeleteBuffers(1, &out);
  gx_glf.DeleteProgram(program);
  gx_glf.DeleteShader(vs);
  gx_glf.DeleteShader(fs);

  // The CPU transform of the same vertices against the same snapshot.
  GxTransformContext context{};
  context.snapshot = &snap;
  // `gx_xf_vertex` takes no snapshot as an argument; it reaches the one to use through this
  // thread's decode context. It has to be set before the lighting query on the next line.
  host_thread_state()->decode_context = &context;
  context.lighting = gx_xf_has_lighting() ? 1 : 0;
  u32 lit_between = 0;  // lit values that are neither clamp bound
  for (u32 i = 0; i < n; ++i) {
    GxXfInput in{};
    std::memcpy(in.position, raw[i].position, 12);
    std::memcpy(in.normal, raw[i].normal, 12);
    for (int k = 0; k < 8; ++k) in.texcoords[k][0] = raw[i].texcoords[3 * k], in.texcoords[k][1] = raw[i].texcoords[3 * k + 1];
    std::memcpy(in.colour, raw[i].colour, 4);
    std::memcpy(in.texture_matrix, raw[i].texture_matrix, 8);
    in.position_matrix = raw[i].position_matrix;
    GxVertex v{};
    gx_xf_vertex(in, 0, &v);
    // Only under perspective does the last vertex have w' = 0. These checks make sure that the CPU
    // side really takes that path, so the comparison with the GPU covers it.
    if (i == n - 1 && snap.words[0x1026] == 0) {
      EXPECT_EQ(v.w, 1.0f);
      EXPECT_EQ(v.depth, 0.5f);
      EXPECT_EQ(v.hx, 0.0f);
    }
    // Within a record, position is at 0-3, depth and w at 4-5, colour at 6-9 and the coordinates
    // at 10-33.
    const f32* g = &gpu[i * kFloats];
    // Turns the CPU result into clip space as the vertex conversion does. The z sent in the
    // position is 0, because the depth travels in the separate output checked next.
    const f32 want_pos[4] = {v.hx / 320.0f - v.w, v.hy / 264.0f - v.w, 0.0f, v.w};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(close(g[k], want_pos[k])) << "vertex " << i << " position " << k << ": " << g[k] << " vs " << want_pos[k];
    EXPECT_TRUE(close(g[4], (2.0f * v.depth - 1.0f) * v.w)) << "vertex " << i << " depth " << g[4];
    EXPECT_TRUE(close(g[5], v.w)) << "vertex " << i;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(g[6 + k], v.colour[k], 1.0) << "vertex " << i << " colour " << k;
      lit_between += v.colour[k] > 0 && v.colour[k] < 255;
    }
    for (int k = 0; k < 24; ++k)
      EXPECT_TRUE(close(g[10 + k], v.texcoords[k])) << "vertex " << i << " texcoord " << k << ": " << g[10 + k] << " vs " << v.texcoords[k];
  }
  // `context` is local to this method, so the thread must not keep a pointer to it.
  host_thread_state()->decode_context = nullptr;
  // There are 49 vertices with four channels, 196 values. If more than 49 of them lie strictly
  // between 0 and 255, the colour check is not just comparing clamped values.
  EXPECT_GT(lit_between, n) << "the scene should light most channels to values inside 0-255";
}

// A raw draw through the XF program lands where the CPU transform puts it.
TEST_F(GlDraw, RawDrawUsesTheStaticCacheOnTheThirdSighting) {
  ASSERT_TRUE(gx_gl_xf_available(renderer_));
  XfSnapshot snap;
  std::memset(&snap, 0, sizeof snap);
  // Sets words 0, 5 and 10, the diagonal of a matrix with four words a row.
  for (u32 r = 0; r < 3; ++r) put(snap, 4 * r + r, 1.0f);  // identity at row 0
  const f32 proj[6] = {1.0f / 320.0f, 0.0f, 1.0f / 264.0f, 0.0f, 0.0f, -0.5f};
  for (u32 k = 0; k < 6; ++k) put(snap, 0x1020 + k, proj[k]);
  snap.words[0x1026] = 1;  // orthographic
  // Traced for the corner at EFB (10, 10): model x is -310, which projects to -310 / 320, scales
  // back to -310, and 662 - 310 - 342 = 10. Model y is 254, the negative scale makes it -254, and
  // 606 - 254 - 342 = 10.
  put(snap, 0x101A, 320.0f), put(snap, 0x101B, -264.0f), put(snap, 0x101C, 16777215.0f);
  put(snap, 0x101D, 342.0f + 320.0f), put(snap, 0x101E, 342.0f + 264.0f), put(snap, 0x101F, 0.0f);
  snap.has_projection = 1;
  // A quad from EFB (10, 10) to (50, 50): model x = efb x - 320, model y = 264 - efb y.
  std::vector<GxRawVertex> q(4);
  const f32 xs[4] = {10, 50, 50, 10}, ys[4] = {10, 10, 50, 50};
  for (int i = 0; i < 4; ++i) {
    std::memset(&q[i], 0, sizeof q[i]);
    q[i].position[0] = xs[i] - 320.0f;
    q[i].position[1] = 264.0f - ys[i];
    // Opaque red: the other two colour bytes stay zero from the memset.
    q[i].colour[0] = 255, q[i].colour[3] = 255;
    for (int k = 0; k < 8; ++k) q[i].texture_matrix[k] = 60;
  }
  GxDrawState s = zero_state();
  SDL_Texture* images[8] = {};
  // The same draw three times: the first is only noted and streamed, the second is uploaded to a
  // static buffer and the third is drawn from it. The counters below follow from that: three
  // hashes, one upload, one hit.
  for (int round = 0; round < 3; ++round)
    ASSERT_TRUE(gx_gl_draw(renderer_, &s, images, nullptr, 0, 4, 0x80, q.data(), &snap, 0));
  EXPECT_EQ(probe(20, 20), (Colour{255, 0, 0, 255}));
  EXPECT_EQ(probe(60, 20), (Colour{0, 0, 0, 255}));
  EXPECT_EQ(gx_gl_counters.geometry_hashes, 3u);
  EXPECT_EQ(gx_gl_counters.geometry_uploads, 1u);
  EXPECT_EQ(gx_gl_counters.geometry_hits, 1u);
  EXPECT_EQ(gx_gl_counters.draws, 3u);
  // With the static cache switched off raw draws always stream.
  runtime_switches.geometry_cache.store(0);
  for (int round = 0; round < 3; ++round)
    ASSERT_TRUE(gx_gl_draw(renderer_, &s, images, nullptr, 0, 4, 0x80, q.data(), &snap, 0));
  // The switch is shared by the whole process, so it goes back on before the checks and the next
  // test.
  runtime_switches.geometry_cache.store(1);
  EXPECT_EQ(gx_gl_counters.dynamic_streams, 3u);
  EXPECT_EQ(gx_gl_counters.geometry_uploads, 1u);
  // Still three: with the cache off there is no reason to hash a draw, and the count shows that
  // none was hashed.
  EXPECT_EQ(gx_gl_counters.geometry_hashes, 3u);
  // Four streamed draws of four vertices at 160 bytes make 2,560 bytes. The second and third draws
  // of the first round do not count, as they used the static buffer.
  EXPECT_EQ(gx_gl_counters.stream_bytes, 4u * 4 * sizeof(GlVertex)) << "the first sighting and the three uncached draws";
}

}  // namespace
