/*
 * Reads a GX capture record by record into buffers the caller owns. gxc_parse_header() has to run
 * first, since the record sizes it accepts decide how many bytes each batch and vertex takes from
 * the file. gxc_read_record() is then called repeatedly, each call continuing at the file position
 * the last one left. After a failure the target buffers may already be partly overwritten,
 * although the output record is not.
 */
#include "diagnostics/gxc_reader.h"

#include <cstring>

#include "gx/texture/texture_decode.h"
#include "gx/front/tmem.h"
#include "shared/bytes.h"

namespace {

bool read_exact(std::FILE* f, void* out, u64 bytes) { return std::fread(out, 1, bytes, f) == bytes; }

// Accepts the multiples of 8 from 0x80 to 0xB8, so a value with any of the low three bits set,
// such as 0x91, is refused.
bool known_primitive(u8 p) {
  switch (p) {
    case 0x80: case 0x88: case 0x90: case 0x98: case 0xA0: case 0xA8: case 0xB0: case 0xB8: return true;
    default: return false;
  }
}

}  // namespace

bool gxc_parse_header(const u8* bytes, GxcHeader* out) {
  const u32 magic = load_le32(bytes);
  GxcHeader h{load_le32(bytes + 4), load_le32(bytes + 8), load_le32(bytes + 12)};
  const bool vertex_ok = h.vertex_size == 140 || h.vertex_size == 156 || h.vertex_size == sizeof(GxVertex);
  const bool batch_ok = h.batch_size == 1124 || h.batch_size == sizeof(GxBatch);
  if (magic != kGxcMagic || !vertex_ok || !batch_ok || h.ram_size != kGxcRamBytes) return false;
  *out = h;
  return true;
}

bool gxc_read_copy(std::FILE* f, u8* ram, u32 ram_size, GxcCopyRecord* out) {
  GxcCopyRecord c;
  if (!read_exact(f, &c, sizeof c)) return false;
  // Added in 64 bits: destination 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits and
  // pass.
  if (u64{c.destination} + c.byte_length > ram_size) return false;
  if (c.clear && (u64{c.x} + c.width > kGxcEfbWidth || u64{c.y} + c.height > kGxcEfbHeight)) return false;
  if (!read_exact(f, ram + c.destination, c.byte_length)) return false;
  *out = c;
  return true;
}

bool gxc_batch_check(GxBatch* b, u32 vertex_count, u32 ram_size) {
  if (!known_primitive(b->primitive)) return false;
  if (u64{b->first_vertex} + b->vertex_count > vertex_count) return false;
  if (b->cp[255] >= 8) return false;
  if (b->tlut_offset >= kTmemSize || b->tlut_format > 3) return false;
  if (b->texture_address != 0) {
    const u64 bytes = gx_texture_byte_size(b->texture_width, b->texture_height, b->texture_format);
    const u64 offset = u64{b->texture_address} - 0x80000000u;
    // The offset test comes before the subtraction, so ram_size - offset cannot wrap. With
    // 0x1800000 bytes of RAM, address 0x817FFFF0 leaves 16 bytes, so a 32-byte texture is dropped
    // while the batch stays valid.
    if (bytes == 0 || b->texture_address < 0x80000000u || offset >= ram_size || bytes > ram_size - offset) {
      b->texture_address = 0;
      b->per_pixel_tev = 0;
    }
  }
  return true;
}

bool gxc_read_flush(std::FILE* f, const GxcHeader& h, u32 batches, u32 vertices, u8* tmem_out, GxBatch* batch_out,
                    GxVertex* vertex_out, u32 ram_size) {
  if (batches > kGxcMaxBatches || vertices > kGxcMaxVertices) return false;
  if (!read_exact(f, tmem_out, kTmemSize)) return false;
  for (u32 i = 0; i < batches; ++i) {
    std::memset(&batch_out[i], 0, sizeof(GxBatch));
    if (!read_exact(f, &batch_out[i], h.batch_size)) return false;
  }
  for (u32 i = 0; i < vertices; ++i) {
    // Clears the fields a shorter record lacks: a 140-byte vertex leaves the last 28 of 168 bytes
    // zero.
    std::memset(&vertex_out[i], 0, sizeof(GxVertex));
    if (!read_exact(f, &vertex_out[i], h.vertex_size)) return false;
  }
  for (u32 i = 0; i < batches; ++i)
    if (!gxc_batch_check(&batch_out[i], vertices, ram_size)) return false;
  return true;
}

bool gxc_read_record(std::FILE* f, const GxcHeader& h, const GxcTarget& t, GxcRecord* out) {
  u32 words[2];
  if (!read_exact(f, words, sizeof words)) return false;
  GxcRecord r{};
  // Pairs other than 0,0 and 0,1 are flushes, so 0,5 means no batches and five vertices.
  r.kind = gxc_record_kind(words[0], words[1]);
  if (r.kind == kGxcCopy && !gxc_read_copy(f, t.ram, t.ram_size, &r.copy)) return false;
  if (r.kind == kGxcFlush) {
    r.batches = words[0];
    r.vertices = words[1];
    if (!gxc_read_flush(f, h, r.batches, r.vertices, t.tmem, t.batches, t.vertices, t.ram_size)) return false;
  }
  *out = r;
  return true;
}
