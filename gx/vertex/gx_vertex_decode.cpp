// One vertex from the command stream (and, for indexed attributes, from
// arrays in guest RAM): matrix indices, the twelve attributes in order, their
// conversion to floats and colours, then the raw record or the CPU transform.
// Every source read is taken modulo the source's size, so a vertex may wrap
// around the end of the ring or of a captured buffer.
#include <cmath>
#include <cstring>

#include "cpu/runtime_switches.h"
#include "gx/vertex/gx_decode.h"
#include "shared/bytes.h"

namespace {

constexpr u8 kColourSizes[8] = {2, 3, 4, 2, 3, 4, 4, 4};
constexpr u32 kMaxElement = 36;  // a nine-component f32 normal

// 2^-f, formed by subtracting f from the exponent of 1.0 (f <= 31 stays normal).
f32 fraction_scale(u32 f) { return bits_f32(0x3F800000u - ((f & 31) << 23)); }

// Integer value of component i (formats 0-3), or the f32 as stored.
f32 component(const u8* p, u32 format, u32 i, f32 scale) {
  switch (format) {
    case 0: return static_cast<f32>(p[i]) * scale;
    case 1: return static_cast<f32>(static_cast<s8>(p[i])) * scale;
    case 2: return static_cast<f32>(load_be16(p + 2 * i)) * scale;
    case 3: return static_cast<f32>(static_cast<s16>(load_be16(p + 2 * i))) * scale;
    default: return bits_f32(load_be32(p + 4 * i));
  }
}

f32 normal_component(const u8* p, u32 format, u32 i) {
  switch (format) {
    case 0: return static_cast<f32>(p[i]);
    case 1: return static_cast<f32>(static_cast<s8>(p[i])) * (1.0f / 64.0f);
    case 2: return static_cast<f32>(load_be16(p + 2 * i));
    case 3: return static_cast<f32>(static_cast<s16>(load_be16(p + 2 * i))) * (1.0f / 16384.0f);
    default: return bits_f32(load_be32(p + 4 * i));
  }
}

void decode_colour(const u8* p, u32 format, u8 out[4]) {
  switch (format & 7) {
    case 0: {  // RGB565
      const u32 c = load_be16(p);
      out[0] = static_cast<u8>((c >> 11) * 255 / 31);
      out[1] = static_cast<u8>(((c >> 5) & 63) * 255 / 63);
      out[2] = static_cast<u8>((c & 31) * 255 / 31);
      out[3] = 255;
      break;
    }
    case 3: {  // RGBA4444
      const u32 c = load_be16(p);
      for (u32 k = 0; k < 4; ++k) out[k] = static_cast<u8>(((c >> (12 - 4 * k)) & 15) * 17);
      break;
    }
    case 4: {  // RGBA6
      const u32 c = (u32{p[0]} << 16) | (u32{p[1]} << 8) | p[2];
      for (u32 k = 0; k < 4; ++k) out[k] = static_cast<u8>(((c >> (18 - 6 * k)) & 63) * 255 / 63);
      break;
    }
    case 5: std::memcpy(out, p, 4); break;  // RGBA8888
    default:  // RGB888, RGB888x and 6-7: alpha stays 255
      out[0] = p[0], out[1] = p[1], out[2] = p[2];
      break;
  }
}

// The running read position in the source, always below its size (steps
// wrap without a division in the common case).
struct Reader {
  const u8* buffer;
  u64 size;
  u64 at;
  bool spans;

  void advance(u64 n) {
    at += n;
    if (at >= size) at %= size;
  }
  u8 next8() {
    const u8 v = buffer[at];
    advance(1);
    return v;
  }
  u16 next16() {
    const u32 hi = next8();
    return static_cast<u16>((hi << 8) | next8());
  }
  // n element bytes: in place when contiguous (and spans are on), else
  // copied around the buffer's end into scratch.
  const u8* next_span(u32 n, u8* scratch) {
    const u64 o = at;
    advance(n);
    if (o + n <= size) {
      if (spans) return buffer + o;
      std::memcpy(scratch, buffer + o, n);
      return scratch;
    }
    for (u32 i = 0; i < n; ++i) scratch[i] = buffer[(o + i) % size];
    return scratch;
  }
};

// The element of an indexed attribute; zeros when it does not lie inside RAM.
const u8* array_element(const CpuState* cpu, const u32* cp, u32 a, u32 index, u32 n, bool spans, u8* scratch) {
  const u64 address = u64{cp[0xA0 + a] & 0x1FFFFFF} + u64{cp[0xB0 + a] & 0xFF} * index;
  const u64 ram = cpu->ram_size;
  if (cpu->ram && address <= ram && ram - address >= n) {
    if (spans) return cpu->ram + address;
    std::memcpy(scratch, cpu->ram + address, n);
  } else {
    std::memset(scratch, 0, n);
  }
  return scratch;
}

struct Decoded {
  GxXfInput in;
  bool tex_present[8];
  u8 raw_position[12];
};

void read_matrix_indices(Reader& r, const u32* cp, Decoded& d) {
  const u32 defaults[8] = {(cp[0x30] >> 6) & 63,  (cp[0x30] >> 12) & 63, (cp[0x30] >> 18) & 63,
                           (cp[0x30] >> 24) & 63, cp[0x40] & 63,         (cp[0x40] >> 6) & 63,
                           (cp[0x40] >> 12) & 63, (cp[0x40] >> 18) & 63};
  const u32 vcd = cp[0x50];
  d.in.position_matrix = cp[0x30] & 63;
  if (vcd & 1) d.in.position_matrix = r.next8() & 0x3F;
  for (u32 i = 0; i < 8; ++i) d.in.texture_matrix[i] = static_cast<u8>((vcd >> (i + 1)) & 1 ? r.next8() & 0x3F : defaults[i]);
}

// Reads only the components the element holds (its declared count), so an
// element at the very end of the ring or of RAM is never read past; the
// vertex format itself only makes positions of 2-3, normals of 3 or 9 and
// texture coordinates of 1-2 components, captured formats may hold others.
void convert(const GxVertexFormat& f, u32 a, const u8* e, u32 n, Decoded& d) {
  const u32 format = f.formats[a];
  const u32 count = f.counts[a];
  if (a == kAttrPosition) {
    const f32 scale = fraction_scale(f.fractions[a]);
    for (u32 c = 0; c < count && c < 3; ++c) d.in.position[c] = component(e, format, c, scale);
    std::memcpy(d.raw_position, e, n < 12 ? n : 12);
  } else if (a == kAttrNormal) {
    // Binormal and tangent of a nine-component normal are consumed, not read.
    for (u32 c = 0; c < count && c < 3; ++c) d.in.normal[c] = normal_component(e, format, c);
  } else if (a == kAttrColor0) {
    decode_colour(e, format, d.in.colour);
  } else if (a >= kAttrTex0) {
    const u32 i = a - kAttrTex0;
    const f32 scale = fraction_scale(f.fractions[a]);
    d.in.texcoords[i][0] = count >= 1 ? component(e, format, 0, scale) : 0.0f;
    d.in.texcoords[i][1] = count == 2 ? component(e, format, 1, scale) : 0.0f;
    d.tex_present[i] = true;
  }
  // Colour 1 is consumed, not decoded.
}

void write_raw(const Decoded& d, GxRawVertex* raw) {
  std::memset(raw, 0, sizeof *raw);
  std::memcpy(raw->position, d.in.position, sizeof raw->position);
  std::memcpy(raw->normal, d.in.normal, sizeof raw->normal);
  for (u32 i = 0; i < 8; ++i) {
    if (!d.tex_present[i]) continue;
    raw->texcoords[3 * i] = d.in.texcoords[i][0];
    raw->texcoords[3 * i + 1] = d.in.texcoords[i][1];
    raw->texcoords[3 * i + 2] = 1.0f;
  }
  std::memcpy(raw->colour, d.in.colour, 4);
  std::memcpy(raw->texture_matrix, d.in.texture_matrix, 8);
  raw->position_matrix = d.in.position_matrix;
}

bool finite(f32 v) { return (f32_bits(v) & 0x7F800000u) != 0x7F800000u; }

}  // namespace

u32 gx_element_size(const GxVertexFormat& f, u32 a) {
  if (a == kAttrColor0 || a == kAttrColor1) return kColourSizes[f.formats[a] & 7];
  const u32 format = f.formats[a];
  return f.counts[a] * (format <= 1 ? 1u : format <= 3 ? 2u : 4u);
}

bool gx_decode_vertex(CpuState* cpu, const GxVertexFormat* format, u32 offset, GxVertex* out, u32 texcoord_index,
                      bool software, GxRawVertex* raw, const GxVertexSource* source) {
  if (!source || !source->buffer || source->size == 0) {
    if (raw) std::memset(raw, 0, sizeof *raw);
    else std::memset(out, 0, sizeof *out);
    return false;
  }
  const GxVertexFormat& f = *format;
  const u32* cp = source->cp;
  const bool spans = runtime_switch_on(runtime_switches.attrs);
  Reader r{source->buffer, source->size, offset % u64{source->size}, spans};
  Decoded d;
  std::memset(&d, 0, sizeof d);
  std::memset(d.in.colour, 255, 4);
  read_matrix_indices(r, cp, d);

  u8 scratch[kMaxElement];
  for (u32 a = 0; a < kAttrCount; ++a) {
    const u32 mode = f.modes[a];
    if (mode == 0) continue;
    const u32 n = gx_element_size(f, a);
    const u8* e;
    if (mode == 1) {
      e = r.next_span(n, scratch);
    } else {
      const u32 indices = a == kAttrNormal ? (f.normal_index_count ? f.normal_index_count : 1) : 1;
      u32 index = 0;
      for (u32 k = 0; k < indices; ++k) {
        const u32 v = mode == 2 ? r.next8() : r.next16();
        if (k == 0) index = v;  // only the first of three normal indices selects the data
      }
      e = array_element(cpu, cp, a, index, n, spans, scratch);
    }
    convert(f, a, e, n, d);
  }

  if (raw) {
    write_raw(d, raw);
    return true;
  }
  GxVertex& v = *out;
  std::memset(&v, 0, sizeof v);
  std::memcpy(v.model_position, d.in.position, sizeof v.model_position);
  v.position_matrix = d.in.position_matrix;
  std::memcpy(v.raw_position, d.raw_position, sizeof v.raw_position);
  gx_xf_vertex(d.in, texcoord_index, &v);
  std::memcpy(v.lit_colour, v.colour, 4);
  if (software) gx_tev_vertex_color(&v);
  if (!finite(v.x) || !finite(v.y)) v.x = v.y = 0.0f;
  return true;
}
