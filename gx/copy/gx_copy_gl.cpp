// The GPU halves of the EFB copies, written against the GL context of the
// SDL "opengl" renderer: the copy pass that renders an EFB region into a
// texture in a copy format's colours (gx_gl_copy_pass), and the YUY2 pass
// that converts a region of a texture into XFB rows (gx_gl_yuy2_pass). Both
// save and restore every GL binding and state they touch, so the renderer's
// own state stays as it left it. Renderer-owning thread only.
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <cstdio>
#include <cstdlib>

#include "gx/copy/gx_copy_format.h"
#include "gx/copy/gx_copy_state.h"
#include "gx/copy/yuy2.h"
#include "gx/copy/gx_copy_gl.h"
#include "gx/render/gx_efb.h"
#include "gx/render/gx_gl.h"
#include "gx/front/gx_state.h"

namespace {

// ---- Entry points, loaded once from the renderer's context ----
struct GlCalls {
  PFNGLCREATESHADERPROC CreateShader;
  PFNGLSHADERSOURCEPROC ShaderSource;
  PFNGLCOMPILESHADERPROC CompileShader;
  PFNGLGETSHADERIVPROC GetShaderiv;
  PFNGLDELETESHADERPROC DeleteShader;
  PFNGLCREATEPROGRAMPROC CreateProgram;
  PFNGLATTACHSHADERPROC AttachShader;
  PFNGLLINKPROGRAMPROC LinkProgram;
  PFNGLGETPROGRAMIVPROC GetProgramiv;
  PFNGLUSEPROGRAMPROC UseProgram;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
  PFNGLUNIFORM1IPROC Uniform1i;
  PFNGLUNIFORM4FPROC Uniform4f;
  PFNGLACTIVETEXTUREPROC ActiveTexture;
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
  PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer;
  PFNGLDELETEPROGRAMPROC DeleteProgram;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
  void(APIENTRY* GetIntegerv)(GLenum, GLint*);
  GLboolean(APIENTRY* IsEnabled)(GLenum);
  void(APIENTRY* Enable)(GLenum);
  void(APIENTRY* Disable)(GLenum);
  void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei);
  void(APIENTRY* ColorMask)(GLboolean, GLboolean, GLboolean, GLboolean);
  void(APIENTRY* GetBooleanv)(GLenum, GLboolean*);
  void(APIENTRY* PolygonMode)(GLenum, GLenum);
  void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint);
  void(APIENTRY* GetTexParameteriv)(GLenum, GLenum, GLint*);
  void(APIENTRY* Begin)(GLenum);
  void(APIENTRY* End)();
  void(APIENTRY* Vertex2f)(GLfloat, GLfloat);
  void(APIENTRY* Finish)();
};

// What the two passes keep between calls. The GL names and pointers belong to one context and the
// helper to one renderer, so gx_copy_gl_release puts the whole record back to these initial
// values, which again mean that nothing has been tried.
struct GlCopyState {
  int loaded = -1;  // -1 not tried, 0 missing, 1 usable
  GlCalls gl{};
  GLuint fbo = 0;
  GLuint copy_program = 0;
  bool copy_program_failed = false;
  GLuint yuy2_program = 0;
  bool yuy2_program_failed = false;
  SDL_Texture* helper = nullptr;  // YUY2 helper target, (W / 2) x N
  int helper_w = 0, helper_h = 0;
} G;

template <typename T>
bool load(T& slot, const char* name) {
  slot = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
  return slot != nullptr;
}

template <typename T>
bool load_either(T& slot, const char* name, const char* ext) {
  return load(slot, name) || load(slot, ext);
}

// Answers from G.loaded after the first call, for success and failure alike; only
// gx_copy_gl_release makes it look the names up again.
bool entry_points() {
  if (G.loaded >= 0) return G.loaded == 1;
  GlCalls& g = G.gl;
  // Each chain stops at the first missing name and leaves the later slots null. No pass calls
  // through them, because one miss sets G.loaded to 0 and gl_ready then refuses.
  bool ok = load(g.CreateShader, "glCreateShader") && load(g.ShaderSource, "glShaderSource") &&
            load(g.CompileShader, "glCompileShader") && load(g.GetShaderiv, "glGetShaderiv") &&
            load(g.DeleteShader, "glDeleteShader") && load(g.CreateProgram, "glCreateProgram") &&
            load(g.AttachShader, "glAttachShader") && load(g.LinkProgram, "glLinkProgram") &&
            load(g.GetProgramiv, "glGetProgramiv") && load(g.UseProgram, "glUseProgram") &&
            load(g.GetUniformLocation, "glGetUniformLocation") && load(g.Uniform1i, "glUniform1i") &&
            load(g.Uniform4f, "glUniform4f") && load(g.ActiveTexture, "glActiveTexture") &&
            load(g.DeleteProgram, "glDeleteProgram");
  ok = ok && load_either(g.GenFramebuffers, "glGenFramebuffers", "glGenFramebuffersEXT") &&
       load_either(g.BindFramebuffer, "glBindFramebuffer", "glBindFramebufferEXT") &&
       load_either(g.FramebufferTexture2D, "glFramebufferTexture2D", "glFramebufferTexture2DEXT") &&
       load_either(g.CheckFramebufferStatus, "glCheckFramebufferStatus", "glCheckFramebufferStatusEXT") &&
       load_either(g.BlitFramebuffer, "glBlitFramebuffer", "glBlitFramebufferEXT") &&
       load_either(g.DeleteFramebuffers, "glDeleteFramebuffers", "glDeleteFramebuffersEXT");
  ok = ok && load(g.GetIntegerv, "glGetIntegerv") && load(g.IsEnabled, "glIsEnabled") && load(g.Enable, "glEnable") &&
       load(g.Disable, "glDisable") && load(g.Viewport, "glViewport") && load(g.ColorMask, "glColorMask") &&
       load(g.GetBooleanv, "glGetBooleanv") && load(g.PolygonMode, "glPolygonMode") &&
       load(g.TexParameteri, "glTexParameteri") && load(g.GetTexParameteriv, "glGetTexParameteriv") &&
       load(g.Begin, "glBegin") && load(g.End, "glEnd") && load(g.Vertex2f, "glVertex2f") &&
       load(g.Finish, "glFinish");
  G.loaded = ok ? 1 : 0;
  return ok;
}

// The renderer must be SDL's OpenGL one with the entry points present.
bool gl_ready(SDL_Renderer* r) {
  if (r == nullptr) return false;
  SDL_RendererInfo info;
  // The name is compared in full, so SDL's "opengles2" renderer is refused too: the shaders are
  // GLSL 1.20 and full_quad uses glBegin, which need desktop GL.
  if (SDL_GetRendererInfo(r, &info) != 0 || SDL_strcmp(info.name, "opengl") != 0) return false;
  return entry_points();
}

// ---- Programs ----
const char* kVertex = "#version 120\nvoid main() { gl_Position = gl_Vertex; }\n";

// Copy formats in the colours the texture decoder makes of the CPU copy's
// bytes. Every value is an integer 0-255 held exactly in a float.
const char* kCopyFragment = R"(#version 120
uniform sampler2D efb;
uniform vec4 sourceRect;  // x, y, w, h in EFB units
uniform vec4 copyInfo;    // box, format, intensity, 0
uniform vec4 imageScale;  // 1 / 640, 1 / 528
vec4 at(vec2 p) { return floor(texture2D(efb, p * imageScale.xy) * 255.0 + 0.5); }
// q x 255 / 31 (and / 63, / 7) lands on a whole number for some q; a GPU
// whose division is not exact may land just below it (254.99 for q = 31).
// The bias of 1e-3 lifts those back and is far below the results' smallest
// distance to the next whole number (1/63), so every other floor is kept.
float expand(float q, float top) { return floor(q * 255.0 / top + 1e-3); }
float x5(float v) { return expand(floor(v / 8.0), 31.0); }
float x6(float v) { return expand(floor(v / 4.0), 63.0); }
float x4(float v) { return floor(v / 16.0) * 17.0; }
void main() {
  float box = copyInfo.x;
  float f = copyInfo.y;
  vec2 p = sourceRect.xy + floor(gl_FragCoord.xy) * box + 0.5;
  vec4 c = at(p);
  if (box > 1.5) c = floor((c + at(p + vec2(1.0, 0.0)) + at(p + vec2(0.0, 1.0)) + at(p + vec2(1.0, 1.0))) / 4.0);
  float i = copyInfo.z > 0.5 ? min(255.0, floor((66.0 * c.r + 129.0 * c.g + 25.0 * c.b + 128.0) / 256.0) + 16.0) : c.r;
  vec4 o;
  if (f < 0.5) o = vec4(x4(i));
  else if (f < 1.5) o = vec4(i);
  else if (f < 2.5) o = vec4(vec3(x4(i)), x4(c.a));
  else if (f < 3.5) o = vec4(vec3(i), c.a);
  else if (f < 4.5) o = vec4(x5(c.r), x6(c.g), x5(c.b), 255.0);
  else if (f < 5.5) o = c.a >= 224.0 ? vec4(x5(c.r), x5(c.g), x5(c.b), 255.0)
                                      : vec4(x4(c.r), x4(c.g), x4(c.b), expand(floor(c.a / 32.0), 7.0));
  else if (f < 6.5) o = c;
  else if (f < 7.5) o = vec4(c.a);
  else if (f < 8.5) o = vec4(i);
  else if (f < 9.5) o = vec4(c.g);
  else if (f < 10.5) o = vec4(c.b);
  else if (f < 11.5) o = vec4(vec3(c.r), c.g);
  else o = vec4(vec3(c.g), c.b);
  gl_FragColor = o / 255.0;
}
)";

// YUY2: helper pixel (X, Y) holds the pair at column 2X of output line Y.
// The source is sampled with NEAREST filtering at the centre of the target
// texel under each EFB pixel's centre, and rows are chosen with integers,
// so the bytes equal the CPU conversion's at every internal scale.
const char* kYuy2Fragment = R"(#version 120
uniform sampler2D efb;
uniform vec4 sourceRect;  // x, y, W, H (EFB units)
uniform vec4 copyScale;   // target texels per EFB pixel (x, y), N, 0
uniform vec4 texSize;     // source texture width, height
vec3 at(float ex, float ey) {
  vec2 t = floor((vec2(ex, ey) + 0.5) * copyScale.xy) + 0.5;
  return floor(texture2D(efb, t / texSize.xy).rgb * 255.0 + 0.5);
}
float luma(vec3 c) { return floor((66.0 * c.r + 129.0 * c.g + 25.0 * c.b + 128.0) / 256.0) + 16.0; }
void main() {
  vec2 xy = floor(gl_FragCoord.xy);
  float column = 2.0 * xy.x;
  float row = floor((xy.y * sourceRect.w + 0.5) / copyScale.z);
  vec3 a = at(sourceRect.x + column, sourceRect.y + row);
  vec3 b = at(sourceRect.x + column + 1.0, sourceRect.y + row);
  vec3 m = floor((a + b) / 2.0);
  float u = floor((-38.0 * m.r - 74.0 * m.g + 112.0 * m.b + 128.0) / 256.0) + 128.0;
  float v = floor((112.0 * m.r - 94.0 * m.g - 18.0 * m.b + 128.0) / 256.0) + 128.0;
  gl_FragColor = clamp(vec4(luma(a), u, luma(b), v), 0.0, 255.0) / 255.0;
}
)";

GLuint compile(GLenum kind, const char* source) {
  const GlCalls& g = G.gl;
  GLuint s = g.CreateShader(kind);
  g.ShaderSource(s, 1, &source, nullptr);
  g.CompileShader(s);
  GLint ok = 0;
  g.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    g.DeleteShader(s);
    return 0;
  }
  return s;
}

// Builds a program once; a failed build is remembered and never retried.
GLuint program(GLuint& slot, bool& failed, const char* fragment, const char* what) {
  if (slot != 0 || failed) return slot;
  const GlCalls& g = G.gl;
  const GLuint vs = compile(GL_VERTEX_SHADER, kVertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
  GLint linked = 0;
  GLuint p = 0;
  if (vs && fs) {
    p = g.CreateProgram();
    g.AttachShader(p, vs);
    g.AttachShader(p, fs);
    g.LinkProgram(p);
    g.GetProgramiv(p, GL_LINK_STATUS, &linked);
  }
  if (vs) g.DeleteShader(vs);
  if (fs) g.DeleteShader(fs);
  // linked is still 0 when a shader did not compile, so this one test covers compile and link
  // failures. The flag keeps the message from repeating on every copy.
  if (!linked) {
    failed = true;
    std::fprintf(stderr, "[GX copy] the %s program did not build; the CPU path is used\n", what);
    return 0;
  }
  slot = p;
  return p;
}

// ---- Saved state ----
constexpr GLenum kOffStates[] = {GL_BLEND,  GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_ALPHA_TEST,   GL_STENCIL_TEST,
                                 GL_CULL_FACE, GL_COLOR_LOGIC_OP, GL_DITHER, GL_CLIP_PLANE0, GL_CLIP_PLANE1};
constexpr int kOffCount = sizeof kOffStates / sizeof kOffStates[0];

// enabled[i] belongs to kOffStates[i]. polygon has two entries because GL reports the front and
// back modes separately. blit_copy also uses framebuffer, as the one to read from.
struct SavedGl {
  GLint program, framebuffer, read_fb, draw_fb, active, viewport[4], polygon[2];
  GLboolean enabled[kOffCount], mask[4];
};

// Call after SDL_RenderFlush, so that SDL has no queued work left to run during the pass. The
// texture's filters are not recorded here; bind_source and unbind_source handle those.
void save(SavedGl& s) {
  const GlCalls& g = G.gl;
  g.GetIntegerv(GL_CURRENT_PROGRAM, &s.program);
  g.GetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
  g.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_fb);
  g.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_fb);
  g.GetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
  g.GetIntegerv(GL_VIEWPORT, s.viewport);
  g.GetIntegerv(GL_POLYGON_MODE, s.polygon);
  g.GetBooleanv(GL_COLOR_WRITEMASK, s.mask);
  for (int i = 0; i < kOffCount; ++i) s.enabled[i] = g.IsEnabled(kOffStates[i]);
}

// Sets up a draw whose fragments reach the target as the shader computed them: blending or
// dithering would alter them, and the scissor, depth, stencil or alpha tests could drop some. With
// the viewport at the origin, floor(gl_FragCoord.xy) is the target's texel index, which both
// shaders rely on.
void pass_state(int w, int h) {
  const GlCalls& g = G.gl;
  for (GLenum e : kOffStates) g.Disable(e);
  g.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  g.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  g.Viewport(0, 0, w, h);
}

// Undoes pass_state and puts the framebuffer, program and texture unit back. unbind_source has to
// come first, while its texture is still bound on unit 0.
void restore(const SavedGl& s) {
  const GlCalls& g = G.gl;
  for (int i = 0; i < kOffCount; ++i) (s.enabled[i] ? g.Enable : g.Disable)(kOffStates[i]);
  g.ColorMask(s.mask[0], s.mask[1], s.mask[2], s.mask[3]);
  g.PolygonMode(GL_FRONT, static_cast<GLenum>(s.polygon[0]));
  g.PolygonMode(GL_BACK, static_cast<GLenum>(s.polygon[1]));
  g.Viewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
  g.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.read_fb));
  g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.draw_fb));
  g.UseProgram(static_cast<GLuint>(s.program));
  g.ActiveTexture(static_cast<GLenum>(s.active));
}

// Binds texture on unit 0 as a GL_TEXTURE_2D (SDL's NPOT textures); its
// filters are set to filter and the previous ones returned.
bool bind_source(SDL_Texture* texture, GLint filter, GLint old[2]) {
  const GlCalls& g = G.gl;
  g.ActiveTexture(GL_TEXTURE0);
  float tw = 0, th = 0;
  if (SDL_GL_BindTexture(texture, &tw, &th) != 0) return false;
  GLint bound = 0;
  g.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  // SDL reports the texture's extent in sampling coordinates: 1.0 by 1.0 for a plain
  // GL_TEXTURE_2D, the size in texels for a rectangle texture, less than 1 for one padded to a
  // power of two. The shaders' normalised coordinates fit only the first kind.
  if (bound == 0 || tw != 1.0f || th != 1.0f) {
    SDL_GL_UnbindTexture(texture);
    return false;
  }
  // Filters belong to the texture object and outlast the binding, so without the saved pair SDL
  // would go on drawing this texture with the pass's filter.
  g.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &old[0]);
  g.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &old[1]);
  g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  return true;
}

void unbind_source(SDL_Texture* texture, const GLint old[2]) {
  const GlCalls& g = G.gl;
  g.ActiveTexture(GL_TEXTURE0);
  g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, old[0]);
  g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, old[1]);
  SDL_GL_UnbindTexture(texture);
}

// The GL name of an SDL texture (GL_TEXTURE_2D only).
GLuint texture_name(SDL_Texture* texture) {
  // The texture is bound briefly so that its name can be read back from GL. This selects unit 0,
  // so it must run after save. A result of 0 means the bind failed or the texture is not a plain
  // one.
  float tw = 0, th = 0;
  G.gl.ActiveTexture(GL_TEXTURE0);
  if (SDL_GL_BindTexture(texture, &tw, &th) != 0) return 0;
  GLint bound = 0;
  G.gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  SDL_GL_UnbindTexture(texture);
  return (tw == 1.0f && th == 1.0f) ? static_cast<GLuint>(bound) : 0;
}

void full_quad() {
  const GlCalls& g = G.gl;
  g.Begin(GL_QUADS);
  g.Vertex2f(-1, -1);
  g.Vertex2f(1, -1);
  g.Vertex2f(1, 1);
  g.Vertex2f(-1, 1);
  g.End();
}

// Rounds to the nearest texel, for values of 0 and up. blit_copy rounds the two edges, not the
// width, so that neighbouring regions meet: at scale 1.5, x = 1 and w = 1 give the edges 2 and 3,
// one texel wide, where a rounded width would give 2.
int scaled(double v, float s) { return static_cast<int>(v * s + 0.5); }

// Format 6 without the box filter: a blit of the scaled region.
bool blit_copy(const SDL_Rect* rect, GLuint destination, const SavedGl& saved) {
  const GlCalls& g = G.gl;
  const float s = gx_efb_scale();
  g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, G.fbo);
  g.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, destination, 0);
  if (g.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  g.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(saved.framebuffer));
  g.Disable(GL_SCISSOR_TEST);
  // The source is in texels of the scaled target, the destination in EFB units: at scale 2 a 64 x
  // 32 region reads 128 x 64 texels and linear filtering blends them down to 64 x 32.
  g.BlitFramebuffer(scaled(rect->x, s), scaled(rect->y, s), scaled(rect->x + rect->w, s), scaled(rect->y + rect->h, s), 0,
                    0, rect->w, rect->h, GL_COLOR_BUFFER_BIT, s > 1.0f ? GL_LINEAR : GL_NEAREST);
  gx_copy.vram_copies += 1;
  return true;
}

}  // namespace

// The parameters are checked and the program is built before the pass changes any GL state. Then
// the order is fixed: flush, save, look up the destination's name, draw, detach, restore. A false
// return means that nothing was drawn into the texture.
bool gx_gl_copy_pass(SDL_Texture* texture, const SDL_Rect* rect, u32 format, u32 box, bool intensity) {
  SDL_Renderer* r = gx_pipe_state.renderer;
  if (texture == nullptr || rect == nullptr || gx_efb_target() == nullptr || !gl_ready(r)) return false;
  if (rect->x < 0 || rect->y < 0 || rect->w <= 0 || rect->h <= 0 || format >= kCopyFormats || (box != 1 && box != 2))
    return false;
  if (rect->x + rect->w > static_cast<int>(kEfbWidth) || rect->y + rect->h > static_cast<int>(kEfbHeight)) return false;
  // The blit reads the current render target, so there must be one, and it must not be the texture
  // being written: GL leaves reading and writing the same texels undefined.
  SDL_Texture* target = SDL_GetRenderTarget(r);
  if (target == nullptr || target == texture) return false;
  int tw = 0, th = 0;
  if (SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th) != 0) return false;
  const bool blit = format == 6 && box == 1;
  // The box filter halves both sides, rounded down: a 65 x 32 region needs a 32 x 16 texture, and
  // its last column is not read.
  if (tw != rect->w / static_cast<int>(box) || th != rect->h / static_cast<int>(box)) return false;
  const GLuint program_id = blit ? 0 : program(G.copy_program, G.copy_program_failed, kCopyFragment, "copy");
  if (!blit && program_id == 0) return false;

  // SDL batches its draws. They must reach the EFB before it is read, and the raw GL calls below
  // must not land in the middle of SDL's own.
  SDL_RenderFlush(r);
  const GlCalls& g = G.gl;
  SavedGl saved;
  save(saved);
  const GLuint destination = texture_name(texture);
  if (destination == 0) {
    restore(saved);
    return false;
  }
  if (G.fbo == 0) g.GenFramebuffers(1, &G.fbo);
  bool ok = false;
  if (blit) {
    ok = blit_copy(rect, destination, saved);
  } else {
    GLint old[2];
    // Above scale 1 a pixel's centre can fall between target texels, and linear filtering averages
    // them. At scale 2, pixel 10 is sampled at 10.5 / 640 of the width, texel position 21.0,
    // midway between the centres of texels 20 and 21. At scale 1 it hits one texel's centre, so
    // nearest filtering is enough.
    if (bind_source(gx_efb_target(), gx_efb_scale() > 1.0f ? GL_LINEAR : GL_NEAREST, old)) {
      g.BindFramebuffer(GL_FRAMEBUFFER, G.fbo);
      g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, destination, 0);
      if (g.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        pass_state(tw, th);
        g.UseProgram(program_id);
        g.Uniform1i(g.GetUniformLocation(program_id, "efb"), 0);
        g.Uniform4f(g.GetUniformLocation(program_id, "sourceRect"), rect->x, rect->y, rect->w, rect->h);
        // The format goes over as a float, and the shader picks its branch by comparing with
        // half-way values: 5 fails f < 4.5 and passes f < 5.5, so the choice does not turn on an
        // exact float match.
        g.Uniform4f(g.GetUniformLocation(program_id, "copyInfo"), box, format, intensity ? 1 : 0, 0);
        g.Uniform4f(g.GetUniformLocation(program_id, "imageScale"), 1.0f / kEfbWidth, 1.0f / kEfbHeight, 0, 0);
        full_quad();
        gx_copy.vram_copies += 1;
        ok = true;
      }
      // Detached while G.fbo is still bound. An attachment left behind would keep G.fbo referring
      // to a texture that SDL may destroy later.
      g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
      unbind_source(gx_efb_target(), old);
    }
  }
  if (blit) {
    g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, G.fbo);
    g.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  }
  restore(saved);
  return ok;
}

// Draws the converted picture into a helper half as wide as the output, each four-byte pixel
// holding a pair of output pixels, and reads it back. A 640 x 480 picture uses a 320 x 480 helper
// and 1280 bytes a row. destination must have room for lines rows of pitch bytes.
bool gx_gl_yuy2_pass(SDL_Texture* source, const SDL_Rect* rect, u32 lines, u8* destination, u32 pitch) {
  // 1.
  SDL_Renderer* r = gx_pipe_state.renderer;
  if (source == nullptr || rect == nullptr || destination == nullptr || !gl_ready(r)) return false;
  if (lines < 1 || lines > kXfbMaxLines || rect->x < 0 || rect->y < 0 || rect->w <= 0 || rect->h <= 0) return false;
  int sw = 0, sh = 0;
  if (SDL_QueryTexture(source, nullptr, nullptr, &sw, &sh) != 0) return false;
  // 4. The divisors that make a scaled texture read in EFB units.
  const bool efb_sized_w = sw > rect->w && std::abs(sw - static_cast<int>(640 * gx_efb_scale() + 0.5f)) <= 2;
  const bool efb_sized_h = sh > rect->h && std::abs(sh - static_cast<int>(528 * gx_efb_scale() + 0.5f)) <= 2;
  const double hdiv = efb_sized_w ? 640.0 : rect->w, vdiv = efb_sized_h ? 528.0 : rect->h;
  const double sx = sw / hdiv, sy = sh / vdiv;
  // The rectangle must lie inside the source texture, in its texels.
  if ((rect->x + rect->w) * sx > sw + 1e-9 || (rect->y + rect->h) * sy > sh + 1e-9) return false;
  // Two pixels share one u and one v, so an odd width would leave half a pair, and each row takes
  // two bytes per pixel.
  if ((rect->w & 1) != 0 || pitch < 2u * static_cast<u32>(rect->w)) return false;
  // 2.
  const GLuint program_id = program(G.yuy2_program, G.yuy2_program_failed, kYuy2Fragment, "YUY2");
  if (program_id == 0) return false;
  // 3. The helper target, re-created when the size changes.
  const int hw = rect->w / 2, hh = static_cast<int>(lines);
  if (G.helper && (G.helper_w != hw || G.helper_h != hh)) {
    SDL_DestroyTexture(G.helper);
    G.helper = nullptr;
  }
  if (G.helper == nullptr) {
    // On a little-endian machine this format stores R, G, B, A in that byte order, which puts the
    // shader's y0, u, y1, v into RAM in YUY2 order.
    G.helper = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, hw, hh);
    if (G.helper == nullptr) return false;
    G.helper_w = hw;
    G.helper_h = hh;
  }
  SDL_Texture* previous = SDL_GetRenderTarget(r);
  // The target changes before save, so the saved framebuffer is the helper's: the quad is drawn
  // into it without G.fbo, and after restore it is still bound for the read-back.
  if (SDL_SetRenderTarget(r, G.helper) != 0) return false;
  SDL_RenderFlush(r);
  const GlCalls& g = G.gl;
  SavedGl saved;
  save(saved);
  GLint old[2];
  bool drawn = false;
  if (bind_source(source, GL_NEAREST, old)) {
    pass_state(hw, hh);
    g.UseProgram(program_id);
    g.Uniform1i(g.GetUniformLocation(program_id, "efb"), 0);
    g.Uniform4f(g.GetUniformLocation(program_id, "sourceRect"), rect->x, rect->y, rect->w, rect->h);
    g.Uniform4f(g.GetUniformLocation(program_id, "copyScale"), static_cast<float>(sx), static_cast<float>(sy),
                static_cast<float>(lines), 0);
    g.Uniform4f(g.GetUniformLocation(program_id, "texSize"), sw, sh, 0, 0);
    full_quad();
    unbind_source(source, old);
    drawn = true;
  }
  // Comes before the read-back, so that SDL_RenderReadPixels runs with the state SDL itself had
  // set.
  restore(saved);
  // 6. The whole helper, bytes y0, u, y1, v per pixel, straight into RAM.
  const bool ok = drawn && SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ABGR8888, destination,
                                                static_cast<int>(pitch)) == 0;
  SDL_SetRenderTarget(r, previous);
  return ok;
}

// Call while the renderer still exists: SDL_DestroyRenderer frees its textures, after which
// G.helper would be a dangling pointer.
void gx_copy_gl_release() {
  if (G.helper) SDL_DestroyTexture(G.helper);
  // The programs and the framebuffer belong to the context they were made
  // in: a renderer made after this one must not use their names.
  if (G.loaded == 1 && SDL_GL_GetCurrentContext() != nullptr) {
    if (G.copy_program) G.gl.DeleteProgram(G.copy_program);
    if (G.yuy2_program) G.gl.DeleteProgram(G.yuy2_program);
    if (G.fbo) G.gl.DeleteFramebuffers(1, &G.fbo);
  }
  // Clears the failure flags as well, so a program that did not build gets another try in the next
  // context.
  G = GlCopyState{};
}
