// The GL draw of one batch: textures with the GX wrap and filter modes, the
// program and its uniforms, the blitting-processor state, the vertices from
// the streaming buffer or the static vertex-buffer cache, and the EFB depth
// buffer. It runs inside SDL's OpenGL context and leaves every piece of
// state SDL relies on as it found it.
#include <SDL2/SDL.h>
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/frame_links.h"
#include "cpu/runtime_switches.h"
#include "gx/vertex/gx_decode.h"
#include "gx/render/gx_gl.h"

namespace {

// Draws batches straight through OpenGL inside SDL's context, with one file-wide state, D, holding
// the static vertex cache, the streaming buffer, the conversion scratch and the depth buffer.
// gx_gl_draw drives the rest: it flushes SDL, attaches depth, saves state, binds textures, sets
// program and fixed state, picks a vertex source, draws, then undoes its changes. Raw vertices may
// come from the static cache; other vertices are converted into D.convert and streamed.
// gx_gl_set_scale drops the depth buffer, and the next gx_gl_attach_depth builds it again at the
// new size.
constexpr int kPhaseCpuGxDecode = 2;

// One cached geometry: a GL buffer of converted vertices and a malloc'd copy of the raw ones they
// came from. The entry owns both until free_entry or gx_gl_release.
struct StaticEntry {
  u64 key;
  // Value of D.clock at the last insert or hit; the smallest stamp is evicted first.
  u64 stamp;
  u32 count;
  u32 next;       // next entry of the chain, 1-based; 0 ends it
  GLuint buffer;  // 0: the entry is free
  GxRawVertex* host;
};

// The last geometry refused under one low key byte, so that gx_gl_static_insert can recognise its
// second appearance.
struct Sighting {
  u64 key;
  u32 count;
};

// A zeroed GlDrawState is a valid empty state: no buffers, empty chains, no scratch. Only scale
// starts at something else.
struct GlDrawState {
  StaticEntry entries[kGlStaticEntries];
  // Chain heads indexed by the low 8 bits of the key, as 1-based entry numbers; 0 is an empty
  // chain.
  u32 heads[kGlStaticChains];
  Sighting sightings[kGlStaticChains];
  u64 clock;
  // Sum of count x kGlStaticBytesPerVertex over the entries in use. Insert adds it and free_entry
  // subtracts it, so both must use the same formula.
  u64 bytes;
  GLuint stream;
  u64 stream_capacity;
  // First byte not yet written since the storage was last replaced.
  u64 stream_offset;
  GlVertex* convert;
  // Capacity of convert in vertices, not the number it currently holds.
  u64 convert_count;
  GLuint depth;
  // The framebuffer that last received the depth attachment; 0 when none has.
  GLint depth_framebuffer;
  f32 scale = 1.0f;
  bool warned_texture_type;
};
GlDrawState D;

s32 scaled(f32 v, f32 s) { return static_cast<s32>(v * s + 0.5f); }

// ---- Static cache ----

void unlink_entry(u32 index) {
  StaticEntry& e = D.entries[index];
  // link points at the slot that holds the index, either the head or a predecessor's next, so
  // removing the first entry needs no special case. Entry 4 is found as the value 5.
  u32* link = &D.heads[e.key & 0xFF];
  while (*link && *link != index + 1) link = &D.entries[*link - 1].next;
  if (*link) *link = e.next;
  e.next = 0;
}

void free_entry(u32 index) {
  StaticEntry& e = D.entries[index];
  // Unlinking comes first because it finds the chain through e.key, which the reset below clears.
  unlink_entry(index);
  gx_glf.DeleteBuffers(1, &e.buffer);
  std::free(e.host);
  D.bytes -= u64{e.count} * kGlStaticBytesPerVertex;
  e = StaticEntry{};
}

// A free entry with room for `need` more bytes, evicting the least recently
// used entries as needed; -1 when nothing is left to evict.
int make_room(u64 need) {
  // Each pass that does not return frees one entry, so the loop ends. Both conditions must hold: a
  // free slot and enough of the byte budget. A full table therefore evicts even when bytes remain,
  // and a large request may evict several entries.
  for (;;) {
    int free_index = -1, oldest = -1;
    for (u32 i = 0; i < kGlStaticEntries; ++i) {
      if (!D.entries[i].buffer) {
        if (free_index < 0) free_index = static_cast<int>(i);
      } else if (oldest < 0 || D.entries[i].stamp < D.entries[oldest].stamp) {
        oldest = static_cast<int>(i);
      }
    }
    if (free_index >= 0 && D.bytes + need <= kGlStaticBytesLimit) return free_index;
    if (oldest < 0) return -1;
    free_entry(static_cast<u32>(oldest));
  }
}

// ---- Streaming buffer ----

// Writes the vertices into the streaming buffer (bound to GL_ARRAY_BUFFER
// on return); their byte offset there.
u64 stream_vertices(const GlVertex* v, u32 count) {
  const u64 bytes = u64{count} * sizeof(GlVertex);
  if (!D.stream) gx_glf.GenBuffers(1, &D.stream);
  gx_glf.BindBuffer(GL_ARRAY_BUFFER, D.stream);
  // A non-zero capacity replaces the storage instead of overwriting it. Draws already issued keep
  // reading the old contents, and writing restarts at offset 0.
  if (const u64 capacity = gx_gl_stream_capacity(D.stream_capacity, D.stream_offset, bytes)) {
    gx_glf.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
    D.stream_capacity = capacity;
    D.stream_offset = 0;
    ++gx_gl_counters.orphans;
  }
  void* mapped = nullptr;
  // The mapping pair is optional. Without it, or when mapping fails, BufferSubData writes the same
  // range.
  if (gx_glf.MapBufferRange && gx_glf.UnmapBuffer)
    mapped = gx_glf.MapBufferRange(GL_ARRAY_BUFFER, static_cast<GLintptr>(D.stream_offset),
                                   static_cast<GLsizeiptr>(bytes),
                                   GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
  // The unsynchronized mapping makes the driver skip waiting for earlier draws. That holds up only
  // because stream_offset just moves forward within one storage, so the range is one no pending
  // draw reads: after 1000 vertices the next batch starts at byte 160000.
  if (mapped) {
    std::memcpy(mapped, v, bytes);
    if (!gx_glf.UnmapBuffer(GL_ARRAY_BUFFER)) {
      // The mapped contents were lost: fresh storage, written at its start.
      gx_glf.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(D.stream_capacity), nullptr, GL_STREAM_DRAW);
      ++gx_gl_counters.orphans;
      D.stream_offset = 0;
      gx_glf.BufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), v);
    }
  } else {
    gx_glf.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(D.stream_offset), static_cast<GLsizeiptr>(bytes), v);
  }
  // Read after the upload, since the lost-mapping path moves the data to offset 0.
  const u64 at = D.stream_offset;
  D.stream_offset += bytes;
  gx_gl_counters.stream_bytes += bytes;
  return at;
}

// ---- Vertex conversion ----

}  // namespace

// Turns vertices already in homogeneous EFB coordinates back into clip coordinates, so that
// OpenGL's divide by w and the 640 x 528 viewport land them on the same pixels. The stride may
// exceed the 30 floats read from each vertex.
void gx_gl_convert_cpu_vertices(const void* vertices, u32 stride, u32 count, GlVertex* out) {
  const u8* p = static_cast<const u8*>(vertices);
  for (u32 i = 0; i < count; ++i, p += stride) {
    // Only 29 values are floats; the thirtieth word holds four colour bytes and is copied as
    // bytes.
    f32 f[29];
    std::memcpy(f, p, sizeof f);
    GlVertex& g = out[i];
    const f32 w = f[3];
    // hx carries a factor of w. With w = 2 and hx = 640 (pixel 320), 640 / 320 - 2 = 0, the centre
    // of the target; hx = 1280 gives 2, which divides to 1, the right edge.
    g.position[0] = f[0] / 320.0f - w;
    g.position[1] = f[1] / 264.0f - w;
    // Maps depth 0-1 to -w..w; the 0.0-1.0 depth range set in set_fixed_state brings it back to
    // the same depth after the divide.
    g.position[2] = (2.0f * f[2] - 1.0f) * w;
    g.position[3] = w;
    std::memcpy(g.colour, p + 29 * 4, 4);
    for (u32 k = 0; k < 8; ++k) {
      g.texcoords[k][0] = f[5 + 3 * k];
      g.texcoords[k][1] = f[6 + 3 * k];
      g.texcoords[k][2] = f[7 + 3 * k];
      // The first coordinate set has its spare fourth component carry the clip z; the other sets
      // get a plain 1.
      g.texcoords[k][3] = k == 0 ? f[4] : 1.0f;
    }
    g.normal[0] = g.normal[1] = g.normal[2] = 0.0f;
  }
}

// The matrix indices go over as values: the shader reads them as floats.
void gx_gl_convert_raw_vertices(const GxRawVertex* raw, u32 count, GlVertex* out) {
  for (u32 i = 0; i < count; ++i) {
    const GxRawVertex& r = raw[i];
    GlVertex& g = out[i];
    g.position[0] = r.position[0];
    g.position[1] = r.position[1];
    g.position[2] = r.position[2];
    g.position[3] = static_cast<f32>(r.position_matrix);
    std::memcpy(g.colour, r.colour, 4);
    for (u32 k = 0; k < 8; ++k) {
      g.texcoords[k][0] = r.texcoords[3 * k];
      g.texcoords[k][1] = r.texcoords[3 * k + 1];
      g.texcoords[k][2] = r.texcoords[3 * k + 2];
      g.texcoords[k][3] = static_cast<f32>(r.texture_matrix[k]);
    }
    std::memcpy(g.normal, r.normal, sizeof g.normal);
  }
}

namespace {

// Makes D.convert hold at least count vertices; it never shrinks here. When realloc fails the old
// block and its capacity stay valid, so a later, smaller draw can still use them.
bool grow_conversion(u32 count) {
  if (count <= D.convert_count) return true;
  void* p = std::realloc(D.convert, u64{count} * sizeof(GlVertex));
  if (!p) return false;
  D.convert = static_cast<GlVertex*>(p);
  D.convert_count = count;
  return true;
}

// ---- GL state of one draw ----

// A texture bound for one map, with the parameters it had before.
struct BoundMap {
  // Stays 0 when the map was left unbound, which makes restore_maps skip it.
  GLint texture;
  GLint params[4];
};
constexpr GLenum kSamplerParams[4] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_MAG_FILTER,
                                      GL_TEXTURE_MIN_FILTER};

// The mode registers of the eight maps lie in two groups of four: map 3 uses 0x83, map 4 uses 0xA0
// and map 7 uses 0xA3.
u32 mode_register(u32 m) { return m < 4 ? 0x80 + m : 0xA0 + (m - 4); }

// Binds map m's texture on unit m with its GX sampling; false when it is
// left unbound. SDL's own cache of the bound texture is dropped, so SDL binds
// again before its next textured draw.
bool bind_map(u32 m, SDL_Texture* texture, u32 mode, BoundMap* bound, bool* sdl_bound) {
  gx_glf.ActiveTexture(GL_TEXTURE0 + m);
  bound->texture = 0;
  float tw = 0.0f, th = 0.0f;
  if (!texture || SDL_GL_BindTexture(texture, &tw, &th) != 0) {
    gx_glf.BindTexture(GL_TEXTURE_2D, 0);
    return false;
  }
  *sdl_bound = true;
  // SDL does not hand out the GL name, so it is read from the binding SDL just made.
  // SDL_GL_UnbindTexture then clears that binding along with SDL's cache, hence the second bind by
  // name.
  GLint id = 0;
  gx_glf.GetIntegerv(GL_TEXTURE_BINDING_2D, &id);
  SDL_GL_UnbindTexture(texture);
  gx_glf.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(id));
  // The shader samples 2D textures with coordinates 0-1: a rectangle
  // texture, or one padded to a power of two, cannot be drawn.
  if (id == 0 || tw != 1.0f || th != 1.0f) {
    if (!D.warned_texture_type) {
      D.warned_texture_type = true;
      std::fprintf(stderr, "[GX GL] texture of map %u is not a whole GL_TEXTURE_2D; drawn without it\n", m);
    }
    gx_glf.BindTexture(GL_TEXTURE_2D, 0);
    return false;
  }
  bound->texture = id;
  // Wrap and filter modes belong to the texture object, which SDL also draws with, so the old
  // values are read before the GX ones replace them.
  for (u32 k = 0; k < 4; ++k) gx_glf.GetTexParameteriv(GL_TEXTURE_2D, kSamplerParams[k], &bound->params[k]);
  const GxGlSamplerState s = gx_gl_sampler_state(mode);
  const GLint values[4] = {s.wrap_s, s.wrap_t, s.mag, s.min};
  for (u32 k = 0; k < 4; ++k) gx_glf.TexParameteri(GL_TEXTURE_2D, kSamplerParams[k], values[k]);
  return true;
}

void restore_maps(const BoundMap bound[8], u8 maps) {
  for (u32 m = 0; m < 8; ++m) {
    if (!((maps >> m) & 1) || !bound[m].texture) continue;
    gx_glf.ActiveTexture(GL_TEXTURE0 + m);
    gx_glf.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound[m].texture));
    for (u32 k = 0; k < 4; ++k) gx_glf.TexParameteri(GL_TEXTURE_2D, kSamplerParams[k], bound[m].params[k]);
  }
}

// Sets the viewport, clipping, blending, depth, culling and scissor for one draw. It relies on
// gx_gl_draw having pushed the attributes, because it restores only the modelview matrix itself.
void set_fixed_state(const GxDrawState& s) {
  const f32 sc = D.scale;
  gx_glf.Viewport(0, 0, scaled(640.0f, sc), scaled(528.0f, sc));
  gx_glf.DepthRange(0.0, 1.0);
  // glClipPlane transforms a plane by the current modelview matrix. With the identity loaded, the
  // planes are stored exactly as written.
  gx_glf.MatrixMode(GL_MODELVIEW);
  gx_glf.PushMatrix();
  gx_glf.LoadIdentity();
  // Against the clip vertex (0, 0, clip z, w): -w <= clip z <= 0.
  const GLdouble near_plane[4] = {0.0, 0.0, 1.0, 1.0}, far_plane[4] = {0.0, 0.0, -1.0, 0.0};
  gx_glf.ClipPlane(GL_CLIP_PLANE0, near_plane);
  gx_glf.ClipPlane(GL_CLIP_PLANE1, far_plane);
  gx_glf.PopMatrix();
  gx_glf.Enable(GL_CLIP_PLANE0);
  gx_glf.Enable(GL_CLIP_PLANE1);
  for (GLenum cap : {GL_LIGHTING, GL_ALPHA_TEST, GL_FOG, GL_STENCIL_TEST}) gx_glf.Disable(cap);

  const GxGlBlendState b = gx_gl_blend_state(s.bp[0x41]);
  if (b.blend) {
    gx_glf.Enable(GL_BLEND);
    gx_glf.BlendFunc(b.source, b.destination);
    gx_glf.BlendEquation(b.equation);
  } else {
    gx_glf.Disable(GL_BLEND);
  }
  if (b.logic) {
    gx_glf.Enable(GL_COLOR_LOGIC_OP);
    gx_glf.LogicOp(b.logic_op);
  } else {
    gx_glf.Disable(GL_COLOR_LOGIC_OP);
  }
  gx_glf.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

  const GxGlDepthState z = gx_gl_depth_state(s.bp[0x40]);
  if (z.test) gx_glf.Enable(GL_DEPTH_TEST);
  else gx_glf.Disable(GL_DEPTH_TEST);
  gx_glf.DepthFunc(z.function);
  gx_glf.DepthMask(z.write ? GL_TRUE : GL_FALSE);

  const GxGlCullState c = gx_gl_cull_state(s.bp[0x00]);
  if (c.enabled) {
    gx_glf.Enable(GL_CULL_FACE);
    gx_glf.FrontFace(kGxGlFrontFace);
    gx_glf.CullFace(c.face);
  } else {
    gx_glf.Disable(GL_CULL_FACE);
  }

  const GxGlScissorState r = gx_gl_scissor_state(s, sc);
  if (r.enabled) {
    gx_glf.Enable(GL_SCISSOR_TEST);
    gx_glf.Scissor(r.x, r.y, r.width, r.height);
  } else {
    gx_glf.Disable(GL_SCISSOR_TEST);
  }
}

// Describes GlVertex records to the fixed-function arrays. The pointers capture the buffer bound
// at this moment, so the right one must be bound first. Coordinate set 3, for example, starts at
// byte 20 + 48 = 68 of each record.
void point_arrays(u64 base, bool raw) {
  const auto at = [base](u64 offset) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(base + offset)); };
  constexpr GLsizei stride = sizeof(GlVertex);
  gx_glf.EnableClientState(GL_VERTEX_ARRAY);
  gx_glf.VertexPointer(4, GL_FLOAT, stride, at(0));
  if (raw) {
    gx_glf.EnableClientState(GL_NORMAL_ARRAY);
    gx_glf.NormalPointer(GL_FLOAT, stride, at(offsetof(GlVertex, normal)));
  }
  gx_glf.EnableClientState(GL_COLOR_ARRAY);
  gx_glf.ColorPointer(4, GL_UNSIGNED_BYTE, stride, at(offsetof(GlVertex, colour)));
  for (u32 i = 0; i < 8; ++i) {
    gx_glf.ClientActiveTexture(GL_TEXTURE0 + i);
    gx_glf.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    gx_glf.TexCoordPointer(4, GL_FLOAT, stride, at(offsetof(GlVertex, texcoords) + 16u * i));
  }
}

// Turns off the normal array as well, even for draws that never enabled it, so one routine serves
// both vertex kinds.
void disable_arrays() {
  for (u32 i = 0; i < 8; ++i) {
    gx_glf.ClientActiveTexture(GL_TEXTURE0 + i);
    gx_glf.DisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  gx_glf.DisableClientState(GL_VERTEX_ARRAY);
  gx_glf.DisableClientState(GL_NORMAL_ARRAY);
  gx_glf.DisableClientState(GL_COLOR_ARRAY);
}

}  // namespace

void gx_gl_point_arrays(u64 base, bool raw) { point_arrays(base, raw); }
void gx_gl_disable_arrays() { disable_arrays(); }

namespace {

// Bindings read before the draw and put back explicitly by restore, in addition to the two
// attribute stacks.
struct SavedState {
  GLint program, unit, client_unit, array;
};

// Pops in the reverse order of the pushes, then sets the explicit bindings. The active unit comes
// last because the step before it may have to select unit 0.
void restore(const SavedState& saved, bool sdl_bound) {
  gx_glf.PopClientAttrib();
  gx_glf.PopAttrib();
  gx_glf.BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(saved.array));
  gx_glf.UseProgram(static_cast<GLuint>(saved.program));
  gx_glf.ClientActiveTexture(static_cast<GLenum>(saved.client_unit));
  if (sdl_bound) {
    // SDL now believes nothing is bound and texturing is off on unit 0.
    gx_glf.ActiveTexture(GL_TEXTURE0);
    gx_glf.Disable(GL_TEXTURE_2D);
  }
  gx_glf.ActiveTexture(static_cast<GLenum>(saved.unit));
}

}  // namespace

// ---- Static cache ----

GLuint gx_gl_static_lookup(u64 key, const GxRawVertex* raw, u32 count) {
  for (u32 i = D.heads[key & 0xFF]; i; i = D.entries[i - 1].next) {
    StaticEntry& e = D.entries[i - 1];
    if (e.key != key || e.count != count || std::memcmp(e.host, raw, u64{count} * sizeof(GxRawVertex)) != 0) continue;
    e.stamp = ++D.clock;
    ++gx_gl_counters.geometry_hits;
    return e.buffer;
  }
  return 0;
}

GLuint gx_gl_static_insert(u64 key, const GxRawVertex* raw, const GlVertex* converted, u32 count) {
  // The limit is the first count that cannot fit the budget even in an empty cache: 113360 x 296 =
  // 33554560 exceeds 0x2000000 (33554432), while 113359 x 296 = 33554264 fits.
  if (count >= kGlStaticVertexLimit) return 0;
  Sighting& seen = D.sightings[key & 0xFF];
  // A geometry is stored only when it is offered again, which keeps one-off geometry out. Each low
  // key byte remembers one sighting, so another geometry with the same low byte in between starts
  // the count anew.
  if (seen.key != key || seen.count != count) {
    seen = {key, count};
    return 0;
  }
  const u64 need = u64{count} * kGlStaticBytesPerVertex;
  // Room is made before the chain head is read below, since evicting may change that very chain.
  const int index = make_room(need);
  if (index < 0) return 0;
  auto* host = static_cast<GxRawVertex*>(std::malloc(u64{count} * sizeof(GxRawVertex)));
  if (!host) return 0;
  std::memcpy(host, raw, u64{count} * sizeof(GxRawVertex));
  GLuint buffer = 0;
  gx_glf.GenBuffers(1, &buffer);
  // The slot is still untouched here, so giving up only has to free the host copy.
  if (!buffer) {
    std::free(host);
    return 0;
  }
  gx_glf.BindBuffer(GL_ARRAY_BUFFER, buffer);
  gx_glf.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(u64{count} * sizeof(GlVertex)), converted,
                    GL_STATIC_DRAW);
  StaticEntry& e = D.entries[index];
  e = {key, ++D.clock, count, D.heads[key & 0xFF], buffer, host};
  D.heads[key & 0xFF] = static_cast<u32>(index) + 1;
  D.bytes += need;
  ++gx_gl_counters.geometry_uploads;
  return buffer;
}

u32 gx_gl_static_entries() {
  u32 n = 0;
  for (const StaticEntry& e : D.entries) n += e.buffer != 0;
  return n;
}
u64 gx_gl_static_bytes() { return D.bytes; }

// ---- Depth buffer ----

void gx_gl_attach_depth() {
  GLint framebuffer = 0;
  gx_glf.GetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  if (framebuffer == 0 || framebuffer == D.depth_framebuffer) return;
  if (!D.depth) {
    GLint previous = 0;
    gx_glf.GetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    gx_glf.GenRenderbuffers(1, &D.depth);
    gx_glf.BindRenderbuffer(GL_RENDERBUFFER, D.depth);
    gx_glf.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, scaled(640.0f, D.scale),
                               scaled(528.0f, D.scale));
    gx_glf.BindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
  }
  gx_glf.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, D.depth);
  D.depth_framebuffer = framebuffer;
  // New storage has undefined contents, so it is filled with 1.0, the farthest depth. The scissor
  // test and a disabled depth mask would both limit the clear, so they are overridden and then
  // restored.
  gx_glf.PushAttrib(GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT | GL_ENABLE_BIT);
  gx_glf.Disable(GL_SCISSOR_TEST);
  gx_glf.DepthMask(GL_TRUE);
  gx_glf.ClearDepth(1.0);
  gx_glf.Clear(GL_DEPTH_BUFFER_BIT);
  gx_glf.PopAttrib();
}

void gx_gl_set_scale(f32 scale) {
  if (scale == D.scale) return;
  D.scale = scale;
  // The entry point is checked because the scale can be set before the GL functions are loaded.
  if (D.depth && gx_glf.DeleteRenderbuffers) gx_glf.DeleteRenderbuffers(1, &D.depth);
  D.depth = 0;
  D.depth_framebuffer = 0;
}

// ---- The draw ----

bool gx_gl_draw(SDL_Renderer* renderer, const GxDrawState* state, SDL_Texture* const textures[8],
                const void* cpu_vertices, u32 stride, u32 count, u8 primitive, const GxRawVertex* raw,
                const XfSnapshot* snapshot, u64 key) {
  // True means there is nothing left for the caller to do, which includes an empty batch and a
  // primitive code outside the table. False means the batch was not drawn.
  if (count == 0) return true;
  const bool xf = raw != nullptr;
  if (!gx_gl_available(renderer) || (xf && !gx_gl_xf_available(renderer))) return false;
  if ((xf && !snapshot) || (!xf && !cpu_vertices) || !state) return false;
  gx_gl_use_locations(gx_gl_program_locations(xf));
  // Valid codes are the multiples of 8 from 0x80 to 0xB8, which keeps the kModes index below
  // within 0-7.
  if (primitive < 0x80 || primitive > 0xB8 || (primitive & 7)) return true;

  // SDL queues its own drawing; flushing sends it to OpenGL ahead of this batch and before any
  // state changes under it.
  SDL_RenderFlush(renderer);
  gx_gl_attach_depth();
  SavedState saved{};
  gx_glf.GetIntegerv(GL_CURRENT_PROGRAM, &saved.program);
  gx_glf.GetIntegerv(GL_ACTIVE_TEXTURE, &saved.unit);
  gx_glf.GetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &saved.client_unit);
  gx_glf.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &saved.array);
  gx_glf.PushAttrib(GL_ALL_ATTRIB_BITS);
  gx_glf.PushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);

  // Kept between calls and overwritten by each draw, so this function must not be entered twice at
  // once.
  static GxTevUniforms tev;
  int phase = frame_phase_enter(kPhaseCpuGxDecode);
  gx_gl_tev_values(*state, &tev);
  frame_phase_restore(phase);

  BoundMap bound[8] = {};
  bool sdl_bound = false;
  for (u32 m = 0; m < 8; ++m)
    if ((tev.maps_used >> m) & 1) bind_map(m, textures ? textures[m] : nullptr, state->bp[mode_register(m)], &bound[m], &sdl_bound);

  // glUniform calls act on the current program, so it is made current before either upload.
  gx_glf.UseProgram(gx_gl_program(xf));
  if (xf) gx_gl_upload_xf(snapshot, true);
  gx_gl_upload_tev(tev);
  set_fixed_state(*state);

  // Vertex source: a static buffer, or the converted vertices streamed.
  const bool use_cache = xf && runtime_switch_on(runtime_switches.geometry_cache);
  GLuint buffer = 0;
  u64 base = 0;
  phase = frame_phase_enter(kPhaseCpuGxDecode);
  if (use_cache) {
    u64 t = SDL_GetPerformanceCounter();
    // Zero means the caller has no key, so the raw bytes are hashed here. The hash and lookup
    // times are counted separately, hence the restarted timer.
    if (key == 0) {
      key = XXH64(raw, u64{count} * sizeof(GxRawVertex), kGeometrySeed);
      ++gx_gl_counters.geometry_hashes;
      const u64 now = SDL_GetPerformanceCounter();
      gx_gl_counters.vbo_hash_ticks += now - t;
      t = now;
    }
    buffer = gx_gl_static_lookup(key, raw, count);
    gx_gl_counters.vbo_lookup_ticks += SDL_GetPerformanceCounter() - t;
  } else if (xf) {
    ++gx_gl_counters.dynamic_streams;
  }
  if (!buffer) {
    const u64 t = SDL_GetPerformanceCounter();
    // GL state has already been changed by now, so this exit has to undo the phase, the textures
    // and the saved state just as the normal path does.
    if (!grow_conversion(count)) {
      frame_phase_restore(phase);
      restore_maps(bound, tev.maps_used);
      restore(saved, sdl_bound);
      return false;
    }
    if (xf) gx_gl_convert_raw_vertices(raw, count, D.convert);
    else gx_gl_convert_cpu_vertices(cpu_vertices, stride, count, D.convert);
    if (use_cache) buffer = gx_gl_static_insert(key, raw, D.convert, count);
    // A refused insert falls back to streaming, and only then is base non-zero; a static buffer
    // always starts at 0.
    if (!buffer) base = stream_vertices(D.convert, count);
    gx_gl_counters.vbo_repack_ticks += SDL_GetPerformanceCounter() - t;
  }
  frame_phase_restore(phase);
  // After a lookup hit nothing has bound the buffer yet, and point_arrays needs it bound.
  if (buffer) gx_glf.BindBuffer(GL_ARRAY_BUFFER, buffer);

  static constexpr GLenum kModes[8] = {GL_QUADS, GL_QUADS, GL_TRIANGLES, GL_TRIANGLE_STRIP,
                                       GL_TRIANGLE_FAN, GL_LINES, GL_LINE_STRIP, GL_POINTS};
  point_arrays(base, xf);
  // Codes step by 8: 0x98 gives (0x98 - 0x80) / 8 = 3, a triangle strip. Both 0x80 and 0x88 draw
  // quads.
  gx_glf.DrawArrays(kModes[(primitive - 0x80) / 8], 0, static_cast<GLsizei>(count));
  ++gx_gl_counters.draws;
  disable_arrays();
  restore_maps(bound, tev.maps_used);
  restore(saved, sdl_bound);
  return true;
}

// ---- Lifecycle ----

void gx_gl_release() {
  // The pointers are null if the entry points were never loaded; then only host memory is freed.
  if (gx_glf.DeleteBuffers) {
    for (u32 i = 0; i < kGlStaticEntries; ++i)
      if (D.entries[i].buffer) free_entry(i);
    if (D.stream) gx_glf.DeleteBuffers(1, &D.stream);
  }
  if (D.depth && gx_glf.DeleteRenderbuffers) gx_glf.DeleteRenderbuffers(1, &D.depth);
  // free_entry has already nulled the host pointers it freed, so this frees only what remains.
  for (StaticEntry& e : D.entries) std::free(e.host);
  std::free(D.convert);
  // The scale outlives the release, so a later depth buffer and viewport still get the configured
  // size.
  const f32 scale = D.scale;
  D = GlDrawState{};
  D.scale = scale;
  gx_gl_programs_release();
}

// Unlike gx_gl_release this deletes no GL objects, only host memory, and it also returns the scale
// to 1.
void gx_gl_test_reset() {
  for (StaticEntry& e : D.entries) std::free(e.host);
  std::free(D.convert);
  D = GlDrawState{};
  gx_gl_programs_test_reset();
}
