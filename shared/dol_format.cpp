/*
 * Converts between raw header bytes and DolHeader, and decides whether a file can be translated.
 * Parser and writer share one layout: three parallel big-endian arrays of 18 words for file
 * offsets, addresses and sizes, then three single words from 0xD8. The translatability check first
 * tests the file as a whole, then each section by itself, then the sections against each other and
 * the translated range. The first failed test writes its sentence and ends the check, so later
 * tests rely on what earlier ones proved.
 */
#include "shared/dol_format.h"

#include <algorithm>
#include <cstring>

#include "shared/bytes.h"
#include "shared/disc_image.h"
#include "shared/error_text.h"

bool dol_parse_header(const u8* data, u64 size, DolHeader* out) {
  if (!data || !out || size < kDolHeaderSize) return false;
  // Entry i of each array sits 4 * i past its start. Section 7, the first data section, has its
  // offset at 0x1C, its address at 0x64 and its size at 0xAC.
  for (int i = 0; i < kDolSections; ++i) {
    DolSection& s = out->sections[i];
    s.file_offset = load_be32(data + 0x00 + 4 * i);
    s.address = load_be32(data + 0x48 + 4 * i);
    s.size = load_be32(data + 0x90 + 4 * i);
    // The kind is not stored in the header; it follows from the index alone, so the writer ignores
    // this flag.
    s.text = i < kDolTextSections;
  }
  out->bss_address = load_be32(data + 0xD8);
  out->bss_size = load_be32(data + 0xDC);
  out->entry = load_be32(data + 0xE0);
  return true;
}

void dol_write_header(const DolHeader& h, u8 out[kDolHeaderSize]) {
  std::memset(out, 0, kDolHeaderSize);
  for (int i = 0; i < kDolSections; ++i) {
    store_be32(out + 0x00 + 4 * i, h.sections[i].file_offset);
    store_be32(out + 0x48 + 4 * i, h.sections[i].address);
    store_be32(out + 0x90 + 4 * i, h.sections[i].size);
  }
  store_be32(out + 0xD8, h.bss_address);
  store_be32(out + 0xDC, h.bss_size);
  store_be32(out + 0xE0, h.entry);
}

u64 dol_file_extent(const DolHeader& h) {
  u64 end = kDolHeaderSize;
  for (const DolSection& s : h.sections) {
    if (s.size == 0) continue;
    // Widened before adding: offset 0xFFFFFFF0 plus size 0x20 is 0x100000010 here, but would wrap
    // to 0x10 in 32 bits.
    const u64 e = u64{s.file_offset} + u64{s.size};
    if (e > end) end = e;
  }
  return end;
}

bool dol_check_translatable(const u8* data, u64 size, const DolLimits& limits, char* err, size_t err_size) {
  error_clear(err, err_size);
  if (!data) size = 0;
  // Tested before parsing, because any 256 bytes parse as a header and a disc image would
  // otherwise get a misleading section error.
  if (const char* kind = disc_image_kind_of(data, size)) {
    if (std::strcmp(kind, "WIA") == 0) {
      error_set(err, err_size,
                "this file is a disc image (WIA), not a DOL, and WIA is not supported: convert it to ISO, CISO or RVZ "
                "and configure with -DKORVANE_DISC=<image> instead of -DKORVANE_DOL.");
    } else {
      error_set(err, err_size,
                "this file is a disc image (%s), not a DOL: configure with -DKORVANE_DISC=<image> instead of "
                "-DKORVANE_DOL (the build then extracts the boot DOL itself), or extract the DOL with "
                "korvane_extract_dol <image> main.dol.",
                kind);
    }
    return false;
  }
  DolHeader h;
  if (!dol_parse_header(data, size, &h)) {
    error_set(err, err_size, "the file is shorter than a DOL header (256 bytes), so it is not a DOL: %s.", kDolGiveInstead);
    return false;
  }
  struct Range {
    u64 lo, hi;
    int index;
  };
  Range ranges[kDolSections];
  int count = 0;
  bool code = false;
  for (int i = 0; i < kDolSections; ++i) {
    const DolSection& s = h.sections[i];
    if (s.size == 0) continue;
    const u64 off = s.file_offset, len = s.size, addr = s.address;
    // Testing len > size first keeps size - len from wrapping. With a 0x1000-byte file and a
    // 0x200-byte section, the last accepted offset is 0xE00.
    if (off < kDolHeaderSize || len > size || off > size - len) {
      error_set(err, err_size,
                "section %d (file offset 0x%llX, size 0x%llX) lies outside the file, so the file is truncated "
                "or not a DOL: %s.",
                i, static_cast<unsigned long long>(off), static_cast<unsigned long long>(len), kDolGiveInstead);
      return false;
    }
    if (addr < limits.ram_begin || addr > limits.ram_end || len > limits.ram_end - addr) {
      error_set(err, err_size,
                "section %d (address 0x%08llX, size 0x%llX) lies outside guest RAM (0x%08llX-0x%08llX), so "
                "this is not a GameCube DOL: %s.",
                i, static_cast<unsigned long long>(addr), static_cast<unsigned long long>(len),
                static_cast<unsigned long long>(limits.ram_begin), static_cast<unsigned long long>(limits.ram_end - 1),
                kDolGiveInstead);
      return false;
    }
    if (s.text && ((addr & 3) || (len & 3))) {
      error_set(err, err_size, "text section %d is not 4-byte aligned, so this is not a GameCube DOL: %s.", i,
                kDolGiveInstead);
      return false;
    }
    // Both ranges are half-open, so a section ending exactly at code_begin does not count.
    if (s.text && addr < limits.code_end && addr + len > limits.code_begin) code = true;
    ranges[count++] = {addr, addr + len, i};
  }
  // After sorting by start, comparing neighbours is enough: while no overlap is found, the
  // previous range has the highest end so far. Sections that merely touch pass.
  std::sort(ranges, ranges + count, [](const Range& a, const Range& b) { return a.lo < b.lo; });
  for (int i = 1; i < count; ++i) {
    if (ranges[i].lo < ranges[i - 1].hi) {
      error_set(err, err_size, "sections %d and %d overlap in guest RAM, so this is not a valid DOL: %s.",
                std::min(ranges[i - 1].index, ranges[i].index), std::max(ranges[i - 1].index, ranges[i].index),
                kDolGiveInstead);
      return false;
    }
  }
  if (!code) {
    error_set(err, err_size,
              "no text section puts code into the translated range 0x%08llX-0x%08llX, so this is not the game's "
              "DOL: %s.",
              static_cast<unsigned long long>(limits.code_begin), static_cast<unsigned long long>(limits.code_end - 1),
              kDolGiveInstead);
    return false;
  }
  return true;
}
