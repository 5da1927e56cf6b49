/*
 * Opens a disc image, picks the container by its leading magic and serves reads at logical
 * offsets. The physical size is filled in first because the CISO and RVZ set-ups check against it;
 * they then replace the logical size, which starts out equal to the file size. A read is checked
 * against the logical size and dispatched on the format, and file bytes are then checked against
 * the physical size, with both checks reporting through one past-the-end flag. Exceptions become a
 * failed result in the open and read entry points.
 */
#include "shared/disc_image.h"

#include <sys/types.h>

#include <cstring>
#include <new>

#include "shared/bytes.h"
#include "shared/disc_rvz.h"
#include "shared/error_text.h"
#include "shared/file_utf8.h"

namespace {

// Closing here frees the file and whatever a container set-up has built, so a failing path only
// has to return this result. img may be null.
DiscImage* fail_open(DiscImage* img, char* err, size_t err_size, const char* msg) {
  error_set(err, err_size, "%s", msg);
  disc_image_close(img);
  return nullptr;
}

bool read_at(FILE* f, u64 offset, void* dst, size_t len) {
  // off_t is signed, so a larger offset could turn negative in the cast.
  if (offset > static_cast<u64>(INT64_MAX)) return false;
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(dst, 1, len, f) == len;
}

// A power of two shares no bit with the number below it: 8 & 7 is 0, while 12 & 11 is 8.
bool is_power_of_two(u32 v) { return v != 0 && (v & (v - 1)) == 0; }

// Builds the CISO block table from the map; null message on success.
const char* open_ciso(DiscImage* img, const u8* header) {
  const u32 block = load_le32(header + 4);
  if (block < kCisoMinBlockSize || block > kCisoMaxBlockSize || !is_power_of_two(block)) {
    return "Invalid CISO block size.";
  }
  u8 map[kCisoMapEntries];
  if (img->physical_size < kCisoDataStart || !read_at(img->file, 8, map, sizeof map)) {
    return "Truncated CISO map.";
  }
  img->block_offsets.assign(kCisoMapEntries, 0);
  u64 next = kCisoDataStart;
  for (u32 i = 0; i < kCisoMapEntries; ++i) {
    // Present blocks lie back to back in the file. With 1 MiB blocks and a map starting 1, 0, 1,
    // slot 0 lies at 32,768, slot 1 stays 0 and slot 2 lies at 1,081,344.
    if (map[i] > 1) return "Invalid CISO map entry.";
    if (map[i] == 1) {
      img->block_offsets[i] = next;
      next += block;
    }
  }
  img->chunk_size = block;
  // Absent blocks count towards the logical size. The product needs 64 bits, as large blocks take
  // it far beyond 4 GiB.
  img->image_size = u64{block} * kCisoMapEntries;
  return nullptr;
}

bool read_ciso(DiscImage* img, u64 offset, u8* dst, u64 len) {
  const u64 block = img->chunk_size;
  if (block == 0) return false;
  while (len > 0) {
    const u64 index = offset / block;
    if (index >= img->block_offsets.size()) return false;
    const u64 within = offset % block;
    // A read may span blocks: with 512-byte blocks, 100 bytes at offset 500 become 12 bytes from
    // block 0 and 88 from block 1.
    const u64 piece = len < block - within ? len : block - within;
    const u64 at = img->block_offsets[index];
    // 0 can stand for absent because present blocks start at kCisoDataStart or later; such a block
    // reads as zeros.
    if (at == 0) {
      std::memset(dst, 0, piece);
    } else if (!disc_image_read_raw(img, at + within, dst, piece)) {
      return false;
    }
    offset += piece;
    dst += piece;
    len -= piece;
  }
  return true;
}

}  // namespace

DiscImage* disc_image_open(const char* path_utf8, char* err, size_t err_size) {
  error_clear(err, err_size);
  DiscImage* img = nullptr;
  try {
    img = new (std::nothrow) DiscImage();
    if (!img) return fail_open(nullptr, err, err_size, "Cannot open disc image.");
    img->file = fopen_utf8(path_utf8, "rb");
    if (!img->file) return fail_open(img, err, err_size, "Cannot open disc image.");

    if (fseeko(img->file, 0, SEEK_END) != 0) {
      return fail_open(img, err, err_size, "Cannot determine image size.");
    }
    const off_t end = ftello(img->file);
    if (end < 0) return fail_open(img, err, err_size, "Cannot determine image size.");
    img->physical_size = static_cast<u64>(end);
    img->image_size = img->physical_size;

    u8 header[kDiscHeaderProbeSize];
    if (img->physical_size < kDiscHeaderProbeSize || !read_at(img->file, 0, header, sizeof header)) {
      return fail_open(img, err, err_size, "Truncated image header.");
    }

    if (std::memcmp(header, kCisoMagic, 4) == 0) {
      img->format = kDiscFormatCiso;
      if (const char* msg = open_ciso(img, header)) return fail_open(img, err, err_size, msg);
    } else if (std::memcmp(header, kRvzMagic, 4) == 0) {
      img->format = kDiscFormatRvz;
      char msg[256] = "";
      if (!rvz_open(img, msg, sizeof msg)) {
        return fail_open(img, err, err_size, msg[0] ? msg : "Cannot open disc image.");
      }
    } else if (std::memcmp(header, kWiaMagic, 4) == 0) {
      return fail_open(img, err, err_size, "WIA is not supported; use ISO, CISO or RVZ.");
    } else {
      img->format = kDiscFormatIso;  // no content test here; the DOL check looks at the disc magic
    }
    error_clear(err, err_size);
    return img;
  } catch (...) {
    return fail_open(img, err, err_size, "Cannot open disc image.");
  }
}

bool disc_image_read_raw(DiscImage* img, u64 file_offset, void* dst, u64 len) {
  if (!img || !img->file || (!dst && len)) return false;
  // The length is tested first so that the subtraction cannot wrap; adding offset and length
  // instead could overflow.
  if (len > img->physical_size || file_offset > img->physical_size - len) {
    // A block that the map marks present may lie beyond the end of a cut file, which the logical
    // check cannot see.
    img->read_past_end = true;
    return false;
  }
  if (len == 0) return true;
  return read_at(img->file, file_offset, dst, static_cast<size_t>(len));
}

bool disc_image_read(DiscImage* img, u64 offset, void* dst, u64 len) {
  if (!img || (!dst && len)) return false;
  // Cleared before the first range check, so a failure from an earlier read does not linger.
  img->read_past_end = false;
  if (len > img->image_size || offset > img->image_size - len) {
    img->read_past_end = true;
    return false;
  }
  if (len == 0) return true;
  try {
    switch (img->format) {
      case kDiscFormatIso:
        return disc_image_read_raw(img, offset, dst, len);
      case kDiscFormatCiso:
        return read_ciso(img, offset, static_cast<u8*>(dst), len);
      case kDiscFormatRvz:
        return rvz_read(img, offset, dst, len);
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

void disc_image_close(DiscImage* img) {
  if (!img) return;
  // After a failed rvz_open the state is already null, and closing it again does nothing.
  if (img->format == kDiscFormatRvz) rvz_close(img);
  if (img->file) std::fclose(img->file);
  delete img;
}
