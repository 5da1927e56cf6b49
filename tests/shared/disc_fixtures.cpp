/*
 * Builds the DOLs and disc images that the reader tests feed on. A list of sections becomes a
 * header, optionally followed by patterned section bytes; the result can then be placed in a plain
 * image and that image converted to CISO. The disc layout itself comes from the discimage tool's
 * functions.
 */
#include "tests/shared/disc_fixtures.h"

#include "tools/discimage/discimage.h"

namespace {

DolHeader header_of(const std::vector<FixtureSection>& sections) {
  DolHeader h{};
  for (const FixtureSection& s : sections) {
    h.sections[s.index].file_offset = s.file_offset;
    h.sections[s.index].size = s.size;
    h.sections[s.index].address = 0x80003100u + s.file_offset;
  }
  h.entry = 0x80003100u;
  return h;
}

}  // namespace

std::vector<u8> make_dol_header(const std::vector<FixtureSection>& sections) {
  std::vector<u8> dol(kDolHeaderSize);
  dol_write_header(header_of(sections), dol.data());
  return dol;
}

std::vector<u8> make_dol(const std::vector<FixtureSection>& sections, u8 seed) {
  const DolHeader h = header_of(sections);
  u64 end = kDolHeaderSize;
  for (const FixtureSection& s : sections) {
    // Adding in 64 bits keeps an offset near 4 GiB from wrapping to a small end.
    if (s.size && u64{s.file_offset} + s.size > end) end = u64{s.file_offset} + s.size;
  }
  std::vector<u8> dol(end, 0);
  dol_write_header(h, dol.data());
  for (const FixtureSection& s : sections) {
    // A section that starts inside the header gets no pattern, which would overwrite the section
    // table just written.
    for (u64 i = 0; i < s.size && s.file_offset >= kDolHeaderSize; ++i) {
      dol[s.file_offset + i] = static_cast<u8>((s.file_offset + i) * 13 + seed + 1);
    }
  }
  return dol;
}

std::vector<u8> make_simple_dol(u8 seed) { return make_dol({{0, 0x100, 0x300}, {7, 0x400, 0x140}}, seed); }

std::vector<u8> make_iso(const std::vector<u8>& dol, u32 dol_offset) {
  DiscImageOptions opt;
  opt.dol_offset = dol_offset;
  std::vector<u8> out;
  std::string error;
  discimage_build_iso(dol, {{"opening.bnr", std::vector<u8>(64, 0x42)}}, opt, &out, nullptr, &error);
  return out;
}

std::vector<u8> to_ciso(const std::vector<u8>& iso, u32 block_size) {
  std::vector<u8> out;
  std::string error;
  discimage_iso_to_ciso(iso, block_size, &out, &error);
  return out;
}
