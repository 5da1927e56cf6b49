/*
 * Converts the 108-byte header of a decode capture to and from GxvdHeader. Parsing fills a local
 * copy, checks its sizes, ranges, rounding code and vertex format, and hands it over only when
 * those checks pass. Encoding writes the same offsets without checking, so an out-of-range header
 * is written as it stands and refused when parsed.
 */
#include "diagnostics/gxvd_file.h"

#include <cfenv>
#include <cstring>

#include "shared/bytes.h"

namespace {
constexpr char kMagic[8] = {'G', 'X', 'V', 'D', '0', '0', '0', '1'};
constexpr u32 kWords = 10;  // u32 fields between the magic and the format
}  // namespace

int gxvd_fe_rounding(u32 code) {
  switch (code) {
    case kGxvdRoundNearest: return FE_TONEAREST;
    case kGxvdRoundTowardZero: return FE_TOWARDZERO;
    case kGxvdRoundUpward: return FE_UPWARD;
    case kGxvdRoundDownward: return FE_DOWNWARD;
    default: return -1;
  }
}

u32 gxvd_rounding_code(int fe_mode) {
  switch (fe_mode) {
    case FE_TOWARDZERO: return kGxvdRoundTowardZero;
    case FE_UPWARD: return kGxvdRoundUpward;
    case FE_DOWNWARD: return kGxvdRoundDownward;
    default: return kGxvdRoundNearest;
  }
}

bool gxvd_format_ok(const GxVertexFormat& f) {
  if (f.vertex_size < 1 || f.vertex_size > 64 || f.matrix_index_bytes > 9) return false;
  if (f.normal_index_count != 1 && f.normal_index_count != 3) return false;
  for (u32 a = 0; a < kAttrCount; ++a) {
    if (f.modes[a] > 3 || f.fractions[a] > 31) return false;
    const bool colour = a == kAttrColor0 || a == kAttrColor1;
    if (colour) {
      if (f.formats[a] > 5) return false;
      continue;
    }
    if (f.formats[a] > 4 || f.counts[a] > (a == kAttrNormal ? 9 : 3)) return false;
    // Formats 0 and 1 take one byte per component, 2 and 3 take two, and 4 takes four. A normal
    // with nine 4-byte components reaches exactly 36, the largest size allowed.
    const u32 size = f.formats[a] <= 1 ? 1 : f.formats[a] <= 3 ? 2 : 4;
    if (size * f.counts[a] > 36) return false;
  }
  return true;
}

bool gxvd_parse_header(const u8* bytes, GxvdHeader* out) {
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
  u32 w[kWords];
  // Word i sits at byte 8 + 4 * i, so w[9] is at 44 and the format starts at 48.
  for (u32 i = 0; i < kWords; ++i) w[i] = load_le32(bytes + 8 + 4 * i);
  GxvdHeader h;
  h.vertex_record_size = w[0];
  h.vertex_count = w[1];
  h.ring_offset = w[2];
  h.texcoord_index = w[3];
  h.rounding = w[4];
  h.mxcsr = w[5];
  h.ram_size = w[6];
  h.ring_size = w[7];
  h.projection = w[8];
  h.lighting = w[9];
  // The format's words are little-endian like the rest of the file.
  const u8* f = bytes + 48;
  h.format.vertex_size = load_le32(f);
  h.format.matrix_index_bytes = load_le32(f + 4);
  // Copies the rest of the format in one piece: 8 + 52 bytes make up its 60, and 48 + 60 ends the
  // header at 108.
  std::memcpy(h.format.modes, f + 8, 52);
  // The mxcsr, projection and lighting words are not tested: gxvd_safe_mxcsr() masks the first
  // before it is loaded, and the validation run treats the others as zero or non-zero.
  if (h.vertex_record_size != sizeof(GxVertex) || h.vertex_count < 1 || h.vertex_count > kGxvdMaxVertices ||
      h.ring_offset >= kGxvdRingBytes || h.texcoord_index >= 8 || gxvd_fe_rounding(h.rounding) < 0 ||
      h.ram_size != kGxvdRamBytes || h.ring_size != kGxvdRingBytes || !gxvd_format_ok(h.format))
    return false;
  *out = h;
  return true;
}

void gxvd_encode_header(const GxvdHeader& h, u8* out) {
  std::memcpy(out, kMagic, sizeof kMagic);
  // Must keep the order in which gxvd_parse_header() takes w[0] to w[9].
  const u32 w[kWords] = {h.vertex_record_size, h.vertex_count, h.ring_offset, h.texcoord_index, h.rounding,
                         h.mxcsr, h.ram_size, h.ring_size, h.projection, h.lighting};
  for (u32 i = 0; i < kWords; ++i) store_le32(out + 8 + 4 * i, w[i]);
  store_le32(out + 48, h.format.vertex_size);
  store_le32(out + 52, h.format.matrix_index_bytes);
  std::memcpy(out + 56, h.format.modes, 52);
}
