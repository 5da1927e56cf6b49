// Layout of one draw's vertices from the vertex descriptor (CP 0x50/0x60) and
// one of the eight vertex attribute formats (CP 0x70/0x80/0x90 + n). The
// attribute fields are a table of {mode, count, format, fraction} bit
// positions and one loop over it.
#include <cstring>

#include "gx/front/gx_pipe.h"
#include "gx/front/gx_state.h"

namespace {

// Where an attribute's fields sit: mode (2 bits) in VCD word 0 (low) or 1
// (high); count bit, format (3 bits) and fraction (5 bits) in VAT word 0 (A),
// 1 (B) or 2 (C). Word -1: the attribute has no such field (colours have no
// count, normal and colours no fraction).
struct AttrFields {
  s8 mode_word;
  u8 mode_shift;
  s8 count_word;
  u8 count_shift;
  s8 format_word;
  u8 format_shift;
  s8 fraction_word;
  u8 fraction_shift;
};

constexpr AttrFields kAttrFields[kAttrCount] = {
    {0, 9, 0, 0, 0, 1, 0, 4},          // position
    {0, 11, 0, 9, 0, 10, -1, 0},       // normal
    {0, 13, -1, 0, 0, 14, -1, 0},      // colour 0
    {0, 15, -1, 0, 0, 18, -1, 0},      // colour 1
    {1, 0, 0, 21, 0, 22, 0, 25},       // texture 0
    {1, 2, 1, 0, 1, 1, 1, 4},          // texture 1
    {1, 4, 1, 9, 1, 10, 1, 13},        // texture 2
    {1, 6, 1, 18, 1, 19, 1, 22},       // texture 3
    {1, 8, 1, 27, 1, 28, 2, 0},        // texture 4
    {1, 10, 2, 5, 2, 6, 2, 9},         // texture 5
    {1, 12, 2, 14, 2, 15, 2, 18},      // texture 6
    {1, 14, 2, 23, 2, 24, 2, 27},      // texture 7
};

constexpr u8 kColourSizes[8] = {2, 3, 4, 2, 3, 4, 4, 4};

u32 component_size(u32 format) { return format <= 1 ? 1 : format <= 3 ? 2 : 4; }

u32 element_size(u32 attr, const GxVertexFormat& f) {
  if (attr == kAttrColor0 || attr == kAttrColor1) return kColourSizes[f.formats[attr] & 7];
  return f.counts[attr] * component_size(f.formats[attr]);
}

u32 field(u32 word, u32 shift, u32 bits) { return (word >> shift) & ((1u << bits) - 1); }

}  // namespace

GxVertexFormat* gx_vertex_format(GxVertexFormat* out, u32 vat) {
  const u32* cp = gx_regs.cp_regs;
  const u32 vcd[2] = {cp[0x50], cp[0x60]};
  const u32 attr_words[3] = {cp[0x70 + (vat & 7)], cp[0x80 + (vat & 7)], cp[0x90 + (vat & 7)]};
  GxVertexFormat& f = *out;
  std::memset(&f, 0, sizeof f);

  f.matrix_index_bytes = static_cast<u32>(__builtin_popcount(vcd[0] & 0x1FF));
  f.vertex_size = f.matrix_index_bytes;

  for (u32 a = 0; a < kAttrCount; ++a) {
    const AttrFields& d = kAttrFields[a];
    f.modes[a] = static_cast<u8>(field(vcd[d.mode_word], d.mode_shift, 2));
    f.formats[a] = static_cast<u8>(field(attr_words[d.format_word], d.format_shift, 3));
    const u32 count_bit = d.count_word < 0 ? 0 : field(attr_words[d.count_word], d.count_shift, 1);
    if (d.fraction_word >= 0) f.fractions[a] = static_cast<u8>(field(attr_words[d.fraction_word], d.fraction_shift, 5));
    if (a == kAttrPosition) f.counts[a] = count_bit ? 3 : 2;
    else if (a == kAttrNormal) f.counts[a] = count_bit ? 9 : 3;
    else if (a >= kAttrTex0) f.counts[a] = count_bit ? 2 : 1;
  }
  // Three normal indices only with binormal and tangent (nine components).
  f.normal_index_count = (f.counts[kAttrNormal] == 9 && (attr_words[0] >> 31)) ? 3 : 1;

  for (u32 a = 0; a < kAttrCount; ++a) {
    switch (f.modes[a]) {
      case 1: f.vertex_size += element_size(a, f); break;
      case 2: f.vertex_size += a == kAttrNormal ? f.normal_index_count : 1; break;
      case 3: f.vertex_size += a == kAttrNormal ? 2 * f.normal_index_count : 2; break;
      default: break;
    }
  }
  return out;
}
