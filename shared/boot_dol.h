// The boot DOL on a disc image: locating it, extracting it and checking that
// it is the one revision the translated code was made from (by SHA-256).
// Works for every image format since it reads through disc_image_read.
#pragma once

#include <cstddef>

#include "shared/disc_image.h"
#include "shared/hash.h"
#include "shared/types.h"

constexpr u64 kDiscDolOffsetField = 0x420;      // u32: disc offset of the boot DOL
constexpr u64 kBootDolMaxEnd = 0x2000000;       // no section may end beyond 32 MiB

// Offset of the DOL on the disc and its extent: the largest end of a
// non-empty section, at least the 256-byte header. False on a failed read, a
// non-empty section that starts inside the header or ends beyond 32 MiB.
bool disc_image_dol_extent(DiscImage* img, u32* dol_offset, u64* extent);

// Extracts the DOL: on success *out is a malloc'ed block of *size (= extent)
// bytes that the caller releases with free. On failure *out is null.
bool disc_image_read_dol(DiscImage* img, u8** out, u64* size);

// True when the image is a GameCube image whose DOL has the build's expected
// digest. On false one sentence goes into err (cut to err_size; nothing when
// err is null or err_size 0).
bool disc_image_verify_dol(DiscImage* img, char* err, size_t err_size);

// The sentence disc_image_verify_dol gives for a readable DOL of another
// revision (or a failed hash).
extern const char kBootDolWrongRevision[];
// The one it gives for every other failure.
extern const char kBootDolInvalidImage[];

// The host's own words for an image whose boot DOL cannot be used, written
// after the image's path: korvane_extract_dol prints them at configure, and
// both programs add them as a line of their own under kBootDolInvalidImage.
extern const char kBootDolNotGameCube[];  // no GameCube disc magic
extern const char kBootDolUnreadable[];   // the DOL lies outside the image or is malformed

// The check behind those words, shared by the verification and the
// extraction tool: the disc magic, then the DOL as disc_image_read_dol reads
// it. Null on success (*out is then a malloc'ed block of *size bytes, which
// the caller frees); else kBootDolNotGameCube or kBootDolUnreadable and *out
// is null.
const char* disc_image_take_boot_dol(DiscImage* img, u8** out, u64* size);

// Why the image's boot DOL cannot be used, in those words; null when it can
// be read (another revision's DOL among them).
const char* disc_image_dol_problem(DiscImage* img);

// SHA-256 of the image's boot DOL (every byte of its extent), with the same
// extent rules; false when the DOL cannot be located or read.
bool disc_image_dol_sha256(DiscImage* img, u8 out[kSha256Size]);

// The same check against a given digest.
bool disc_image_verify_dol_digest(DiscImage* img, const u8 expected[kSha256Size], char* err, size_t err_size);

// The digest the build expects: the SHA-256 of the DOL it translated. False
// when the build was configured without one (every image is then refused as
// another revision); out is all zeros then.
bool boot_dol_expected_digest(u8 out[kSha256Size]);
