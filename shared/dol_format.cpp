#include "shared/dol_format.h"

#include <cstring>

#include "shared/bytes.h"

bool dol_parse_header(const u8* data, u64 size, DolHeader* out) {
  if (!data || !out || size < kDolHeaderSize) return false;
  for (int i = 0; i < kDolSections; ++i) {
    DolSection& s = out->sections[i];
    s.file_offset = load_be32(data + 0x00 + 4 * i);
    s.address = load_be32(data + 0x48 + 4 * i);
    s.size = load_be32(data + 0x90 + 4 * i);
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
    const u64 e = u64{s.file_offset} + u64{s.size};
    if (e > end) end = e;
  }
  return end;
}
