// DOL writer: turns a linked 32-bit big-endian PowerPC ELF into a DOL file
// (up to 7 text and 11 data sections, one BSS range, the entry point) and
// refuses any image that the console's loader could not place in guest RAM.
#pragma once

#include <cstddef>
#include <vector>

#include "shared/file_utf8.h"  // read_file_bounded, the reader behind dolwrite_read_file
#include "shared/types.h"

constexpr u64 kDolWriteRamStart = 0x80000000u;
constexpr u64 kDolWriteRamEnd = 0x81800000u;  // one past the last byte of guest RAM

struct DolImageSection {
  u32 address;
  bool text;
  std::vector<u8> bytes;
};

struct DolImage {
  std::vector<DolImageSection> sections;  // any order; empty sections are dropped
  u32 bss_address = 0;
  u32 bss_size = 0;
  u32 entry = 0;
};

// Reads the ELF's section headers: every allocated section with contents
// becomes a DOL section (text when executable, else data), the allocated
// sections without contents span the BSS range, and the ELF entry becomes
// the entry point. False with a sentence in err on malformed input.
bool dolwrite_read_elf(const u8* data, u64 size, DolImage* out, char* err, size_t err_size);

// True when every section lies inside guest RAM, no two sections overlap,
// there are at most 7 text and 11 data sections, the BSS range lies inside
// guest RAM and the entry point lies inside a text section.
bool dolwrite_validate(const DolImage& image, char* err, size_t err_size);

// Validates, then lays the file out: the 256-byte header, then the text
// sections and the data sections in address order, each at a 32-byte
// aligned file offset.
bool dolwrite_build(const DolImage& image, std::vector<u8>* out, char* err, size_t err_size);

// Largest input the build tools read whole (ELF files, DOLs, test images).
constexpr u64 kToolMaxFileBytes = u64{256} << 20;

// Reads a whole file of at most kToolMaxFileBytes into out with
// read_file_bounded; false when it cannot be opened or read, or is larger.
bool dolwrite_read_file(const char* path, std::vector<u8>* out);
