// The capture reader's checks: header sizes, older record sizes read with a
// zero tail, copy ranges in 64-bit, and the batch fields the renderer uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics/gxc_reader.h"
#include "gx/front/tmem.h"
#include "shared/bytes.h"

namespace {

// Collects the bytes of a hand-made record and opens them as a file. fmemopen reads the vector's
// own storage, so nothing may be appended while the file is open.
struct Stream {
  std::vector<u8> bytes;
  void raw(const void* p, size_t n) {
    const u8* b = static_cast<const u8*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void word(u32 w) { raw(&w, 4); }
  // A read-only FILE over the bytes (valid while the stream lives).
  std::FILE* open() { return fmemopen(bytes.data(), bytes.size(), "rb"); }
};

// Vertex sizes 168, 156 and 140 and batch sizes 3,224 and 1,124 pass. A vertex of 136 bytes, a
// batch of 3,000, a RAM size of 16 MiB or another magic is refused, each with the other fields
// valid.
TEST(GxcReader, HeaderAcceptsTheKnownRecordSizesOnly) {
  struct Case {
    u32 magic, vertex, batch, ram;
    bool ok;
  };
  const Case cases[] = {
      {kGxcMagic, 168, 3224, 0x1800000, true},  {kGxcMagic, 156, 1124, 0x1800000, true},
      {kGxcMagic, 140, 3224, 0x1800000, true},  {kGxcMagic, 136, 3224, 0x1800000, false},
      {kGxcMagic, 168, 3000, 0x1800000, false}, {kGxcMagic, 168, 3224, 0x1000000, false},
      {0x31435847, 168, 3224, 0x1800000, false},
  };
  for (const Case& c : cases) {
    u8 head[16];
    store_le32(head, c.magic);
    store_le32(head + 4, c.vertex);
    store_le32(head + 8, c.batch);
    store_le32(head + 12, c.ram);
    GxcHeader h;
    EXPECT_EQ(gxc_parse_header(head, &h), c.ok) << c.vertex << " " << c.batch << " " << std::hex << c.ram;
  }
}

// A batch that is valid but for its range, which the caller chooses; all other fields are zero.
GxBatch quad_batch(u16 first, u16 count) {
  GxBatch b{};
  b.primitive = 0x80;
  b.first_vertex = first;
  b.vertex_count = count;
  return b;
}

TEST(GxcReader, OlderRecordsAreReadIntoZeroedFullRecords) {
  // 156-byte vertices and 1,124-byte batches: the missing tails read as zero
  // even where the destination held other bytes.
  Stream s;
  std::vector<u8> tmem_image(kTmemSize, 0x5C);
  // The stream starts at the texture memory image: gxc_read_flush takes the two counts as
  // arguments, so they are not part of it.
  s.raw(tmem_image.data(), tmem_image.size());
  GxBatch b = quad_batch(0, 2);
  s.raw(&b, 1124);
  for (u32 v = 0; v < 2; ++v) {
    // Each vertex has its own fill, 0xA0 and 0xA1, so a wrong stride between the 156-byte records
    // would show as mixed values.
    std::vector<u8> vertex(156, static_cast<u8>(0xA0 + v));
    s.raw(vertex.data(), vertex.size());
  }
  std::vector<GxBatch> batches(1);
  std::vector<GxVertex> vertices(2);
  // The destinations are filled with 0xEE first, so the zero tails checked below can only come
  // from the reader.
  std::memset(batches.data(), 0xEE, sizeof(GxBatch));
  std::memset(vertices.data(), 0xEE, 2 * sizeof(GxVertex));
  std::vector<u8> tmem_out(kTmemSize);
  std::FILE* f = s.open();
  ASSERT_NE(f, nullptr);
  const GxcHeader h{156, 1124, 0x1800000};
  ASSERT_TRUE(gxc_read_flush(f, h, 1, 2, tmem_out.data(), batches.data(), vertices.data(), 0x1800000));
  std::fclose(f);
  EXPECT_EQ(tmem_out[kTmemSize - 1], 0x5C);
  EXPECT_EQ(batches[0].vertex_count, 2);
  const u8* bt = reinterpret_cast<const u8*>(&batches[0]);
  // Bytes 1,124 and up are not in the stream and must have been cleared.
  for (u32 i = 1124; i < sizeof(GxBatch); ++i) ASSERT_EQ(bt[i], 0) << i;
  for (u32 v = 0; v < 2; ++v) {
    const u8* p = reinterpret_cast<const u8*>(&vertices[v]);
    for (u32 i = 0; i < 156; ++i) ASSERT_EQ(p[i], 0xA0 + v) << i;
    for (u32 i = 156; i < sizeof(GxVertex); ++i) ASSERT_EQ(p[i], 0) << i;
  }
}

TEST(GxcReader, FlushCountsAndBatchRangesAreBounded) {
  std::vector<u8> tmem_out(kTmemSize);
  std::vector<GxBatch> batches(2);
  std::vector<GxVertex> vertices(4);
  const GxcHeader h{168, 3224, 0x1800000};
  // Counts above the pending store's size fail before anything is read.
  for (const auto& [a, b] : {std::pair<u32, u32>{2049, 0}, std::pair<u32, u32>{1, 65537}}) {
    Stream empty;
    empty.word(0);
    std::FILE* f = empty.open();
    EXPECT_FALSE(gxc_read_flush(f, h, a, b, tmem_out.data(), batches.data(), vertices.data(), 0x1800000)) << a << " " << b;
    std::fclose(f);
  }
  // A batch whose range passes the vertex count.
  Stream s;
  std::vector<u8> tmem_image(kTmemSize, 0);
  s.raw(tmem_image.data(), tmem_image.size());
  // With four vertices the first range, 0 + 4, just fits and the second, 2 + 4 = 6, does not. One
  // bad batch refuses the whole flush, even after a good one.
  const GxBatch good = quad_batch(0, 4), bad = quad_batch(2, 4);
  s.raw(&good, sizeof good);
  s.raw(&bad, sizeof bad);
  std::vector<u8> vertex_bytes(4 * sizeof(GxVertex), 0);
  s.raw(vertex_bytes.data(), vertex_bytes.size());
  std::FILE* f = s.open();
  EXPECT_FALSE(gxc_read_flush(f, h, 2, 4, tmem_out.data(), batches.data(), vertices.data(), 0x1800000));
  std::fclose(f);
}

TEST(GxcReader, BatchFieldsTheRendererUsesAreChecked) {
  // Each case edits one valid batch. A failed field either refuses the batch (ok false) or, for
  // texture problems, leaves it usable without its texture (texture_kept false).
  struct Case {
    const char* name;
    void (*edit)(GxBatch&);
    bool ok;
    bool texture_kept;
  };
  // The batch is checked against 8 vertices, so a count of 9 is too many. The wrapping case needs
  // a wider sum: 0xFFFF + 2 is 0x10001, but 1 in 16 bits. The texture at 0x817FFF00 has 256 bytes
  // left before the end of RAM, while 64 x 64 RGBA8 needs 16,384.
  const Case cases[] = {
      {"plain", [](GxBatch&) {}, true, true},
      {"unknown primitive", [](GxBatch& b) { b.primitive = 0x70; }, false, true},
      {"range past the vertices", [](GxBatch& b) { b.vertex_count = 9; }, false, true},
      {"range that wraps 16 bits", [](GxBatch& b) { b.first_vertex = 0xFFFF, b.vertex_count = 2; }, false, true},
      {"VAT index 8", [](GxBatch& b) { b.cp[255] = 8; }, false, true},
      {"palette past TMEM", [](GxBatch& b) { b.tlut_offset = kTmemSize; }, false, true},
      {"palette format 4", [](GxBatch& b) { b.tlut_format = 4; }, false, true},
      {"texture past the end of RAM", [](GxBatch& b) { b.texture_address = 0x817FFF00u; }, true, false},
      {"texture below RAM", [](GxBatch& b) { b.texture_address = 0x00001000u; }, true, false},
      {"texture of an unknown format", [](GxBatch& b) { b.texture_format = 7; }, true, false},
      {"texture wider than 1,024", [](GxBatch& b) { b.texture_width = 1025; }, true, false},
  };
  for (const Case& c : cases) {
    GxBatch b = quad_batch(0, 4);
    b.texture_address = 0x80010000u;
    b.texture_width = b.texture_height = 64;
    b.texture_format = 6;  // RGBA8
    b.per_pixel_tev = 1;
    c.edit(b);
    // The address is saved after the edit, because the check may overwrite it with zero.
    const u32 address = b.texture_address;
    EXPECT_EQ(gxc_batch_check(&b, 8, 0x1800000), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(b.texture_address, c.texture_kept ? address : 0u) << c.name;
    }
    if (c.ok && !c.texture_kept) {
      // Dropping the texture has to switch per_pixel_tev off as well, which is why the starting
      // batch sets it to 1.
      EXPECT_EQ(b.per_pixel_tev, 0) << c.name;
    }
  }
}

TEST(GxcReader, CopyRangesAreCheckedIn64Bit) {
  struct Case {
    const char* name;
    GxcCopyRecord c;
    bool ok;
  };
  // The sums are the point of these cases. 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits and would look
  // like a range at the start of RAM. For the clear, 600 + 40 = 640 and 500 + 28 = 528 touch the
  // EFB's edges exactly, and a width of 41 passes them.
  const Case cases[] = {
      {"inside", {0x1000, 16, 0, 0, 0, 4, 4, 0, 0, 0}, true},
      {"last bytes of RAM", {0x17FFFF0, 16, 0, 0, 0, 4, 4, 0, 0, 0}, true},
      {"one past RAM", {0x17FFFF1, 16, 0, 0, 0, 4, 4, 0, 0, 0}, false},
      {"wraps in 32 bits", {0xFFFFFFF0u, 0x20, 0, 0, 0, 4, 4, 0, 0, 0}, false},
      {"clear inside the EFB", {0x1000, 16, 1, 600, 500, 40, 28, 0, 0, 0}, true},
      {"clear past the EFB", {0x1000, 16, 1, 600, 500, 41, 28, 0, 0, 0}, false},
      {"clear that wraps", {0x1000, 16, 1, 0xFFFFFFF0u, 0, 0x20, 1, 0, 0, 0}, false},
      {"unused rectangle without clear", {0x1000, 16, 0, 0xFFFFFFF0u, 0, 0x20, 1, 0, 0, 0}, true},
  };
  std::vector<u8> ram(0x1800000, 0);
  for (const Case& c : cases) {
    Stream s;
    s.raw(&c.c, sizeof c.c);
    // The payload follows the record directly. Its length is capped at 64 bytes, more than any of
    // the cases needs.
    std::vector<u8> payload(c.c.byte_length < 64 ? c.c.byte_length : 64, 0x77);
    s.raw(payload.data(), payload.size());
    std::FILE* f = s.open();
    GxcCopyRecord out;
    EXPECT_EQ(gxc_read_copy(f, ram.data(), static_cast<u32>(ram.size()), &out), c.ok) << c.name;
    if (c.ok) {
      // The last byte of the range must have arrived in RAM. This is looked at for accepted cases
      // only, since a refused range may index outside the vector.
      EXPECT_EQ(ram[c.c.destination + c.c.byte_length - 1], 0x77) << c.name;
    }
    std::fclose(f);
  }
}

}  // namespace
