/*
 * Tests finding, reading and verifying the boot DOL inside a disc image. DOLs and images are
 * assembled in memory, wrapped as ISO, CISO or, where the RVZ writer is built in, RVZ, then
 * written to a scratch folder and opened through the fixture, which keeps the handles until
 * teardown. The tests go from the extent computed from the header alone, through whole reads, to
 * the verdict, where an unreadable DOL and a readable one with the wrong digest give different
 * messages. The last test depends on the build: with a translated DOL configured it checks the
 * built-in digest, otherwise that none is known.
 */
#include "shared/boot_dol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "tests/shared/disc_fixtures.h"
#include "tests/shared/test_util.h"
#if defined(KORVANE_TEST_HAVE_RVZ_WRITER)
#include "tools/rvzwrite/rvz_writer.h"
#endif

namespace {

// The order matters: VerdictTable casts these values to the reader's format numbers, so ISO, CISO
// and RVZ must stay 0, 1 and 2.
enum class Container { kIso, kCiso, kRvz };

// Packs a plain image into the chosen container. A failed RVZ build yields an empty vector, which
// then shows up as a failed open in the test. Without the RVZ writer a request for kRvz would fall
// through to the plain image, so containers() leaves it out of the list in that case.
std::vector<u8> wrap(const std::vector<u8>& iso, Container c) {
  if (c == Container::kCiso) return to_ciso(iso);
#if defined(KORVANE_TEST_HAVE_RVZ_WRITER)
  if (c == Container::kRvz) {
    RvzWriteOptions opt;
    opt.method = 5;  // zstd
    RvzLayout layout;
    std::vector<u8> file;
    if (!rvzw_build(iso, opt, &layout) || !rvzw_serialize(layout, &file)) return {};
    return file;
  }
#endif
  return iso;
}

std::vector<Container> containers() {
#if defined(KORVANE_TEST_HAVE_RVZ_WRITER)
  return {Container::kIso, Container::kCiso, Container::kRvz};
#else
  return {Container::kIso, Container::kCiso};
#endif
}

class BootDolTest : public testing::Test {
 protected:
  // Writes the bytes to a new file and opens it. The number of images opened so far prefixes the
  // name, so a second image named short.bin becomes 1_short.bin and cannot overwrite a file whose
  // handle is still open. The handle is recorded for TearDown even when null, since closing null
  // is allowed; tests must not close it themselves.
  DiscImage* open_bytes(const std::vector<u8>& bytes, const char* name = "image.bin") {
    const std::string p = dir_.file(std::to_string(opened_.size()) + "_" + name);
    EXPECT_TRUE(test_write_file(p, bytes.data(), bytes.size()));
    char err[256];
    DiscImage* img = disc_image_open(p.c_str(), err, sizeof err);
    EXPECT_NE(img, nullptr) << err;
    opened_.push_back(img);
    return img;
  }
  // Runs before the members are destroyed, so the images are closed while dir_ still exists.
  void TearDown() override {
    for (DiscImage* img : opened_) disc_image_close(img);
  }
  static std::vector<u8> digest_of(const std::vector<u8>& bytes) {
    std::vector<u8> d(kSha256Size);
    hash_sha256(bytes.data(), bytes.size(), d.data());
    return d;
  }

  ScratchDir dir_;
  std::vector<DiscImage*> opened_;
  char err_[256];
};

TEST_F(BootDolTest, ExtentRules) {
  struct Case {
    const char* what;
    std::vector<FixtureSection> sections;
    bool ok;
    u64 extent;
  };
  // An accepted extent is the larger of the 256-byte header and the highest end of a non-empty
  // section, whatever the order: 0x300 + 0x20 gives 0x320. The wrap case needs a 64-bit sum,
  // because in 32 bits 0xFFFFFF00 + 0x200 would come out as 0x100 and look like a tiny DOL.
  const Case cases[] = {
      {"no sections", {}, true, 256},
      {"empty section at offset 0 skipped", {{0, 0, 0}, {3, 0xFFFFFFFF, 0}}, true, 256},
      {"section at 255", {{0, 255, 16}}, false, 0},
      {"section right after the header", {{0, 256, 16}}, true, 272},
      {"largest end wins, data too", {{0, 0x100, 0x100}, {17, 0x300, 0x20}, {8, 0x200, 0x10}}, true, 0x320},
      {"ends exactly at 32 MiB", {{0, 0x1FFFF00, 0x100}}, true, 0x2000000},
      {"ends one byte beyond 32 MiB", {{0, 0x1FFFF00, 0x101}}, false, 0},
      {"32-bit wrap of offset + size", {{9, 0xFFFFFF00, 0x200}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the header goes on the disc: the extent is decided from it alone.
    DiscImage* img = open_bytes(make_iso(make_dol_header(c.sections)));
    ASSERT_NE(img, nullptr);
    u32 offset = 0;
    u64 extent = 0;
    EXPECT_EQ(disc_image_dol_extent(img, &offset, &extent), c.ok);
    if (c.ok) {
      EXPECT_EQ(offset, 0x10000u);
      EXPECT_EQ(extent, c.extent);
    }
  }
}

TEST_F(BootDolTest, ReadDolReturnsTheExactBytes) {
  const std::vector<u8> dol = make_simple_dol();
  DiscImage* img = open_bytes(make_iso(dol, 0x12340));
  u8* out = nullptr;
  u64 size = 0;
  ASSERT_TRUE(disc_image_read_dol(img, &out, &size));
  ASSERT_EQ(size, dol.size());
  EXPECT_EQ(std::memcmp(out, dol.data(), size), 0);
  std::free(out);
}

TEST_F(BootDolTest, ReadDolFailsOnDolOutsideTheImage) {
  std::vector<u8> iso = make_iso(make_simple_dol());
  // Only 100 bytes remain from this offset, fewer than the 256 a DOL header takes.
  store_be32(iso.data() + 0x420, static_cast<u32>(iso.size() - 100));  // header would run past the end
  DiscImage* img = open_bytes(iso);
  // Non-null and non-zero start values show that a failed read resets both outputs, so a caller is
  // not left with a stray pointer to free.
  u8* out = reinterpret_cast<u8*>(1);
  u64 size = 7;
  EXPECT_FALSE(disc_image_read_dol(img, &out, &size));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(disc_image_verify_dol(img, err_, sizeof err_));
  EXPECT_STREQ(err_, "Invalid GameCube image / DOL.");

  // Sections claimed beyond the image: the header is fine, the body read fails.
  DiscImage* short_img = open_bytes(make_iso(make_dol_header({{0, 0x100, 0x100000}})), "short.bin");
  EXPECT_FALSE(disc_image_read_dol(short_img, &out, &size));
  // The image stays usable after a failure.
  u8 head[32];
  EXPECT_TRUE(disc_image_read(short_img, 0, head, sizeof head));
}

TEST_F(BootDolTest, VerdictTable) {
  const std::vector<u8> dol = make_simple_dol();
  const std::vector<u8> expected = digest_of(dol);
  std::vector<u8> changed = dol;
  changed[0x180] ^= 0x01;  // one byte inside the text section
  std::vector<u8> bad_magic = make_iso(dol);
  // The disc magic fills bytes 0x1C to 0x1F, so byte 31 is its last one.
  bad_magic[31] ^= 0xFF;
  std::vector<u8> bad_section = make_iso(make_dol({{0, 200, 16}}));
  // A plain image that ends inside the DOL's text section (a CISO made from
  // it would pad its last block, so only the plain image is cut).
  std::vector<u8> cut = make_iso(dol);
  // The text section starts at 0x100 in the DOL, so 0x80 of its 0x300 bytes survive the cut.
  cut.resize(0x10000 + 0x180);

  const char* const kRevision =
      "Unsupported game revision. This build requires the original USA DOL (see README).";
  const char* const kInvalid = "Invalid GameCube image / DOL.";
  // The hosts' line under kInvalid: configure's words for the same image.
  const char* const kNotGameCube =
      "not a GameCube disc image (no disc magic at 0x1C); give an ISO, CISO or RVZ image of the game disc.";
  const char* const kUnreadable =
      "the boot DOL cannot be read (its offset or sections lie outside the image); the image is truncated or "
      "damaged, so make a new copy of the disc.";
  struct Case {
    const char* what;
    std::vector<u8> iso;
    const char* message;  // null: accepted
    const char* problem;  // disc_image_dol_problem; null: the DOL reads
    bool plain_only = false;
  };
  const Case cases[] = {
      {"the expected DOL", make_iso(dol), nullptr, nullptr},
      {"one changed byte", make_iso(changed), kRevision, nullptr},
      {"another DOL offset, same DOL", make_iso(dol, 0x40000), nullptr, nullptr},
      {"wrong disc magic", bad_magic, kInvalid, kNotGameCube},
      {"section inside the header", bad_section, kInvalid, kUnreadable},
      {"cut inside the DOL", cut, kInvalid, kUnreadable, true},
  };
  for (const Case& c : cases) {
    for (Container k : containers()) {
      if (c.plain_only && k != Container::kIso) continue;
      const s32 format = static_cast<s32>(k);  // kIso, kCiso, kRvz match the format numbers
      SCOPED_TRACE(std::string(c.what) + " (format " + std::to_string(format) + ")");
      DiscImage* img = open_bytes(wrap(c.iso, k), "image.any");
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(img->format, format);
      // The leftover text proves that acceptance empties the buffer instead of leaving it
      // untouched.
      std::strcpy(err_, "stale");
      const bool ok = disc_image_verify_dol_digest(img, expected.data(), err_, sizeof err_);
      EXPECT_EQ(ok, c.message == nullptr);
      EXPECT_STREQ(err_, c.message ? c.message : "");
      const char* problem = disc_image_dol_problem(img);
      EXPECT_STREQ(problem ? problem : "(none)", c.problem ? c.problem : "(none)");
      // Refused images stop here. Both accepted cases hold the unmodified dol, which the
      // comparison below relies on.
      if (!ok) continue;
      u8* out = nullptr;
      u64 size = 0;
      ASSERT_TRUE(disc_image_read_dol(img, &out, &size));
      EXPECT_EQ(std::vector<u8>(out, out + size), dol);  // same bytes from every container
      std::free(out);
    }
  }
}

TEST_F(BootDolTest, LargestDolThroughCiso) {
  // A section ending exactly at 32 MiB, read whole through a sparse CISO image.
  const std::vector<u8> dol = make_dol({{0, 0x100, 0x100}, {7, 0x1FFFF00, 0x100}});
  const std::vector<u8> iso = make_iso(dol);
  // Nearly all of the 32 MiB is zeros, so the CISO stores few blocks and the read has to fill in
  // the rest.
  DiscImage* img = open_bytes(to_ciso(iso), "big.ciso");
  u8* out = nullptr;
  u64 size = 0;
  ASSERT_TRUE(disc_image_read_dol(img, &out, &size));
  ASSERT_EQ(size, 0x2000000u);
  EXPECT_EQ(std::memcmp(out, dol.data(), size), 0);
  std::free(out);
  EXPECT_TRUE(disc_image_verify_dol_digest(img, digest_of(dol).data(), err_, sizeof err_)) << err_;
}

TEST_F(BootDolTest, NullArgumentsAndErrorBuffer) {
  u8 digest[kSha256Size] = {};
  EXPECT_FALSE(disc_image_verify_dol_digest(nullptr, digest, err_, sizeof err_));
  EXPECT_STREQ(err_, "Invalid GameCube image / DOL.");
  // A null buffer of size 0 must be accepted; the verdict is still returned.
  EXPECT_FALSE(disc_image_verify_dol_digest(nullptr, digest, nullptr, 0));
  u8* out = nullptr;
  u64 size = 0;
  EXPECT_FALSE(disc_image_read_dol(nullptr, &out, &size));
  DiscImage* img = open_bytes(make_iso(make_simple_dol()));
  EXPECT_FALSE(disc_image_read_dol(img, nullptr, &size));
  // Room for seven characters and the terminator, so the message is cut to fit.
  char small[8];
  EXPECT_FALSE(disc_image_verify_dol_digest(img, digest, small, sizeof small));
  EXPECT_STREQ(small, "Unsuppo");
}

TEST_F(BootDolTest, BuiltInDigestMatchesTheTranslatedDol) {
  u8 digest[kSha256Size];
  const bool known = boot_dol_expected_digest(digest);
#if defined(KORVANE_TEST_TRANSLATED_DOL)
  ASSERT_TRUE(known);
  std::vector<u8> dol;
  ASSERT_TRUE(test_read_file(KORVANE_TEST_TRANSLATED_DOL, &dol));
  // The digest covers the DOL's extent, not padding the file may carry behind it.
  DolHeader h;
  ASSERT_TRUE(dol_parse_header(dol.data(), dol.size(), &h));
  ASSERT_LE(dol_file_extent(h), dol.size());
  dol.resize(dol_file_extent(h));
  EXPECT_EQ(std::vector<u8>(digest, digest + kSha256Size), digest_of(dol));
  // The configured check accepts an image of that DOL and refuses a changed one.
  EXPECT_TRUE(disc_image_verify_dol(open_bytes(make_iso(dol), "t.iso"), err_, sizeof err_)) << err_;
  // The first header word is the file offset of text section 0, so this changes a byte inside the
  // hashed extent.
  dol[load_be32(dol.data()) + 4] ^= 0x5A;  // a byte of the first text section
  EXPECT_FALSE(disc_image_verify_dol(open_bytes(make_iso(dol), "c.iso"), err_, sizeof err_));
#else
  // With no DOL configured even a well-formed image is refused, and with the revision message,
  // because its DOL can be read.
  EXPECT_FALSE(known);
  EXPECT_FALSE(disc_image_verify_dol(open_bytes(make_iso(make_simple_dol())), err_, sizeof err_));
  EXPECT_STREQ(err_, "Unsupported game revision. This build requires the original USA DOL (see README).");
#endif
}

}  // namespace
