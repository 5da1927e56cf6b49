/*
 * Tests opening disc images and reading byte ranges from them, for plain ISO and CISO files, plus
 * the refusal of damaged or unsupported headers. Each test writes hand-made bytes to a scratch
 * file, opens it through the fixture and compares the reads with the source bytes. For CISO the
 * reads go through a block map, so the tests cover stored blocks, absent blocks that read as
 * zeros, ranges crossing both, and stored blocks that the file cuts short.
 */
#include "shared/disc_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/shared/test_util.h"

namespace {

constexpr u32 kBlock = 0x8000;

// The factor 7 is odd, so the values repeat only after 256 bytes, and a read from a slightly wrong
// offset shows up as a mismatch.
std::vector<u8> pattern(size_t n, u8 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 7 + seed);
  return v;
}

// A CISO header with the given block size and leading map bytes.
std::vector<u8> ciso_header(u32 block_size, const std::vector<u8>& map) {
  // Four bytes of magic, four of block size and a map of 32760 one-byte entries make 32768.
  std::vector<u8> h(32768, 0);
  std::memcpy(h.data(), "CISO", 4);
  // Little-endian: 0x8000 is stored as 00 80 00 00.
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<u8>(block_size >> (8 * i));
  if (!map.empty()) std::memcpy(h.data() + 8, map.data(), map.size());
  return h;
}

class DiscImageTest : public testing::Test {
 protected:
  // Each call rewrites the same file, so a test must close its earlier image first. Tests store a
  // successful result in img_ to have TearDown close it. The stale text shows that the open sets
  // the message itself, to an empty string on success.
  DiscImage* open_bytes(const std::vector<u8>& bytes) {
    const std::string p = dir_.file("image.bin");
    EXPECT_TRUE(test_write_file(p, bytes.data(), bytes.size()));
    std::strcpy(err_, "stale");
    return disc_image_open(p.c_str(), err_, sizeof err_);
  }
  void TearDown() override { disc_image_close(img_); }

  ScratchDir dir_;
  DiscImage* img_ = nullptr;
  char err_[256];
};

TEST_F(DiscImageTest, OpenFailuresTable) {
  std::vector<u8> wia(4096, 0xAB);
  std::memcpy(wia.data(), "WIA\x01", 4);
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    const char* message;
  };
  // 71 bytes is one short of the smallest image accepted. A block size of 768 lies between the
  // accepted 512 and 64 MiB, so being in range is not enough.
  const Case cases[] = {
      {"71 bytes", std::vector<u8>(71, 0), "Truncated image header."},
      {"empty file", {}, "Truncated image header."},
      {"WIA", wia, "WIA is not supported; use ISO, CISO or RVZ."},
      {"CISO block 768", ciso_header(768, {1}), "Invalid CISO block size."},
      {"CISO block 256", ciso_header(256, {1}), "Invalid CISO block size."},
      {"CISO block 511", ciso_header(511, {1}), "Invalid CISO block size."},
      {"CISO block 0", ciso_header(0, {1}), "Invalid CISO block size."},
      {"CISO block 128 MiB", ciso_header(0x8000000, {1}), "Invalid CISO block size."},
      {"CISO map byte 2", ciso_header(kBlock, {1, 0, 2}), "Invalid CISO map entry."},
      {"CISO map byte 0xFF at the end", [] {
         std::vector<u8> h = ciso_header(kBlock, {});
         // Index 32759 is the last map entry, at byte 32767 of the header, so the check has to
         // cover the whole map.
         h[8 + 32759] = 0xFF;
         return h;
       }(), "Invalid CISO map entry."},
      {"CISO shorter than its map", [] {
         std::vector<u8> h = ciso_header(kBlock, {});
         h.resize(32767);
         return h;
       }(), "Truncated CISO map."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_bytes(c.bytes), nullptr);
    EXPECT_STREQ(err_, c.message);
  }
}

TEST_F(DiscImageTest, MissingFileOrFolderCannotBeOpened) {
  EXPECT_EQ(disc_image_open(dir_.file("none.iso").c_str(), err_, sizeof err_), nullptr);
  EXPECT_STREQ(err_, "Cannot open disc image.");
  EXPECT_EQ(disc_image_open(dir_.path().c_str(), err_, sizeof err_), nullptr);
  EXPECT_STREQ(err_, "Cannot open disc image.");
  EXPECT_EQ(disc_image_open(nullptr, nullptr, 0), nullptr);
  // Seven bytes hold six characters and the terminator.
  char small[7] = "xxxxxx";
  EXPECT_EQ(disc_image_open(dir_.file("none.iso").c_str(), small, sizeof small), nullptr);
  EXPECT_STREQ(small, "Cannot");
  disc_image_close(nullptr);  // what a failed open returned may be closed
}

TEST_F(DiscImageTest, RvzMagicIsNotTakenForIso) {
  // The RVZ branch takes the file (an ISO would open): its header check fails.
  std::vector<u8> rvz(72, 0);
  std::memcpy(rvz.data(), "RVZ\x01", 4);
  EXPECT_EQ(open_bytes(rvz), nullptr);
  EXPECT_STREQ(err_, "Invalid RVZ version, size or header checksum.");
}

TEST_F(DiscImageTest, SeventyTwoZeroBytesOpenAsIso) {
  img_ = open_bytes(std::vector<u8>(72, 0));
  ASSERT_NE(img_, nullptr);
  EXPECT_STREQ(err_, "");
  EXPECT_EQ(img_->format, kDiscFormatIso);
  EXPECT_EQ(img_->image_size, 72u);
  EXPECT_EQ(img_->physical_size, 72u);
}

TEST_F(DiscImageTest, IsoReadBounds) {
  const std::vector<u8> bytes = pattern(1000, 3);
  img_ = open_bytes(bytes);
  ASSERT_NE(img_, nullptr);
  const u64 kMax = ~u64{0};
  struct Case {
    u64 offset;
    u64 len;
    bool ok;
  };
  // The end itself is a valid offset for an empty read, 1000 + 0, but 1001 is not. With 1 + kMax a
  // 64-bit sum wraps to 0, so a bounds check that simply adds would let the read through.
  const Case cases[] = {
      {0, 1000, true}, {900, 100, true},  {900, 101, false}, {1000, 0, true},   {1001, 0, false},
      {kMax, 1, false}, {1, kMax, false}, {kMax, 0, false},  {999, 1, true},
  };
  for (const Case& c : cases) {
    // Huge lengths get a one-byte buffer, since those reads must be refused before anything is
    // written.
    std::vector<u8> dst(c.len < 2000 ? c.len + 1 : 1, 0xEE);
    const std::vector<u8> before = dst;
    EXPECT_EQ(disc_image_read(img_, c.offset, dst.data(), c.len), c.ok) << c.offset << "+" << c.len;
    if (c.ok) {
      EXPECT_EQ(std::memcmp(dst.data(), bytes.data() + c.offset, c.len), 0);
    } else {
      EXPECT_EQ(dst, before) << "a refused read must not touch the destination";
    }
  }
  u8 one;
  EXPECT_FALSE(disc_image_read(nullptr, 0, &one, 1));
  EXPECT_FALSE(disc_image_read(img_, 0, nullptr, 1));
  // A null destination is refused only when bytes are wanted.
  EXPECT_TRUE(disc_image_read(img_, 0, nullptr, 0));
  EXPECT_TRUE(disc_image_read_raw(img_, 999, &one, 1));
  EXPECT_FALSE(disc_image_read_raw(img_, 1000, &one, 1));
  EXPECT_FALSE(disc_image_read_raw(img_, kMax, &one, 1));
}

TEST_F(DiscImageTest, CisoBlockMapWithAbsentBlock) {
  const std::vector<u8> a = pattern(kBlock, 1);
  const std::vector<u8> b = pattern(kBlock, 9);
  std::vector<u8> file = ciso_header(kBlock, {1, 0, 1});
  file.insert(file.end(), a.begin(), a.end());
  file.insert(file.end(), b.begin(), b.end());
  img_ = open_bytes(file);
  ASSERT_NE(img_, nullptr) << err_;
  EXPECT_EQ(img_->format, kDiscFormatCiso);
  EXPECT_EQ(img_->chunk_size, kBlock);
  // The logical size comes from the whole map, 32768 * 32760 = 1073479680 bytes, although only two
  // blocks are stored.
  EXPECT_EQ(img_->image_size, u64{kBlock} * 32760);
  EXPECT_EQ(img_->block_offsets[0], 32768u);
  // 0 marks an absent block; it cannot be a real position because data starts after the 32768-byte
  // header. Absent blocks take no file space, so block 2 directly follows block 0.
  EXPECT_EQ(img_->block_offsets[1], 0u);
  EXPECT_EQ(img_->block_offsets[2], 32768u + kBlock);

  std::vector<u8> got(kBlock);
  ASSERT_TRUE(disc_image_read(img_, 0, got.data(), kBlock));
  EXPECT_EQ(got, a);
  ASSERT_TRUE(disc_image_read(img_, 2 * kBlock, got.data(), kBlock));
  EXPECT_EQ(got, b);
  ASSERT_TRUE(disc_image_read(img_, kBlock, got.data(), kBlock));
  EXPECT_EQ(got, std::vector<u8>(kBlock, 0));

  // Across present -> absent -> present: data, zeros, data.
  std::vector<u8> span(kBlock + 200);
  ASSERT_TRUE(disc_image_read(img_, kBlock - 100, span.data(), span.size()));
  EXPECT_EQ(std::memcmp(span.data(), a.data() + kBlock - 100, 100), 0);
  EXPECT_EQ(std::vector<u8>(span.begin() + 100, span.begin() + 100 + kBlock), std::vector<u8>(kBlock, 0));
  EXPECT_EQ(std::memcmp(span.data() + 100 + kBlock, b.data(), 100), 0);

  // The logical end: an absent last block reads as zeros up to the size, not one byte more.
  u8 tail[16];
  EXPECT_TRUE(disc_image_read(img_, img_->image_size - 16, tail, 16));
  EXPECT_FALSE(disc_image_read(img_, img_->image_size - 16, tail, 17));
}

TEST_F(DiscImageTest, CisoPresentBlockBeyondFileEndFailsTheRead) {
  const std::vector<u8> a = pattern(kBlock, 1);
  std::vector<u8> file = ciso_header(kBlock, {1, 1});
  file.insert(file.end(), a.begin(), a.end());
  file.resize(file.size() + kBlock / 2);  // second block only half there
  img_ = open_bytes(file);
  ASSERT_NE(img_, nullptr) << err_;
  std::vector<u8> got(kBlock);
  EXPECT_TRUE(disc_image_read(img_, 0, got.data(), kBlock));
  // The first 0x4000 bytes of this block are in the file, so the open and this read succeed; one
  // byte further fails.
  EXPECT_TRUE(disc_image_read(img_, kBlock, got.data(), kBlock / 2));
  EXPECT_FALSE(disc_image_read(img_, kBlock, got.data(), kBlock / 2 + 1));
}

TEST_F(DiscImageTest, CisoBlockSizeLimitsAccepted) {
  for (u32 size : {512u, 0x4000000u}) {
    // Closes the previous round's image before its file is rewritten and img_ replaced; on the
    // first round img_ is null.
    disc_image_close(img_);
    img_ = open_bytes(ciso_header(size, {}));
    ASSERT_NE(img_, nullptr) << size << ": " << err_;
    // Needs 64 bits: 0x4000000 * 32760 is close to 2 TiB.
    EXPECT_EQ(img_->image_size, u64{size} * 32760);
  }
}

}  // namespace
