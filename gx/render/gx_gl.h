// The OpenGL backend: the TEV and XF programs (GLSL 1.20 in the SDL "opengl"
// renderer's OpenGL 2.1 context), their uniforms, and the draw of one batch.
// Every entry point is loaded through SDL_GL_GetProcAddress into one table,
// so the pure parts (state mappings, uniform values, the vertex-buffer cache
// policy) can be exercised with a table of fakes and no GL at all.
#pragma once

#include <SDL2/SDL_opengl.h>

#include "gx/front/gx_records.h"
#include "gx/render/gx_gl_backend.h"

// ---- Entry points ----

using GxGlClientActiveTextureFn = void(APIENTRY*)(GLenum);

// The entry points the backend requires, in the order they are checked (the
// first missing one is named in the log), then the optional mapping pair,
// then the OpenGL 1.x functions every context has (still checked).
#define GX_GL_REQUIRED(X)                                                                                          \
  X(PFNGLCREATESHADERPROC, CreateShader)                                                                           \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                           \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                                                                         \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                             \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                                   \
  X(PFNGLDELETESHADERPROC, DeleteShader)                                                                           \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                                         \
  X(PFNGLATTACHSHADERPROC, AttachShader)                                                                           \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                             \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                           \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                                 \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                                         \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                               \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                               \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                                                                 \
  X(PFNGLUNIFORM4IVPROC, Uniform4iv)                                                                               \
  X(PFNGLUNIFORM4FVPROC, Uniform4fv)                                                                               \
  X(PFNGLUNIFORM2FVPROC, Uniform2fv)                                                                               \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                                         \
  X(GxGlClientActiveTextureFn, ClientActiveTexture)                                                                \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                                                               \
  X(PFNGLBLENDEQUATIONPROC, BlendEquation)                                                                         \
  X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                                                   \
  X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                                   \
  X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                                             \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                                                     \
  X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                                             \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                                                               \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                                         \
  X(PFNGLBUFFERDATAPROC, BufferData)                                                                               \
  X(PFNGLBUFFERSUBDATAPROC, BufferSubData)

#define GX_GL_OPTIONAL(X)                \
  X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange) \
  X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)

#define GX_GL_BASE(X)                                 \
  X(decltype(&glGetIntegerv), GetIntegerv)            \
  X(decltype(&glGetString), GetString)                \
  X(decltype(&glEnable), Enable)                      \
  X(decltype(&glDisable), Disable)                    \
  X(decltype(&glBlendFunc), BlendFunc)                \
  X(decltype(&glLogicOp), LogicOp)                    \
  X(decltype(&glColorMask), ColorMask)                \
  X(decltype(&glDepthFunc), DepthFunc)                \
  X(decltype(&glDepthMask), DepthMask)                \
  X(decltype(&glDepthRange), DepthRange)              \
  X(decltype(&glCullFace), CullFace)                  \
  X(decltype(&glFrontFace), FrontFace)                \
  X(decltype(&glScissor), Scissor)                    \
  X(decltype(&glViewport), Viewport)                  \
  X(decltype(&glClear), Clear)                        \
  X(decltype(&glClearDepth), ClearDepth)              \
  X(decltype(&glPushAttrib), PushAttrib)              \
  X(decltype(&glPopAttrib), PopAttrib)                \
  X(decltype(&glPushClientAttrib), PushClientAttrib)  \
  X(decltype(&glPopClientAttrib), PopClientAttrib)    \
  X(decltype(&glMatrixMode), MatrixMode)              \
  X(decltype(&glPushMatrix), PushMatrix)              \
  X(decltype(&glPopMatrix), PopMatrix)                \
  X(decltype(&glLoadIdentity), LoadIdentity)          \
  X(decltype(&glClipPlane), ClipPlane)                \
  X(decltype(&glBindTexture), BindTexture)            \
  X(decltype(&glTexParameteri), TexParameteri)        \
  X(decltype(&glGetTexParameteriv), GetTexParameteriv) \
  X(decltype(&glEnableClientState), EnableClientState) \
  X(decltype(&glDisableClientState), DisableClientState) \
  X(decltype(&glVertexPointer), VertexPointer)        \
  X(decltype(&glNormalPointer), NormalPointer)        \
  X(decltype(&glColorPointer), ColorPointer)          \
  X(decltype(&glTexCoordPointer), TexCoordPointer)    \
  X(decltype(&glDrawArrays), DrawArrays)

struct GxGlFunctions {
#define GX_GL_MEMBER(type, name) type name;
  GX_GL_REQUIRED(GX_GL_MEMBER)
  GX_GL_OPTIONAL(GX_GL_MEMBER)
  GX_GL_BASE(GX_GL_MEMBER)
#undef GX_GL_MEMBER
};
extern GxGlFunctions gx_glf;

// Looks an entry point up; SDL_GL_GetProcAddress unless a test replaced it.
using GxGlProcLoader = void* (*)(const char* name);
// Fills gx_glf. A pointer alone does not prove the entry point exists (the
// driver may hand out stubs for unknown names), so each one is also checked
// against the context's version or the extension that provides it. Prints
// "[GX GL] missing gl%s" for the first one that is absent and returns false.
bool gx_gl_load_entry_points();

// ---- Records ----

// One vertex of every vertex buffer the backend fills.
struct GlVertex {
  f32 position[4];
  u8 colour[4];
  f32 texcoords[8][4];
  f32 normal[3];
};
static_assert(sizeof(GlVertex) == 160);
static_assert(offsetof(GlVertex, colour) == 16);
static_assert(offsetof(GlVertex, texcoords) == 20);
static_assert(offsetof(GlVertex, normal) == 148);

enum GxTevLocation : u32 {
  kLocInitial, kLocKonst, kLocSwapTable, kLocColorInput, kLocAlphaInput, kLocColorOp, kLocAlphaOp, kLocOrder,
  kLocSelectors, kLocStages, kLocBypass, kLocAlphaEnabled, kLocAlphaTest, kLocAlphaRef, kTevLocationCount,
};
enum GxXfLocation : u32 {
  kLocPoints, kLocNormals, kLocPostMatrices, kLocLights, kLocLightColors, kLocLightMasks, kLocAmbientColor,
  kLocMaterialColor, kLocChannelControl, kLocChannelAttenuation, kLocTexInfo, kLocPostInfo, kLocProjectionData,
  kLocViewportScale, kLocViewportOffset, kLocHasProjection, kLocHasLighting, kLocPerspective, kXfLocationCount,
};

// Uniform locations of one program (-1: not used by it).
struct GxGlLocations {
  GLint tev[kTevLocationCount];
  GLint xf[kXfLocationCount];
};

// The TEV uniforms of one draw, as they are sent.
struct GxTevUniforms {
  f32 initial[4][4];
  f32 konst[4][4];
  f32 swap_table[4][4];
  s32 color_input[16][4];
  s32 alpha_input[16][4];
  s32 color_op[16][4];  // bias, subtract, scale, clamp
  s32 alpha_op[16][4];
  s32 order[16][4];      // map, coordinate, colour dest x 2 + enable, alpha dest x 8 + raster channel
  s32 selectors[16][4];  // konst colour, konst alpha, raster swap, texture swap
  s32 stages;
  s32 bypass;
  s32 alpha_enabled;
  s32 alpha_test[4];
  f32 alpha_ref[2];
  u8 maps_used;  // bit m: some stage below the stage count reads map m
};

// The backend's counters (printed by the statistics lines).
struct GxGlCounters {
  u64 shader_compiles;
  u64 uniform_queries;
  u64 xf_uniform_blocks;
  u64 draws;
  u64 stream_bytes;
  u64 orphans;
  u64 geometry_hits;
  u64 geometry_uploads;
  u64 geometry_hashes;
  u64 dynamic_streams;
  u64 vbo_hash_ticks;
  u64 vbo_lookup_ticks;
  u64 vbo_repack_ticks;
};
extern GxGlCounters gx_gl_counters;

// ---- Programs and uniforms ----

GLuint gx_gl_compile_shader(GLenum type, const char* source);
void gx_gl_tev_uniforms(GLuint program, GxGlLocations* out);
void gx_gl_xf_uniforms(GLuint program, GxGlLocations* out);
// Makes a location table the one the uniform uploads use.
void gx_gl_use_locations(const GxGlLocations* table);
const GxGlLocations* gx_gl_program_locations(bool xf);
GLuint gx_gl_program(bool xf);
// The shader sources (the validation programs link the same transform).
const char* gx_gl_passthrough_vertex_source();
const char* gx_gl_xf_vertex_source();
const char* gx_gl_tev_fragment_source();

void gx_gl_tev_values(const GxDrawState& state, GxTevUniforms* out);
void gx_gl_upload_tev(const GxTevUniforms& values);
// Sends the transform uniforms of a snapshot to the bound XF program; with
// reuse, groups equal to the cached copy are skipped and the cache updated.
void gx_gl_upload_xf(const XfSnapshot* snapshot, bool reuse);
// Forgets the cached transform state (a new XF program, a lost context).
void gx_gl_xf_cache_invalidate();

// ---- Blitting-processor state as OpenGL state ----

struct GxGlBlendState {
  bool blend;
  GLenum source, destination, equation;
  bool logic;
  GLenum logic_op;
};
struct GxGlDepthState {
  bool test;
  GLenum function;
  bool write;
};
struct GxGlCullState {
  bool enabled;
  GLenum face;
};
struct GxGlScissorState {
  bool enabled;
  s32 x, y, width, height;
};
struct GxGlSamplerState {
  GLint wrap_s, wrap_t, mag, min;
};
GxGlBlendState gx_gl_blend_state(u32 blend_mode);
GxGlDepthState gx_gl_depth_state(u32 z_mode);
GxGlCullState gx_gl_cull_state(u32 gen_mode);
GxGlScissorState gx_gl_scissor_state(const GxDrawState& state, f32 scale);
GxGlSamplerState gx_gl_sampler_state(u32 mode);
// The front face of GX (clockwise on the EFB, whose rows run top-down) as
// OpenGL sees it in the EFB target, whose window y runs the same way.
constexpr GLenum kGxGlFrontFace = GL_CCW;

// ---- Vertex buffers ----

// CPU-transformed vertices (30 floats from hx on, `stride` bytes apart)
// and raw vertices into the backend's layout.
void gx_gl_convert_cpu_vertices(const void* vertices, u32 stride, u32 count, GlVertex* out);
void gx_gl_convert_raw_vertices(const GxRawVertex* raw, u32 count, GlVertex* out);

// Points the fixed-function arrays at GlVertex records from base: a byte
// offset into the bound GL_ARRAY_BUFFER, or, with none bound, the address of
// records in client memory. raw adds the normal array (the XF program).
void gx_gl_point_arrays(u64 base, bool raw);
void gx_gl_disable_arrays();

constexpr u32 kGlStaticEntries = 128;
constexpr u32 kGlStaticChains = 256;
constexpr u32 kGlStaticVertexLimit = 113360;
constexpr u64 kGlStaticBytesLimit = 0x2000000;
constexpr u64 kGlStaticBytesPerVertex = 296;  // 160 in the GL buffer + 136 in the host copy
constexpr u64 kGlStreamMinimum = 16u << 20;

// New storage size for the streaming buffer before writing `bytes` at
// `offset`, or 0 when the current storage takes them (capacity 0: none yet).
u64 gx_gl_stream_capacity(u64 capacity, u64 offset, u64 bytes);
// Static cache: the buffer holding exactly these raw vertices, or 0.
GLuint gx_gl_static_lookup(u64 key, const GxRawVertex* raw, u32 count);
// Offers a converted raw draw to the static cache; its buffer, or 0 when
// refused (too large, first sighting, no room, allocation failure).
GLuint gx_gl_static_insert(u64 key, const GxRawVertex* raw, const GlVertex* converted, u32 count);
// Entries in use and bytes charged (tests and statistics).
u32 gx_gl_static_entries();
u64 gx_gl_static_bytes();

// The programs' part of gx_gl_release and gx_gl_test_reset.
void gx_gl_programs_release();
void gx_gl_programs_test_reset();

// ---- Tests ----
void gx_gl_test_set_proc_loader(GxGlProcLoader loader);
// Everything back to its starting state without any GL call (tests that
// install fake entry points, or a fresh context).
void gx_gl_test_reset();
