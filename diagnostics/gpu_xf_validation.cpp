// The GPU transform checked against the CPU transform: raw vertices go
// through the XF program with transform feedback, and every captured output
// (clip position, depth, raster colour, texture coordinates) is compared
// with what the CPU transform made of the same vertices. The self-test unit
// feeds it twelve synthetic transform set-ups; decode validation runs it on
// captured draws.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics/gx_contracts.h"
#include "diagnostics/gx_unit_support.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl.h"
#include "gx/front/gx_state.h"
#include "shared/bytes.h"

namespace {

constexpr u32 kMaxValidatedVertices = 65536;
constexpr u32 kFeedbackBytes = kGpuXfComponents * 4;  // one vertex's captured floats
static_assert(kFeedbackBytes == sizeof(GxRawVertex));

// The entry points of transform feedback, from OpenGL 3.0 or from
// GL_EXT_transform_feedback (the four that extension names with "EXT").
struct FeedbackFunctions {
  PFNGLTRANSFORMFEEDBACKVARYINGSPROC TransformFeedbackVaryings;
  PFNGLBEGINTRANSFORMFEEDBACKPROC BeginTransformFeedback;
  PFNGLENDTRANSFORMFEEDBACKPROC EndTransformFeedback;
  PFNGLBINDBUFFERBASEPROC BindBufferBase;
  PFNGLGENBUFFERSPROC GenBuffers;
  PFNGLDELETEBUFFERSPROC DeleteBuffers;
  PFNGLBUFFERDATAPROC BufferData;
  PFNGLGETBUFFERSUBDATAPROC GetBufferSubData;
  decltype(&glGetError) GetError;
};

bool gl_3_0_or_later() {
  const auto* s = gx_glf.GetString ? reinterpret_cast<const char*>(gx_glf.GetString(GL_VERSION)) : nullptr;
  int major = 0, minor = 0;
  if (!s || std::sscanf(s, "%d.%d", &major, &minor) != 2) return false;
  return major >= 3;
}

// Loads the entry points; prints the first missing one. SDL hands out a
// pointer even for names the driver lacks, so transform feedback counts as
// present only with OpenGL 3.0 or the extension.
bool load_feedback_functions(FeedbackFunctions* f) {
  const bool core = gl_3_0_or_later();
  const bool available = core || SDL_GL_ExtensionSupported("GL_EXT_transform_feedback");
  struct Entry {
    const char* name;
    bool feedback;  // one of the four transform-feedback entry points
    void** slot;
  };
  const Entry entries[] = {
      {"TransformFeedbackVaryings", true, reinterpret_cast<void**>(&f->TransformFeedbackVaryings)},
      {"BeginTransformFeedback", true, reinterpret_cast<void**>(&f->BeginTransformFeedback)},
      {"EndTransformFeedback", true, reinterpret_cast<void**>(&f->EndTransformFeedback)},
      {"BindBufferBase", true, reinterpret_cast<void**>(&f->BindBufferBase)},
      {"GenBuffers", false, reinterpret_cast<void**>(&f->GenBuffers)},
      {"DeleteBuffers", false, reinterpret_cast<void**>(&f->DeleteBuffers)},
      {"BufferData", false, reinterpret_cast<void**>(&f->BufferData)},
      {"GetBufferSubData", false, reinterpret_cast<void**>(&f->GetBufferSubData)},
  };
  for (const Entry& e : entries) {
    char name[64];
    std::snprintf(name, sizeof name, "gl%s%s", e.name, e.feedback && !core ? "EXT" : "");
    *e.slot = (e.feedback && !available) ? nullptr : SDL_GL_GetProcAddress(name);
    if (!*e.slot) {
      std::fprintf(stderr, "[GPU XF validation] missing gl%s\n", e.name);
      return false;
    }
  }
  f->GetError = reinterpret_cast<decltype(&glGetError)>(SDL_GL_GetProcAddress("glGetError"));
  if (!f->GetError) {
    std::fprintf(stderr, "[GPU XF validation] missing glGetError\n");
    return false;
  }
  return true;
}

// A program of its own: the transform vertex shader and the TEV fragment
// shader with the four varyings captured interleaved.
GLuint link_feedback_program(const FeedbackFunctions& f) {
  const GLuint vs = gx_gl_compile_shader(GL_VERTEX_SHADER, gx_gl_xf_vertex_source());
  const GLuint fs = gx_gl_compile_shader(GL_FRAGMENT_SHADER, gx_gl_tev_fragment_source());
  if (!vs || !fs) {
    if (vs) gx_glf.DeleteShader(vs);
    if (fs) gx_glf.DeleteShader(fs);
    std::fprintf(stderr, "[GPU XF feedback link] %s\n", "shader compilation failed");
    return 0;
  }
  const GLuint program = gx_glf.CreateProgram();
  gx_glf.AttachShader(program, vs);
  gx_glf.AttachShader(program, fs);
  static const char* const kVaryings[4] = {"gl_Position", "depthZW", "raster", "tc"};
  f.TransformFeedbackVaryings(program, 4, kVaryings, GL_INTERLEAVED_ATTRIBS);
  gx_glf.LinkProgram(program);
  gx_glf.DeleteShader(vs);
  gx_glf.DeleteShader(fs);
  GLint linked = 0;
  gx_glf.GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[1024] = {};
    gx_glf.GetProgramInfoLog(program, sizeof log, nullptr, log);
    std::fprintf(stderr, "[GPU XF feedback link] %s\n", log);
    gx_glf.DeleteProgram(program);
    return 0;
  }
  return program;
}

// The largest differences per class.
struct MaxDelta {
  double position = 0, texture = 0, raster = 0;
  void keep(u32 c, double delta) {
    double& slot = c < 6 ? position : c < 10 ? raster : texture;
    if (delta > slot) slot = delta;
  }
};

// Compares every vertex; prints the first failing component.
bool compare_feedback(const f32* gpu, const GxVertex* cpu_results, u32 count, MaxDelta* max) {
  for (u32 v = 0; v < count; ++v) {
    f32 expected[kGpuXfComponents];
    gpu_xf_expected(cpu_results[v], expected);
    for (u32 c = 0; c < kGpuXfComponents; ++c) {
      const f32 got = gpu[v * kGpuXfComponents + c];
      const GpuXfComparison r = gpu_xf_compare(c, expected[c], got);
      if (r.match == GpuXfMatch::kBeyond) {
        std::fprintf(stderr, "[GPU XF feedback] vertex=%u component=%u CPU=%.9g GPU=%.9g delta=%.9g\n", v, c,
                     static_cast<double>(expected[c]), static_cast<double>(got),
                     static_cast<double>(got) - static_cast<double>(expected[c]));
        return false;
      }
      max->keep(c, r.delta);
    }
  }
  return true;
}

// The GL state the feedback draw changes, saved and put back.
struct SavedFeedbackState {
  GLint program = 0, array = 0, feedback = 0;
  GLboolean discard = GL_FALSE;
  void save() {
    gx_glf.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    gx_glf.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &array);
    gx_glf.GetIntegerv(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, &feedback);
    GLint on = 0;
    gx_glf.GetIntegerv(GL_RASTERIZER_DISCARD, &on);
    discard = on ? GL_TRUE : GL_FALSE;
    gx_glf.PushAttrib(GL_ALL_ATTRIB_BITS);
    gx_glf.PushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  }
  void restore() const {
    gx_glf.PopClientAttrib();
    gx_glf.PopAttrib();
    if (discard) gx_glf.Enable(GL_RASTERIZER_DISCARD);
    else gx_glf.Disable(GL_RASTERIZER_DISCARD);
    gx_glf.BindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, static_cast<GLuint>(feedback));
    gx_glf.BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array));
    gx_glf.UseProgram(static_cast<GLuint>(program));
  }
};

}  // namespace

void gpu_xf_expected(const GxVertex& v, f32 out[kGpuXfComponents]) {
  out[0] = v.hx / 320.0f - v.w;
  out[1] = v.hy / 264.0f - v.w;
  out[2] = 0.0f;
  out[3] = v.w;
  out[4] = (2.0f * v.depth - 1.0f) * v.w;
  out[5] = v.w;
  for (u32 k = 0; k < 4; ++k) out[6 + k] = static_cast<f32>(v.lit_colour[k]);
  for (u32 k = 0; k < 24; ++k) out[10 + k] = v.texcoords[k];
}

GpuXfComparison gpu_xf_compare(u32 component, f32 expected, f32 gpu) {
  // Equality first: infinities of one sign are equal, and their difference
  // would be NaN.
  if (expected == gpu || (std::isnan(expected) && std::isnan(gpu))) return {GpuXfMatch::kEqual, 0.0};
  const double delta = std::fabs(static_cast<double>(gpu) - static_cast<double>(expected));
  const bool raster = component >= 6 && component < 10;
  const double magnitude = std::fabs(static_cast<double>(expected));
  const double tolerance = raster ? 1.0 : 0.0001 * (magnitude > 1.0 ? magnitude : 1.0);
  if (!std::isfinite(delta) || delta > tolerance) return {GpuXfMatch::kBeyond, delta};
  return {GpuXfMatch::kWithin, delta};
}

int gpu_xf_feedback_validate(SDL_Renderer* renderer, const XfSnapshot* snapshot, const GxRawVertex* raw_vertices,
                             const GxVertex* cpu_results, u32 count) {
  if (count < 1 || count > kMaxValidatedVertices || !renderer || !snapshot || !raw_vertices || !cpu_results ||
      !gx_gl_xf_available(renderer))
    return 1;
  FeedbackFunctions f{};
  if (!load_feedback_functions(&f)) return 1;
  const GLuint program = link_feedback_program(f);
  if (!program) return 1;

  std::vector<GlVertex> converted(count);
  gx_gl_convert_raw_vertices(raw_vertices, count, converted.data());
  std::vector<f32> captured(u64{count} * kGpuXfComponents, 0.0f);

  SDL_RenderFlush(renderer);
  SavedFeedbackState saved;
  saved.save();
  GLuint buffer = 0;
  f.GenBuffers(1, &buffer);
  f.BindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
  f.BufferData(GL_TRANSFORM_FEEDBACK_BUFFER, static_cast<GLsizeiptr>(u64{count} * kFeedbackBytes), nullptr,
               GL_STREAM_READ);
  gx_glf.UseProgram(program);
  GxGlLocations locations;
  gx_gl_tev_uniforms(program, &locations);
  gx_gl_xf_uniforms(program, &locations);
  gx_gl_use_locations(&locations);
  gx_gl_upload_xf(snapshot, false);
  gx_gl_use_locations(gx_gl_program_locations(true));
  gx_gl_xf_cache_invalidate();  // the upload went to this program, not the backend's
  gx_glf.BindBuffer(GL_ARRAY_BUFFER, 0);
  gx_gl_point_arrays(reinterpret_cast<uintptr_t>(converted.data()), true);

  for (int i = 0; i < 16 && f.GetError() != GL_NO_ERROR; ++i) {
  }
  gx_glf.Enable(GL_RASTERIZER_DISCARD);
  f.BeginTransformFeedback(GL_POINTS);
  gx_glf.DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(count));
  f.EndTransformFeedback();
  const GLenum error = f.GetError();
  if (error == GL_NO_ERROR)
    f.GetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, static_cast<GLsizeiptr>(u64{count} * kFeedbackBytes),
                       captured.data());
  gx_gl_disable_arrays();

  MaxDelta max;
  const bool ok = error == GL_NO_ERROR && compare_feedback(captured.data(), cpu_results, count, &max);

  saved.restore();
  f.BindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
  gx_glf.BindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, static_cast<GLuint>(saved.feedback));
  f.DeleteBuffers(1, &buffer);
  gx_glf.DeleteProgram(program);
  const int result = ok ? 0 : 1;
  std::printf("[GPU XF feedback] %u vertices; max position=%g texture=%g raster=%g GL=%04X result=%d\n", count,
              max.position, max.texture, max.raster, static_cast<unsigned>(error), result);
  return result;
}

// ---- The self-test unit ----

namespace {

constexpr u32 kXfVertices = 32;
constexpr u32 kXfVertexSize = 36;
constexpr u32 kXfRingBefore = 13;  // the vertices start 13 bytes before the ring's end
constexpr u32 kXfRingBytes = kXfVertices * kXfVertexSize;  // 1,152

void put_f32(u32 at, f32 v) {
  u8 b[4];
  store_be32(b, f32_bits(v));
  for (u32 k = 0; k < 4; ++k) gx_unit_ring_put(at + k, b[k]);
}

void xf_float(u32 address, f32 v) { gx_regs.xf_mem[address] = f32_bits(v); }

// An identity 3x4 matrix at XF word base (rows of four).
void identity_3x4(u32 base) {
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 4; ++c) xf_float(base + 4 * r + c, r == c ? 1.0f : 0.0f);
}

// The transform registers of variant d (CP and XF cleared before).
void set_up_variant(u32 d) {
  const u32 row = d == 8 ? 63 : 0;
  const u32 texture_row = d == 1 ? 60 : row;
  // Default matrix indices: position in bits 0-5, texture matrices 0-3 in
  // 6-29 of CP 0x30 and 4-7 in 0-23 of CP 0x40.
  gx_regs.cp_regs[0x30] = row | texture_row << 6 | texture_row << 12 | texture_row << 18 | texture_row << 24;
  gx_regs.cp_regs[0x40] = texture_row | texture_row << 6 | texture_row << 12 | texture_row << 18;
  identity_3x4(4 * row);
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) {
      xf_float(0x400 + 3 * (row % 32) + 3 * r + c, r == c ? 1.0f : 0.0f);
      xf_float(0x400 + 3 * r + c, r == c ? 1.0f : 0.0f);
    }
  identity_3x4(0x500);

  // Viewport (the GX origin offset 342 is in the offsets) and a
  // perspective projection.
  static constexpr f32 kViewport[6] = {320.0f, 264.0f, 8388607.5f, 662.0f, 606.0f, 8388607.5f};
  for (u32 k = 0; k < 6; ++k) xf_float(0x101A + k, kViewport[k]);
  xf_float(0x1020, 1.0f);
  xf_float(0x1022, 1.0f);
  xf_float(0x1025, -0.5f);
  gx_regs.xf_mem[0x1026] = 0;

  // Lighting: ambient, material, light 0 and the two channel controls.
  gx_regs.xf_mem[0x100A] = 0x10203040u;
  gx_regs.xf_mem[0x100C] = 0xC0D0E0FFu;
  const u32 light = 0x600;
  gx_regs.xf_mem[light + 3] = 0x80C040FFu;
  static constexpr f32 kLight[12] = {1.0f, 0.125f, 0.25f, 1.0f, 0.125f, 0.0625f,
                                     2.0f, -3.0f, 5.0f,   0.0f, 0.0f,   -1.0f};
  for (u32 k = 0; k < 12; ++k) xf_float(light + 4 + k, kLight[k]);
  // Colour 0: material from the vertex, lighting, light 0, clamped diffuse
  // (spot attenuation from variant 7); alpha 0: lighting, light 0, signed
  // diffuse.
  gx_regs.xf_mem[0x100E] = 0x107u | (d >= 7 ? 0x600u : 0u);
  gx_regs.xf_mem[0x1010] = 0x86u;

  // Texture generation: each generator from its own coordinate (variant 2
  // from the position, 3 from the normal), three-component input,
  // projection and post-transform normalisation in odd variants, type 1 in
  // variant 11; dual transform in variants 4-7.
  gx_regs.xf_mem[0x103F] = d == 0 ? 0 : 8;
  gx_regs.xf_mem[0x1012] = d >= 4 && d <= 7 ? 1 : 0;
  for (u32 i = 0; i < 8; ++i) {
    const u32 source = d == 2 ? 0 : d == 3 ? 1 : 5 + i;
    gx_regs.xf_mem[0x1040 + i] = source << 7 | 4u | ((d & 1) ? 2u : 0u) | (d == 11 ? 1u << 4 : 0u);
    gx_regs.xf_mem[0x1050 + i] = (d & 1) ? 0x100u : 0u;
  }
}

// 32 vertices of 36 bytes (position, normal as floats, RGBA8 colour, one
// texture coordinate pair), written so that they wrap at the ring's end.
u32 write_xf_vertices(u32 d) {
  const u32 start = kGxRingSize - kXfRingBefore;
  for (u32 i = 0; i < kXfVertices; ++i) {
    const u32 at = start + i * kXfVertexSize;
    const f32 z = d == 9 ? 0.0f : d == 10 ? 1.0f : -1.5f - static_cast<f32>(i) / 32.0f;
    const f32 values[8] = {0.25f * (static_cast<f32>(i % 7) - 3.0f), 0.25f * (static_cast<f32>(i % 5) - 2.0f), z,
                           static_cast<f32>(i % 5) * 0.125f,         0.25f,
                           0.875f,                                   0.25f * (static_cast<f32>(i % 9) - 4.0f),
                           0.125f * (static_cast<f32>(i % 13) - 6.0f)};
    for (u32 k = 0; k < 6; ++k) put_f32(at + 4 * k, values[k]);
    const u8 colour[4] = {static_cast<u8>(7 * i), static_cast<u8>(255 - 3 * i), static_cast<u8>(2 * i + 64),
                          static_cast<u8>(255 - i)};
    for (u32 k = 0; k < 4; ++k) gx_unit_ring_put(at + 24 + k, colour[k]);
    put_f32(at + 28, values[6]);
    put_f32(at + 32, values[7]);
  }
  return start;
}

GxVertexFormat xf_vertex_format() {
  GxVertexFormat f{};
  f.vertex_size = kXfVertexSize;
  f.modes[kAttrPosition] = f.modes[kAttrNormal] = f.modes[kAttrColor0] = f.modes[kAttrTex0] = 1;
  f.formats[kAttrPosition] = f.formats[kAttrNormal] = f.formats[kAttrTex0] = 4;  // float
  f.formats[kAttrColor0] = 5;                                                    // RGBA8888
  f.counts[kAttrPosition] = f.counts[kAttrNormal] = 3;
  f.counts[kAttrTex0] = 2;
  f.normal_index_count = 1;
  return f;
}

int run_variant(CpuState* cpu, SDL_Renderer* renderer, u32 d) {
  std::memset(gx_regs.cp_regs, 0, sizeof gx_regs.cp_regs);
  std::memset(gx_regs.xf_mem, 0, sizeof gx_regs.xf_mem);
  set_up_variant(d);
  gx_regs.xf_projection_written = 1;
  gx_regs.xf_lighting_written = d >= 6 ? 1 : 0;
  matrix_cache_valid = 0;
  const u32 offset = write_xf_vertices(d);
  const GxVertexFormat f = xf_vertex_format();
  const GxVertexSource source{gx_regs.cp_regs, gx_pipe_state.ring, kGxRingSize};
  gx_xf_prepare_matrices(&f, offset, kXfVertices, &source);
  GxVertex cpu_results[kXfVertices];
  GxRawVertex raw[kXfVertices];
  for (u32 i = 0; i < kXfVertices; ++i) {
    const u32 o = (offset + i * kXfVertexSize) & kGxRingMask;
    gx_decode_vertex(cpu, &f, o, &cpu_results[i], 0, false, nullptr, &source);
    gx_decode_vertex(cpu, &f, o, nullptr, 0, false, &raw[i], &source);
  }
  static XfSnapshot snapshot;
  std::memcpy(snapshot.words, gx_regs.xf_mem, sizeof snapshot.words);
  snapshot.has_projection = 1;
  snapshot.has_lighting = gx_regs.xf_lighting_written;
  snapshot.reserved[0] = snapshot.reserved[1] = 0;
  return gpu_xf_feedback_validate(renderer, &snapshot, raw, cpu_results, kXfVertices);
}

}  // namespace

int gx_pipe_gpu_xf_contracts(CpuState* cpu, SDL_Renderer* renderer) {
  if (!cpu || !gx_pipe_state.ring) return 1;
  static u32 cp[256];
  static u32 xf[kXfWords];
  std::memcpy(cp, gx_regs.cp_regs, sizeof cp);
  std::memcpy(xf, gx_regs.xf_mem, sizeof xf);
  GxSavedBytes ring;
  ring.save(gx_pipe_state.ring, kGxRingSize, kGxRingSize - kXfRingBefore, kXfRingBytes);
  const u8 projection = gx_regs.xf_projection_written, lighting = gx_regs.xf_lighting_written;
  const u8 draw_lighting = gx_transform.draw_lighting;
  const GxUnitFpState fp;
  std::fesetround(FE_TONEAREST);

  int result = 0;
  for (u32 d = 0; d < 12 && result == 0; ++d) result = run_variant(cpu, renderer, d);

  fp.restore();
  gx_transform.draw_lighting = draw_lighting;
  gx_regs.xf_projection_written = projection;
  gx_regs.xf_lighting_written = lighting;
  ring.restore();
  std::memcpy(gx_regs.xf_mem, xf, sizeof xf);
  std::memcpy(gx_regs.cp_regs, cp, sizeof cp);
  matrix_cache_valid = 0;
  result = result ? 1 : 0;
  std::printf("[GX GPU XF] projection, matrices, diffuse/spot lighting, texgen/post-normalization, FIFO wrap result=%d\n",
              result);
  return result;
}
