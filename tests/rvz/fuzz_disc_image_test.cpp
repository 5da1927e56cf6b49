// Deterministic mutation fuzzing of the disc-image open and read paths (ISO,
// CISO, RVZ with every method). Each case mutates seed images with a fixed-seed
// generator, opens the result and reads at edges and random places; it checks
// that nothing crashes (the sanitizer build catches memory faults), that a
// read never writes past its destination, and that the junk work of a read
// and the bytes it reads and decompresses stay within the bounds of the
// chunks it can touch (a hostile packed stream must fail, not take seconds).
// KORVANE_FUZZ_ITERS overrides the iteration count per seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "shared/disc_image.h"
#include "shared/disc_rvz.h"
#include "tests/rvz/rvz_fixtures.h"

using namespace rvzfix;

namespace {

constexpr u64 kDisc = 0x40000;

struct Rng {
  u64 s;
  u64 next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  u64 below(u64 n) { return n ? next() % n : 0; }
};

int iterations() {
  const char* v = std::getenv("KORVANE_FUZZ_ITERS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 300;
}

const u32 kInteresting[] = {0,          1,          2,          4,          0x7F,       0x80,
                            0xFF,       0x100,      0x7FFF,     0x8000,     0x8001,     0xFFFF,
                            0x200000,   0x4000000,  0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE,
                            0xFFFFFFFF, 0x01000000, 1000000,    4096};

void mutate_bytes(Rng* r, std::vector<u8>* f, u64 hot_end) {
  const int ops = 1 + static_cast<int>(r->below(4));
  for (int i = 0; i < ops && !f->empty(); ++i) {
    // Half of the changes go to the headers, where most decisions are made.
    const u64 span = (r->below(2) && hot_end < f->size()) ? hot_end : f->size();
    const u64 at = r->below(span);
    switch (r->below(6)) {
      case 0:
        (*f)[at] ^= static_cast<u8>(1u << r->below(8));
        break;
      case 1:
        (*f)[at] = static_cast<u8>(r->next());
        break;
      case 2:
      case 3:
        if (at + 4 <= f->size()) store_be32(f->data() + at, kInteresting[r->below(std::size(kInteresting))]);
        break;
      case 4:
        f->resize(r->below(f->size() + 1));
        break;
      default:
        for (u64 k = r->below(64); k > 0; --k) f->push_back(static_cast<u8>(r->next()));
        break;
    }
  }
}

void exercise(const std::string& path, Rng* r) {
  char err[256];
  DiscImage* img = disc_image_open(path.c_str(), err, sizeof err);
  if (!img) {
    EXPECT_NE(err[0], '\0');
    return;
  }
  const u64 size = img->image_size;
  std::vector<u8> buf(0x12000 + 16);
  auto read = [&](u64 off, u64 len) {
    if (len > 0x12000) len = 0x12000;
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(len), buf.begin() + static_cast<std::ptrdiff_t>(len) + 16,
              u8{0xA7});
    const u64 work_before = img->rvz ? img->rvz->unpack_work : 0;
    const u64 decoded_before = img->rvz ? img->rvz->decode_bytes : 0;
    disc_image_read(img, off, buf.data(), len);
    for (u64 i = len; i < len + 16; ++i) ASSERT_EQ(buf[i], 0xA7) << "read wrote past its destination";
    if (img->rvz && img->chunk_size) {
      // Every chunk the read touches is decoded at most once, its stream no
      // longer than a chunk of useful runs and its stored bytes no more than
      // an encoder makes of that.
      const u64 chunks = len / img->chunk_size + 2;
      ASSERT_LE(img->rvz->unpack_work - work_before, chunks * rvz_unpack_work_budget(img->chunk_size))
          << "unbounded unpack work at " << off;
      const u64 stream = rvz_packed_size_limit(img->chunk_size);
      const u64 per_chunk = stream + rvz_stored_size_limit(stream, img->compression);
      ASSERT_LE(img->rvz->decode_bytes - decoded_before, chunks * per_chunk) << "unbounded decoding at " << off;
    }
  };
  read(0, 256);
  read(120, 0x8010);
  if (size) read(size - 1, 1);
  read(size, 1);
  const u64 chunk = img->chunk_size ? img->chunk_size : 0x8000;
  for (int i = 0; i < 6; ++i) {
    const u64 span = size < 0x1000000 ? size : 0x1000000;
    const u64 off = r->below(span + 1);
    read(off, r->below(0x9000));
    read(off - off % chunk + chunk - 8, 16);
  }
  disc_image_close(img);
}

std::vector<u8> rvz_seed(const Disc& d, u32 method, bool eom, RvzLayout* layout) {
  RvzWriteOptions opt;
  opt.method = method;
  opt.lzma_end_marker = eom;
  opt.junk = d.junk;
  opt.stored_groups = {3};
  std::vector<u8> file;
  EXPECT_TRUE(rvzw_build(d.bytes, opt, layout));
  EXPECT_TRUE(rvzw_serialize(*layout, &file));
  return file;
}

// A packed stream for a chunk of n bytes made of many runs: mostly
// zero-length and short junk runs (each reseeds the generator and skips to
// its block position), some short literals, and a final literal that fills
// the chunk, so only the work bound can stop it.
std::vector<u8> many_runs_stream(Rng* r, u64 n) {
  std::vector<u8> s;
  u64 filled = 0;
  const u64 runs = 500 + r->below(4000);
  u8 seed[68];
  make_seed(static_cast<u32>(r->next()), seed);
  for (u64 i = 0; i < runs; ++i) {
    const u64 kind = r->below(8);
    const u64 len = kind < 5 ? 0 : std::min<u64>(r->below(64), n - filled);
    u8 h[4];
    store_be32(h, static_cast<u32>(len) | (kind < 7 ? 0x80000000u : 0));
    s.insert(s.end(), h, h + 4);
    if (kind < 7) {
      s.insert(s.end(), seed, seed + 68);
    } else {
      for (u64 k = 0; k < len; ++k) s.push_back(static_cast<u8>(r->next()));
    }
    filled += len;
  }
  u8 h[4];
  store_be32(h, static_cast<u32>(n - filled));
  s.insert(s.end(), h, h + 4);
  s.insert(s.end(), n - filled, 0x5A);
  return s;
}

// A packed stream for a chunk of n bytes padded in front with empty literal
// runs (zero words), from none up to four times the longest useful stream.
std::vector<u8> padded_stream(Rng* r, u64 n) {
  std::vector<u8> s(r->below(4 * rvz_packed_size_limit(n)) & ~u64{3}, 0);
  u8 h[4];
  store_be32(h, static_cast<u32>(n));
  s.insert(s.end(), h, h + 4);
  for (u64 k = 0; k < n; ++k) s.push_back(static_cast<u8>(r->next()));
  return s;
}

void fuzz_rvz(u32 method, bool eom, u64 seed) {
  const Disc disc = make_disc(kDisc);
  RvzLayout layout;
  const std::vector<u8> base = rvz_seed(disc, method, eom, &layout);
  const std::string path = temp_path("fuzz_" + std::to_string(method) + (eom ? "e" : "n") + ".rvz");
  Rng r{seed};
  const int n = iterations();
  for (int it = 0; it < n; ++it) {
    std::vector<u8> f;
    if (r.below(4) == 0) {
      // Valid checksums and decodable tables with one field changed.
      RvzLayout l = layout;
      const u32 field = static_cast<u32>(r.below(6));
      const u32 value = kInteresting[r.below(std::size(kInteresting))];
      const u64 pick = r.next();
      if (field < 3) {
        l.patch_range_table = [=](std::vector<u8>& t) {
          const u64 e = pick % (t.size() / 24);
          if (field == 0) store_be64(t.data() + e * 24, value);
          if (field == 1) store_be64(t.data() + e * 24 + 8, value);
          if (field == 2) store_be32(t.data() + e * 24 + 16 + 4 * (pick >> 32 & 1), value);
        };
      } else {
        l.patch_group_table = [=](std::vector<u8>& t) {
          const u64 e = pick % (t.size() / 12);
          store_be32(t.data() + e * 12 + 4 * (field - 3), value);
        };
      }
      if (r.below(2) && !l.groups.empty()) {
        RvzLayoutGroup& g = l.groups[r.below(l.groups.size())];
        if (!g.bytes.empty()) g.bytes[r.below(g.bytes.size())] ^= static_cast<u8>(1 + r.below(255));
      }
      if (r.below(4) == 0 && l.groups.size() > 1) {
        // A whole chunk replaced by a hostile packed stream, validly compressed.
        RvzLayoutGroup& g = l.groups[1 + r.below(l.groups.size() - 1)];
        const std::vector<u8> stream = r.below(2) ? many_runs_stream(&r, 0x8000) : padded_stream(&r, 0x8000);
        u8 props[7];
        u8 psize = 0;
        ASSERT_TRUE(rvzw_compress(method, 1, eom, stream.data(), stream.size(), &g.bytes, props, &psize));
        g.compressed = method != kRvzMethodNone;
        g.packed_size = static_cast<u32>(stream.size());
      }
      ASSERT_TRUE(rvzw_serialize(l, &f));
    } else {
      f = base;
      mutate_bytes(&r, &f, 72 + 220 + 64);
      if (r.below(4) != 0) rvzw_fix_checksums(&f);
    }
    ASSERT_TRUE(write_file(path, f));
    exercise(path, &r);
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::remove(path.c_str());
}

TEST(DiscImageFuzz, Iso) {
  const Disc disc = make_disc(kDisc);
  const std::string path = temp_path("fuzz.iso");
  Rng r{0x1505};
  const int n = iterations() / 4 + 1;
  for (int it = 0; it < n; ++it) {
    std::vector<u8> f = disc.bytes;
    mutate_bytes(&r, &f, 4);
    if (r.below(3) == 0) f.resize(r.below(100));
    ASSERT_TRUE(write_file(path, f));
    exercise(path, &r);
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::remove(path.c_str());
}

TEST(DiscImageFuzz, Ciso) {
  const Disc disc = make_disc(kDisc);
  const std::vector<u8> base = make_ciso(disc.bytes, 0x8000);
  const std::string path = temp_path("fuzz.ciso");
  Rng r{0xC150};
  const int n = iterations();
  for (int it = 0; it < n; ++it) {
    std::vector<u8> f = base;
    mutate_bytes(&r, &f, 16);
    ASSERT_TRUE(write_file(path, f));
    exercise(path, &r);
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::remove(path.c_str());
}

// Mutations of the image whose every chunk is a 64 MiB stream of empty runs.
TEST(DiscImageFuzz, RvzZeroRunPadding) {
  const std::vector<u8> base = make_zero_run_rvz(kRvzMethodBzip2, kRvzMaxChunkBytes);
  ASSERT_FALSE(base.empty());
  const std::string path = temp_path("fuzz_zero_runs.rvz");
  Rng r{0x2E60};
  const int n = iterations() / 4 + 1;
  for (int it = 0; it < n; ++it) {
    std::vector<u8> f = base;
    mutate_bytes(&r, &f, 72 + 220);
    if (r.below(4) != 0) rvzw_fix_checksums(&f);
    ASSERT_TRUE(write_file(path, f));
    exercise(path, &r);
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::remove(path.c_str());
}

TEST(DiscImageFuzz, RvzStored) { fuzz_rvz(kRvzMethodNone, true, 0x5700); }
TEST(DiscImageFuzz, RvzBzip2) { fuzz_rvz(kRvzMethodBzip2, true, 0xB212); }
TEST(DiscImageFuzz, RvzLzma) { fuzz_rvz(kRvzMethodLzma, true, 0x1A3A); }
TEST(DiscImageFuzz, RvzLzmaNoEndMarker) { fuzz_rvz(kRvzMethodLzma, false, 0x1A3B); }
TEST(DiscImageFuzz, RvzLzma2) { fuzz_rvz(kRvzMethodLzma2, true, 0x1A32); }
TEST(DiscImageFuzz, RvzZstd) { fuzz_rvz(kRvzMethodZstd, true, 0x2577); }

}  // namespace
