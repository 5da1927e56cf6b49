// The OpenGL backend's availability, its two programs and their uniforms:
// entry points through SDL_GL_GetProcAddress, the TEV program (pass-through
// vertex shader) and the XF program (transform vertex shader), the location
// tables, the TEV upload and the change-only transform upload.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl.h"

// Decides once whether the OpenGL backend can run, builds its programs and feeds them uniforms.
// gx_gl_available loads the entry points and links the TEV program; gx_gl_xf_available goes
// through it first and then links the XF program. Both verdicts, the programs and the location
// tables live in P. The upload functions write through P.active to whatever program is bound, so
// the caller binds a program and passes its table to gx_gl_use_locations before uploading.
// gx_gl_upload_xf additionally compares each register block with the cached snapshot to skip
// unchanged ones.
GxGlFunctions gx_glf;
// Counts shader compiles, uniform lookups and transform blocks sent; releasing the programs leaves
// the counts alone, the test reset zeroes them.
GxGlCounters gx_gl_counters;

namespace {

struct GlPrograms {
  int available;     // 0 untested, 1 available, -1 unavailable
  int xf_available;  // the same for the XF program
  GLuint tev_program;
  GLuint xf_program;
  GxGlLocations tev_locations;
  GxGlLocations xf_locations;
  // A copy of the table chosen by gx_gl_use_locations, not a link to it: after a rebuild the
  // caller has to choose again.
  GxGlLocations active;
  XfSnapshot cached;  // the snapshot last sent to the XF program
  bool cached_valid;
  // The aspect flag is not part of XfSnapshot, so the value used for the last cached projection is
  // kept beside it.
  bool cached_widescreen;
  // Null until the first load, which then installs sdl_loader; it survives a release but not the
  // test reset.
  GxGlProcLoader loader;
};
GlPrograms P;

void* sdl_loader(const char* name) { return SDL_GL_GetProcAddress(name); }

// ---- Entry points ----

struct GlVersion {
  int major, minor;
};

// Reads the leading "major.minor" of the version string, so "2.1 Mesa" gives 2 and 1. A null
// string or one that starts with other text leaves 0.0, which passes no version check.
GlVersion context_version() {
  GlVersion v{0, 0};
  const auto* s = gx_glf.GetString ? reinterpret_cast<const char*>(gx_glf.GetString(GL_VERSION)) : nullptr;
  if (s) std::sscanf(s, "%d.%d", &v.major, &v.minor);
  return v;
}

// Whether the context provides an entry point: from a version on, or
// through an extension before that.
struct Provider {
  const char* name;
  int major, minor;
  const char* extension;
};
// Names are without the "gl" prefix, as load_one receives them. A null extension means that only
// the version counts; a name not listed here falls to the 2.0 rule in provided().
constexpr Provider kProviders[] = {
    {"MapBufferRange", 3, 0, "GL_ARB_map_buffer_range"},
    {"GenRenderbuffers", 3, 0, "GL_ARB_framebuffer_object"},
    {"BindRenderbuffer", 3, 0, "GL_ARB_framebuffer_object"},
    {"RenderbufferStorage", 3, 0, "GL_ARB_framebuffer_object"},
    {"FramebufferRenderbuffer", 3, 0, "GL_ARB_framebuffer_object"},
    {"DeleteRenderbuffers", 3, 0, "GL_ARB_framebuffer_object"},
    {"BlendEquation", 1, 4, "GL_ARB_imaging"},
    {"ActiveTexture", 1, 3, nullptr},
    {"ClientActiveTexture", 1, 3, nullptr},
    {"BindBuffer", 1, 5, nullptr},
    {"GenBuffers", 1, 5, nullptr},
    {"DeleteBuffers", 1, 5, nullptr},
    {"BufferData", 1, 5, nullptr},
    {"BufferSubData", 1, 5, nullptr},
    {"UnmapBuffer", 1, 5, nullptr},
};

bool provided(const char* name, GlVersion v) {
  for (const Provider& p : kProviders) {
    if (std::strcmp(p.name, name) != 0) continue;
    // The minor number matters only when the majors are equal: 2.0 satisfies 1.5 although its
    // minor is lower, while 2.1 fails 3.0 and goes on to the extension test.
    if (v.major > p.major || (v.major == p.major && v.minor >= p.minor)) return true;
    return p.extension && SDL_GL_ExtensionSupported(p.extension);
  }
  // The shader and program entry points came with 2.0, the rest with 1.1;
  // the backend needs 2.0 either way.
  return v.major >= 2;
}

// A non-null address alone proves little, since some platforms return one for functions the
// context does not support; hence the version check. A refused entry point is stored as null, so
// callers can test the slot. The buffer holds names of up to 61 characters after the prefix.
template <typename T>
bool load_one(T& slot, const char* name, bool check_version, GlVersion v) {
  char full[64];
  std::snprintf(full, sizeof full, "gl%s", name);
  void* p = P.loader(full);
  if (p && check_version && !provided(name, v)) p = nullptr;
  slot = reinterpret_cast<T>(p);
  return p != nullptr;
}

// ---- Programs ----

constexpr const char* kTevNames[kTevLocationCount] = {
    "initial", "konst", "swapTable", "colorInput", "alphaInput", "colorOp", "alphaOp",
    "order", "selectors", "stages", "bypass", "alphaEnabled", "alphaTest", "alphaRef"};
// The position in this list is the index later used through GxXfLocation, so both orders must
// agree; a swapped pair would send values to the wrong uniform without any lookup failing.
constexpr const char* kXfNames[kXfLocationCount] = {
    "points", "normals", "postMatrices", "lights", "lightColors", "lightMasks",
    "ambientColor", "materialColor", "channelControl", "channelAttenuation", "texInfo", "postInfo",
    "projectionData", "viewportScale", "viewportOffset", "hasProjection", "hasLighting", "perspective"};

GLint query(GLuint program, const char* name) {
  ++gx_gl_counters.uniform_queries;
  // GL returns -1 for a name the linker found unused, and glUniform calls silently ignore -1, so
  // an optimised-out uniform needs no special case.
  return gx_glf.GetUniformLocation(program, name);
}

// Links the two shaders into a program (both are deleted either way); 0
// after printing the link log with the given tag.
GLuint link(GLuint vs, GLuint fs, const char* tag) {
  const GLuint program = gx_glf.CreateProgram();
  gx_glf.AttachShader(program, vs);
  gx_glf.AttachShader(program, fs);
  gx_glf.LinkProgram(program);
  // Deleting an attached shader only marks it; GL frees it once the program is gone, so the
  // program stays usable.
  gx_glf.DeleteShader(vs);
  gx_glf.DeleteShader(fs);
  GLint ok = 0;
  gx_glf.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok) return program;
  char log[4096] = {};
  gx_glf.GetProgramInfoLog(program, sizeof log, nullptr, log);
  std::fprintf(stderr, "%s %s\n", tag, log);
  gx_glf.DeleteProgram(program);
  return 0;
}

// Compiles the vertex shader with the TEV fragment shader and links them.
GLuint build(const char* vertex_source, const char* tag) {
  // Both shaders are compiled before either result is tested, so one run prints the logs of both
  // failures.
  const GLuint vs = gx_gl_compile_shader(GL_VERTEX_SHADER, vertex_source);
  const GLuint fs = gx_gl_compile_shader(GL_FRAGMENT_SHADER, gx_gl_tev_fragment_source());
  if (!vs || !fs) {
    // link() takes over the shaders only when both exist, so a lone survivor has to be deleted
    // here.
    if (vs) gx_glf.DeleteShader(vs);
    if (fs) gx_glf.DeleteShader(fs);
    return 0;
  }
  return link(vs, fs, tag);
}

// Points image0-image7 at texture units 0-7, keeping the bound program.
void bind_samplers(GLuint program) {
  GLint previous = 0;
  // glUniform1i writes to the bound program, so this one must be bound for the loop, and SDL's own
  // renderer may rely on the binding it left.
  gx_glf.GetIntegerv(GL_CURRENT_PROGRAM, &previous);
  gx_glf.UseProgram(program);
  for (int m = 0; m < 8; ++m) {
    char name[8];
    std::snprintf(name, sizeof name, "image%d", m);
    gx_glf.Uniform1i(query(program, name), m);
  }
  gx_glf.UseProgram(static_cast<GLuint>(previous));
}

// The match is exact: "opengles2" is refused, as its contexts do not accept the GLSL 1.20 sources.
// A null renderer or a failed query is refused as well.
bool opengl_renderer(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  return renderer && SDL_GetRendererInfo(renderer, &info) == 0 && info.name && std::strcmp(info.name, "opengl") == 0;
}

// ---- Transform upload ----

bool words_differ(const XfSnapshot& a, const XfSnapshot& b, u32 first, u32 last) {
  // The range includes last, so 0x000 to 0x107 compares 264 words. Comparing bits rather than
  // floats means 0.0 and -0.0 differ, which costs at most a needless upload, and an unchanged NaN
  // counts as equal.
  return std::memcmp(&a.words[first], &b.words[first], (last - first + 1) * 4) != 0;
}

// count is in four-component vectors, not in floats; the same holds for send4i.
void send4f(GxXfLocation l, const f32* v, int count) {
  ++gx_gl_counters.xf_uniform_blocks;
  gx_glf.Uniform4fv(P.active.xf[l], count, v);
}
void send4i(GxXfLocation l, const s32* v, int count) {
  ++gx_gl_counters.xf_uniform_blocks;
  gx_glf.Uniform4iv(P.active.xf[l], count, v);
}
void send1i(GxXfLocation l, s32 v) {
  ++gx_gl_counters.xf_uniform_blocks;
  gx_glf.Uniform1i(P.active.xf[l], v);
}

// Words first..first + 4 count - 1 as floats.
void send_words(GxXfLocation l, const XfSnapshot& s, u32 first, int count) {
  // Sized for the largest block, 66 vectors or 264 words; a larger count would overrun it. The
  // copy keeps the bits, as the registers already hold floats.
  f32 v[66 * 4];
  std::memcpy(v, &s.words[first], static_cast<size_t>(count) * 16);
  send4f(l, v, count);
}

// Takes the highest byte first and stays in 0-255 units: 0x11223344 becomes 17, 34, 51, 68.
void rgba(u32 word, f32 out[4]) {
  for (u32 k = 0; k < 4; ++k) out[k] = static_cast<f32>((word >> (24 - 8 * k)) & 0xFF);
}

// Each light fills 16 words, four vectors in the shader. Word 3 is a packed integer colour that is
// meaningless as a float, so it is unpacked and sent separately; the shader skips the vector that
// contains it.
void send_lights(const XfSnapshot& s) {
  send_words(kLocLights, s, 0x600, 32);
  f32 colours[8][4];
  for (u32 j = 0; j < 8; ++j) rgba(s.words[0x600 + 16 * j + 3], colours[j]);
  send4f(kLocLightColors, &colours[0][0], 8);
}

void send_channels(const XfSnapshot& s) {
  f32 masks[4][4];
  s32 control[2][4], attenuation[2][4];
  for (u32 ch = 0; ch < 2; ++ch) {
    const u32 c = s.words[ch == 0 ? 0x100E : 0x1010];
    // Lights 0-3 use bits 2-5 and lights 4-7 bits 11-14. Channel 1, light 6 therefore tests bit 13
    // and lands in masks[3][2], where lightChannel looks it up as ch * 2 + j / 4.
    for (u32 j = 0; j < 8; ++j) masks[2 * ch + j / 4][j % 4] = ((c >> (j < 4 ? 2 + j : 7 + j)) & 1) ? 1.0f : 0.0f;
    // The shader reads these four as vertex colour for material, lighting on, vertex colour for
    // ambient, and the diffuse mode.
    control[ch][0] = s32(c & 1);
    control[ch][1] = s32((c >> 1) & 1);
    control[ch][2] = s32((c >> 6) & 1);
    control[ch][3] = s32((c >> 7) & 3);
    attenuation[ch][0] = s32((c >> 9) & 3);
    attenuation[ch][1] = attenuation[ch][2] = attenuation[ch][3] = 0;
  }
  f32 ambient[4], material[4];
  rgba(s.words[0x100A], ambient);
  rgba(s.words[0x100C], material);
  send4f(kLocLightMasks, &masks[0][0], 4);
  send4f(kLocAmbientColor, ambient, 1);
  send4f(kLocMaterialColor, material, 1);
  send4i(kLocChannelControl, &control[0][0], 2);
  send4i(kLocChannelAttenuation, &attenuation[0][0], 2);
}

void send_texgens(const XfSnapshot& s) {
  s32 info[8][4], post[8][4];
  const u32 count = s.words[0x103F];
  for (u32 i = 0; i < 8; ++i) {
    const u32 c = s.words[0x1040 + i], p = s.words[0x1050 + i];
    // Source row, three-component input, generator type, three-row output. For example 0x282
    // unpacks to 5, 0, 0, 1: coordinate 0 as the source, with a third output row to divide by.
    info[i][0] = s32((c >> 7) & 31);
    info[i][1] = s32((c >> 2) & 1);
    info[i][2] = s32((c >> 4) & 7);
    info[i][3] = s32((c >> 1) & 1);
    // The row goes up to 63 and the shader reads two rows beyond it, which is why 66 post-matrix
    // rows are sent.
    post[i][0] = s32(p & 0x3F);
    post[i][1] = s32((p >> 8) & 1);
    post[i][2] = s32(s.words[0x1012] & 1);
    // Generators at or past the count get 0, and the shader then starts from the raw coordinate
    // instead.
    post[i][3] = i < count ? 1 : 0;
  }
  send4i(kLocTexInfo, &info[0][0], 8);
  send4i(kLocPostInfo, &post[0][0], 8);
}

void send_projection(const XfSnapshot& s, bool widescreen) {
  f32 p[8];
  std::memcpy(p, &s.words[0x1020], sizeof p);
  const bool orthographic = s.words[0x1026] != 0;
  if (orthographic && widescreen) {
    // Scale and offset of x shrink together, so the whole x result is multiplied by 0.75 and 0
    // stays in place. Perspective projections are sent unchanged.
    p[0] = p[0] * 0.75f;
    p[1] = p[1] * 0.75f;
  }
  send4f(kLocProjectionData, p, 2);
  send1i(kLocPerspective, orthographic ? 0 : 1);
}

void send_viewport(const XfSnapshot& s) {
  f32 v[6];
  std::memcpy(v, &s.words[0x101A], sizeof v);
  const f32 scale[4] = {v[0], v[1], v[2], 0.0f}, offset[4] = {v[3], v[4], v[5], 0.0f};
  send4f(kLocViewportScale, scale, 1);
  send4f(kLocViewportOffset, offset, 1);
}

}  // namespace

// Needs a current context. The first missing required or base function is reported and ends the
// load, leaving gx_glf partly filled; a missing optional one just leaves its slot null.
bool gx_gl_load_entry_points() {
  if (!P.loader) P.loader = sdl_loader;
  // The version string needs glGetString first.
  GlVersion none{0, 0};
  // The version is not known until this function is loaded, so its own check is switched off.
  if (!load_one(gx_glf.GetString, "GetString", false, none)) {
    std::fprintf(stderr, "[GX GL] missing gl%s\n", "GetString");
    return false;
  }
  const GlVersion v = context_version();
  bool ok = true;
#define GX_GL_LOAD(type, name)                                   \
  if (ok && !load_one(gx_glf.name, #name, true, v)) {            \
    std::fprintf(stderr, "[GX GL] missing gl%s\n", #name);       \
    ok = false;                                                  \
  }
  GX_GL_REQUIRED(GX_GL_LOAD)
  GX_GL_BASE(GX_GL_LOAD)
#undef GX_GL_LOAD
  if (!ok) return false;
#define GX_GL_LOAD_OPTIONAL(type, name) load_one(gx_glf.name, #name, true, v);
  GX_GL_OPTIONAL(GX_GL_LOAD_OPTIONAL)
#undef GX_GL_LOAD_OPTIONAL
  return true;
}

GLuint gx_gl_compile_shader(GLenum type, const char* source) {
  ++gx_gl_counters.shader_compiles;
  const GLuint shader = gx_glf.CreateShader(type);
  gx_glf.ShaderSource(shader, 1, &source, nullptr);
  gx_glf.CompileShader(shader);
  GLint ok = 0;
  gx_glf.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char log[4096] = {};
  gx_glf.GetShaderInfoLog(shader, sizeof log, nullptr, log);
  std::fprintf(stderr, "[GX GL shader] %s\n", log);
  gx_glf.DeleteShader(shader);
  return 0;
}

// Fills only the tev half of the table, so it serves both programs, which share the fragment
// shader; gx_gl_xf_uniforms fills the other half.
void gx_gl_tev_uniforms(GLuint program, GxGlLocations* out) {
  for (u32 i = 0; i < kTevLocationCount; ++i) out->tev[i] = query(program, kTevNames[i]);
}

void gx_gl_xf_uniforms(GLuint program, GxGlLocations* out) {
  for (u32 i = 0; i < kXfLocationCount; ++i) out->xf[i] = query(program, kXfNames[i]);
}

void gx_gl_use_locations(const GxGlLocations* table) { P.active = *table; }
const GxGlLocations* gx_gl_program_locations(bool xf) { return xf ? &P.xf_locations : &P.tev_locations; }
GLuint gx_gl_program(bool xf) { return xf ? P.xf_program : P.tev_program; }

bool gx_gl_available(SDL_Renderer* renderer) {
  // Tested before the stored verdict and without recording one, so a different renderer does not
  // rule out a later OpenGL one.
  if (!opengl_renderer(renderer)) return false;
  if (P.available) return P.available > 0;
  // Failure is recorded up front, so each early return below leaves it in place and later calls do
  // not retry or print again.
  P.available = -1;
  if (!gx_gl_load_entry_points()) return false;
  P.tev_program = build(gx_gl_passthrough_vertex_source(), "[GX GL link]");
  if (!P.tev_program) return false;
  // The pass-through vertex shader has no transform uniforms; -1 makes GL ignore writes to them,
  // while a zero could be a real location.
  for (GLint& l : P.tev_locations.xf) l = -1;
  gx_gl_tev_uniforms(P.tev_program, &P.tev_locations);
  bind_samplers(P.tev_program);
  P.available = 1;
  std::printf("[GX GL] per-pixel TEV, 8 texture units and homogeneous/depth rasterization enabled\n");
  std::fflush(stdout);
  return true;
}

bool gx_gl_xf_available(SDL_Renderer* renderer) {
  if (!gx_gl_available(renderer)) return false;
  if (P.xf_available) return P.xf_available > 0;
  P.xf_available = -1;
  GLint components = 0;
  gx_glf.GetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &components);
  // The transform uniforms declared in the shader come to 228 vectors and three single ints, 915
  // components, so this limit leaves some room. A refusal here does not affect the TEV program.
  if (components < 1024) {
    std::fprintf(stderr, "[GX XF GL] insufficient vertex uniforms: %d\n", components);
    return false;
  }
  P.xf_program = build(gx_gl_xf_vertex_source(), "[GX XF GL link]");
  if (!P.xf_program) return false;
  gx_gl_tev_uniforms(P.xf_program, &P.xf_locations);
  gx_gl_xf_uniforms(P.xf_program, &P.xf_locations);
  bind_samplers(P.xf_program);
  // A newly linked program has none of the register values yet, so the first upload must send them
  // all.
  P.cached_valid = false;
  P.xf_available = 1;
  std::printf("[GX XF GL] vertex transform, lighting and texgen program ready; uniforms=%d\n", components);
  std::fflush(stdout);
  return true;
}

// Sends everything on each call without comparing. Counts are in vectors, and all 16 stage rows go
// out whatever u.stages says.
void gx_gl_upload_tev(const GxTevUniforms& u) {
  const GLint* l = P.active.tev;
  gx_glf.Uniform4fv(l[kLocInitial], 4, &u.initial[0][0]);
  gx_glf.Uniform4fv(l[kLocKonst], 4, &u.konst[0][0]);
  gx_glf.Uniform4fv(l[kLocSwapTable], 4, &u.swap_table[0][0]);
  gx_glf.Uniform4iv(l[kLocColorInput], 16, &u.color_input[0][0]);
  gx_glf.Uniform4iv(l[kLocAlphaInput], 16, &u.alpha_input[0][0]);
  gx_glf.Uniform4iv(l[kLocColorOp], 16, &u.color_op[0][0]);
  gx_glf.Uniform4iv(l[kLocAlphaOp], 16, &u.alpha_op[0][0]);
  gx_glf.Uniform4iv(l[kLocOrder], 16, &u.order[0][0]);
  gx_glf.Uniform4iv(l[kLocSelectors], 16, &u.selectors[0][0]);
  gx_glf.Uniform1i(l[kLocStages], u.stages);
  gx_glf.Uniform1i(l[kLocBypass], u.bypass);
  gx_glf.Uniform1i(l[kLocAlphaEnabled], u.alpha_enabled);
  gx_glf.Uniform4iv(l[kLocAlphaTest], 1, u.alpha_test);
  gx_glf.Uniform2fv(l[kLocAlphaRef], 1, u.alpha_ref);
}

// Without reuse every block is sent and the cache is neither read nor written. With reuse only
// blocks whose registers changed are sent, and the snapshot then becomes the new reference.
void gx_gl_upload_xf(const XfSnapshot* s, bool reuse) {
  const bool widescreen = gx_transform.widescreen != 0;
  const bool all = !reuse || !P.cached_valid;
  const XfSnapshot& c = P.cached;
  if (all || words_differ(*s, c, 0x000, 0x107)) send_words(kLocPoints, *s, 0x000, 66);
  if (all || words_differ(*s, c, 0x400, 0x467)) send_words(kLocNormals, *s, 0x400, 26);
  // This range runs eight words into the lights, because the last two rows the shader can address
  // lie there; a change in 0x600-0x607 resends both blocks.
  if (all || words_differ(*s, c, 0x500, 0x607)) send_words(kLocPostMatrices, *s, 0x500, 66);
  if (all || words_differ(*s, c, 0x600, 0x67F)) send_lights(*s);
  if (all || words_differ(*s, c, 0x100A, 0x1010)) send_channels(*s);
  if (all || words_differ(*s, c, 0x103F, 0x1047) || words_differ(*s, c, 0x1050, 0x1057) ||
      words_differ(*s, c, 0x1012, 0x1012))
    send_texgens(*s);
  // The widescreen flag shapes the projection too: a change of aspect with
  // an unchanged snapshot must not keep the old projection.
  if (all || words_differ(*s, c, 0x1020, 0x1027) || words_differ(*s, c, 0x101A, 0x101A) ||
      widescreen != P.cached_widescreen)
    send_projection(*s, widescreen);
  if (all || words_differ(*s, c, 0x101A, 0x101F)) send_viewport(*s);
  // The two flags are fields outside the word array, so the range comparisons cannot see them.
  if (all || s->has_projection != c.has_projection || s->has_lighting != c.has_lighting) {
    send1i(kLocHasProjection, s->has_projection ? 1 : 0);
    send1i(kLocHasLighting, s->has_lighting ? 1 : 0);
  }
  if (!reuse) return;
  P.cached = *s;
  P.cached_valid = true;
  P.cached_widescreen = widescreen;
}

void gx_gl_xf_cache_invalidate() { P.cached_valid = false; }

// Deletes the programs (the context is current on the calling thread).
void gx_gl_programs_release() {
  if (P.tev_program && gx_glf.DeleteProgram) gx_glf.DeleteProgram(P.tev_program);
  if (P.xf_program && gx_glf.DeleteProgram) gx_glf.DeleteProgram(P.xf_program);
  const GxGlProcLoader loader = P.loader;
  const bool failed = P.available < 0, xf_failed = P.xf_available < 0;
  // Also clears the location tables and the cache. After a successful run the verdict returns to
  // untested, so the next gx_gl_available loads and links again.
  P = GlPrograms{};
  P.loader = loader;
  // A backend found unavailable stays so for the process.
  if (failed) P.available = -1;
  if (xf_failed) P.xf_available = -1;
}

// Takes effect at the next load, so it has to be set before the first availability check; null
// brings back the SDL loader.
void gx_gl_test_set_proc_loader(GxGlProcLoader loader) { P.loader = loader; }

// Forgets the programs without deleting them in GL, and clears recorded failures too, so
// availability is tested afresh.
void gx_gl_programs_test_reset() {
  P = GlPrograms{};
  gx_glf = GxGlFunctions{};
  gx_gl_counters = GxGlCounters{};
}
