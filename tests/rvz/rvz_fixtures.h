// Fixture helpers of the RVZ tests: a synthetic logical disc, its ISO, CISO
// and RVZ files, and small file utilities.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "shared/types.h"
#include "tools/rvzwrite/rvz_writer.h"

namespace rvzfix {

inline u32 xorshift(u32* s) {
  u32 x = *s;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return *s = x;
}

inline void make_seed(u32 salt, u8 seed[68]) {
  for (u32 i = 0; i < 17; ++i) store_be32(seed + 4 * i, (i + 1) * 0x9E3779B9u ^ salt);
}

// A disc of `size` bytes: a disc header, a noisy chunk, a compressible chunk,
// whole and partial junk blocks, long zero stretches, and data at the very end.
struct Disc {
  std::vector<u8> bytes;
  std::vector<RvzJunkBlock> junk;
};

inline Disc make_disc(u64 size) {
  Disc d;
  d.bytes.assign(size, 0);
  u8* b = d.bytes.data();
  std::memcpy(b, "GKQE01", 6);
  for (u32 i = 6; i < 0x400; ++i) b[i] = static_cast<u8>(i * 7 + 3);
  u32 s = 0x1234567u;
  for (u64 i = 0x8000; i < 0x10000 && i < size; ++i) b[i] = static_cast<u8>(xorshift(&s));
  for (u64 i = 0x10000; i < 0x20000 && i < size; ++i) b[i] = static_cast<u8>("korvane quintel "[i % 16]);
  auto add_junk = [&](u64 block, u32 begin, u32 end, u32 salt) {
    if (block + end > size) return;
    RvzJunkBlock j;
    j.block_offset = block;
    j.begin = begin;
    j.end = end;
    make_seed(salt, j.seed);
    d.junk.push_back(j);
  };
  add_junk(0x20000, 0, 0x8000, 1);      // a whole junk block
  add_junk(0x28000, 100, 20000, 2);     // junk inside literals
  for (u64 i = 0x28000; i < 0x28000 + 100 && i < size; ++i) b[i] = 0xA5;
  for (u64 i = 0x28000 + 20000; i < 0x30000 && i < size; ++i) b[i] = static_cast<u8>(i);
  add_junk(0x30000, 0x4000, 0x8000, 3);  // junk after zeros
  rvzw_apply_junk(&d.bytes, d.junk);
  if (size > 0x40000) {
    for (u64 i = size / 2; i < size / 2 + 5000; ++i) b[i] = static_cast<u8>(i >> 3);
  }
  for (u64 i = size - 300; i < size; ++i) b[i] = static_cast<u8>(0xF0 ^ i);
  return d;
}

// CISO with 512-byte blocks (so its logical size is 512 x 32,760); all-zero
// blocks are left out of the map.
inline std::vector<u8> make_ciso(const std::vector<u8>& iso, u32 block = 512) {
  std::vector<u8> out(32768, 0);
  std::memcpy(out.data(), "CISO", 4);
  u8 bs[4];
  std::memcpy(bs, &block, 4);
  std::memcpy(out.data() + 4, bs, 4);
  for (u64 k = 0; k < 32760 && k * block < iso.size(); ++k) {
    const u8* p = iso.data() + k * block;
    bool zero = true;
    for (u32 i = 0; i < block; ++i) zero = zero && p[i] == 0;
    if (zero) continue;
    out[8 + k] = 1;
    out.insert(out.end(), p, p + block);
  }
  return out;
}

inline bool write_file(const std::string& path, const std::vector<u8>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// Overwrites bytes of an existing file in place.
inline bool patch_file(const std::string& path, u64 offset, const std::vector<u8>& data) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
            std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

inline std::string temp_path(const std::string& name) {
  return std::string(::testing::TempDir()) + "rvz_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace rvzfix

namespace rvzfix {

// An RVZ image of a few hundred bytes whose every chunk is the same group: a
// packed stream of packed_size bytes, nearly all of it zero-length literal
// runs (zero words), ending in one literal run with the chunk's 0x8000 bytes.
// The chunk holds a DOL header whose one text section runs from 0x100 to the
// 32 MiB limit and, at 0x420, the DOL offset 0x8000; the disc record gives
// the GameCube magic. So the DOL check of the image reads 1,024 chunks, each
// a fresh group whose stream unpacks to packed_size bytes. The group table
// points every group at the one stored stream.
inline std::vector<u8> make_zero_run_rvz(u32 method, u32 packed_size) {
  constexpr u32 kChunk = 0x8000;
  std::vector<u8> chunk(kChunk, 0);
  store_be32(chunk.data() + 0, 0x100);                // text 0 file offset
  store_be32(chunk.data() + 0x90, 0x2000000 - 0x100);  // text 0 size
  store_be32(chunk.data() + 0x420, kChunk);            // DOL offset
  std::vector<u8> stream(packed_size - 4 - kChunk, 0);  // zero-length literal runs
  u8 head[4];
  store_be32(head, kChunk);
  stream.insert(stream.end(), head, head + 4);
  stream.insert(stream.end(), chunk.begin(), chunk.end());

  const u64 image_size = kChunk + 0x2000000;
  const u32 groups = static_cast<u32>(image_size / kChunk);
  RvzLayout l;
  l.iso_size = image_size;
  store_be32(l.disc + 0, 1);
  store_be32(l.disc + 4, method);
  store_be32(l.disc + 8, 9);
  store_be32(l.disc + 12, kChunk);
  std::memcpy(l.disc + 16, chunk.data(), 128);
  store_be32(l.disc + 16 + 28, 0xC2339F3Du);
  RvzLayoutRange r;
  r.data_offset = 0x80;
  r.data_size = image_size - 0x80;
  r.first_group = 0;
  r.group_count = groups;
  l.ranges.push_back(r);
  l.groups.resize(groups);
  u8 props[7] = {};
  u8 psize = 0;
  RvzLayoutGroup& g = l.groups[0];
  if (!rvzw_compress(method, 9, true, stream.data(), stream.size(), &g.bytes, props, &psize)) return {};
  l.disc[212] = psize;
  std::memcpy(l.disc + 213, props, psize);
  g.compressed = method != 0;
  g.packed_size = packed_size;
  l.patch_group_table = [](std::vector<u8>& t) {
    for (size_t at = 12; at + 12 <= t.size(); at += 12) std::memcpy(t.data() + at, t.data(), 12);
  };
  std::vector<u8> file;
  if (!rvzw_serialize(l, &file)) return {};
  return file;
}

}  // namespace rvzfix
