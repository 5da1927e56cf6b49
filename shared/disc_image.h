// Disc images read by offset in the console disc's own (logical) address
// space, whatever the container: plain ISO (NKit ISO included), CISO block
// map, or RVZ (shared/disc_rvz.h). WIA is recognised and refused.
//
// A DiscImage has no lock of its own: reads move the file position (and fill
// the RVZ group cache), so callers on several threads serialise them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shared/bytes.h"
#include "shared/types.h"

struct RvzState;

constexpr s32 kDiscFormatIso = 0;
constexpr s32 kDiscFormatCiso = 1;
constexpr s32 kDiscFormatRvz = 2;

constexpr u64 kDiscHeaderProbeSize = 72;  // bytes every image must have

// What the first bytes of a file announce. The containers begin with their
// magic; a plain image (ISO, NKit ISO) has the GameCube disc magic at 0x1C.
constexpr u8 kCisoMagic[4] = {'C', 'I', 'S', 'O'};
constexpr u8 kRvzMagic[4] = {0x52, 0x56, 0x5A, 0x01};  // "RVZ" 0x01
constexpr u8 kWiaMagic[4] = {0x57, 0x49, 0x41, 0x01};  // "WIA" 0x01
constexpr u64 kDiscMagicOffset = 28;
constexpr u32 kGameCubeDiscMagic = 0xC2339F3Du;

// "CISO", "RVZ", "WIA" or "ISO" when the size bytes at head start like such
// an image, else null. Header-only: the build tools that refuse disc images
// link no reader.
inline const char* disc_image_kind_of(const u8* head, u64 size) {
  if (size >= 4 && std::memcmp(head, kCisoMagic, 4) == 0) return "CISO";
  if (size >= 4 && std::memcmp(head, kRvzMagic, 4) == 0) return "RVZ";
  if (size >= 4 && std::memcmp(head, kWiaMagic, 4) == 0) return "WIA";
  if (size >= kDiscMagicOffset + 4 && load_be32(head + kDiscMagicOffset) == kGameCubeDiscMagic) return "ISO";
  return nullptr;
}

// CISO container: "CISO", u32 block size (little-endian), 32,760 map bytes,
// then the present blocks in map order from file offset 32,768.
constexpr u32 kCisoMapEntries = 32760;
constexpr u64 kCisoDataStart = 32768;
constexpr u32 kCisoMinBlockSize = 512;
constexpr u32 kCisoMaxBlockSize = 0x4000000;

struct DiscImage {
  FILE* file = nullptr;      // the container file, opened "rb"
  u64 physical_size = 0;     // size of the container file
  u64 image_size = 0;        // size of the logical image; reads stay inside
  s32 format = kDiscFormatIso;
  u32 chunk_size = 0;        // CISO block size or RVZ chunk size
  u32 compression = 0;       // RVZ compression method; 0 otherwise
  std::vector<u64> block_offsets;  // CISO: file offset per map slot, 0 = absent
  RvzState* rvz = nullptr;   // RVZ tables, disc record and group cache
  // Set by every disc_image_read: true when it failed because the range
  // reaches past the end of the logical image or its bytes lie past the end
  // of the file (a cut image), false otherwise.
  bool read_past_end = false;
};

// Opens an image. On success err is set to the empty string; on failure it
// receives one English sentence (cut to err_size; nothing when err is null or
// err_size 0), everything is freed and null is returned.
DiscImage* disc_image_open(const char* path_utf8, char* err, size_t err_size);

// Fills dst with len bytes of the logical image at offset. False for a null
// image, a range not wholly inside the image, a null dst with len > 0, or any
// read or decode failure. len 0 inside the image is true.
bool disc_image_read(DiscImage* img, u64 offset, void* dst, u64 len);

// Positioned read of the container file itself; false when the range is not
// wholly inside the physical size or fewer bytes arrive.
bool disc_image_read_raw(DiscImage* img, u64 file_offset, void* dst, u64 len);

// Closes the file and frees everything; null is ignored.
void disc_image_close(DiscImage* img);
