#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "shared/boot_dol.h"
#include "shared/bytes.h"
#include "shared/disc_image.h"
#include "shared/disc_rvz.h"
#include "shared/hash.h"
#include "tests/rvz/rvz_fixtures.h"

using namespace rvzfix;

// The largest single allocation made while g_track_allocations is set, so a
// test can tell that a refused request allocated nothing of the size it
// claimed. Every plain and nothrow form of the global operator new and delete
// of this test program is replaced (all on malloc/free, so the sanitizers see
// matching pairs); the aligned forms stay the library's.
namespace {
std::atomic<bool> g_track_allocations{false};
std::atomic<size_t> g_largest_allocation{0};

__attribute__((noinline)) void* tracked_malloc(size_t size) noexcept {
  if (g_track_allocations.load(std::memory_order_relaxed)) {
    size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  return std::malloc(size ? size : 1);
}

__attribute__((noinline)) void* tracked_new(size_t size) {
  if (void* p = tracked_malloc(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return tracked_new(size); }
void* operator new[](size_t size) { return tracked_new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return tracked_malloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return tracked_malloc(size); }
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr u64 kCisoDiscSize = u64{512} * 32760;  // logical size of a 512-byte-block CISO
constexpr u64 kSmallDisc = 0x40000;

struct Image {
  DiscImage* img = nullptr;
  std::string err;
  std::string path;
  ~Image() {
    disc_image_close(img);
    if (!path.empty()) std::remove(path.c_str());
  }
};

void open_file(const std::string& name, const std::vector<u8>& file, Image* out) {
  out->path = temp_path(name);
  ASSERT_TRUE(write_file(out->path, file));
  char err[256] = "x";
  out->img = disc_image_open(out->path.c_str(), err, sizeof err);
  out->err = err;
}

std::vector<u8> rvz_bytes(const Disc& d, RvzWriteOptions opt, RvzLayout* layout_out = nullptr) {
  opt.junk = d.junk;
  RvzLayout layout;
  std::vector<u8> file;
  EXPECT_TRUE(rvzw_build(d.bytes, opt, &layout));
  EXPECT_TRUE(rvzw_serialize(layout, &file));
  if (layout_out) *layout_out = layout;
  return file;
}

std::vector<u8> read_or_empty(DiscImage* img, u64 offset, u64 len) {
  std::vector<u8> out(len);
  if (!disc_image_read(img, offset, out.data(), len)) return {};
  return out;
}

std::vector<u8> slice(const std::vector<u8>& v, u64 offset, u64 len) {
  return std::vector<u8>(v.begin() + offset, v.begin() + offset + len);
}

// Seed of the reference vectors below: word i = i * 0x9E3779B9 + 0x12345678.
void reference_seed(u8 seed[68]) {
  for (u32 i = 0; i < 17; ++i) store_be32(seed + 4 * i, i * 0x9E3779B9u + 0x12345678u);
}

std::vector<u8> hex(const char* s) {
  std::vector<u8> out;
  for (size_t i = 0; s[i] && s[i + 1]; i += 2) out.push_back(static_cast<u8>(std::stoul(std::string(s + i, 2), nullptr, 16)));
  return out;
}

// Generator output at a few positions, computed once by a separate program
// written from the generator's description (tools/rvzwrite/junk_reference.py).
struct JunkVector {
  u64 at;
  const char* bytes;
};
const JunkVector kJunkVectors[] = {
    {0, "9fe89209355b8f95e687b43b36a64303"},
    {100, "c7fbe9c9ac0a35508fc4380ebd4f01d4"},
    {2076, "316788dce3e9b76bec3f8c0b24093339"},  // crosses the 2,084-byte buffer end
    {32752, "71422532981ef65bdc256f802163b6f7"},
};

TEST(RvzJunk, GeneratorMatchesReferenceVectors) {
  u8 seed[68];
  reference_seed(seed);
  for (const JunkVector& v : kJunkVectors) {
    SCOPED_TRACE(v.at);
    const std::vector<u8> want = hex(v.bytes);
    RvzJunkGen g;
    rvz_junk_seed(&g, seed);
    rvz_junk_skip(&g, v.at);
    std::vector<u8> got(want.size());
    rvz_junk_fill(&g, got.data(), got.size());
    EXPECT_EQ(got, want);
    // The fixture writer's generator agrees too, so the fixtures are sound.
    std::vector<u8> writer(want.size());
    rvzw_junk(seed, v.at, writer.data(), writer.size());
    EXPECT_EQ(writer, want);
  }
}

std::vector<u8> junk_run(const u8 seed[68], u32 length) {
  std::vector<u8> s(4);
  store_be32(s.data(), 0x80000000u | length);
  s.insert(s.end(), seed, seed + 68);
  return s;
}

std::vector<u8> literal_run(const std::vector<u8>& bytes, u32 claimed) {
  std::vector<u8> s(4);
  store_be32(s.data(), claimed);
  s.insert(s.end(), bytes.begin(), bytes.end());
  return s;
}

std::vector<u8> cat(std::vector<u8> a, const std::vector<u8>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RvzJunk, JunkRunsArePositionedInTheirBlock) {
  u8 seed[68];
  reference_seed(seed);
  const std::vector<u8> lit(100, 0x5A);
  const std::vector<u8> stream = cat(literal_run(lit, 100), junk_run(seed, 16));
  // The same run at the same block position, in chunks at different disc
  // offsets, skips 100 generator bytes and gives the same bytes.
  for (u64 disc_offset : {u64{0}, u64{0x18000}, u64{0x4000000}}) {
    SCOPED_TRACE(disc_offset);
    std::vector<u8> out(116);
    ASSERT_TRUE(rvz_unpack(stream.data(), stream.size(), out.data(), out.size(), disc_offset));
    EXPECT_EQ(slice(out, 0, 100), lit);
    EXPECT_EQ(slice(out, 100, 16), hex(kJunkVectors[1].bytes));
  }
  // A chunk that starts 50 bytes into a block: 50 literal bytes put the run at 100.
  const std::vector<u8> s50 = cat(literal_run(std::vector<u8>(50, 1), 50), junk_run(seed, 16));
  std::vector<u8> out(66);
  ASSERT_TRUE(rvz_unpack(s50.data(), s50.size(), out.data(), out.size(), 0x8000 * 3 + 50));
  EXPECT_EQ(slice(out, 50, 16), hex(kJunkVectors[1].bytes));
}

TEST(RvzJunk, MalformedPackedStreamsFail) {
  u8 seed[68];
  reference_seed(seed);
  const std::vector<u8> lit(10, 7);
  struct Case {
    const char* name;
    std::vector<u8> stream;
    u64 expected;
    bool ok;
  };
  std::vector<u8> short_seed = junk_run(seed, 8);
  short_seed.pop_back();
  // A real writer's shape at its most expensive: in each of four blocks a
  // literal up to the last byte, then a one-byte junk run that skips 0x7FFF
  // generator bytes.
  std::vector<u8> late_junk;
  for (int b = 0; b < 4; ++b) {
    late_junk = cat(late_junk, literal_run(std::vector<u8>(0x7FFF, 3), 0x7FFF));
    late_junk = cat(late_junk, junk_run(seed, 1));
  }
  // Hostile: a block-long literal stops one byte short, then a thousand
  // zero-length junk runs each reseed and skip 0x7FFF bytes. Unbounded, a
  // 64 MiB stream of these costs seconds per chunk.
  std::vector<u8> zero_runs = literal_run(std::vector<u8>(0x7FFF, 3), 0x7FFF);
  for (int i = 0; i < 1000; ++i) zero_runs = cat(zero_runs, junk_run(seed, 0));
  zero_runs = cat(zero_runs, literal_run({4}, 1));
  const Case cases[] = {
      {"exact literal", literal_run(lit, 10), 10, true},
      {"literal then junk", cat(literal_run(lit, 10), junk_run(seed, 6)), 16, true},
      {"one byte fewer than the chunk", literal_run(lit, 10), 11, false},
      {"one byte more than the chunk", literal_run(lit, 10), 9, false},
      {"junk run past the chunk end", junk_run(seed, 17), 16, false},
      {"literal shorter than its header", literal_run(std::vector<u8>(9, 7), 10), 10, false},
      {"header cut to 3 bytes", cat(literal_run(lit, 10), {0, 0, 0}), 10, false},
      {"seed cut to 67 bytes", short_seed, 8, false},
      {"empty stream", {}, 4, false},
      {"empty stream, empty chunk", {}, 0, true},
      {"one late junk run per block", late_junk, 0x20000, true},
      {"a thousand zero-length junk runs", zero_runs, 0x8000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> out(c.expected + 1, 0xEE);
    u64 work = 0;
    EXPECT_EQ(rvz_unpack(c.stream.data(), c.stream.size(), out.data(), c.expected, 0, &work), c.ok);
    EXPECT_EQ(out[c.expected], 0xEE) << "wrote past the output";
    EXPECT_LE(work, rvz_unpack_work_budget(c.expected));
  }
}

// ---------------------------------------------------------------------------
// Chunk decompression.

struct Method {
  const char* name;
  u32 method;
  bool eom;
};
const Method kMethods[] = {
    {"bzip2", kRvzMethodBzip2, true},  {"lzma end marker", kRvzMethodLzma, true},
    {"lzma no end marker", kRvzMethodLzma, false}, {"lzma2", kRvzMethodLzma2, true},
    {"zstd", kRvzMethodZstd, true},
};

TEST(RvzDecompress, ExactSizeOnlyForEveryMethod) {
  std::vector<u8> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>((i * i) >> 5);
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    std::vector<u8> packed;
    u8 props[7] = {};
    u8 psize = 0;
    ASSERT_TRUE(rvzw_compress(m.method, 1, m.eom, data.data(), data.size(), &packed, props, &psize));
    std::vector<u8> out;
    ASSERT_TRUE(rvz_decompress(packed.data(), packed.size(), data.size(), m.method, props, psize, &out));
    EXPECT_EQ(out, data);

    // Every fault is a failure; none yields other bytes.
    EXPECT_FALSE(rvz_decompress(packed.data(), packed.size(), data.size() - 1, m.method, props, psize, &out));
    EXPECT_FALSE(rvz_decompress(packed.data(), packed.size(), data.size() + 1, m.method, props, psize, &out));
    EXPECT_FALSE(rvz_decompress(packed.data(), packed.size() - 1, data.size(), m.method, props, psize, &out));
    const std::vector<u8> ff(packed.size(), 0xFF);
    EXPECT_FALSE(rvz_decompress(ff.data(), ff.size(), data.size(), m.method, props, psize, &out));
    std::vector<u8> trailing = packed;
    trailing.push_back(0x42);
    const bool ok = rvz_decompress(trailing.data(), trailing.size(), data.size(), m.method, props, psize, &out);
    if (m.method == kRvzMethodBzip2) {
      EXPECT_TRUE(ok && out == data);  // bzip2 stops at its end of stream
    } else {
      EXPECT_FALSE(ok);  // LZMA must use every stored byte; zstd sees a bad frame
    }
    if (m.method == kRvzMethodLzma || m.method == kRvzMethodLzma2) {
      // A larger dictionary than the encoder used (128 MiB, under the 256 MiB
      // decoder limit) decodes the same bytes.
      u8 big[7];
      std::memcpy(big, props, sizeof big);
      if (psize == 5) {
        store_be32(big + 1, __builtin_bswap32(0x08000000u));
      } else {
        big[0] = 30;
      }
      ASSERT_TRUE(rvz_decompress(packed.data(), packed.size(), data.size(), m.method, big, psize, &out));
      EXPECT_EQ(out, data);
      EXPECT_FALSE(rvz_decompress(packed.data(), packed.size(), data.size(), m.method, props, psize == 5 ? 1 : 5,
                                  &out));
    }
  }
}

TEST(RvzWriter, FailedGroupCompressionFailsTheBuild) {
  // Methods the writer cannot encode: the build must not mark groups as
  // compressed that hold no data.
  const Disc disc = make_disc(kSmallDisc);
  for (u32 method : {kRvzMethodPurge, 6u, 0xFFu}) {
    SCOPED_TRACE(method);
    RvzWriteOptions opt;
    opt.method = method;
    RvzLayout layout;
    EXPECT_FALSE(rvzw_build(disc.bytes, opt, &layout));
  }
}

TEST(RvzDecompress, StoredAndLimits) {
  std::vector<u8> data(100, 3);
  std::vector<u8> out;
  EXPECT_TRUE(rvz_decompress(data.data(), 100, 100, kRvzMethodNone, nullptr, 0, &out));
  EXPECT_EQ(out, data);
  EXPECT_FALSE(rvz_decompress(data.data(), 100, 99, kRvzMethodNone, nullptr, 0, &out));
  EXPECT_FALSE(rvz_decompress(data.data(), 100, 100, kRvzMethodPurge, nullptr, 0, &out));
  EXPECT_FALSE(rvz_decompress(data.data(), 100, 100, 6, nullptr, 0, &out));
  EXPECT_FALSE(rvz_decompress(data.data(), 100, kRvzMaxChunkBytes + 1, kRvzMethodZstd, nullptr, 0, &out));
  EXPECT_FALSE(rvz_decompress(data.data(), kRvzMaxChunkBytes + 1, 100, kRvzMethodZstd, nullptr, 0, &out));
  // LZMA decoders that would need more than 256 MiB are refused: a 1 GiB
  // LZMA1 dictionary, the largest LZMA2 dictionary.
  const u8 lzma_big[5] = {0x5D, 0x00, 0x00, 0x00, 0x40};
  EXPECT_FALSE(rvz_decompress(data.data(), 100, 100, kRvzMethodLzma, lzma_big, 5, &out));
  const u8 lzma2_big[1] = {40};
  EXPECT_FALSE(rvz_decompress(data.data(), 100, 100, kRvzMethodLzma2, lzma2_big, 1, &out));
}

TEST(RvzDecompress, ImpossibleStoredRangesAreRefusedBeforeAllocating) {
  // A stored-method image, so the file is larger than the limits tried below.
  const Disc disc = make_disc(kSmallDisc);
  RvzWriteOptions opt;
  Image im;
  open_file("range.rvz", rvz_bytes(disc, opt), &im);
  ASSERT_NE(im.img, nullptr) << im.err;
  const u64 phys = im.img->physical_size;
  ASSERT_GT(phys, 2 * 100 + 0x10000 + 1);
  struct Case {
    const char* name;
    u64 offset;
    u64 stored;
    u32 method;
  };
  const Case cases[] = {
      {"64 MiB claimed by a small file", 0, kRvzMaxChunkBytes, kRvzMethodZstd},
      {"ends one byte past the file", phys - 100, 101, kRvzMethodZstd},
      {"starts past the file", phys + 1, 0x100000, kRvzMethodZstd},
      {"offset near 2^64", ~u64{0} - 10, 0x100000, kRvzMethodZstd},
      // Inside the file, but more than any encoder makes of 100 bytes.
      {"uncompressed, longer than its output", 0, 101, kRvzMethodNone},
      {"compressed, over twice its output plus 64 KiB", 0, 2 * 100 + 0x10000 + 1, kRvzMethodZstd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> out;
    const u64 decoded = im.img->rvz->decode_bytes;
    g_largest_allocation.store(0);
    g_track_allocations.store(true);
    const bool ok = disc_chunk_decompress(im.img, c.offset, c.stored, 100, c.method, &out);
    g_track_allocations.store(false);
    EXPECT_FALSE(ok);
    EXPECT_LT(g_largest_allocation.load(), size_t{4096});
    EXPECT_EQ(im.img->rvz->decode_bytes, decoded);
  }
}

// ---------------------------------------------------------------------------
// One logical disc through every container.

struct Variant {
  const char* name;
  u32 method;
  u32 chunk;
  bool eom;
  std::vector<u64> range_starts;
};

TEST(RvzImage, EveryContainerAndMethodReadsTheSameDisc) {
  const Disc disc = make_disc(kCisoDiscSize);
  const u64 size = disc.bytes.size();
  const Variant variants[] = {
      {"stored", kRvzMethodNone, 0x8000, true, {}},
      {"bzip2", kRvzMethodBzip2, 0x8000, true, {}},
      {"lzma", kRvzMethodLzma, 0x8000, true, {}},
      {"lzma no end marker", kRvzMethodLzma, 0x10000, false, {}},
      {"lzma2", kRvzMethodLzma2, 0x8000, true, {}},
      {"zstd", kRvzMethodZstd, 0x8000, true, {}},
      {"zstd 2 MiB chunks, three ranges", kRvzMethodZstd, 0x200000, true, {0x408000, 0x800000}},
  };
  struct Piece {
    u64 offset;
    u64 len;
  };
  const Piece pieces[] = {
      {0, 1},          {0, 128},          {100, 200},        {127, 2},          {128, 1},
      {0x7FFF, 2},     {0x7FF0, 0x8020},  {0xFFFF, 0x10002}, {0x20005, 0x8000}, {0x28000 + 90, 30},
      {0x28000 + 19990, 30}, {0x33FF0, 0x20}, {0x1FFFFF, 2}, {0x407FFF, 2}, {size / 2 - 7, 5020},
      {size - 0x9000, 0x9000}, {size - 1, 1},
  };
  auto check = [&](const char* name, DiscImage* img) {
    SCOPED_TRACE(name);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->image_size, size);
    for (const Piece& p : pieces) {
      SCOPED_TRACE(p.offset);
      EXPECT_EQ(read_or_empty(img, p.offset, p.len), slice(disc.bytes, p.offset, p.len));
    }
    std::vector<u8> all(size);
    ASSERT_TRUE(disc_image_read(img, 0, all.data(), size));
    EXPECT_TRUE(all == disc.bytes);
    u8 two[2];
    EXPECT_FALSE(disc_image_read(img, size - 1, two, 2));
    EXPECT_TRUE(disc_image_read(img, size, two, 0));
  };

  Image iso, ciso;
  open_file("agree.iso", disc.bytes, &iso);
  check("iso", iso.img);
  open_file("agree.ciso", make_ciso(disc.bytes), &ciso);
  check("ciso", ciso.img);

  for (const Variant& v : variants) {
    RvzWriteOptions opt;
    opt.method = v.method;
    opt.chunk_size = v.chunk;
    opt.lzma_end_marker = v.eom;
    opt.stored_groups = {2};
    opt.range_starts = v.range_starts;
    RvzLayout layout;
    const std::vector<u8> file = rvz_bytes(disc, opt, &layout);
    if (v.chunk == 0x8000) {
      // The fixture holds every kind of group.
      int stored = 0, compressed = 0, zeros = 0, packed = 0;
      for (const RvzLayoutGroup& g : layout.groups) {
        zeros += g.bytes.empty();
        packed += g.packed_size != 0;
        stored += !g.bytes.empty() && !g.compressed && g.packed_size == 0;
        compressed += g.compressed && g.packed_size == 0;
      }
      EXPECT_GT(zeros, 0) << v.name;
      EXPECT_GE(packed, 3) << v.name;
      EXPECT_GT(stored, 0) << v.name;
      if (v.method != kRvzMethodNone) {
        EXPECT_GT(compressed, 0) << v.name;
      }
    }
    Image rvz;
    open_file(std::string("agree_") + std::to_string(&v - variants) + ".rvz", file, &rvz);
    EXPECT_EQ(rvz.err, "") << v.name;
    check(v.name, rvz.img);
    if (rvz.img) {
      EXPECT_EQ(rvz.img->format, kDiscFormatRvz);
      EXPECT_EQ(rvz.img->chunk_size, v.chunk);
      EXPECT_EQ(rvz.img->compression, v.method);
      EXPECT_EQ(rvz.img->rvz->ranges.size(), v.range_starts.size() + 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Open failures, one row per message and rule.

struct OpenCase {
  const char* name;
  std::function<void(RvzLayout&)> layout_edit;
  std::function<void(std::vector<u8>&)> file_edit;
  bool fix_checksums;
  const char* msg;  // null: opens
  u32 method = kRvzMethodNone;
  std::vector<u64> range_starts = {};
};

const char kHeader[] = "Invalid RVZ version, size or header checksum.";
const char kUnsupported[] = "Unsupported RVZ (GameCube only) or invalid chunk size.";
const char kCounts[] = "Invalid RVZ table counts.";
const char kRawTable[] = "Cannot decompress RVZ raw table.";
const char kOutside[] = "RVZ range outside image.";
const char kOverlap[] = "Overlapping RVZ raw ranges.";
const char kGroupTable[] = "Cannot decompress RVZ group table.";
const char kGroupOutside[] = "RVZ group outside file.";

std::function<void(std::vector<u8>&)> rec32(size_t off, u32 v) {
  return [=](std::vector<u8>& f) { store_be32(f.data() + 72 + off, v); };
}
std::function<void(std::vector<u8>&)> rec_add32(size_t off, u32 delta) {
  return [=](std::vector<u8>& f) { store_be32(f.data() + 72 + off, load_be32(f.data() + 72 + off) + delta); };
}
std::function<void(RvzLayout&)> range_field(size_t entry, size_t off, u64 v, bool wide) {
  return [=](RvzLayout& l) {
    l.patch_range_table = [=](std::vector<u8>& t) {
      if (wide) {
        store_be64(t.data() + entry * 24 + off, v);
      } else {
        store_be32(t.data() + entry * 24 + off, static_cast<u32>(v));
      }
    };
  };
}
std::function<void(RvzLayout&)> group_field(size_t entry, size_t off, u32 v) {
  return [=](RvzLayout& l) {
    l.patch_group_table = [=](std::vector<u8>& t) { store_be32(t.data() + entry * 12 + off, v); };
  };
}

TEST(RvzOpen, FailuresGiveTheirSentence) {
  const Disc disc = make_disc(kSmallDisc);
  const u32 groups = kSmallDisc / 0x8000;
  const std::vector<OpenCase> cases = {
      {"valid", nullptr, nullptr, false, nullptr},
      {"header digest", nullptr, [](std::vector<u8>& f) { f[60] ^= 1; }, false, kHeader},
      {"truncated by one byte", nullptr, [](std::vector<u8>& f) { f.pop_back(); }, false, kHeader},
      {"longer by one byte", nullptr, [](std::vector<u8>& f) { f.push_back(0); }, false, kHeader},
      {"compatible version too new", nullptr, [](std::vector<u8>& f) { store_be32(f.data() + 8, 0x01000001); },
       true, kHeader},
      {"compatible version at the limit", nullptr,
       [](std::vector<u8>& f) { store_be32(f.data() + 8, 0x01000000); }, true, nullptr},
      {"disc record size 221", nullptr, [](std::vector<u8>& f) { store_be32(f.data() + 12, 221); }, true, kHeader},
      {"disc record digest", nullptr,
       [](std::vector<u8>& f) {
         f[72 + 50] ^= 1;
         hash_sha1(f.data(), 52, f.data() + 52);
       },
       false, kHeader},
      {"file ends inside the disc record", nullptr,
       [](std::vector<u8>& f) {
         f.resize(200);
         store_be64(f.data() + 44, 200);
         hash_sha1(f.data(), 52, f.data() + 52);
       },
       false, kHeader},
      {"disc type 2 (Wii)", nullptr, rec32(0, 2), true, kUnsupported},
      {"one partition", nullptr, rec32(144, 1), true, kUnsupported},
      {"method 1", nullptr, rec32(4, 1), true, kUnsupported},
      {"method 6", nullptr, rec32(4, 6), true, kUnsupported},
      {"chunk 0x8000", nullptr, rec32(12, 0x8000), true, nullptr},
      {"chunk 0x200000", nullptr, rec32(12, 0x200000), true, nullptr},
      {"chunk 0x400000", nullptr, rec32(12, 0x400000), true, nullptr},
      {"chunk 0x4000000", nullptr, rec32(12, 0x4000000), true, nullptr},
      {"chunk 0x100000 (power of two)", nullptr, rec32(12, 0x100000), true, nullptr},
      {"chunk 0x4000", nullptr, rec32(12, 0x4000), true, kUnsupported},
      {"chunk 0x18000", nullptr, rec32(12, 0x18000), true, kUnsupported},
      {"chunk 0x300000", nullptr, rec32(12, 0x300000), true, kUnsupported},
      {"chunk 0x4200000", nullptr, rec32(12, 0x4200000), true, kUnsupported},
      {"chunk 0x10000000", nullptr, rec32(12, 0x10000000), true, kUnsupported},
      {"no ranges", nullptr, rec32(180, 0), true, kCounts},
      {"4,097 ranges", nullptr, rec32(180, 4097), true, kCounts},
      {"no groups", nullptr, rec32(196, 0), true, kCounts},
      {"1,000,001 groups", nullptr, rec32(196, 1000001), true, kCounts},
      {"raw table one byte longer", nullptr, rec_add32(192, 1), true, kRawTable},
      {"raw table beyond the file", nullptr, rec32(188, 0x7FFFFFF0), true, kRawTable},
      {"range count larger than the table", nullptr, rec32(180, 2), true, kRawTable},
      {"range past the image end", range_field(0, 8, kSmallDisc - 0x80 + 1, true), nullptr, false, kOutside},
      {"range offset past the image", range_field(0, 0, kSmallDisc + 1, true), nullptr, false, kOutside},
      {"range size near 2^64", range_field(0, 8, ~u64{0} - 0x40, true), nullptr, false, kOutside},
      {"first group out of the table", range_field(0, 16, groups, false), nullptr, false, kOutside},
      {"range group count too large", range_field(0, 20, groups + 1, false), nullptr, false, kOutside},
      {"later range's group count past the table", range_field(1, 20, groups / 2 + 1, false), nullptr, false,
       kOutside, kRvzMethodNone, {0x20000}},
      {"ranges touching", nullptr, nullptr, false, nullptr, kRvzMethodNone, {0x20000}},
      {"second range starts inside the first", range_field(1, 0, 0x18000, true), nullptr, false, kOverlap,
       kRvzMethodNone, {0x20000}},
      {"rounded-down start overlaps", range_field(0, 8, 0x20000 - 0x80 + 0x10, true), nullptr, false, kOverlap,
       kRvzMethodNone, {0x20010}},
      {"group table one byte shorter", nullptr, rec_add32(208, 0xFFFFFFFFu), true, kGroupTable},
      {"group offset beyond the file", group_field(3, 0, 0x3FFFFFFF), nullptr, false, kGroupOutside},
      {"group size beyond the file", group_field(1, 4, 0x7FFFFFFF), nullptr, false, kGroupOutside},
      {"zstd raw table corrupt", nullptr,
       [](std::vector<u8>& f) {
         const u64 at = load_be64(f.data() + 72 + 184);
         f[at] ^= 0xFF;
       },
       false, kRawTable, kRvzMethodZstd},
      {"lzma compressor data size 4", nullptr, [](std::vector<u8>& f) { f[72 + 212] = 4; }, true, kRawTable,
       kRvzMethodLzma},
      {"lzma2 compressor data size 5", nullptr, [](std::vector<u8>& f) { f[72 + 212] = 5; }, true, kRawTable,
       kRvzMethodLzma2},
      {"compressor data size beyond the record", nullptr, [](std::vector<u8>& f) { f[72 + 212] = 200; }, true,
       kRawTable, kRvzMethodLzma},
      // Only LZMA and LZMA2 read the compressor data; other methods open
      // whatever size the record claims.
      {"zstd with compressor data size 200", nullptr, [](std::vector<u8>& f) { f[72 + 212] = 200; }, true,
       nullptr, kRvzMethodZstd},
      {"bzip2 with compressor data size 7 and garbage data", nullptr,
       [](std::vector<u8>& f) {
         f[72 + 212] = 7;
         std::memset(f.data() + 72 + 213, 0xEE, 7);
       },
       true, nullptr, kRvzMethodBzip2},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    RvzWriteOptions opt;
    opt.method = c.method;
    opt.junk = disc.junk;
    opt.range_starts = c.range_starts;
    RvzLayout layout;
    ASSERT_TRUE(rvzw_build(disc.bytes, opt, &layout));
    if (c.layout_edit) c.layout_edit(layout);
    std::vector<u8> file;
    ASSERT_TRUE(rvzw_serialize(layout, &file));
    if (c.file_edit) c.file_edit(file);
    if (c.fix_checksums) rvzw_fix_checksums(&file);
    Image im;
    open_file("open.rvz", file, &im);
    if (c.msg) {
      EXPECT_EQ(im.img, nullptr);
      EXPECT_EQ(im.err, c.msg);
    } else {
      ASSERT_NE(im.img, nullptr) << im.err;
      EXPECT_EQ(im.err, "");
    }
  }
}

TEST(RvzOpen, UnsortedRangesAreSortedAndRead) {
  const Disc disc = make_disc(kSmallDisc);
  RvzWriteOptions opt;
  opt.junk = disc.junk;
  opt.range_starts = {0x10000, 0x28000};
  RvzLayout layout;
  ASSERT_TRUE(rvzw_build(disc.bytes, opt, &layout));
  std::swap(layout.ranges[0], layout.ranges[2]);
  std::vector<u8> file;
  ASSERT_TRUE(rvzw_serialize(layout, &file));
  Image im;
  open_file("unsorted.rvz", file, &im);
  ASSERT_NE(im.img, nullptr) << im.err;
  EXPECT_EQ(read_or_empty(im.img, 0, kSmallDisc), disc.bytes);
}

// ---------------------------------------------------------------------------
// Reads.

TEST(RvzRead, FirstBytesComeFromTheDiscRecord) {
  const Disc disc = make_disc(kSmallDisc);
  RvzWriteOptions opt;
  opt.junk = disc.junk;
  RvzLayout layout;
  ASSERT_TRUE(rvzw_build(disc.bytes, opt, &layout));
  for (int i = 0; i < 128; ++i) layout.disc[16 + i] = static_cast<u8>(0xC0 + i);
  // Ranges start at 0x8000: nothing in the tables covers the first block.
  layout.ranges[0].data_offset = 0x8000;
  layout.ranges[0].data_size = kSmallDisc - 0x8000;
  layout.ranges[0].first_group = 1;
  layout.ranges[0].group_count -= 1;
  std::vector<u8> file;
  ASSERT_TRUE(rvzw_serialize(layout, &file));
  Image im;
  open_file("head.rvz", file, &im);
  ASSERT_NE(im.img, nullptr) << im.err;
  std::vector<u8> head = read_or_empty(im.img, 0, 128);
  ASSERT_EQ(head.size(), 128u);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(head[i], static_cast<u8>(0xC0 + i));
  EXPECT_EQ(read_or_empty(im.img, 120, 8), slice(head, 120, 8));
  u8 b;
  EXPECT_TRUE(disc_image_read(im.img, 127, &b, 1));
  EXPECT_FALSE(disc_image_read(im.img, 128, &b, 1));  // no range holds it
  EXPECT_EQ(read_or_empty(im.img, 0x8000, 0x100), slice(disc.bytes, 0x8000, 0x100));
}

// Stored bytes of group g in the file, as the open image sees them.
u64 group_file_offset(DiscImage* img, u32 g) { return img->rvz->groups[g].file_offset; }
u32 group_stored_size(DiscImage* img, u32 g) { return img->rvz->groups[g].data_size & 0x7FFFFFFFu; }

TEST(RvzRead, FourSlotLeastRecentlyUsedCache) {
  const Disc disc = make_disc(kSmallDisc);
  RvzWriteOptions opt;  // stored groups, so overwritten file bytes show up as different data
  const std::vector<u8> file = rvz_bytes(disc, opt);
  Image im;
  open_file("lru.rvz", file, &im);
  ASSERT_NE(im.img, nullptr) << im.err;
  DiscImage* img = im.img;
  auto slots = [img]() {
    std::vector<u32> s;
    for (u32 i = 0; i < kRvzCacheSlots; ++i) s.push_back(rvz_cache_slot_group(img, i));
    return s;
  };
  auto at = [](u32 g) { return u64{g} * 0x8000 + 200; };
  auto read_group = [&](u32 g) { return read_or_empty(img, at(g), 16); };
  const std::vector<u32> empty(4, kRvzEmptySlot);
  EXPECT_EQ(slots(), empty);
  for (u32 g = 1; g <= 4; ++g) EXPECT_EQ(read_group(g), slice(disc.bytes, at(g), 16));
  EXPECT_EQ(slots(), (std::vector<u32>{1, 2, 3, 4}));

  // Overwrite groups 2 and 3 in the file: only a decode sees the change.
  for (u32 g : {2u, 3u}) {
    ASSERT_EQ(group_stored_size(img, g), 0x8000u);
    ASSERT_TRUE(patch_file(im.path, group_file_offset(img, g), std::vector<u8>(0x8000, 0xEE)));
  }
  EXPECT_EQ(read_group(5), slice(disc.bytes, at(5), 16));
  EXPECT_EQ(slots(), (std::vector<u32>{5, 2, 3, 4}));  // group 1 was least recently used
  EXPECT_EQ(read_group(1), slice(disc.bytes, at(1), 16));
  EXPECT_EQ(slots(), (std::vector<u32>{5, 1, 3, 4}));  // then group 2
  EXPECT_EQ(read_group(3), slice(disc.bytes, at(3), 16));  // a hit: old bytes, no decode
  EXPECT_EQ(read_group(2), std::vector<u8>(16, 0xEE));    // decoded again from the file
  EXPECT_EQ(slots(), (std::vector<u32>{5, 1, 3, 2}));      // 4 was the oldest now
}

TEST(RvzRead, FailedGroupLeavesItsSlotEmptyAndIsRetried) {
  const Disc disc = make_disc(kSmallDisc);
  RvzWriteOptions opt;
  opt.method = kRvzMethodZstd;
  const std::vector<u8> file = rvz_bytes(disc, opt);
  Image im;
  open_file("retry.rvz", file, &im);
  ASSERT_NE(im.img, nullptr) << im.err;
  DiscImage* img = im.img;
  for (u32 g = 2; g <= 5; ++g) ASSERT_EQ(read_or_empty(img, g * 0x8000, 8), slice(disc.bytes, g * 0x8000, 8));
  const u64 off = group_file_offset(img, 1);
  const u32 len = group_stored_size(img, 1);
  ASSERT_GT(len, 0u);
  ASSERT_TRUE(patch_file(im.path, off, std::vector<u8>(len, 0xFF)));
  std::vector<u8> out(64, 0x11);
  EXPECT_FALSE(disc_image_read(img, 0x8000, out.data(), out.size()));
  // The victim (group 2's slot) is empty now, not still claiming group 2.
  EXPECT_EQ(rvz_cache_slot_group(img, 0), kRvzEmptySlot);
  EXPECT_EQ(read_or_empty(img, 2 * 0x8000, 8), slice(disc.bytes, 2 * 0x8000, 8));
  EXPECT_EQ(rvz_cache_slot_group(img, 0), 2u);
  ASSERT_TRUE(patch_file(im.path, off, slice(file, off, len)));
  EXPECT_EQ(read_or_empty(img, 0x8000, 64), slice(disc.bytes, 0x8000, 64));  // tried again
  EXPECT_EQ(rvz_cache_slot_group(img, 1), 1u);
}

TEST(RvzRead, CorruptCompressedChunksFailCleanly) {
  const Disc disc = make_disc(kSmallDisc);
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    RvzWriteOptions opt;
    opt.method = m.method;
    opt.lzma_end_marker = m.eom;
    opt.junk = disc.junk;
    RvzLayout layout;
    ASSERT_TRUE(rvzw_build(disc.bytes, opt, &layout));
    ASSERT_TRUE(layout.groups[1].compressed);
    ASSERT_NE(layout.groups[4].packed_size, 0u);
    // Group 1: stream cut short. Group 2: garbage. Group 3: decodes to one
    // byte more than its chunk. Group 4 (packed): packed size one too small.
    layout.groups[1].bytes.pop_back();
    std::fill(layout.groups[2].bytes.begin(), layout.groups[2].bytes.end(), 0xFF);
    std::vector<u8> longer = slice(disc.bytes, 3 * 0x8000, 0x8001);
    u8 props[7];
    u8 psize;
    ASSERT_TRUE(rvzw_compress(m.method, 1, m.eom, longer.data(), longer.size(), &layout.groups[3].bytes, props,
                              &psize));
    layout.groups[4].packed_size -= 1;
    std::vector<u8> file;
    ASSERT_TRUE(rvzw_serialize(layout, &file));
    Image im;
    open_file("corrupt.rvz", file, &im);
    ASSERT_NE(im.img, nullptr) << im.err;
    for (u32 g = 1; g <= 4; ++g) {
      SCOPED_TRACE(g);
      u8 b[8];
      EXPECT_FALSE(disc_image_read(im.img, u64{g} * 0x8000 + 0x100, b, sizeof b));
      EXPECT_FALSE(disc_image_read(im.img, u64{g} * 0x8000 + 0x100, b, sizeof b));  // again, not cached
    }
    for (u32 s = 0; s < kRvzCacheSlots; ++s) EXPECT_EQ(rvz_cache_slot_group(im.img, s), kRvzEmptySlot);
    // Intact groups still read.
    EXPECT_EQ(read_or_empty(im.img, 5 * 0x8000, 0x8000), slice(disc.bytes, 5 * 0x8000, 0x8000));
  }
}

TEST(RvzRead, PackedStreamsThatDoNotFitTheChunkFailTheRead) {
  const Disc disc = make_disc(kSmallDisc);
  u8 seed[68];
  make_seed(1, seed);  // group 4 is the whole junk block of seed 1
  struct Case {
    const char* name;
    std::vector<u8> stream;
    bool ok;
  };
  // The longest stream of useful runs: every byte a literal run of its own.
  std::vector<u8> byte_runs;
  for (u8 b : slice(disc.bytes, 4 * 0x8000, 0x8000)) {
    const std::vector<u8> run = literal_run({b}, 1);
    byte_runs.insert(byte_runs.end(), run.begin(), run.end());
  }
  // Empty literal runs (zero words) in front of the junk run: a few are
  // harmless; enough of them to pass the limit fail before anything is read.
  const std::vector<u8> whole = junk_run(seed, 0x8000);
  const std::vector<u8> few_empty = cat(std::vector<u8>(16, 0), whole);
  const u64 padding = rvz_packed_size_limit(0x8000) - whole.size() + 4;
  const std::vector<u8> padded = cat(std::vector<u8>(padding, 0), whole);
  const Case cases[] = {
      {"exact", whole, true},
      {"one byte fewer", junk_run(seed, 0x7FFF), false},
      {"one byte more", cat(whole, literal_run({9}, 1)), false},
      {"one literal run per byte", byte_runs, true},
      {"four empty runs first", few_empty, true},
      {"empty runs past the limit", padded, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RvzWriteOptions opt;
    opt.junk = disc.junk;
    RvzLayout layout;
    ASSERT_TRUE(rvzw_build(disc.bytes, opt, &layout));
    layout.groups[4].bytes = c.stream;
    layout.groups[4].packed_size = static_cast<u32>(c.stream.size());
    std::vector<u8> file;
    ASSERT_TRUE(rvzw_serialize(layout, &file));
    Image im;
    open_file("packed.rvz", file, &im);
    ASSERT_NE(im.img, nullptr) << im.err;
    const u64 decoded = im.img->rvz->decode_bytes;
    std::vector<u8> got = read_or_empty(im.img, 4 * 0x8000, 0x8000);
    if (c.ok) {
      EXPECT_EQ(got, slice(disc.bytes, 4 * 0x8000, 0x8000));
    } else {
      EXPECT_TRUE(got.empty());
    }
    // A stream longer than the limit is not even read from the file.
    const bool fits = c.stream.size() <= rvz_packed_size_limit(0x8000);
    EXPECT_EQ(im.img->rvz->decode_bytes - decoded, fits ? 2 * c.stream.size() : 0);
  }
}

// Every chunk of this image is one group whose packed stream is 64 MiB of
// zero words (empty literal runs) ending in a literal run of the chunk, so
// each stream does unpack to its chunk; only its size gives it away. Decoded,
// each chunk costs about a quarter of a second, and the DOL check, which
// reads 1,024 of them, minutes. The same image with only 16 empty runs
// passes the check.
TEST(RvzRead, ZeroRunPaddedImageIsRefusedWithoutDecoding) {
  const std::vector<u8> file = make_zero_run_rvz(kRvzMethodBzip2, kRvzMaxChunkBytes);
  ASSERT_FALSE(file.empty());
  ASSERT_LT(file.size(), 1024u);
  Image im;
  open_file("zero_runs.rvz", file, &im);
  ASSERT_NE(im.img, nullptr) << im.err;
  const u64 decoded = im.img->rvz->decode_bytes;
  u8 b[16];
  EXPECT_TRUE(disc_image_read(im.img, 0, b, sizeof b));  // the disc record's bytes
  EXPECT_FALSE(disc_image_read(im.img, 0x8000, b, sizeof b));
  char err[256];
  EXPECT_FALSE(disc_image_verify_dol(im.img, err, sizeof err));
  EXPECT_STREQ(err, "Invalid GameCube image / DOL.");
  EXPECT_EQ(im.img->rvz->decode_bytes, decoded);
  EXPECT_EQ(im.img->rvz->unpack_work, 0u);

  Image plain;
  open_file("zero_runs_plain.rvz", make_zero_run_rvz(kRvzMethodBzip2, 4 + 0x8000 + 64), &plain);
  ASSERT_NE(plain.img, nullptr) << plain.err;
  std::vector<u8> chunk = read_or_empty(plain.img, 0x8000, 0x8000);
  ASSERT_EQ(chunk.size(), 0x8000u);
  std::vector<u8> dol;
  for (int i = 0; i < 1024; ++i) dol.insert(dol.end(), chunk.begin(), chunk.end());
  u8 digest[kSha256Size];
  ASSERT_TRUE(hash_sha256(dol.data(), dol.size(), digest));
  EXPECT_TRUE(disc_image_verify_dol_digest(plain.img, digest, err, sizeof err)) << err;
}

TEST(RvzRead, SharedGroupsAndUncoveredOffsetsFail) {
  // Two ranges name the same group: a 0x4000-byte range at 0x38000 and, as
  // its sixth chunk, a range of full 0x8000-byte chunks. Decoded for the
  // short range, the group must not serve a read of the long one.
  const Disc disc = make_disc(kSmallDisc);
  RvzWriteOptions opt;
  opt.range_starts = {0x38000};
  RvzLayout layout;
  ASSERT_TRUE(rvzw_build(disc.bytes, opt, &layout));
  ASSERT_EQ(layout.ranges.size(), 2u);
  ASSERT_EQ(layout.groups.size(), 8u);
  layout.ranges[0].data_size = 0x30000 - 0x80;
  layout.ranges[0].first_group = 2;
  layout.ranges[0].group_count = 6;  // groups 2..7 at 0..0x30000
  layout.ranges[1].data_size = 0x4000;
  layout.groups[7].bytes = slice(disc.bytes, 0x38000, 0x4000);
  std::vector<u8> file;
  ASSERT_TRUE(rvzw_serialize(layout, &file));
  Image im;
  open_file("shared.rvz", file, &im);
  ASSERT_NE(im.img, nullptr) << im.err;
  EXPECT_EQ(read_or_empty(im.img, 0x38000, 16), slice(disc.bytes, 0x38000, 16));
  u8 b[16];
  EXPECT_FALSE(disc_image_read(im.img, 0x28000 + 0x6000, b, sizeof b));
  // Offsets inside the image that no range covers fail: the gap between the
  // ranges, and the rest of the short range's only chunk.
  EXPECT_FALSE(disc_image_read(im.img, 0x30000, b, 1));
  EXPECT_FALSE(disc_image_read(im.img, 0x37FFF, b, 1));
  EXPECT_FALSE(disc_image_read(im.img, 0x3C000, b, 1));
  EXPECT_FALSE(disc_image_read(im.img, 0x3BFFF, b, 2));
}

}  // namespace
