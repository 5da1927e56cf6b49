// Fuzz of the capture reader: random mutations of a valid record stream
// (fixed seed, so every run is the same), aimed mostly at the record words,
// the batch fields and the copy records. Whatever the reader accepts must be
// in bounds for the renderer; the sanitizer build checks every access.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "diagnostics/gxc_reader.h"
#include "gx/front/tmem.h"

namespace {

// Builds a valid record stream and remembers which offsets are worth damaging. The bulk data stays
// out of that list, since edits there would seldom change a decision of the reader.
struct Built {
  std::vector<u8> bytes;
  std::vector<size_t> hot;  // offsets worth mutating
  void raw(const void* p, size_t n, bool mark) {
    const u8* b = static_cast<const u8*>(p);
    // The offsets are taken before the insertion, while the size still is the position of the
    // first new byte.
    for (size_t i = 0; i < n && mark; ++i) hot.push_back(bytes.size() + i);
    bytes.insert(bytes.end(), b, b + n);
  }
  void words(u32 a, u32 b) {
    const u32 w[2] = {a, b};
    raw(w, sizeof w, true);
  }
  // Writes a flush in the reader's order: counts, texture memory, batches, vertices. The vertex
  // count must not be zero, as it is a divisor below.
  void flush(u32 batches, u32 vertices) {
    words(batches, vertices);
    std::vector<u8> t(kTmemSize, 0x11);
    raw(t.data(), t.size(), false);
    for (u32 i = 0; i < batches; ++i) {
      GxBatch b{};
      b.primitive = 0x90;
      // Keeps the start of each three-vertex range inside the flush: with 3 batches and 9 vertices
      // the ranges start at 0, 3 and 6.
      b.first_vertex = static_cast<u16>(i * 3 % vertices);
      b.vertex_count = 3;
      b.texture_address = 0x80010000u;
      b.texture_width = b.texture_height = 16;
      b.texture_format = 6;
      b.tlut_offset = 512 * i;
      b.cp[255] = i & 7;
      const u8* p = reinterpret_cast<const u8*>(&b);
      // The batch goes out in four pieces so that just its first 32 bytes and cp[255], at byte
      // 1020 of the cp array, are marked.
      raw(p, 32, true);
      raw(p + 32, offsetof(GxBatch, cp) + 1020 - 32, false);
      raw(p + offsetof(GxBatch, cp) + 1020, 4, true);
      raw(p + offsetof(GxBatch, cp) + 1024, sizeof b - offsetof(GxBatch, cp) - 1024, false);
    }
    std::vector<u8> v(sizeof(GxVertex) * vertices, 0x22);
    raw(v.data(), v.size(), false);
  }
  void copy(u32 destination, u32 length, u32 clear) {
    // The word pair 0, 1 announces a copy record; 0, 0 would end the stream.
    words(0, 1);
    const GxcCopyRecord c{destination, length, clear, 8, 8, 32, 16, 0xFF10, 0x2030, 0};
    raw(&c, sizeof c, true);
    std::vector<u8> payload(length, 0x33);
    raw(payload.data(), payload.size(), false);
  }
};

TEST(GxcFuzz, MutatedRecordStreamsAreRefusedOrInBounds) {
  Built valid;
  valid.flush(2, 6);
  valid.copy(0x200000, 256, 1);
  valid.flush(3, 9);
  // The copy ends exactly at the end of RAM, 0x17FFF00 + 256 = 0x1800000, so a small increase of
  // either field goes out of range.
  valid.copy(0x17FFF00, 256, 0);
  valid.words(0, 0);
  const GxcHeader h{sizeof(GxVertex), sizeof(GxBatch), kGxcRamBytes};

  std::vector<u8> ram(kGxcRamBytes, 0);
  std::vector<u8> tmem_out(kTmemSize);
  std::vector<GxBatch> batches(kGxcMaxBatches);
  std::vector<GxVertex> vertices(kGxcMaxVertices);
  const GxcTarget target{ram.data(), kGxcRamBytes, tmem_out.data(), batches.data(), vertices.data()};

  std::mt19937 rng(0x47584331u);
  u32 ended = 0, refused = 0;
  for (u32 round = 0; round < 400; ++round) {
    std::vector<u8> bytes = valid.bytes;
    const u32 edits = 1 + rng() % 3;
    for (u32 e = 0; e < edits; ++e) {
      // Seven edits in eight land on a marked offset, the rest anywhere in the stream.
      const size_t at = rng() % 8 ? valid.hot[rng() % valid.hot.size()] : rng() % bytes.size();
      switch (rng() % 4) {
        case 0: bytes[at] ^= static_cast<u8>(1u << (rng() % 8)); break;
        case 1: bytes[at] = 0xFF; break;
        case 2: bytes[at] = 0; break;
        default: bytes[at] = static_cast<u8>(rng()); break;
      }
    }
    if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(f, nullptr);
    bool end = false;
    // The unedited stream has five records; the limit bounds a damaged one.
    for (u32 n = 0; n < 16; ++n) {
      GxcRecord r;
      if (!gxc_read_record(f, h, target, &r)) break;
      if (r.kind == kGxcEnd) {
        end = true;
        break;
      }
      if (r.kind == kGxcCopy) {
        ASSERT_LE(u64{r.copy.destination} + r.copy.byte_length, kGxcRamBytes);
        // The rectangle is used for the clear alone, so without one its values may be anything.
        if (r.copy.clear) {
          ASSERT_LE(u64{r.copy.x} + r.copy.width, kGxcEfbWidth);
          ASSERT_LE(u64{r.copy.y} + r.copy.height, kGxcEfbHeight);
        }
        continue;
      }
      ASSERT_LE(r.batches, kGxcMaxBatches);
      ASSERT_LE(r.vertices, kGxcMaxVertices);
      for (u32 i = 0; i < r.batches; ++i) {
        const GxBatch& b = batches[i];
        ASSERT_LE(u64{b.first_vertex} + b.vertex_count, r.vertices);
        ASSERT_LT(b.cp[255], 8u);
        ASSERT_LT(b.tlut_offset, kTmemSize);
        // The reader sets the address to zero when it drops a texture, so zero is exempt from the
        // range check.
        if (b.texture_address != 0) {
          ASSERT_GE(b.texture_address, 0x80000000u);
          ASSERT_LE(b.texture_address - 0x80000000u, kGxcRamBytes);
        }
      }
    }
    std::fclose(f);
    // A stream without an end record within the 16 reads counts as refused.
    ++(end ? ended : refused);
  }
  // Both outcomes are reached.
  EXPECT_GT(ended, 20u);
  // Without these minimums the test could pass with a reader that refuses everything, or with
  // edits too mild to be refused.
  EXPECT_GT(refused, 20u);
}

}  // namespace
