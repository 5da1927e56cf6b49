// RVZ writer used by the tests to make fixture images. It builds a layout
// (disc record, raw ranges, encoded groups) from a plain disc image, which a
// test may alter, and serialises it with correct checksums.
#pragma once

#include <functional>
#include <vector>

#include "shared/types.h"

// Bytes [begin, end) of the 0x8000-byte block at block_offset are junk of the
// given seed: generator output from byte `begin` on.
struct RvzJunkBlock {
  u64 block_offset = 0;
  u32 begin = 0;
  u32 end = 0;
  u8 seed[68] = {};
};

struct RvzWriteOptions {
  u32 method = 0;             // 0 stored, 2 bzip2, 3 LZMA, 4 LZMA2, 5 zstd
  u32 chunk_size = 0x8000;
  int level = 1;
  bool lzma_end_marker = true;           // LZMA only: write the end-of-payload marker
  std::vector<RvzJunkBlock> junk;        // regions written as junk runs of packed groups
  std::vector<u32> stored_groups;        // groups kept uncompressed whatever the method
  std::vector<u64> range_starts;         // extra raw ranges begin here (multiples of 0x8000)
};

struct RvzLayoutRange {
  u64 data_offset = 0;
  u64 data_size = 0;
  u32 first_group = 0;
  u32 group_count = 0;
};

struct RvzLayoutGroup {
  std::vector<u8> bytes;  // as stored in the file; empty = a group of zeros
  bool compressed = false;
  u32 packed_size = 0;
};

struct RvzLayout {
  u32 version = 0x01000000;
  u32 compatible_version = 0x00030000;
  u64 iso_size = 0;
  u8 disc[220] = {};  // disc record; the table fields are filled by rvz_serialize
  std::vector<RvzLayoutRange> ranges;
  std::vector<RvzLayoutGroup> groups;
  // Called with the decoded tables before they are compressed.
  std::function<void(std::vector<u8>&)> patch_range_table;
  std::function<void(std::vector<u8>&)> patch_group_table;
};

// Encodes raw bytes with one method (the properties for LZMA/LZMA2 go to
// props/props_size). False on a library failure.
bool rvzw_compress(u32 method, int level, bool lzma_end_marker, const u8* src, size_t size,
                   std::vector<u8>* out, u8 props[7], u8* props_size);

// Builds the layout of a whole disc image. False when a group cannot be
// compressed with the chosen method (an unknown method among them).
bool rvzw_build(const std::vector<u8>& iso, const RvzWriteOptions& opt, RvzLayout* layout);

// Serialises a layout to the bytes of an RVZ file.
bool rvzw_serialize(const RvzLayout& layout, std::vector<u8>* file);

// Recomputes the disc-record digest, the stored file size and the header
// digest after a test changed header or record bytes of a serialised file.
void rvzw_fix_checksums(std::vector<u8>* file);

// Junk generator of the writer (its own implementation).
void rvzw_junk(const u8 seed[68], u64 skip, u8* dst, u64 count);

// Convenience: fills a plain image's junk blocks with their generator bytes.
void rvzw_apply_junk(std::vector<u8>* iso, const std::vector<RvzJunkBlock>& junk);
