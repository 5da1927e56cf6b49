// Pure translations of GX registers for the OpenGL backend: the TEV uniform
// values of a draw, and the blitting-processor state (blend, logic
// operation, depth, culling, scissor, texture sampling) as OpenGL state.
// Nothing here calls GL.
#include <utility>

#include "gx/render/gx_gl.h"

namespace {

// Takes count bits from bit first upward, so bits(0x1C00, 10, 4) is 7. The count must stay below
// 32, where the shift of 1u would be undefined.
u32 bits(u32 value, u32 first, u32 count) { return (value >> first) & ((1u << count) - 1); }

// Expects a value already masked to 11 bits and extends its sign: 0x3FF stays 1023, 0x400 becomes
// -1024 and 0x7FF becomes -1.
s32 signed11(u32 value) { return (value & 0x400) ? static_cast<s32>(value) - 0x800 : static_cast<s32>(value); }

// The order field of stage i: 12 bits of register 0x28 + i/2.
u32 order_field(const GxDrawState& s, u32 i) { return bits(s.bp[0x28 + i / 2], (i & 1) ? 12 : 0, 12); }

}  // namespace

// Fills the uniforms from the register snapshot alone. The reset comes first because maps_used is
// only ORed into below, so bits of an earlier draw would otherwise stay set.
void gx_gl_tev_values(const GxDrawState& s, GxTevUniforms* out) {
  *out = GxTevUniforms{};
  // Each register is a pair of words: outputs 0 and 3 come from the first word, outputs 2 and 1
  // from the second, low field first.
  for (u32 i = 0; i < 4; ++i) {
    const u32 ra = s.tev_color[2 * i], bg = s.tev_color[2 * i + 1];
    out->initial[i][0] = static_cast<f32>(signed11(bits(ra, 0, 11)));
    out->initial[i][1] = static_cast<f32>(signed11(bits(bg, 12, 11)));
    out->initial[i][2] = static_cast<f32>(signed11(bits(bg, 0, 11)));
    out->initial[i][3] = static_cast<f32>(signed11(bits(ra, 12, 11)));
    // Unlike the signed 11-bit initial values, these are unsigned bytes, passed on as 0 to 255
    // without normalising.
    const u32 kra = s.tev_konst[2 * i], kbg = s.tev_konst[2 * i + 1];
    out->konst[i][0] = static_cast<f32>(bits(kra, 0, 8));
    out->konst[i][1] = static_cast<f32>(bits(kbg, 12, 8));
    out->konst[i][2] = static_cast<f32>(bits(kbg, 0, 8));
    out->konst[i][3] = static_cast<f32>(bits(kra, 12, 8));
  }
  // With all eight low nibbles zero, each table would send every channel to channel 0, so the
  // identity is used instead. One nonzero nibble anywhere puts all four tables in force as stored.
  bool any_swap = false;
  for (u32 k = 0; k < 8; ++k) any_swap |= (s.bp[0xF6 + k] & 0xF) != 0;
  for (u32 n = 0; n < 4; ++n) {
    const u32 lo = s.bp[0xF6 + 2 * n], hi = s.bp[0xF7 + 2 * n];
    // Low nibbles 0x4 and 0xE give 0, 1, 2, 3, which is the identity.
    const u32 table[4] = {bits(lo, 0, 2), bits(lo, 2, 2), bits(hi, 0, 2), bits(hi, 2, 2)};
    for (u32 c = 0; c < 4; ++c) out->swap_table[n][c] = static_cast<f32>(any_swap ? table[c] : c);
  }
  // The field holds the count less one, so the result runs from 1 to 16.
  out->stages = static_cast<s32>(bits(s.bp[0x00], 10, 4) + 1);
  // All 16 stages are filled, also those beyond out->stages; only maps_used is limited to the
  // active ones.
  for (u32 i = 0; i < 16; ++i) {
    const u32 cc = s.bp[0xC0 + 2 * i], ac = s.bp[0xC1 + 2 * i];
    const u32 order = order_field(s, i);
    // One word serves two stages: the even one reads bits 4 to 13, the odd one bits 14 to 23. The
    // low nibble belongs to the swap tables above.
    const u32 ksel = s.bp[0xF6 + i / 2];
    const s32 ci[4] = {s32(bits(cc, 12, 4)), s32(bits(cc, 8, 4)), s32(bits(cc, 4, 4)), s32(bits(cc, 0, 4))};
    const s32 ai[4] = {s32(bits(ac, 13, 3)), s32(bits(ac, 10, 3)), s32(bits(ac, 7, 3)), s32(bits(ac, 4, 3))};
    for (u32 k = 0; k < 4; ++k) {
      out->color_input[i][k] = ci[k];
      out->alpha_input[i][k] = ai[k];
    }
    // The arrays decay to pointers inside the pairs, so writing through op fills the output itself
    // and not a copy.
    for (const auto& [word, op] : {std::pair{cc, out->color_op[i]}, std::pair{ac, out->alpha_op[i]}}) {
      op[0] = s32(bits(word, 16, 2));
      op[1] = s32(bits(word, 18, 1));
      op[2] = s32(bits(word, 20, 2));
      op[3] = s32(bits(word, 19, 1));
    }
    out->order[i][0] = s32(bits(order, 0, 3));
    out->order[i][1] = s32(bits(order, 3, 3));
    // Two fields share one integer: 3 with the enable bit set packs to 7. The next line packs 2
    // and 5 as 2 * 8 + 5 = 21.
    out->order[i][2] = s32(bits(cc, 22, 2) * 2 + bits(order, 6, 1));
    out->order[i][3] = s32(bits(ac, 22, 2) * 8 + bits(order, 7, 3));
    out->selectors[i][0] = s32(bits(ksel, (i & 1) ? 14 : 4, 5));
    out->selectors[i][1] = s32(bits(ksel, (i & 1) ? 19 : 9, 5));
    out->selectors[i][2] = s32(bits(ac, 0, 2));
    out->selectors[i][3] = s32(bits(ac, 2, 2));
    // An order of 0x43 has the enable bit and map 3, so it adds 0x08.
    if (static_cast<s32>(i) < out->stages && (order & 0x40)) out->maps_used |= u8(1u << bits(order, 0, 3));
  }
  out->bypass = s.tev_written ? 0 : 1;
  out->alpha_enabled = s.alpha_test_written ? 1 : 0;
  const u32 at = s.bp[0xF3];
  out->alpha_test[0] = s32(bits(at, 16, 3));
  out->alpha_test[1] = s32(bits(at, 19, 3));
  out->alpha_test[2] = s32(bits(at, 22, 2));
  out->alpha_ref[0] = static_cast<f32>(bits(at, 0, 8));
  out->alpha_ref[1] = static_cast<f32>(bits(at, 8, 8));
}

GxGlBlendState gx_gl_blend_state(u32 mode) {
  static constexpr GLenum kSource[8] = {GL_ZERO,      GL_ONE,           GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                        GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
  static constexpr GLenum kDestination[8] = {GL_ZERO,      GL_ONE,           GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                             GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
  GxGlBlendState b{};
  b.blend = mode & 1;
  // Bit 11 overrides both factor fields: reverse subtract with factors of one gives destination
  // minus source.
  if (mode & 0x800) {
    b.source = GL_ONE;
    b.destination = GL_ONE;
    b.equation = GL_FUNC_REVERSE_SUBTRACT;
  } else {
    // Mode 0x4A1 has source field 4 and destination field 5, which is ordinary alpha blending.
    b.source = kSource[bits(mode, 8, 3)];
    b.destination = kDestination[bits(mode, 5, 3)];
    b.equation = GL_FUNC_ADD;
  }
  b.logic = (mode & 2) != 0;
  // OpenGL numbers its sixteen logic operations consecutively from GL_CLEAR, so the field can be
  // added: 3 gives GL_COPY.
  b.logic_op = GL_CLEAR + bits(mode, 12, 4);
  return b;
}

// The eight comparison constants are consecutive from GL_NEVER. A value of 0x17 turns the test on
// with GL_LEQUAL and depth writes enabled.
GxGlDepthState gx_gl_depth_state(u32 z) { return {(z & 1) != 0, GL_NEVER + bits(z, 1, 3), (z & 0x10) != 0}; }

GxGlCullState gx_gl_cull_state(u32 gen_mode) {
  // Entry 0 only fills the slot, since culling is off for mode 0.
  static constexpr GLenum kFace[4] = {GL_BACK, GL_BACK, GL_FRONT, GL_FRONT_AND_BACK};
  const u32 mode = bits(gen_mode, 14, 2);
  return {mode != 0, kFace[mode]};
}

GxGlScissorState gx_gl_scissor_state(const GxDrawState& s, f32 scale) {
  if (!s.scissor_written) return {};
  const u32 tl = s.bp[0x20], br = s.bp[0x21], offset = s.bp[0x59];
  const s32 tl_x = s32(bits(tl, 12, 11)), tl_y = s32(bits(tl, 0, 11));
  const s32 br_x = s32(bits(br, 12, 11)), br_y = s32(bits(br, 0, 11));
  // The offset counts in steps of two pixels: a corner at 342 with offset 171 lands at 0.
  const s32 left = tl_x - 2 * s32(bits(offset, 0, 9));
  const s32 top = tl_y - 2 * s32(bits(offset, 10, 9));
  // Both corners are inclusive, so 342 to 981 is 640 wide. A right edge further left gives 0, not
  // a negative size.
  const s32 width = br_x - tl_x < -1 ? 0 : br_x - tl_x + 1;
  const s32 height = br_y - tl_y < -1 ? 0 : br_y - tl_y + 1;
  // The added half makes the truncating cast round to nearest for values of zero and above: 481 at
  // scale 1.5 becomes 722.
  const auto scaled = [scale](s32 v) { return static_cast<s32>(static_cast<f32>(v) * scale + 0.5f); };
  return {true, scaled(left), scaled(top), scaled(width), scaled(height)};
}

// Wrap value 3 is treated like 0 and clamps. The filters are plain nearest or linear, so sampling
// needs no mipmaps.
GxGlSamplerState gx_gl_sampler_state(u32 mode) {
  static constexpr GLint kWrap[4] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE};
  return {kWrap[bits(mode, 0, 2)], kWrap[bits(mode, 2, 2)], (mode & 0x10) ? GL_LINEAR : GL_NEAREST,
          (mode & 0x80) ? GL_LINEAR : GL_NEAREST};
}

// Returns 0 when the bytes fit behind offset in the existing buffer, otherwise a size that holds
// them. With capacity 1000 and offset 900, 100 bytes give 0 and 200 bytes give 1000.
u64 gx_gl_stream_capacity(u64 capacity, u64 offset, u64 bytes) {
  if (capacity != 0 && offset + bytes <= capacity) return 0;
  if (capacity >= bytes) return capacity;
  return bytes > kGlStreamMinimum ? bytes : kGlStreamMinimum;
}
