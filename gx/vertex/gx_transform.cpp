// The CPU transform: texture-coordinate generation, position transform,
// projection, viewport and lighting of colour channel 0. Arithmetic is IEEE
// single precision in the current rounding mode, never fused, with every sum
// formed x term first, then y, z, then the constant; the cached four-lane
// form and the scalar form share that order, so both give the same bits.
#include <xmmintrin.h>

#include <cmath>

#include "cpu/host_thread.h"
#include "gx/vertex/gx_decode.h"
#include "gx/front/gx_state.h"
#include "shared/bytes.h"

// Live state for threads without a snapshot. The `scalar_mode` and `widescreen` flags are read
// from here even when the words and cache come from a decode context's snapshot.
GxTransformState gx_transform;
// Bit i set means slot i of the live cache holds matrix i. Nothing in this file clears a bit, so
// code that changes matrix words has to clear the affected ones or the old matrix stays in use.
u64 matrix_cache_valid = 0;

namespace {

// The transform state the calling thread reads: its decode context's
// snapshot and cache, or the live ones.
struct XfView {
  const u32* words;
  GxMatrixSlot* cache;
  u64* valid;
  u8* lighting;
  bool projection;
  bool lighting_written;
};

// Words, cache, valid mask and lighting flag come from the same place, so a snapshot is never
// paired with the live cache. The cache, mask and flag are pointers, so writes through the view
// reach their owner.
XfView current_view() {
  GxTransformContext* c = host_thread_state()->decode_context;
  if (c && c->snapshot)
    return {c->snapshot->words, c->cache, &c->valid, &c->lighting, c->snapshot->has_projection != 0,
            c->snapshot->has_lighting != 0};
  return {gx_regs.xf_mem, gx_transform.cache, &matrix_cache_valid, &gx_transform.draw_lighting,
          gx_regs.xf_projection_written != 0, gx_regs.xf_lighting_written != 0};
}

f32 wf(const u32* w, u32 a) { return bits_f32(w[a]); }

// There are only 32 normal matrix starts, three words apart: index 1 starts at 0x403, and index 33
// wraps to the same place.
u32 normal_base(u32 index) { return 0x400 + 3 * (index & 31); }

// Row r of the 3x4 matrix at XF word `base` times (v, 1).
f32 dot4(const u32* w, u32 base, const f32 v[3]) {
  return ((wf(w, base) * v[0] + wf(w, base + 1) * v[1]) + wf(w, base + 2) * v[2]) + wf(w, base + 3);
}
f32 dot3(const f32 a[3], const f32 b[3]) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

// Each output is stored while `v` is still needed for the next row, so `out` must not alias `v`.
void scalar_transform(const u32* w, u32 index, const f32 v[3], f32 out[3], bool normal) {
  if (normal) {
    const u32 b = normal_base(index);
    for (u32 r = 0; r < 3; ++r) out[r] = (wf(w, b + 3 * r) * v[0] + wf(w, b + 3 * r + 1) * v[1]) + wf(w, b + 3 * r + 2) * v[2];
  } else {
    // The index counts rows of four words, so matrix 1 starts at word 4 and shares two rows with
    // matrix 0.
    const u32 b = 4 * (index & 63);
    for (u32 r = 0; r < 3; ++r) out[r] = dot4(w, b + 4 * r, v);
  }
}

// Columns times components, four lanes at once; the same sums as above.
void cached_transform(const GxMatrixSlot& m, const f32 v[3], f32 out[3], bool normal) {
  // A slot keeps the position matrix as columns in rows 0-3 and the normal matrix as columns in
  // rows 4-6, the layout gx_xf_load_matrix writes.
  const u32 first = normal ? 4 : 0;
  __m128 r = _mm_mul_ps(_mm_load_ps(m.rows[first]), _mm_set1_ps(v[0]));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_load_ps(m.rows[first + 1]), _mm_set1_ps(v[1])));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_load_ps(m.rows[first + 2]), _mm_set1_ps(v[2])));
  // The translation column is added last to match the constant's place in dot4; moving it could
  // change the rounding.
  if (!normal) r = _mm_add_ps(r, _mm_load_ps(m.rows[3]));
  // The store writes four floats but `out` has room for three, so the unused lane ends in this
  // buffer.
  alignas(16) f32 lanes[4];
  _mm_store_ps(lanes, r);
  out[0] = lanes[0];
  out[1] = lanes[1];
  out[2] = lanes[2];
}

// Cached when the slot is loaded, else straight from the words (the same
// bits); nothing here writes the cache, so helper threads may call it.
void transform(const XfView& x, u32 index, const f32 v[3], f32 out[3], bool normal) {
  // Keeps the shift on the next line below 64 and the slot index inside the range the mask covers.
  index &= 63;
  if (!gx_transform.scalar_mode && ((*x.valid >> index) & 1)) cached_transform(x.cache[index], v, out, normal);
  else scalar_transform(x.words, index, v, out, normal);
}

// A zero or NaN length leaves the vector as it was. Dividing each component, rather than
// multiplying by a reciprocal, is part of the exact result.
void normalise(f32 v[3]) {
  const f32 length = std::sqrt(dot3(v, v));
  if (length > 0.0f) {
    v[0] = v[0] / length;
    v[1] = v[1] / length;
    v[2] = v[2] / length;
  }
}

// Byte 0 is the most significant: for 0x11223344, k = 1 gives 0x22.
u8 byte_of(u32 word, u32 k) { return static_cast<u8>(word >> (24 - 8 * k)); }

constexpr u32 kLightMask = 0x783C;  // lights 0-3 in bits 2-5, 4-7 in bits 11-14
bool light_selected(u32 control, u32 j) { return (control >> (j < 4 ? 2 + j : 7 + j)) & 1; }

// Attenuated diffuse factor of every selected light for one channel control.
void light_factors(const u32* w, u32 control, const f32 eye[3], const f32 n[3], f32 factors[8]) {
  const u32 diffuse_fn = (control >> 7) & 3;
  const bool spot = ((control >> 9) & 3) == 3;
  for (u32 j = 0; j < 8; ++j) {
    // Stays 1 for unselected lights, which the caller skips, and for selected lights with neither
    // a diffuse function nor spot attenuation.
    factors[j] = 1.0f;
    if (!light_selected(control, j) || (!diffuse_fn && !spot)) continue;
    // Each light owns 16 words: light 2 starts at 0x620 and its position is at 0x62A-0x62C.
    const u32 b = 0x600 + 16 * j;
    f32 l[3] = {wf(w, b + 10) - eye[0], wf(w, b + 11) - eye[1], wf(w, b + 12) - eye[2]};
    const f32 d2 = dot3(l, l);
    const f32 d = std::sqrt(d2);
    // A light exactly at the vertex keeps a zero vector, so its dot products become 0 instead of
    // NaN.
    if (d > 0.0f) {
      l[0] = l[0] / d;
      l[1] = l[1] / d;
      l[2] = l[2] / d;
    }
    f32 diffuse = 1.0f;
    if (diffuse_fn) {
      diffuse = dot3(l, n);
      // Function 1 keeps a negative dot product, so such a light can darken the sum; the other
      // nonzero functions clamp it at 0.
      if (diffuse_fn != 1 && diffuse < 0.0f) diffuse = 0.0f;
    }
    if (!spot) {
      factors[j] = diffuse;
      continue;
    }
    const f32 direction[3] = {wf(w, b + 13), wf(w, b + 14), wf(w, b + 15)};
    // `l` runs from the vertex to the light, so the sign is flipped to make the cosine positive
    // when the stored direction points from the light towards the vertex.
    const f32 cosine = -dot3(l, direction);
    const f32 a = cosine * wf(w, b + 6) * cosine + (wf(w, b + 5) * cosine + wf(w, b + 4));
    if (a <= 0.0f) {
      factors[j] = 0.0f;
      continue;
    }
    const f32 k = d2 * wf(w, b + 9) + (d * wf(w, b + 8) + wf(w, b + 7));
    // If the distance polynomial is zero, negative or NaN, the division is skipped and the spot
    // term `a` is dropped too, leaving plain diffuse.
    factors[j] = k > 0.0f ? a / k * diffuse : diffuse;
  }
}

// The range is tested before the cast because converting an out-of-range float to u8 is undefined.
// The cast truncates, so rounding is the caller's job.
u8 clamp_byte(f32 v) {
  if (v >= 255.0f) return 255;
  if (v > 0.0f) return static_cast<u8>(v);
  return 0;  // also NaN
}

void texture_coordinates(const XfView& x, const GxXfInput& in, u32 texcoord_index, GxVertex* v) {
  const u32* w = x.words;
  const u32 texgen_count = w[0x103F];
  const bool post = w[0x1012] & 1;
  for (u32 i = 0; i < 8; ++i) {
    // Coordinates at or past the texgen count keep these input values with q = 1, though the post
    // matrix below can still change them.
    f32 s = in.texcoords[i][0], t = in.texcoords[i][1], q = 1.0f;
    if (i < texgen_count) {
      const u32 c = w[0x1040 + i];
      const u32 row = (c >> 7) & 31;
      f32 src[3];
      if (row == 0) {
        src[0] = in.position[0], src[1] = in.position[1], src[2] = in.position[2];
      } else if (row == 1) {
        src[0] = in.normal[0], src[1] = in.normal[1], src[2] = in.normal[2];
      } else {
        // Source rows 5-12 name texture coordinates 0-7, so row 6 reads coordinate 1. Other rows
        // from 2 up fall back to the coordinate with the generator's own number.
        const u32 k = row >= 5 && row <= 12 ? row - 5 : i;
        src[0] = in.texcoords[k][0], src[1] = in.texcoords[k][1], src[2] = 1.0f;
      }
      if (!(c & 4)) src[2] = 1.0f;
      const u32 m = in.texture_matrix[i] & 63;
      // Index 60, or a nonzero field in bits 4-6, bypasses the matrix and copies the first two
      // source components.
      if (m == 60 || ((c >> 4) & 7) != 0) {
        s = src[0], t = src[1], q = 1.0f;
      } else {
        s = dot4(w, 4 * m, src);
        t = dot4(w, 4 * m + 4, src);
        q = (c & 2) ? dot4(w, 4 * m + 8, src) : 1.0f;
      }
    }
    if (post) {
      const u32 p = w[0x1050 + i];
      f32 stq[3] = {s, t, q};
      if (p & 0x100) normalise(stq);
      // For p = 0x13D, bit 8 asks for normalising and the low bits give 61, so the rows start at
      // 0x5F4, 0x5F8 and 0x5FC.
      const u32 base = 0x500 + 4 * (p & 0x3F);
      s = dot4(w, base, stq);
      t = dot4(w, base + 4, stq);
      q = dot4(w, base + 8, stq);
    }
    v->texcoords[3 * i] = s;
    v->texcoords[3 * i + 1] = t;
    v->texcoords[3 * i + 2] = q;
    if (i == (texcoord_index & 7)) {
      // Only the selected coordinate gets the divided u and v; a zero q leaves s and t undivided.
      v->u = q == 0.0f ? s : s / q;
      v->v = q == 0.0f ? t : t / q;
    }
  }
}

// Position, projection and viewport; leaves the eye position for lighting.
void position(const XfView& x, const GxXfInput& in, GxVertex* v, f32 eye[3]) {
  // These defaults remain if no projection was written or if clip w is too small below. In the
  // second case `eye` has already been transformed, so lighting still gets a real eye position.
  v->x = v->hx = in.position[0];
  v->y = v->hy = in.position[1];
  v->depth = 0.5f;
  v->w = 1.0f;
  v->z_clip = -0.5f;
  eye[0] = in.position[0], eye[1] = in.position[1], eye[2] = in.position[2];
  if (!x.projection) return;
  const u32* w = x.words;
  transform(x, in.position_matrix, in.position, eye, false);
  f32 p0 = wf(w, 0x1020), p1 = wf(w, 0x1021);
  const f32 p2 = wf(w, 0x1022), p3 = wf(w, 0x1023), p4 = wf(w, 0x1024), p5 = wf(w, 0x1025);
  f32 clip_w, x_clip, y_clip;
  // Zero selects perspective, where w is the negated eye z and the second coefficient scales z.
  // Otherwise w is 1 and that coefficient is a plain offset, and only this form gets the
  // widescreen factor.
  if (w[0x1026] == 0) {
    clip_w = -eye[2];
    x_clip = p0 * eye[0] + p1 * eye[2];
    y_clip = p2 * eye[1] + p3 * eye[2];
  } else {
    if (gx_transform.widescreen) {
      p0 = p0 * 0.75f;
      p1 = p1 * 0.75f;
    }
    clip_w = 1.0f;
    x_clip = p0 * eye[0] + p1;
    y_clip = p2 * eye[1] + p3;
  }
  const f32 z_clip = eye[2] * p4 + p5;
  // Written as a negated comparison so that a NaN w also returns here, before any division.
  if (!(std::fabs(clip_w) > 0.000001f)) return;
  const f32 x_scale = wf(w, 0x101A), y_scale = wf(w, 0x101B), z_scale = wf(w, 0x101C);
  const f32 x_offset = wf(w, 0x101D), y_offset = wf(w, 0x101E), z_offset = wf(w, 0x101F);
  // hx and hy are the screen position still multiplied by w. With offset 662, scale 320, clip x 1
  // and w 2, hx is 960 and x is 480, which is 960 / 2.
  v->hx = (x_offset - 342.0f) * clip_w + x_clip * x_scale;
  v->hy = (y_offset - 342.0f) * clip_w + y_clip * y_scale;
  v->z_clip = z_clip;
  // 16777215 is 2^24 - 1, so a 24-bit depth value maps to 0-1.
  v->depth = (z_clip / clip_w * z_scale + z_offset) / 16777215.0f;
  v->x = x_clip / clip_w * x_scale + x_offset - 342.0f;
  v->y = y_clip / clip_w * y_scale + y_offset - 342.0f;
  v->w = clip_w;
}

void light(const XfView& x, GxVertex* v, const f32 eye[3], const f32 model_normal[3], u32 matrix_index) {
  if (!x.lighting_written) return;
  const u32* w = x.words;
  f32 n[3] = {0.0f, 0.0f, 0.0f};
  // The flag must have been set by gx_xf_prepare_matrices for this same view. When it is clear, no
  // enabled control uses a diffuse function with a selected light, so the zero normal is never
  // read.
  if (*x.lighting || gx_transform.scalar_mode) {
    transform(x, matrix_index, model_normal, n, true);
    normalise(n);
  }
  f32 factors[8];
  u32 factors_for = ~0u;  // the control the factors were computed for
  for (u32 k = 0; k < 4; ++k) {
    // Red, green and blue share one control word; alpha has its own.
    const u32 control = w[k < 3 ? 0x100E : 0x1010];
    const u32 material = (control & 1) ? v->colour[k] : byte_of(w[0x100C], k);
    if (!(control & 2)) {
      v->colour[k] = static_cast<u8>(material);
      continue;
    }
    const u32 ambient = (control & 0x40) ? v->colour[k] : byte_of(w[0x100A], k);
    // Bits 0 and 6 only choose the material and ambient sources, so they are masked out and
    // channels differing only there share one set of factors. The masked key can never equal the
    // initial ~0u, so the first lit channel always computes.
    const u32 key = control & ~0x41u;
    if (key != factors_for) {
      light_factors(w, control, eye, n, factors);
      factors_for = key;
    }
    f32 sum = static_cast<f32>(ambient);
    for (u32 j = 0; j < 8; ++j)
      if (light_selected(control, j)) sum = sum + static_cast<f32>(byte_of(w[0x600 + 16 * j + 3], k)) * factors[j];
    // The negated test turns NaN into 0 as well as negative sums.
    if (!(sum > 0.0f)) sum = 0.0f;
    if (sum > 255.0f) sum = 255.0f;
    // Rounds to nearest: sum 100 with material 128 gives 50.196, plus 0.5, floored to 50.
    v->colour[k] = clamp_byte(std::floor(sum * static_cast<f32>(material) / 255.0f + 0.5f));
  }
}

}  // namespace

// Fills slot `a` from the words unless its bit is already set, transposing rows into columns for
// cached_transform. The bit is set only after the slot is complete, and the return value is the
// whole mask, not just this bit.
u64 gx_xf_load_matrix(u32 a) {
  const XfView x = current_view();
  a &= 63;
  if (!((*x.valid >> a) & 1)) {
    GxMatrixSlot& m = x.cache[a];
    const u32 p = 4 * a, b = normal_base(a);
    for (u32 k = 0; k < 4; ++k) {
      m.rows[k][0] = wf(x.words, p + k);
      m.rows[k][1] = wf(x.words, p + 4 + k);
      m.rows[k][2] = wf(x.words, p + 8 + k);
      m.rows[k][3] = 0.0f;
    }
    for (u32 k = 0; k < 3; ++k) {
      m.rows[4 + k][0] = wf(x.words, b + k);
      m.rows[4 + k][1] = wf(x.words, b + 3 + k);
      m.rows[4 + k][2] = wf(x.words, b + 6 + k);
      m.rows[4 + k][3] = 0.0f;
    }
    *x.valid |= u64{1} << a;
  }
  return *x.valid;
}

// Answers whether a normal is needed, not whether lighting is on: a control whose lights use spot
// attenuation without a diffuse function does not count.
bool gx_xf_has_lighting() {
  const XfView x = current_view();
  if (!x.lighting_written) return false;
  for (u32 control : {x.words[0x100E], x.words[0x1010]})
    if ((control & 2) && (control & kLightMask) && ((control >> 7) & 3)) return true;
  return false;
}

// Run this before the draw's vertices are transformed: it sets the lighting flag that light()
// reads and loads the slots that transform() can only read.
void gx_xf_prepare_matrices(const GxVertexFormat* format, u32 offset, u32 count, const GxVertexSource* source) {
  const XfView x = current_view();
  *x.lighting = gx_xf_has_lighting();
  if (!x.projection && !*x.lighting && !gx_transform.scalar_mode) return;
  GxVertexSource live{gx_regs.cp_regs, gx_pipe_state.ring, kGxRingSize};
  if (!source) {
    const GxTransformContext* c = host_thread_state()->decode_context;
    source = c && c->source ? c->source : &live;
  }
  // One bit per matrix the draw uses. With per-vertex indices, the index is the first byte of each
  // vertex, the same byte the decoder reads first.
  u64 needed = 0;
  if (!(source->cp[0x50] & 1)) {
    needed = u64{1} << (source->cp[0x30] & 0x3F);
  } else if (source->buffer && source->size) {
    // The buffer is read modulo its size: a captured draw's buffer may be
    // smaller than the ring.
    for (u32 i = 0; i < count; ++i)
      needed |= u64{1} << (source->buffer[(offset + u64{i} * format->vertex_size) % source->size] & 0x3F);
  }
  for (u32 a = 0; a < 64; ++a)
    if (((needed >> a) & 1) && !((*x.valid >> a) & 1)) gx_xf_load_matrix(a);
}

void gx_xf_transform_scalar(u32 index, const f32 v[3], f32 out[3], bool normal) {
  scalar_transform(current_view().words, index, v, out, normal);
}

void gx_xf_transform_cached(u32 index, const f32 v[3], f32 out[3], bool normal) {
  transform(current_view(), index, v, out, normal);
}

void gx_xf_light_vertex(GxVertex* v, const f32 eye[3], const f32 model_normal[3], u32 matrix_index) {
  light(current_view(), v, eye, model_normal, matrix_index);
}

void gx_xf_set_widescreen(bool on) { gx_transform.widescreen = on; }

// The order matters: position() produces the eye position that light() needs, and the vertex
// colour must be in place first because light() reads it and overwrites it channel by channel.
void gx_xf_vertex(const GxXfInput& in, u32 texcoord_index, GxVertex* v) {
  const XfView x = current_view();
  texture_coordinates(x, in, texcoord_index, v);
  f32 eye[3];
  position(x, in, v, eye);
  std::memcpy(v->colour, in.colour, 4);
  light(x, v, eye, in.normal, in.position_matrix);
}
