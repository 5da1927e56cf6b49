// Reader of GX capture files (".gxc", gx/gx_capture.h) for "--gx-replay".
// Every field is outside input: record sizes, counts, ranges and every batch
// field the renderer uses as a size, index, offset or format are checked
// (in 64-bit arithmetic) before anything is read into place.
#pragma once

#include <cstdio>

#include "gx/pipeline/gx_capture.h"
#include "gx/front/gx_records.h"

constexpr u32 kGxcRamBytes = 0x1800000;
constexpr u32 kGxcMaxFlushes = 4096;
constexpr u32 kGxcMaxBatches = 2048;
constexpr u32 kGxcMaxVertices = 65536;

struct GxcHeader {
  u32 vertex_size;  // 140, 156 or 168
  u32 batch_size;   // 1124 or 3224
  u32 ram_size;     // 0x1800000
};

// Checks the 16 header bytes; false for a wrong magic, an unsupported record
// size or a RAM size other than 0x1800000.
bool gxc_parse_header(const u8* bytes, GxcHeader* out);

enum GxcRecordKind : u32 { kGxcEnd, kGxcCopy, kGxcFlush };
inline GxcRecordKind gxc_record_kind(u32 a, u32 b) {
  if (a == 0 && b == 0) return kGxcEnd;
  if (a == 0 && b == 1) return kGxcCopy;
  return kGxcFlush;
}

// A copy record after its two words: the 40 bytes, then the destination
// bytes read into ram. False for a short read, a destination range outside
// RAM, or a clearing copy whose rectangle leaves the EFB.
bool gxc_read_copy(std::FILE* f, u8* ram, u32 ram_size, GxcCopyRecord* out);

// A flush record after its two words (a batches, b vertices): the TMEM image
// into tmem (kTmemSize bytes), the batches and vertices, each read into a
// zeroed full-size record (older captures have shorter ones). False for
// more than 2,048 batches or 65,536 vertices, a short read, or a batch that
// fails gxc_batch_check.
bool gxc_read_flush(std::FILE* f, const GxcHeader& h, u32 batches, u32 vertices, u8* tmem, GxBatch* batch_out,
                    GxVertex* vertex_out, u32 ram_size);

// Where records are read to: guest RAM (copy bytes), the TMEM image and the
// batch and vertex arrays of a flush (kGxcMaxBatches and kGxcMaxVertices
// entries).
struct GxcTarget {
  u8* ram;
  u32 ram_size;
  u8* tmem;
  GxBatch* batches;
  GxVertex* vertices;
};
// One record as read: its kind, a flush's counts, a copy's fields.
struct GxcRecord {
  GxcRecordKind kind;
  u32 batches;
  u32 vertices;
  GxcCopyRecord copy;
};
// Reads the next record (its two words, then gxc_read_copy or
// gxc_read_flush) into the target. False for a short read or a failed check.
bool gxc_read_record(std::FILE* f, const GxcHeader& h, const GxcTarget& target, GxcRecord* out);

// A batch as the renderer may use it: a known primitive, its vertex range
// inside the flush, a VAT index below 8, a palette inside TMEM with a known
// format. A texture that cannot be one (unknown format, size outside
// 1-1,024, bytes outside RAM) is dropped (address 0, drawn untextured):
// recorded registers may hold anything while no stage reads the map.
bool gxc_batch_check(GxBatch* batch, u32 vertex_count, u32 ram_size);
