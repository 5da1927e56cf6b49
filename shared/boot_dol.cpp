/*
 * Finds the boot DOL through an offset field on the disc, works out its length from its section
 * table, and loads or hashes it. Loading goes through read_whole_dol, which sizes its buffer with
 * disc_image_dol_extent. Extraction with a reason, the problem text and verification share
 * disc_image_take_boot_dol, which tests the disc magic first; disc_image_read_dol and
 * disc_image_dol_sha256 do without that test. Verification then compares the SHA-256 with a digest
 * fixed at build time.
 */
#include "shared/boot_dol.h"

#include <cstdlib>
#include <cstring>

#include "shared/bytes.h"
#include "shared/dol_format.h"
#include "shared/error_text.h"

#if defined(KORVANE_HAVE_EXPECTED_DOL)
#include "korvane_expected_dol.h"  // generated at build time from the translated DOL
#endif

namespace {

#if defined(KORVANE_HAVE_EXPECTED_DOL)
constexpr u8 kExpected[kSha256Size] = KORVANE_EXPECTED_DOL_SHA256;
constexpr bool kExpectedKnown = true;
#else
constexpr u8 kExpected[kSha256Size] = {};
constexpr bool kExpectedKnown = false;
#endif

// The extent never exceeds kBootDolMaxEnd, which bounds the allocation. The outputs are set only
// once the block is filled, so the caller owns memory only after true.
bool read_whole_dol(DiscImage* img, u8** out, u64* size) {
  *out = nullptr;
  *size = 0;
  u32 offset = 0;
  u64 extent = 0;
  if (!disc_image_dol_extent(img, &offset, &extent)) return false;
  u8* block = static_cast<u8*>(std::malloc(extent));
  if (!block) return false;
  if (!disc_image_read(img, offset, block, extent)) {
    std::free(block);
    return false;
  }
  *out = block;
  *size = extent;
  return true;
}

}  // namespace

const char kBootDolWrongRevision[] =
    "Unsupported game revision. This build requires the original USA DOL (see README).";
const char kBootDolInvalidImage[] = "Invalid GameCube image / DOL.";
const char kBootDolNotGameCube[] =
    "not a GameCube disc image (no disc magic at 0x1C); give an ISO, CISO or RVZ image of the game disc.";
const char kBootDolUnreadable[] =
    "the boot DOL cannot be read (its offset or sections lie outside the image); the image is truncated or "
    "damaged, so make a new copy of the disc.";

bool disc_image_dol_extent(DiscImage* img, u32* dol_offset, u64* extent) {
  if (!img || !dol_offset || !extent) return false;
  u8 field[4];
  if (!disc_image_read(img, kDiscDolOffsetField, field, sizeof field)) return false;
  const u32 offset = load_be32(field);
  u8 raw[kDolHeaderSize];
  if (!disc_image_read(img, offset, raw, sizeof raw)) return false;
  DolHeader h;
  if (!dol_parse_header(raw, sizeof raw, &h)) return false;
  // Sections may come in any order: ends of 0x2100 and then 0x1900 give 0x2100. With no non-empty
  // section the extent is the header alone.
  u64 end = kDolHeaderSize;
  for (const DolSection& s : h.sections) {
    if (s.size == 0) continue;
    // Added in 64 bits: offset 0xFFFFFF00 with size 0x200 gives 0x100000100 and is refused, where
    // 32 bits would wrap to 0x100.
    const u64 e = u64{s.file_offset} + u64{s.size};
    if (s.file_offset < kDolHeaderSize || e > kBootDolMaxEnd) return false;
    if (e > end) end = e;
  }
  *dol_offset = offset;
  *extent = end;
  return true;
}

bool disc_image_read_dol(DiscImage* img, u8** out, u64* size) {
  if (!out || !size) return false;
  return read_whole_dol(img, out, size);
}

bool disc_image_dol_sha256(DiscImage* img, u8 out[kSha256Size]) {
  if (!out) return false;
  u8* dol = nullptr;
  u64 size = 0;
  if (!read_whole_dol(img, &dol, &size)) return false;
  const bool hashed = hash_sha256(dol, size, out);
  std::free(dol);
  return hashed;
}

const char* disc_image_take_boot_dol(DiscImage* img, u8** out, u64* size) {
  // Cleared before any test, so that callers can free the pointer after a failure too.
  if (out) *out = nullptr;
  if (size) *size = 0;
  u8 head[kDiscMagicOffset + 4];
  if (!img || !disc_image_read(img, 0, head, sizeof head) || load_be32(head + kDiscMagicOffset) != kGameCubeDiscMagic) {
    return kBootDolNotGameCube;
  }
  if (!out || !size || !read_whole_dol(img, out, size)) return kBootDolUnreadable;
  return nullptr;
}

const char* disc_image_dol_problem(DiscImage* img) {
  u8* dol = nullptr;
  u64 size = 0;
  const char* problem = disc_image_take_boot_dol(img, &dol, &size);
  std::free(dol);
  return problem;
}

bool disc_image_verify_dol_digest(DiscImage* img, const u8 expected[kSha256Size], char* err, size_t err_size) {
  error_clear(err, err_size);
  u8* dol = nullptr;
  u64 size = 0;
  if (disc_image_take_boot_dol(img, &dol, &size)) {
    error_set(err, err_size, "%s", kBootDolInvalidImage);
    return false;
  }
  u8 digest[kSha256Size];
  const bool hashed = hash_sha256(dol, size, digest);
  std::free(dol);
  // A null expectation is refused like a mismatch, but only after the DOL was read, so an
  // unreadable image still gets the other sentence.
  if (!expected || !hashed || std::memcmp(digest, expected, kSha256Size) != 0) {
    error_set(err, err_size, "%s", kBootDolWrongRevision);
    return false;
  }
  return true;
}

bool disc_image_verify_dol(DiscImage* img, char* err, size_t err_size) {
  // Null, not the array, is passed when the build has no digest, so no comparison takes place.
  return disc_image_verify_dol_digest(img, kExpectedKnown ? kExpected : nullptr, err, err_size);
}

bool boot_dol_expected_digest(u8 out[kSha256Size]) {
  if (out) std::memcpy(out, kExpected, kSha256Size);
  return kExpectedKnown;
}
