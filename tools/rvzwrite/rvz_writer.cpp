/*
 * Turns a plain disc image into RVZ bytes in two stages joined by an RvzLayout. rvzw_build cuts
 * the image into ranges and chunks, and put_group stores or compresses each chunk that is not all
 * zeros. rvzw_serialize then reads the method and level back out of the disc record, compresses
 * both tables with them, places everything in the file and finishes with rvzw_fix_checksums. Junk
 * regions are replaced by their seed without being compared to the image, so the image must
 * already hold the generator's bytes there, as rvzw_apply_junk writes them.
 */
#include "tools/rvzwrite/rvz_writer.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "shared/bytes.h"
#include "shared/hash.h"

namespace {

constexpr u64 kBlock = 0x8000;

struct Run {
  u64 begin;  // offset inside the chunk
  u64 end;
  const RvzJunkBlock* junk;  // null: literal
};

// Produces a raw stream with no container header, so a decoder needs the property bytes returned
// in props to set itself up.
bool lzma_encode(u32 method, int level, bool end_marker, const u8* src, size_t size, std::vector<u8>* out,
                 u8 props[7], u8* props_size) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, static_cast<u32>(level))) return false;
  lzma_filter f[2];
  f[0].id = method == 3 ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2;
  f[0].options = &opt;
  f[1].id = LZMA_VLI_UNKNOWN;
  f[1].options = nullptr;
  u32 psize = 0;
  if (lzma_properties_size(&psize, f) != LZMA_OK || psize > 7) return false;
  if (lzma_properties_encode(f, props) != LZMA_OK) return false;
  *props_size = static_cast<u8>(psize);
  // A raw LZMA1 encoder ends with a marker. The extended filter id with no flags leaves it out,
  // but then has to be told the exact input size beforehand.
  if (method == 3 && !end_marker) {
    f[0].id = LZMA_FILTER_LZMA1EXT;
    opt.ext_flags = 0;
    lzma_set_ext_size(opt, size);
  }
  out->resize(size + size / 2 + 4096);
  size_t pos = 0;
  if (lzma_raw_buffer_encode(f, nullptr, src, size, out->data(), &pos, out->size()) != LZMA_OK) return false;
  out->resize(pos);
  return true;
}

// False when the group's compression failed (the group is then left empty).
bool put_group(const RvzWriteOptions& opt, u32 index, std::vector<u8> raw, u32 packed_size, RvzLayoutGroup* g) {
  // Set before the stored/compressed choice, so a stored group with junk runs still records its
  // packed length.
  g->packed_size = packed_size;
  // stored_groups is matched against the index over the whole layout, which runs on across ranges
  // and counts groups of zeros too.
  const bool keep = opt.method == 0 ||
                    std::find(opt.stored_groups.begin(), opt.stored_groups.end(), index) != opt.stored_groups.end();
  if (keep) {
    g->bytes = std::move(raw);
    g->compressed = false;
    return true;
  }
  u8 props[7];
  u8 psize = 0;
  if (!rvzw_compress(opt.method, opt.level, opt.lzma_end_marker, raw.data(), raw.size(), &g->bytes, props, &psize)) {
    *g = RvzLayoutGroup();
    return false;
  }
  g->compressed = true;
  return true;
}

}  // namespace

void rvzw_junk(const u8 seed[68], u64 skip, u8* dst, u64 count) {
  // Straightforward form: regenerate whole 2,084-byte buffers as needed.
  std::vector<u32> w(521);
  for (int i = 0; i < 17; ++i) w[i] = load_be32(seed + 4 * i);
  // Expands the 17 seed words to 521; for example w[17] comes from w[0], w[1] and w[16].
  for (int i = 17; i < 521; ++i) w[i] = (w[i - 17] << 23) ^ (w[i - 16] >> 9) ^ w[i - 1];
  // Works in place, so the order matters: words 0 to 31 take the old words 489 to 520, and from
  // word 32 on each takes a word already updated in this pass.
  auto step = [&w]() {
    for (int i = 0; i < 32; ++i) w[i] ^= w[i + 489];
    for (int i = 32; i < 521; ++i) w[i] ^= w[i - 32];
  };
  for (int k = 0; k < 4; ++k) step();
  u8 buf[2084];
  auto render = [&]() {
    for (int i = 0; i < 521; ++i) {
      buf[4 * i + 0] = static_cast<u8>(w[i] >> 24);
      // The shift is 18, not 16: this byte repeats the two lowest bits of byte 0, and bits 16 and
      // 17 of the word never reach the output.
      buf[4 * i + 1] = static_cast<u8>(w[i] >> 18);
      buf[4 * i + 2] = static_cast<u8>(w[i] >> 8);
      buf[4 * i + 3] = static_cast<u8>(w[i]);
    }
  };
  render();
  u64 at = 0;  // position in buf
  u64 total = skip + count;
  for (u64 i = 0; i < total; ++i) {
    if (at == sizeof buf) {
      step();
      render();
      at = 0;
    }
    if (i >= skip) dst[i - skip] = buf[at];
    ++at;
  }
}

void rvzw_apply_junk(std::vector<u8>* iso, const std::vector<RvzJunkBlock>& junk) {
  for (const RvzJunkBlock& j : junk) {
    // Empty regions and those that pass the block or the image are skipped silently.
    if (j.end <= j.begin || j.end > kBlock || j.block_offset + j.end > iso->size()) continue;
    // Skipping j.begin bytes ties the output to the position in the block: block byte 0x100 gets
    // generator byte 0x100 wherever the region starts.
    rvzw_junk(j.seed, j.begin, iso->data() + j.block_offset + j.begin, j.end - j.begin);
  }
}

bool rvzw_compress(u32 method, int level, bool lzma_end_marker, const u8* src, size_t size, std::vector<u8>* out,
                   u8 props[7], u8* props_size) {
  *props_size = 0;
  switch (method) {
    case 0:
      out->assign(src, src + size);
      return true;
    case 2: {
      // Headroom for input that does not shrink: 0x8000 bytes get 32768 + 327 + 1024 = 34119. The
      // call then overwrites len with the real size.
      unsigned int len = static_cast<unsigned int>(size + size / 100 + 1024);
      out->resize(len);
      if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out->data()), &len,
                                   const_cast<char*>(reinterpret_cast<const char*>(src)),
                                   static_cast<unsigned int>(size), level < 1 ? 1 : (level > 9 ? 9 : level), 0,
                                   0) != BZ_OK) {
        return false;
      }
      out->resize(len);
      return true;
    }
    case 3:
    case 4:
      return lzma_encode(method, level, lzma_end_marker, src, size, out, props, props_size);
    case 5: {
      out->resize(ZSTD_compressBound(size));
      const size_t n = ZSTD_compress(out->data(), out->size(), src, size, level);
      if (ZSTD_isError(n)) return false;
      out->resize(n);
      return true;
    }
    default:
      return false;
  }
}

bool rvzw_build(const std::vector<u8>& iso, const RvzWriteOptions& opt, RvzLayout* layout) {
  if (iso.size() < 0x80 || opt.chunk_size == 0) return false;
  RvzLayout& L = *layout;
  // This also clears the patch callbacks, so they have to be set after the build.
  L = RvzLayout();
  L.iso_size = iso.size();
  u8* rec = L.disc;
  store_be32(rec + 0, 1);
  store_be32(rec + 4, opt.method);
  store_be32(rec + 8, static_cast<u32>(opt.level));
  store_be32(rec + 12, opt.chunk_size);
  std::memcpy(rec + 16, iso.data(), 128);
  if (opt.method == 3 || opt.method == 4) {
    std::vector<u8> tmp;
    u8 props[7] = {};
    u8 psize = 0;
    // The properties follow from the preset, not the data, so compressing one byte is enough to
    // obtain them for the record.
    const u8 probe = 0;
    if (!rvzw_compress(opt.method, opt.level, opt.lzma_end_marker, &probe, 1, &tmp, props, &psize)) return false;
    rec[212] = psize;
    std::memcpy(rec + 213, props, psize);
  }

  // Raw ranges: the first starts after the 128 bytes the record holds.
  std::vector<u64> starts = {0x80};
  for (u64 s : opt.range_starts) {
    if (s > 0x80 && s < iso.size()) starts.push_back(s);
  }
  // Each range ends where the next one starts, which needs ascending order.
  std::sort(starts.begin(), starts.end());
  for (size_t r = 0; r < starts.size(); ++r) {
    const u64 off = starts[r];
    const u64 end = r + 1 < starts.size() ? starts[r + 1] : iso.size();
    RvzLayoutRange range;
    range.data_offset = off;
    range.data_size = end - off;
    range.first_group = static_cast<u32>(L.groups.size());
    // Groups start on a block boundary even when the range does not: the first range has
    // data_offset 0x80 but base 0, so its first group also covers the 128 bytes kept in the
    // record.
    const u64 base = off - off % kBlock;
    const u64 span = end - base;
    // Rounds up: a span of 0x9000 with 0x8000-byte chunks gives two groups, the second holding
    // 0x1000 bytes.
    range.group_count = static_cast<u32>((span + opt.chunk_size - 1) / opt.chunk_size);
    for (u32 k = 0; k < range.group_count; ++k) {
      const u64 cstart = base + u64{k} * opt.chunk_size;
      const u64 n = std::min<u64>(opt.chunk_size, end - cstart);
      const u8* data = iso.data() + cstart;
      const u32 index = static_cast<u32>(L.groups.size());
      L.groups.emplace_back();
      RvzLayoutGroup& g = L.groups.back();
      // The empty group stays in the list, so later groups keep their numbers.
      if (std::all_of(data, data + n, [](u8 b) { return b == 0; })) continue;  // zeros

      // Junk regions inside this chunk, in order.
      std::vector<Run> runs;
      for (const RvzJunkBlock& j : opt.junk) {
        const u64 jb = j.block_offset + j.begin;
        const u64 je = j.block_offset + j.end;
        if (je <= cstart || jb >= cstart + n) continue;
        // Clips the region to the chunk: with 0x4000-byte chunks, a region 0x8100 to 0x10000 fills
        // the chunk at 0xC000 as run 0 to 0x4000.
        runs.push_back({std::max(jb, cstart) - cstart, std::min(je, cstart + n) - cstart, &j});
      }
      if (runs.empty()) {
        if (!put_group(opt, index, std::vector<u8>(data, data + n), 0, &g)) return false;
        continue;
      }
      // opt.junk may come in any order, but the packing below only moves forward through the
      // chunk.
      std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
      std::vector<u8> packed;
      u64 at = 0;
      auto literal = [&](u64 until) {
        if (until <= at) return;
        u8 h[4];
        store_be32(h, static_cast<u32>(until - at));
        packed.insert(packed.end(), h, h + 4);
        packed.insert(packed.end(), data + at, data + until);
        at = until;
      };
      for (const Run& run : runs) {
        literal(run.begin);
        u8 h[4];
        // The top bit marks a junk run and the rest is its length. Junk from 0x100 to the end of a
        // 0x8000-byte chunk packs as 0x00000100, 256 literal bytes, 0x80007F00 and the 68-byte
        // seed, 332 bytes in all.
        store_be32(h, 0x80000000u | static_cast<u32>(run.end - run.begin));
        packed.insert(packed.end(), h, h + 4);
        packed.insert(packed.end(), run.junk->seed, run.junk->seed + 68);
        at = run.end;
      }
      literal(n);
      // Taken before the call, which moves packed away.
      const u32 psize = static_cast<u32>(packed.size());
      if (!put_group(opt, index, std::move(packed), psize, &g)) return false;
    }
    L.ranges.push_back(range);
  }
  return true;
}

bool rvzw_serialize(const RvzLayout& L, std::vector<u8>* file) {
  const u32 method = load_be32(L.disc + 4);
  const int level = static_cast<int>(load_be32(L.disc + 8));
  std::vector<u8> out(72 + 220, 0);
  // Group offsets are stored divided by 4, so each group has to start on a multiple of 4.
  auto align4 = [&out]() {
    while (out.size() % 4) out.push_back(0);
  };
  u8 rec[220];
  std::memcpy(rec, L.disc, sizeof rec);

  std::vector<u8> rt(L.ranges.size() * 24);
  for (size_t i = 0; i < L.ranges.size(); ++i) {
    u8* e = rt.data() + i * 24;
    store_be64(e, L.ranges[i].data_offset);
    store_be64(e + 8, L.ranges[i].data_size);
    store_be32(e + 16, L.ranges[i].first_group);
    store_be32(e + 20, L.ranges[i].group_count);
  }
  // The callback sees the big-endian entries; the count stored in the record still comes from
  // L.ranges, whatever it does to the table.
  if (L.patch_range_table) L.patch_range_table(rt);
  u8 props[7];
  u8 psize = 0;
  std::vector<u8> packed;
  if (!rvzw_compress(method, level, true, rt.data(), rt.size(), &packed, props, &psize)) return false;
  align4();
  store_be32(rec + 180, static_cast<u32>(L.ranges.size()));
  store_be64(rec + 184, out.size());
  store_be32(rec + 192, static_cast<u32>(packed.size()));
  out.insert(out.end(), packed.begin(), packed.end());

  // Group data first, so the table knows the offsets; the table goes at the end.
  std::vector<u8> gt(L.groups.size() * 12);
  for (size_t i = 0; i < L.groups.size(); ++i) {
    const RvzLayoutGroup& g = L.groups[i];
    align4();
    u8* e = gt.data() + i * 12;
    store_be32(e, static_cast<u32>(out.size() / 4));
    // The top bit flags a compressed group, leaving 31 bits for the size. A group of zeros gets
    // size 0.
    store_be32(e + 4, static_cast<u32>(g.bytes.size()) | (g.compressed ? 0x80000000u : 0));
    store_be32(e + 8, g.packed_size);
    out.insert(out.end(), g.bytes.begin(), g.bytes.end());
  }
  if (L.patch_group_table) L.patch_group_table(gt);
  if (!rvzw_compress(method, level, true, gt.data(), gt.size(), &packed, props, &psize)) return false;
  align4();
  store_be32(rec + 196, static_cast<u32>(L.groups.size()));
  store_be64(rec + 200, out.size());
  store_be32(rec + 208, static_cast<u32>(packed.size()));
  out.insert(out.end(), packed.begin(), packed.end());

  // Taken only after the last insert, since growing the vector may move its bytes.
  u8* h = out.data();
  h[0] = 0x52;
  h[1] = 0x56;
  h[2] = 0x5A;
  h[3] = 0x01;
  store_be32(h + 4, L.version);
  store_be32(h + 8, L.compatible_version);
  store_be32(h + 12, 220);
  store_be64(h + 36, L.iso_size);
  std::memcpy(h + 72, rec, 220);
  rvzw_fix_checksums(&out);
  *file = std::move(out);
  return true;
}

// The order is fixed: the record digest (bytes 16 to 35) and the file size (44 to 51) lie within
// the 52 bytes that the last digest covers. A file too short for header and record is left as it
// is.
void rvzw_fix_checksums(std::vector<u8>* file) {
  if (file->size() < 72 + 220) return;
  u8* h = file->data();
  hash_sha1(h + 72, 220, h + 16);
  store_be64(h + 44, file->size());
  hash_sha1(h, 52, h + 52);
}
