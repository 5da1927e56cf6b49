// The DOL executable header: 7 text and 11 data sections, BSS and entry point.
// This only decodes the 256-byte header; every consumer validates the fields
// against its own limits (file size, guest RAM) in 64-bit arithmetic.
#pragma once

#include <cstddef>

#include "shared/types.h"

constexpr u32 kDolHeaderSize = 0x100;
constexpr int kDolTextSections = 7;
constexpr int kDolDataSections = 11;
constexpr int kDolSections = kDolTextSections + kDolDataSections;

struct DolSection {
  u32 file_offset;
  u32 address;
  u32 size;
  bool text;
};

struct DolHeader {
  DolSection sections[kDolSections];  // text sections first, then data
  u32 bss_address;
  u32 bss_size;
  u32 entry;
};

// Decodes the header; false when fewer than kDolHeaderSize bytes are given.
bool dol_parse_header(const u8* data, u64 size, DolHeader* out);

// Encodes a header (the inverse of dol_parse_header) into 256 bytes.
void dol_write_header(const DolHeader& h, u8 out[kDolHeaderSize]);

// Smallest file size that holds every non-empty section's bytes, computed in
// 64-bit arithmetic (never less than the header itself).
u64 dol_file_extent(const DolHeader& h);

// The address ranges a DOL is checked against before it is translated.
struct DolLimits {
  u64 ram_begin, ram_end;    // every non-empty section lies inside
  u64 code_begin, code_end;  // the translated range: some text section must reach into it
};

// What the build tools' refusals of a DOL ask for instead (no final stop).
inline constexpr const char kDolGiveInstead[] =
    "give the game's boot DOL (main.dol) with -DKORVANE_DOL, or its disc image with -DKORVANE_DISC";

// Whether the file is a DOL the build can translate: not a disc image, a
// whole header, every non-empty section inside the file and inside RAM, text
// sections 4-byte aligned, no two sections overlapping, and text inside the
// translated range. All in 64-bit arithmetic. On false one sentence that says
// what to do goes into err (cut to err_size; nothing when err is null or
// err_size 0). The translator and the digest step both use it.
bool dol_check_translatable(const u8* data, u64 size, const DolLimits& limits, char* err, size_t err_size);
