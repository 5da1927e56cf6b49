// RVZ disc images: the compressed-format backend of the disc-image reader.
//
// An RVZ file is a 72-byte header, a 220-byte disc record, a raw-range table
// and a group table (both compressed with the disc's method), then the group
// data. Each group holds one chunk of the logical disc: stored, compressed,
// all zeros, or "packed" (literal runs plus runs of regenerated junk data).
// Only GameCube images without partitions are accepted. Decoded groups are
// kept in a four-slot least-recently-used cache.
#pragma once

#include <cstddef>
#include <vector>

#include "shared/types.h"

struct DiscImage;

constexpr u64 kRvzHeaderSize = 72;
constexpr u64 kRvzDiscRecordSize = 220;
constexpr u64 kRvzDiscHeadSize = 128;  // first disc bytes kept in the disc record
constexpr u64 kRvzRangeEntrySize = 24;
constexpr u64 kRvzGroupEntrySize = 12;
constexpr u64 kRvzBlockSize = 0x8000;  // raw ranges start on, and junk restarts at, this size
constexpr u64 kRvzMaxChunkBytes = 0x4000000;       // 64 MiB per stored or decoded chunk
constexpr u64 kRvzMaxDecoderMemory = 0x10000000;   // 256 MiB for one LZMA decoder
constexpr u32 kRvzMaxRanges = 4096;
constexpr u32 kRvzMaxGroups = 1000000;
constexpr u32 kRvzCacheSlots = 4;
constexpr u32 kRvzEmptySlot = 0xFFFFFFFFu;
constexpr u32 kRvzCompressedFlag = 0x80000000u;  // group data size: compressed with the disc's method
constexpr u32 kRvzJunkFlag = 0x80000000u;        // packed run header: junk instead of literal bytes
constexpr u32 kRvzJunkSeedBytes = 68;            // 17 big-endian words

// Compression methods of the disc record.
constexpr u32 kRvzMethodNone = 0;
constexpr u32 kRvzMethodPurge = 1;  // refused
constexpr u32 kRvzMethodBzip2 = 2;
constexpr u32 kRvzMethodLzma = 3;
constexpr u32 kRvzMethodLzma2 = 4;
constexpr u32 kRvzMethodZstd = 5;

// Offsets inside the disc record.
constexpr size_t kRvzRecDiscType = 0;
constexpr size_t kRvzRecMethod = 4;
constexpr size_t kRvzRecChunkSize = 12;
constexpr size_t kRvzRecDiscHead = 16;
constexpr size_t kRvzRecPartitionCount = 144;
constexpr size_t kRvzRecRangeCount = 180;
constexpr size_t kRvzRecRangeOffset = 184;
constexpr size_t kRvzRecRangeSize = 192;
constexpr size_t kRvzRecGroupCount = 196;
constexpr size_t kRvzRecGroupOffset = 200;
constexpr size_t kRvzRecGroupSize = 208;
constexpr size_t kRvzRecCompressorSize = 212;
constexpr size_t kRvzRecCompressorData = 213;
constexpr size_t kRvzCompressorDataMax = 7;

// One raw range in memory: start rounded down to the block size, size grown
// by the same amount.
struct RvzRange {
  u64 start = 0;
  u64 size = 0;
  u32 first_group = 0;
  u32 group_count = 0;
};

// One group in memory.
struct RvzGroup {
  u64 file_offset = 0;  // stored offset field times 4
  u32 data_size = 0;    // bit 31: compressed; bits 0-30: stored size (0 = zeros)
  u32 packed_size = 0;  // 0: not packed; else size of the decoded packed stream
};

struct RvzCacheSlot {
  u32 group = kRvzEmptySlot;
  u64 stamp = 0;
  std::vector<u8> data;
};

struct RvzState {
  u8 disc[kRvzDiscRecordSize] = {};  // the disc record exactly as stored
  std::vector<RvzRange> ranges;      // sorted by start
  std::vector<RvzGroup> groups;
  RvzCacheSlot cache[kRvzCacheSlots];
  u64 use_counter = 0;
  u64 unpack_work = 0;  // junk generator work of every unpack so far (see rvz_unpack)
  u64 decode_bytes = 0;  // stored bytes read plus bytes decoded by disc_chunk_decompress so far
};

// Called by disc_image_open once the RVZ magic matched. Fills the image size,
// chunk size, compression and the RVZ state; on failure writes one sentence
// into err and returns false.
bool rvz_open(DiscImage* img, char* err, size_t err_size);
// Reads len bytes at offset of the uncompressed disc (range already checked).
bool rvz_read(DiscImage* img, u64 offset, void* dst, u64 len);
// Frees the RVZ state. Also called after a failed rvz_open, so it must cope
// with a partly filled or null img->rvz.
void rvz_close(DiscImage* img);

// Decodes stored bytes with a compression method into exactly expected bytes
// (out is resized to expected). The compressor data comes from the disc
// record (LZMA/LZMA2 filter properties). False on any fault, including a
// stream that yields more or fewer bytes or leaves input unused (LZMA).
bool rvz_decompress(const u8* src, u64 stored_size, u64 expected_size, u32 method,
                    const u8* compressor_data, u32 compressor_size, std::vector<u8>* out);

// Reads stored_size bytes at file_offset of the container and decodes them
// with rvz_decompress, using the image's compressor data. A stored size
// beyond rvz_stored_size_limit of the expected size is refused before
// anything is read.
bool disc_chunk_decompress(DiscImage* img, u64 file_offset, u64 stored_size, u64 expected_size,
                           u32 method, std::vector<u8>* out);

// Largest stored form of expected_size bytes: exactly that size when
// uncompressed, else twice the size plus 64 KiB. No method grows data
// anywhere near that much (incompressible data comes out about 1% larger),
// so a bigger stored size is never an encoder's output, and refusing it keeps
// the bytes read for one chunk in proportion to the chunk.
u64 rvz_stored_size_limit(u64 expected_size, u32 method);

// Expands a packed stream into exactly expected_size bytes of out.
// disc_offset is the logical offset of the chunk; junk runs are positioned
// relative to its 0x8000-byte blocks. A stream longer than
// rvz_packed_size_limit(expected_size) fails before anything is done.
//
// The generator work is bounded by the output: every junk run costs a
// seeding (counted as kRvzJunkSeedCost bytes) plus the bytes it skips and
// produces, and a stream whose total exceeds rvz_unpack_work_budget fails
// before that run is generated. A real writer starts at most a junk run or
// two per block, each skipping less than a block, so its streams stay far
// below the bound; a stream of thousands of zero-length junk runs does not.
// The work spent is added to *work_out when it is not null.
bool rvz_unpack(const u8* packed, u64 packed_size, u8* out, u64 expected_size, u64 disc_offset,
                u64* work_out = nullptr);
// A seeding costs about as much as producing one 2,084-byte generator buffer.
constexpr u64 kRvzJunkSeedCost = 2084;
// Work allowed for an output of expected_size bytes: four times the output
// plus four blocks' worth of skips and seedings.
u64 rvz_unpack_work_budget(u64 expected_size);
// Longest packed stream that can describe expected_size bytes when every run
// yields at least one byte: a literal run takes at most 5 stream bytes per
// output byte, a junk run 72 (header and seed), and the work budget admits
// at most budget / (kRvzJunkSeedCost + 1) junk runs. A longer stream can only
// be padded with runs that yield nothing (a 64 MiB stream of zero words is
// 16 million empty literal runs); the reader refuses its group before
// decompressing it.
u64 rvz_packed_size_limit(u64 expected_size);

// Lagged Fibonacci junk generator (521 words, lags 521 and 32).
struct RvzJunkGen {
  u32 w[521];
  u32 pos;  // next byte of the current 2,084-byte buffer
};
void rvz_junk_seed(RvzJunkGen* g, const u8 seed[kRvzJunkSeedBytes]);
void rvz_junk_skip(RvzJunkGen* g, u64 count);
void rvz_junk_fill(RvzJunkGen* g, u8* dst, u64 count);

// Test-only view of the cache: group index held by a slot.
u32 rvz_cache_slot_group(const DiscImage* img, u32 slot);
