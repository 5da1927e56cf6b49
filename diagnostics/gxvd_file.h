// The decode-validation file GXVD0001: the complete input of one captured
// draw and the GxVertex records a reference run produced for it. All fields
// little-endian. Layout:
//   0      8 + 100   header (GxvdHeader, below) and the vertex format
//   108    1,024     the 256 CP words
//   1,132  16,736    the 4,184 XF words
//   17,868 1 MiB     the command ring
//   +1 MiB 24 MiB    guest RAM
//   then   count x 168 expected GxVertex records, in vertex order
// Every field is outside input: gxvd_parse_header checks all of them before
// anything is decoded, and the rounding state it yields is safe to load.
#pragma once

#include "gx/front/gx_records.h"
#include "shared/types.h"

constexpr u32 kGxvdHeaderBytes = 108;
constexpr u32 kGxvdMaxVertices = 16384;
constexpr u32 kGxvdRingBytes = 0x100000;
constexpr u32 kGxvdRamBytes = 0x1800000;
constexpr u64 kGxvdCpOffset = 108;
constexpr u64 kGxvdXfOffset = kGxvdCpOffset + 256 * 4;
constexpr u64 kGxvdRingOffset = kGxvdXfOffset + u64{kXfWords} * 4;
constexpr u64 kGxvdRamOffset = kGxvdRingOffset + kGxvdRingBytes;
constexpr u64 kGxvdVerticesOffset = kGxvdRamOffset + kGxvdRamBytes;
static_assert(kGxvdXfOffset == 1132 && kGxvdRingOffset == 17868 && kGxvdRamOffset == 1066444 &&
              kGxvdVerticesOffset == 26232268);

// The rounding mode is stored as a portable code, not a host constant.
enum GxvdRounding : u32 {
  kGxvdRoundNearest = 0,
  kGxvdRoundTowardZero = 1,
  kGxvdRoundUpward = 2,
  kGxvdRoundDownward = 3,
};

struct GxvdHeader {
  u32 vertex_record_size;  // 168
  u32 vertex_count;        // 1-16,384
  u32 ring_offset;         // of the first vertex, below 1 MiB
  u32 texcoord_index;      // below 8
  u32 rounding;            // GxvdRounding
  u32 mxcsr;
  u32 ram_size;   // 0x1800000
  u32 ring_size;  // 0x100000
  u32 projection;  // non-zero: a projection was loaded
  u32 lighting;    // non-zero: lighting registers were written
  GxVertexFormat format;
};
static_assert(sizeof(GxVertexFormat) == 60);

// MXCSR bits a file may set: rounding control, flush-to-zero and
// denormals-are-zero. Every exception stays masked and no flag or reserved
// bit is loaded.
constexpr u32 kMxcsrKeptBits = 0x6000u | 0x8000u | 0x0040u;
constexpr u32 kMxcsrExceptionMasks = 0x1F80u;
inline u32 gxvd_safe_mxcsr(u32 mxcsr) { return (mxcsr & kMxcsrKeptBits) | kMxcsrExceptionMasks; }

// The <cfenv> mode of a rounding code; -1 for a code above 3.
int gxvd_fe_rounding(u32 code);
// The code of a <cfenv> mode; kGxvdRoundNearest for an unknown one.
u32 gxvd_rounding_code(int fe_mode);

// True when the format passes the vertex decoder's bounds: vertex size
// 1-64, at most 9 matrix-index bytes, one or three normal indices, modes at
// most 3, fractions at most 31, colour formats 0-5, other formats 0-4, the
// normal at most 9 components and the others at most 3, and an element of
// at most 36 bytes.
bool gxvd_format_ok(const GxVertexFormat& format);

// Parses and checks the 108 header bytes (magic included). False for any
// field out of range.
bool gxvd_parse_header(const u8* bytes, GxvdHeader* out);
// The 108 header bytes of a header (magic included).
void gxvd_encode_header(const GxvdHeader& header, u8* out);
