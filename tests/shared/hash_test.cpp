/*
 * Checks the SHA-1 and SHA-256 functions against known digests, the streaming form against the
 * one-shot form, and the handling of null arguments. The two helpers return digests as hex text,
 * so a mismatch is readable in the test output.
 */
#include "shared/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string sha1_hex(const std::string& s) {
  u8 d[kSha1Size];
  EXPECT_TRUE(hash_sha1(s.data(), s.size(), d));
  // Two digits for each byte and one more for the terminator, which the conversion to std::string
  // relies on.
  char hex[2 * kSha1Size + 1];
  hash_to_hex(d, kSha1Size, hex);
  return hex;
}

std::string sha256_hex(const std::string& s) {
  u8 d[kSha256Size];
  EXPECT_TRUE(hash_sha256(s.data(), s.size(), d));
  char hex[2 * kSha256Size + 1];
  hash_to_hex(d, kSha256Size, hex);
  return hex;
}

// FIPS 180 reference messages.
TEST(Hash, StandardVectors) {
  const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex(two_block), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(two_block), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Hash, StreamMatchesOneShotAcrossPieces) {
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  u8 whole[kSha256Size];
  ASSERT_TRUE(hash_sha256(data.data(), data.size(), whole));
  Sha256Stream s;
  hash_sha256_begin(&s);
  size_t at = 0;
  // Sizes chosen around the 64-byte block of SHA-256: 1 + 63 fills one block exactly, 64 is a
  // whole one, 65 leaves a byte over and 1000 spans several. They add up to 1193, so the last
  // update gets 8807 bytes.
  for (size_t piece : {0u, 1u, 63u, 64u, 65u, 1000u}) {
    hash_sha256_update(&s, data.data() + at, piece);
    at += piece;
  }
  hash_sha256_update(&s, data.data() + at, data.size() - at);
  u8 streamed[kSha256Size];
  hash_sha256_end(&s, streamed);
  EXPECT_EQ(std::memcmp(whole, streamed, kSha256Size), 0);
}

TEST(Hash, RefusesNullData) {
  u8 d[kSha256Size];
  // Null data is refused only when a length claims there are bytes to read.
  EXPECT_FALSE(hash_sha256(nullptr, 1, d));
  EXPECT_TRUE(hash_sha256(nullptr, 0, d));
  EXPECT_FALSE(hash_sha1("x", 1, nullptr));
}

}  // namespace
