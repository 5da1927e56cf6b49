/*
 * Reads GameCube discs from RVZ containers. Opening verifies the header and disc record checksums,
 * then decodes the range table and the group table with the method the record names. A read goes
 * from logical offset to range to group, decodes that group into the least recently used cache
 * slot and copies out the wanted bytes; the disc's first bytes come from the record instead.
 * Groups may be compressed, packed with generated junk runs, or both. Tables, cache and work
 * counters share one RvzState, so a read changes state too.
 */
#include "shared/disc_rvz.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "shared/bytes.h"
#include "shared/disc_image.h"
#include "shared/error_text.h"
#include "shared/hash.h"

// LZMA1 chunks may or may not end with the end-of-payload marker; decoding
// both needs the size-aware LZMA1 filter of liblzma 5.4.
#ifndef LZMA_FILTER_LZMA1EXT
#error "liblzma 5.4 or newer is required"
#endif

static_assert(sizeof(RvzJunkGen::w) == 521 * 4, "junk generator state");

namespace {

constexpr u32 kJunkWords = 521;
// 521 words of 4 bytes. A generator's pos runs from 0 to 2084, where 2084 means the buffer is used
// up and the state must advance before the next byte.
constexpr u32 kJunkBufferBytes = 2084;  // bytes one generator buffer yields

const char kMsgHeader[] = "Invalid RVZ version, size or header checksum.";
const char kMsgUnsupported[] = "Unsupported RVZ (GameCube only) or invalid chunk size.";
const char kMsgCounts[] = "Invalid RVZ table counts.";
const char kMsgRawTable[] = "Cannot decompress RVZ raw table.";
const char kMsgRangeOutside[] = "RVZ range outside image.";
const char kMsgOverlap[] = "Overlapping RVZ raw ranges.";
const char kMsgGroupTable[] = "Cannot decompress RVZ group table.";
const char kMsgGroupOutside[] = "RVZ group outside file.";

// Accepts powers of two from 32 KiB to 1 MiB and multiples of 2 MiB up to 64 MiB: 0x18000 fails,
// 0x600000 passes.
bool chunk_size_valid(u32 size) {
  if (size < 0x8000 || size > 0x4000000) return false;
  if (size < 0x200000) return (size & (size - 1)) == 0;
  return size % 0x200000 == 0;
}

// Steps the whole state in place. The first 32 words mix with words of the old state (w[0] with
// w[489]), the others with words already updated in this pass (w[32] with the new w[0]), so both
// the order of the loops and their upward direction matter.
void junk_advance(u32* w) {
  for (u32 i = 0; i < 32; ++i) w[i] ^= w[i + 489];
  for (u32 i = 32; i < kJunkWords; ++i) w[i] ^= w[i - 32];
}

// The second byte of a word is taken from bit 18, not bit 16: the word 0x12345678 yields 0x12,
// 0x8D, 0x56, 0x78. Evening out the shifts would change the generated data.
u8 junk_byte(const u32* w, u32 j) {
  static const u8 kShift[4] = {24, 18, 8, 0};
  return static_cast<u8>(w[j / 4] >> kShift[j % 4]);
}

// Decodes one raw LZMA stream in a single call. The stream has no header of its own, so the filter
// is rebuilt from props, which must be 5 bytes for LZMA1 and 1 for LZMA2. It succeeds only when
// every stored byte is consumed and the output is filled exactly.
bool decode_lzma(const u8* src, u64 stored, u64 expected, u32 method, const u8* props, u32 props_size,
                 u8* dst) {
  lzma_filter filters[2];
  filters[0].id = method == kRvzMethodLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2;
  filters[0].options = nullptr;
  filters[1].id = LZMA_VLI_UNKNOWN;
  filters[1].options = nullptr;
  if (props_size != (method == kRvzMethodLzma ? 5u : 1u)) return false;
  if (lzma_properties_decode(&filters[0], nullptr, props, props_size) != LZMA_OK) return false;
  bool ok = false;
  if (method == kRvzMethodLzma) {
    // The output size is known, so the stream may end with or without the
    // end-of-payload marker; the decoder stops at exactly that size.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*opt, expected);
  }
  // UINT64_MAX is liblzma's answer for a filter chain it does not accept. The limit is tested
  // against the dictionary size that props ask for, before the cap below lowers it.
  const u64 need = lzma_raw_decoder_memusage(filters);
  if (need != UINT64_MAX && need <= kRvzMaxDecoderMemory) {
    // No match reaches further back than the output is long, so a dictionary
    // larger than the output decodes identically; cap it to save memory.
    auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
    const u64 cap = expected > LZMA_DICT_SIZE_MIN ? expected : LZMA_DICT_SIZE_MIN;
    if (opt->dict_size > cap) opt->dict_size = static_cast<u32>(cap);
    size_t in_pos = 0;
    size_t out_pos = 0;
    const lzma_ret ret = lzma_raw_buffer_decode(filters, nullptr, src, &in_pos, stored, dst, &out_pos, expected);
    ok = ret == LZMA_OK && in_pos == stored && out_pos == expected;
  }
  // lzma_properties_decode allocates the options with malloc.
  free(filters[0].options);
  return ok;
}

}  // namespace

// Expands 17 big-endian seed words to the full state. Each new word draws on earlier ones (w[17]
// on w[0], w[1] and w[16]), so filling must run upward. The state then advances four times before
// a byte is taken, and pos 0 marks the buffer as unread.
void rvz_junk_seed(RvzJunkGen* g, const u8 seed[kRvzJunkSeedBytes]) {
  u32* w = g->w;
  for (u32 i = 0; i < 17; ++i) w[i] = load_be32(seed + 4 * i);
  for (u32 i = 17; i < kJunkWords; ++i) w[i] = (w[i - 17] << 23) ^ (w[i - 16] >> 9) ^ w[i - 1];
  for (int k = 0; k < 4; ++k) junk_advance(w);
  g->pos = 0;
}

// Passes over count bytes without producing them, though each buffer crossed still costs an
// advance because a state derives from the one before it. From pos 2000, a skip of 100 uses up the
// last 84 bytes, advances and ends at pos 16. A skip that ends exactly at 2084 leaves the advance
// to the next call.
void rvz_junk_skip(RvzJunkGen* g, u64 count) {
  while (count > 0) {
    if (g->pos == kJunkBufferBytes) {
      junk_advance(g->w);
      g->pos = 0;
    }
    const u64 left = kJunkBufferBytes - g->pos;
    const u64 step = count < left ? count : left;
    g->pos += static_cast<u32>(step);
    count -= step;
  }
}

// Continues where a skip or an earlier fill stopped; a pos left at the end of the buffer is
// handled before the next byte is taken.
void rvz_junk_fill(RvzJunkGen* g, u8* dst, u64 count) {
  for (u64 i = 0; i < count; ++i) {
    if (g->pos == kJunkBufferBytes) {
      junk_advance(g->w);
      g->pos = 0;
    }
    dst[i] = junk_byte(g->w, g->pos++);
  }
}

// Decodes src into exactly expected_size bytes; any other length is a failure. The size limits are
// tested before the buffer is allocated. After a failure out may hold zeros or partial output, so
// only the result tells whether it can be used.
bool rvz_decompress(const u8* src, u64 stored_size, u64 expected_size, u32 method, const u8* compressor_data,
                    u32 compressor_size, std::vector<u8>* out) {
  if (!out || (!src && stored_size)) return false;
  if (expected_size > kRvzMaxChunkBytes || stored_size > kRvzMaxChunkBytes) return false;
  out->assign(static_cast<size_t>(expected_size), 0);
  u8* dst = out->data();
  switch (method) {
    case kRvzMethodNone:
      if (stored_size != expected_size) return false;
      if (stored_size) std::memcpy(dst, src, static_cast<size_t>(stored_size));
      return true;
    case kRvzMethodBzip2: {
      if (expected_size == 0) return false;
      // dst_len goes in as the room in dst and comes back as the bytes written, which lets the
      // comparison below catch a stream that ends early.
      unsigned int dst_len = static_cast<unsigned int>(expected_size);
      const int ret = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(dst), &dst_len,
                                                 const_cast<char*>(reinterpret_cast<const char*>(src)),
                                                 static_cast<unsigned int>(stored_size), 0, 0);
      return ret == BZ_OK && dst_len == expected_size;
    }
    case kRvzMethodLzma:
    case kRvzMethodLzma2:
      if (!compressor_data) return false;
      return decode_lzma(src, stored_size, expected_size, method, compressor_data, compressor_size, dst);
    case kRvzMethodZstd: {
      const size_t ret = ZSTD_decompress(dst, static_cast<size_t>(expected_size), src,
                                         static_cast<size_t>(stored_size));
      // An error code arrives in the same size_t as a length, so it has to be ruled out first.
      return !ZSTD_isError(ret) && ret == expected_size;
    }
    default:
      return false;
  }
}

// Shared by the two tables and the groups: reads stored_size bytes at file_offset and decodes them
// with the compressor data of the disc record. That record must already be loaded, which rvz_open
// does before its first call.
bool disc_chunk_decompress(DiscImage* img, u64 file_offset, u64 stored_size, u64 expected_size, u32 method,
                           std::vector<u8>* out) {
  if (!img || !img->rvz || !out) return false;
  if (expected_size > kRvzMaxChunkBytes || stored_size > kRvzMaxChunkBytes) return false;
  if (stored_size > rvz_stored_size_limit(expected_size, method)) return false;
  // The range is checked before the buffer exists, so a claimed size that
  // the file cannot hold costs no allocation.
  if (stored_size > img->physical_size || file_offset > img->physical_size - stored_size) return false;
  // Counted before the read, so attempts that fail afterwards add to it as well.
  img->rvz->decode_bytes += stored_size + expected_size;
  std::vector<u8> stored(static_cast<size_t>(stored_size));
  if (!disc_image_read_raw(img, file_offset, stored.data(), stored_size)) return false;
  const u8* rec = img->rvz->disc;
  const u32 props_size = rec[kRvzRecCompressorSize];
  // The stored compressor size may claim more than the 7 bytes the record holds.
  return rvz_decompress(stored.data(), stored_size, expected_size, method, rec + kRvzRecCompressorData,
                        props_size <= kRvzCompressorDataMax ? props_size : 0xFFu, out);
}

// Data stored as is must match its size, while a compressed stream may exceed its output: for
// 0x20000 expected bytes the limit is 0x50000. The fixed part leaves even tiny outputs 0x10000
// bytes.
u64 rvz_stored_size_limit(u64 expected_size, u32 method) {
  if (method == kRvzMethodNone) return expected_size;
  return 2 * expected_size + 0x10000;
}

// Limits the generator bytes one unpack may spend. The part that grows with the output covers the
// junk itself; the fixed part pays for four seedings with a skip of up to a block each, so up to
// four junk runs fit wherever they start.
u64 rvz_unpack_work_budget(u64 expected_size) {
  return 4 * expected_size + 4 * (kRvzBlockSize + kRvzJunkSeedCost);
}

// Longest packed stream worth unpacking, counting runs that yield at least one byte. A literal run
// needs at most 5 bytes per output byte, a 4-byte head and the byte itself. A junk run costs a
// head and a seed, and their number is held down by both the output size and the work budget.
u64 rvz_packed_size_limit(u64 expected_size) {
  const u64 junk_runs = std::min<u64>(expected_size, rvz_unpack_work_budget(expected_size) / (kRvzJunkSeedCost + 1));
  return 5 * expected_size + (4 + kRvzJunkSeedBytes) * junk_runs;
}

// Expands a packed group run by run. Each run has a big-endian head, whose low 31 bits are the
// length and whose flag bit selects a junk seed or literal bytes to follow. The runs must fill the
// output exactly. disc_offset is the place of out on the disc, and work_out is added to, not
// reset, so one counter can serve many groups.
bool rvz_unpack(const u8* packed, u64 packed_size, u8* out, u64 expected_size, u64 disc_offset, u64* work_out) {
  if ((!packed && packed_size) || (!out && expected_size)) return false;
  if (packed_size > rvz_packed_size_limit(expected_size)) return false;
  if (expected_size) std::memset(out, 0, static_cast<size_t>(expected_size));
  u64 in = 0;
  u64 filled = 0;
  u64 work = 0;  // generator bytes seeded, skipped and produced so far
  const u64 budget = rvz_unpack_work_budget(expected_size);
  RvzJunkGen gen;
  while (in < packed_size) {
    if (packed_size - in < 4) return false;
    const u32 head = load_be32(packed + in);
    in += 4;
    const u64 length = head & 0x7FFFFFFFu;
    // filled never passes expected_size, so the subtraction cannot wrap; the same holds for work
    // and budget below.
    if (length > expected_size - filled) return false;
    if (head & kRvzJunkFlag) {
      if (packed_size - in < kRvzJunkSeedBytes) return false;
      // Checked before the generator runs: many short junk runs would
      // otherwise each pay for a seeding and a skip of up to a block.
      const u64 skip = (disc_offset + filled) % kRvzBlockSize;
      const u64 cost = kRvzJunkSeedCost + skip + length;
      if (cost > budget - work) return false;
      work += cost;
      if (work_out) *work_out += cost;
      rvz_junk_seed(&gen, packed + in);
      in += kRvzJunkSeedBytes;
      // A seed describes junk counted from the start of a block, so a run that begins 256 bytes
      // into a block must drop the first 256 generated bytes.
      rvz_junk_skip(&gen, skip);
      rvz_junk_fill(&gen, out + filled, length);
    } else {
      if (packed_size - in < length) return false;
      if (length) std::memcpy(out + filled, packed + in, static_cast<size_t>(length));
      in += length;
    }
    filled += length;
  }
  return filled == expected_size;
}

// Replaces any earlier state with a new one. msg holds the first failure: once it is set the later
// stages are skipped, and the state is freed at the end. The file and physical_size of img must be
// set beforehand.
bool rvz_open(DiscImage* img, char* err, size_t err_size) {
  if (!img) return false;
  rvz_close(img);
  const char* msg = nullptr;
  try {
    RvzState* st = new RvzState();
    img->rvz = st;

    // Header and disc record checksums, file size.
    u8 head[kRvzHeaderSize];
    u8 digest[kSha1Size];
    // The order matters, as each test relies on the ones before it. The digest at 52 covers the 52
    // bytes ahead of it, including the digest at 16 that covers the disc record, so a changed
    // record cannot match without a changed header. digest is reused only after its first
    // comparison.
    bool header_ok = disc_image_read_raw(img, 0, head, sizeof head) && load_be32(head + 8) <= 0x01000000u &&
                     load_be32(head + 12) == kRvzDiscRecordSize && hash_sha1(head, 52, digest) &&
                     std::memcmp(digest, head + 52, kSha1Size) == 0 && load_be64(head + 44) == img->physical_size &&
                     img->physical_size >= kRvzHeaderSize + kRvzDiscRecordSize &&
                     disc_image_read_raw(img, kRvzHeaderSize, st->disc, kRvzDiscRecordSize) &&
                     hash_sha1(st->disc, kRvzDiscRecordSize, digest) && std::memcmp(digest, head + 16, kSha1Size) == 0;
    if (!header_ok) {
      msg = kMsgHeader;
    } else {
      const u8* rec = st->disc;
      img->image_size = load_be64(head + 36);
      img->compression = load_be32(rec + kRvzRecMethod);
      img->chunk_size = load_be32(rec + kRvzRecChunkSize);
      const u32 method = img->compression;
      const u32 range_count = load_be32(rec + kRvzRecRangeCount);
      const u32 group_count = load_be32(rec + kRvzRecGroupCount);

      if (load_be32(rec + kRvzRecDiscType) != 1 || load_be32(rec + kRvzRecPartitionCount) != 0 ||
          method == kRvzMethodPurge || method > kRvzMethodZstd || !chunk_size_valid(img->chunk_size)) {
        msg = kMsgUnsupported;
      } else if (range_count < 1 || range_count > kRvzMaxRanges || group_count < 1 || group_count > kRvzMaxGroups) {
        msg = kMsgCounts;
      }

      // Raw ranges, checked in file order.
      std::vector<u8> table;
      // Decoding fails unless the table has exactly range_count entries, which keeps the indexing
      // below inside it.
      if (!msg && !disc_chunk_decompress(img, load_be64(rec + kRvzRecRangeOffset), load_be32(rec + kRvzRecRangeSize),
                                         u64{range_count} * kRvzRangeEntrySize, method, &table)) {
        msg = kMsgRawTable;
      }
      if (!msg) {
        st->ranges.reserve(range_count);
        for (u32 i = 0; i < range_count && !msg; ++i) {
          const u8* e = table.data() + u64{i} * kRvzRangeEntrySize;
          const u64 off = load_be64(e);
          const u64 size = load_be64(e + 8);
          const u32 first = load_be32(e + 16);
          const u32 count = load_be32(e + 20);
          // Each subtraction follows the test that keeps it from wrapping. first must name an
          // existing group even when count is 0.
          if (off > img->image_size || size > img->image_size - off || first >= group_count ||
              count > group_count - first) {
            msg = kMsgRangeOutside;
            break;
          }
          RvzRange r;
          // Rounds the start down to a block boundary and grows the size by the same amount,
          // leaving the end where it was: a start 0x80 past a boundary moves back by 0x80 and the
          // size gains 0x80. Chunks are counted from this rounded start.
          r.start = off - off % kRvzBlockSize;
          r.size = size + off % kRvzBlockSize;
          r.first_group = first;
          r.group_count = count;
          st->ranges.push_back(r);
        }
      }
      // Sorted, without overlap.
      if (!msg) {
        // The binary search in read_inner needs this order, and in a sorted list comparing
        // neighbours is enough to detect an overlap.
        std::stable_sort(st->ranges.begin(), st->ranges.end(),
                         [](const RvzRange& a, const RvzRange& b) { return a.start < b.start; });
        for (size_t i = 1; i < st->ranges.size(); ++i) {
          const RvzRange& prev = st->ranges[i - 1];
          if (st->ranges[i].start < prev.start + prev.size) {
            msg = kMsgOverlap;
            break;
          }
        }
      }
      // Groups: their data must lie inside the file.
      if (!msg && !disc_chunk_decompress(img, load_be64(rec + kRvzRecGroupOffset), load_be32(rec + kRvzRecGroupSize),
                                         u64{group_count} * kRvzGroupEntrySize, method, &table)) {
        msg = kMsgGroupTable;
      }
      if (!msg) {
        st->groups.resize(group_count);
        for (u32 i = 0; i < group_count; ++i) {
          const u8* e = table.data() + u64{i} * kRvzGroupEntrySize;
          RvzGroup& g = st->groups[i];
          // Offsets are stored in units of four bytes, which lets 32 bits reach 16 GiB: a stored
          // 0x10 means file offset 0x40.
          g.file_offset = u64{load_be32(e)} * 4;
          g.data_size = load_be32(e + 4);
          g.packed_size = load_be32(e + 8);
          // Only the low 31 bits are a length. The full value stays in the table because fill_slot
          // needs the compression flag.
          const u64 stored = g.data_size & 0x7FFFFFFFu;
          if (g.file_offset > img->physical_size || stored > img->physical_size - g.file_offset) {
            msg = kMsgGroupOutside;
            break;
          }
        }
      }
    }
  } catch (...) {
    // Allocation failure of the state or the tables.
    msg = "Cannot open disc image.";
  }
  if (msg) {
    error_set(err, err_size, "%s", msg);
    rvz_close(img);
    return false;
  }
  error_clear(err, err_size);
  return true;
}

namespace {

// Decodes group `index` (chunk length n at disc offset chunk_disc_offset) into slot.
bool fill_slot(DiscImage* img, RvzCacheSlot* slot, u32 index, u64 n, u64 chunk_disc_offset) {
  const RvzGroup& g = img->rvz->groups[index];
  const u64 stored = g.data_size & 0x7FFFFFFFu;
  if (n > kRvzMaxChunkBytes) return false;
  // A stored size of 0 stands for a chunk of zeros, and the file is not touched.
  if (stored == 0) {
    slot->data.assign(static_cast<size_t>(n), 0);
    return true;
  }
  const u32 method = (g.data_size & kRvzCompressedFlag) ? img->compression : kRvzMethodNone;
  // The packed size is checked against the chunk before it is decompressed:
  // unpacking would refuse a longer stream anyway, after up to 64 MiB of work.
  if (g.packed_size > rvz_packed_size_limit(n)) return false;
  // A packed size of 0 means the chunk is not packed and decodes straight into the slot. Otherwise
  // decompression must yield packed_size bytes, which are then expanded to n.
  if (g.packed_size == 0) return disc_chunk_decompress(img, g.file_offset, stored, n, method, &slot->data);
  std::vector<u8> packed;
  if (!disc_chunk_decompress(img, g.file_offset, stored, g.packed_size, method, &packed)) return false;
  slot->data.resize(static_cast<size_t>(n));
  return rvz_unpack(packed.data(), packed.size(), slot->data.data(), n, chunk_disc_offset, &img->rvz->unpack_work);
}

// Copies the request in pieces, each ending with the disc head, with a chunk or with the request,
// and looks up the range anew for each. An offset that no range covers fails the read, though
// earlier pieces may already be in dst.
bool read_inner(DiscImage* img, u64 x, u8* dst, u64 len) {
  RvzState* st = img->rvz;
  const u64 chunk = img->chunk_size;
  if (chunk == 0) return false;
  while (len > 0) {
    // Tested before the range lookup, so the record's copy is used even where a rounded-down range
    // covers the same offsets.
    if (x < kRvzDiscHeadSize) {
      const u64 take = std::min<u64>(len, kRvzDiscHeadSize - x);
      std::memcpy(dst, st->disc + kRvzRecDiscHead + x, static_cast<size_t>(take));
      x += take;
      dst += take;
      len -= take;
      continue;
    }
    // Last range whose start is at or below x.
    auto it = std::upper_bound(st->ranges.begin(), st->ranges.end(), x,
                               [](u64 v, const RvzRange& r) { return v < r.start; });
    if (it == st->ranges.begin()) return false;
    const RvzRange& r = *(it - 1);
    if (x - r.start >= r.size) return false;
    const u64 d = x - r.start;
    // With 0x20000-byte chunks and a range starting at 0x8000, x = 0x30000 gives d = 0x28000, so k
    // is 1 and within is 0x8000.
    const u64 k = d / chunk;
    const u64 within = d % chunk;
    if (k >= r.group_count) return false;
    const u64 index = u64{r.first_group} + k;
    if (index >= st->groups.size()) return false;
    const u64 chunk_start = d - within;
    // The last chunk of a range may be shorter than the others.
    const u64 n = std::min<u64>(chunk, r.size - chunk_start);

    RvzCacheSlot* slot = nullptr;
    for (RvzCacheSlot& s : st->cache) {
      if (s.group == index) {
        slot = &s;
        break;
      }
    }
    if (!slot) {
      slot = &st->cache[0];
      // The counter rises with each access, so the smallest stamp marks the slot unused for
      // longest.
      for (RvzCacheSlot& s : st->cache) {
        if (s.stamp < slot->stamp) slot = &s;
      }
      // Marked empty while its data is replaced. If decoding fails or throws, a later read must
      // not find partial bytes under the old group number.
      slot->group = kRvzEmptySlot;
      if (!fill_slot(img, slot, static_cast<u32>(index), n, r.start + chunk_start)) {
        slot->data.clear();
        slot->data.shrink_to_fit();
        return false;
      }
      slot->group = static_cast<u32>(index);
    }
    slot->stamp = ++st->use_counter;
    // Two ranges may name the same group with different lengths; a cached chunk of another length
    // is refused instead of being read past its end.
    if (slot->data.size() != n) return false;
    const u64 take = std::min<u64>(len, n - within);
    std::memcpy(dst, slot->data.data() + within, static_cast<size_t>(take));
    x += take;
    dst += take;
    len -= take;
  }
  return true;
}

}  // namespace

// Allocation failures during decoding arrive as exceptions and become a plain false here.
bool rvz_read(DiscImage* img, u64 offset, void* dst, u64 len) {
  if (!img || !img->rvz || (!dst && len)) return false;
  try {
    return read_inner(img, offset, static_cast<u8*>(dst), len);
  } catch (...) {
    return false;
  }
}

// Deleting null does nothing, so this also serves as the reset at the start of rvz_open and may
// run twice on one image.
void rvz_close(DiscImage* img) {
  if (!img) return;
  delete img->rvz;
  img->rvz = nullptr;
}

// Looks into the cache without changing a stamp, so asking does not affect which slot is replaced
// next. A missing state or a slot number out of range gives the same answer as an empty slot.
u32 rvz_cache_slot_group(const DiscImage* img, u32 slot) {
  if (!img || !img->rvz || slot >= kRvzCacheSlots) return kRvzEmptySlot;
  return img->rvz->cache[slot].group;
}
