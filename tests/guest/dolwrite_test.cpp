// The DOL writer: what it accepts, what it refuses, and the file it lays out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "shared/dol_format.h"
#include "tools/dolwrite/dolwrite.h"

namespace {

// Drives dolwrite_build and dolwrite_read_elf with images and ELF bytes made in memory. sec and
// minimal supply the sections of a DolImage; the build tests then check the return value, the
// error text, or the header that dol_parse_header reads back. make_elf supplies bytes for the
// reader tests, where a malformed file is either too short or a good ELF with one field
// overwritten. Tests share no state, so each builds its own input.
DolImageSection sec(u32 address, u32 size, bool text, u8 fill = 0x60) {
  return DolImageSection{address, text, std::vector<u8>(size, fill)};
}

// One text section covering 0x80003100 to 0x8000313F, with the entry on its first byte. Table rows
// start from this accepted image and change one thing, so a refusal points to that change.
DolImage minimal() {
  DolImage img;
  img.sections.push_back(sec(0x80003100, 0x40, true));
  img.entry = 0x80003100;
  return img;
}

struct Case {
  const char* name;
  DolImage image;
  bool ok;
  const char* message;  // part of the refusal sentence
};

TEST(DolWrite, ValidationTable) {
  std::vector<Case> cases;
  cases.push_back({"minimal", minimal(), true, ""});
  {
    DolImage i = minimal();
    i.sections.push_back(sec(0x817FFFF0, 0x10, false));  // ends exactly at the end of RAM
    i.bss_address = 0x81700000;
    // 0x81700000 + 0x100000 is also 0x81800000. The range covers the data section just added, so
    // this row also needs bss overlapping a section to be accepted.
    i.bss_size = 0x100000;
    cases.push_back({"ends at end of RAM", i, true, ""});
  }
  {
    DolImage i = minimal();
    i.sections.push_back(sec(0x817FFFF0, 0x11, false));
    cases.push_back({"one byte past RAM", i, false, "outside guest RAM"});
  }
  {
    DolImage i = minimal();
    // Ends at 0x80000000, so it touches the start of RAM without holding a byte of it.
    i.sections.push_back(sec(0x7FFFFFF0, 0x10, false));
    cases.push_back({"below RAM", i, false, "outside guest RAM"});
  }
  {
    DolImage i = minimal();
    // The true end is 0x100000010; cut to 32 bits it is 0x10, which would pass a check of the end
    // address alone.
    i.sections.push_back(sec(0xFFFFFFF0, 0x20, false));  // would wrap in 32-bit arithmetic
    cases.push_back({"wraps", i, false, "outside guest RAM"});
  }
  {
    DolImage i = minimal();
    // The text section ends at 0x80003140, so the two share the four bytes from 0x8000313C.
    i.sections.push_back(sec(0x8000313C, 0x10, false));
    cases.push_back({"overlap", i, false, "overlaps"});
  }
  {
    DolImage i = minimal();
    i.sections.push_back(sec(0x80003140, 0x10, false));  // touching is fine
    cases.push_back({"adjacent", i, true, ""});
  }
  {
    DolImage i = minimal();
    // Seven more on top of minimal's one make eight, against seven text slots. The 0x100 spacing
    // keeps them apart, so an overlap cannot be the reason for refusal.
    for (u32 k = 1; k < 8; ++k) i.sections.push_back(sec(0x80100000 + k * 0x100, 0x20, true));
    cases.push_back({"eight text", i, false, "too many text sections"});
  }
  {
    DolImage i = minimal();
    for (u32 k = 1; k < 7; ++k) i.sections.push_back(sec(0x80100000 + k * 0x100, 0x20, true));
    for (u32 k = 0; k < 11; ++k) i.sections.push_back(sec(0x80300000 + k * 0x100, 0x20, false));
    // Counting this one would make twelve data sections, which the next row shows is refused.
    i.sections.push_back(sec(0x80400000, 0, false));  // empty sections take no slot
    cases.push_back({"seven text, eleven data", i, true, ""});
  }
  {
    DolImage i = minimal();
    for (u32 k = 0; k < 12; ++k) i.sections.push_back(sec(0x80300000 + k * 0x100, 0x20, false));
    cases.push_back({"twelve data", i, false, "too many data sections"});
  }
  {
    DolImage i = minimal();
    i.sections.push_back(sec(0x80300000, 0x20, false));
    i.entry = 0x80300000;  // inside a data section only
    cases.push_back({"entry in data", i, false, "entry point"});
  }
  {
    DolImage i = minimal();
    i.entry = 0x80003140;  // one past the text section
    cases.push_back({"entry past text", i, false, "entry point"});
  }
  {
    DolImage i = minimal();
    i.bss_address = 0x81000000;
    i.bss_size = 0x00800001;
    cases.push_back({"bss past RAM", i, false, "uninitialised data"});
  }

  for (const Case& c : cases) {
    // Starts non-empty so that an accepted image must clear the text, not just leave it alone.
    char err[256] = "unset";
    std::vector<u8> out;
    EXPECT_EQ(dolwrite_build(c.image, &out, err, sizeof err), c.ok) << c.name << ": " << err;
    if (c.ok) {
      EXPECT_STREQ(err, "") << c.name;
    } else {
      EXPECT_NE(std::string(err).find(c.message), std::string::npos) << c.name << ": " << err;
    }
  }
}

TEST(DolWrite, LaysOutSectionsInAddressOrderAtAlignedOffsets) {
  DolImage i;
  // Given out of address order with text and data mixed; each fill byte tells whose contents
  // landed where.
  i.sections.push_back(sec(0x80300000, 5, false, 0xD1));
  i.sections.push_back(sec(0x80110818, 8, true, 0xB2));
  i.sections.push_back(sec(0x80003100, 12, true, 0xA1));
  i.sections.push_back(sec(0x802E1340, 3, false, 0xC1));
  i.bss_address = 0x80310000;
  i.bss_size = 0x1234;
  i.entry = 0x80003100;
  std::vector<u8> out;
  char err[128];
  ASSERT_TRUE(dolwrite_build(i, &out, err, sizeof err)) << err;
  DolHeader h;
  ASSERT_TRUE(dol_parse_header(out.data(), out.size(), &h));
  // Text fills the slots from 0 and data the slots from 7, each group sorted by address.
  EXPECT_EQ(h.sections[0].address, 0x80003100u);
  EXPECT_EQ(h.sections[0].file_offset, 0x100u);
  EXPECT_EQ(h.sections[1].address, 0x80110818u);
  // Each offset is the previous end rounded up to 32: 0x100 + 12 = 0x10C gives 0x120, 0x128 gives
  // 0x140, and 0x143 gives 0x160. The last five bytes then end at 0x165.
  EXPECT_EQ(h.sections[1].file_offset, 0x120u);
  EXPECT_EQ(h.sections[2].size, 0u);
  EXPECT_EQ(h.sections[7].address, 0x802E1340u);
  EXPECT_EQ(h.sections[7].file_offset, 0x140u);
  EXPECT_EQ(h.sections[8].address, 0x80300000u);
  EXPECT_EQ(h.sections[8].file_offset, 0x160u);
  EXPECT_EQ(h.bss_address, 0x80310000u);
  EXPECT_EQ(h.bss_size, 0x1234u);
  EXPECT_EQ(h.entry, 0x80003100u);
  EXPECT_EQ(dol_file_extent(h), 0x165u);
  EXPECT_GE(out.size(), dol_file_extent(h));
  EXPECT_EQ(out[0x100], 0xA1);
  EXPECT_EQ(out[0x10B], 0xA1);
  EXPECT_EQ(out[0x10C], 0x00);  // padding
  EXPECT_EQ(out[0x127], 0xB2);
  EXPECT_EQ(out[0x142], 0xC1);
  EXPECT_EQ(out[0x164], 0xD1);
}

// A minimal ELF: header, one section-name table and the given sections.
struct ElfSec {
  const char* name;
  u32 type, flags, addr;
  std::vector<u8> bytes;  // size for NOBITS comes from nobits_size
  u32 nobits_size = 0;
};

// Lays out the 52-byte header, section contents, names, padding to 4 bytes and then the section
// header table. The header is filled in last, because it needs the table's offset and count.
std::vector<u8> make_elf(const std::vector<ElfSec>& secs, u32 entry) {
  std::vector<u8> names(1, 0);
  std::vector<u32> name_off;
  for (const ElfSec& s : secs) {
    name_off.push_back(static_cast<u32>(names.size()));
    names.insert(names.end(), s.name, s.name + std::strlen(s.name) + 1);
  }
  const u32 shstr_name = static_cast<u32>(names.size());
  const char* shstrtab = ".shstrtab";
  names.insert(names.end(), shstrtab, shstrtab + std::strlen(shstrtab) + 1);

  std::vector<u8> f(52, 0);
  std::vector<u32> data_off;
  for (const ElfSec& s : secs) {
    data_off.push_back(static_cast<u32>(f.size()));
    f.insert(f.end(), s.bytes.begin(), s.bytes.end());
  }
  const u32 names_off = static_cast<u32>(f.size());
  f.insert(f.end(), names.begin(), names.end());
  while (f.size() % 4) f.push_back(0);
  const u32 shoff = static_cast<u32>(f.size());
  // Two extra entries: the null section at index 0, left all zero, and the name table at the end.
  const u32 shnum = static_cast<u32>(secs.size()) + 2;
  f.resize(f.size() + 40 * shnum, 0);
  auto sh = [&](u32 index, u32 name, u32 type, u32 flags, u32 addr, u32 off, u32 size) {
    // Taken from f.data() after the final resize, so the pointer cannot be left dangling by
    // growth.
    u8* p = f.data() + shoff + 40 * index;
    store_be32(p + 0, name);
    store_be32(p + 4, type);
    store_be32(p + 8, flags);
    store_be32(p + 12, addr);
    store_be32(p + 16, off);
    store_be32(p + 20, size);
  };
  for (u32 k = 0; k < secs.size(); ++k) {
    const ElfSec& s = secs[k];
    // NOBITS (type 8) has no bytes in the file, so its size cannot come from s.bytes.
    sh(k + 1, name_off[k], s.type, s.flags, s.addr, data_off[k], s.type == 8 ? s.nobits_size : static_cast<u32>(s.bytes.size()));
  }
  sh(shnum - 1, shstr_name, 3, 0, 0, names_off, static_cast<u32>(names.size()));
  // The literal is split because "\x7FE" would read the E as another hex digit. The next bytes
  // mean 32-bit, big-endian, version 1.
  std::memcpy(f.data(), "\x7F" "ELF\x01\x02\x01", 7);
  store_be16(f.data() + 16, 2);
  store_be16(f.data() + 18, 20);
  store_be32(f.data() + 20, 1);
  store_be32(f.data() + 24, entry);
  store_be32(f.data() + 32, shoff);
  store_be16(f.data() + 40, 52);
  store_be16(f.data() + 46, 40);
  store_be16(f.data() + 48, static_cast<u16>(shnum));
  store_be16(f.data() + 50, static_cast<u16>(shnum - 1));
  return f;
}

TEST(DolWrite, ReadsElfSections) {
  const std::vector<u8> elf = make_elf(
      {
          {".init", 1, 6, 0x80003100, std::vector<u8>(8, 0x11)},
          {".rodata", 1, 2, 0x802E1340, std::vector<u8>(6, 0x22)},
          {".comment", 1, 0, 0, std::vector<u8>(4, 0x33)},  // not allocated: ignored
          {".sbss", 8, 3, 0x802E1360, {}, 0x20},
          {".bss", 8, 3, 0x802E1380, {}, 0x100},
          {".empty", 1, 6, 0x80004000, {}},  // empty: ignored
      },
      0x80003100);
  DolImage img;
  char err[128];
  ASSERT_TRUE(dolwrite_read_elf(elf.data(), elf.size(), &img, err, sizeof err)) << err;
  ASSERT_EQ(img.sections.size(), 2u);
  EXPECT_EQ(img.sections[0].address, 0x80003100u);
  EXPECT_TRUE(img.sections[0].text);
  EXPECT_EQ(img.sections[0].bytes, std::vector<u8>(8, 0x11));
  EXPECT_EQ(img.sections[1].address, 0x802E1340u);
  EXPECT_FALSE(img.sections[1].text);
  EXPECT_EQ(img.bss_address, 0x802E1360u);
  // One range spans both NOBITS sections: 0x802E1380 + 0x100 - 0x802E1360 = 0x120.
  EXPECT_EQ(img.bss_size, 0x120u);
  EXPECT_EQ(img.entry, 0x80003100u);
}

TEST(DolWrite, RefusesMalformedElf) {
  const std::vector<u8> good = make_elf({{".init", 1, 6, 0x80003100, std::vector<u8>(8, 0x11)}}, 0x80003100);
  struct Bad {
    const char* name;
    std::vector<u8> bytes;
    const char* message;
  };
  std::vector<Bad> bad;
  bad.push_back({"empty", {}, "not an ELF"});
  bad.push_back({"three bytes", {0x7F, 'E', 'L'}, "not an ELF"});
  {
    std::vector<u8> b = good;
    b[4] = 2;  // 64-bit
    bad.push_back({"64-bit", b, "32-bit big-endian"});
  }
  {
    std::vector<u8> b = good;
    store_be16(b.data() + 18, 62);  // x86-64
    bad.push_back({"machine", b, "not a PowerPC"});
  }
  {
    std::vector<u8> b = good;
    // Three headers take 120 bytes, so starting 40 before the end leaves 80 outside.
    store_be32(b.data() + 32, static_cast<u32>(b.size()) - 40);  // table runs past the end
    bad.push_back({"section table past end", b, "section header table"});
  }
  {
    std::vector<u8> b = good;
    // Adding the 120 table bytes wraps to 0x68 in 32 bits, which would look like a valid end.
    store_be32(b.data() + 32, 0xFFFFFFF0u);
    bad.push_back({"section table offset huge", b, "section header table"});
  }
  {
    std::vector<u8> b = good;
    const u32 shoff = load_be32(b.data() + 32);
    // Skips the null header to reach .init's size field. Offset 52 plus this size wraps to 44,
    // inside the file, so a 32-bit sum would miss it.
    store_be32(b.data() + shoff + 40 + 20, 0xFFFFFFF8u);  // .init size beyond the file
    bad.push_back({"contents past end", b, "outside the file"});
  }
  for (const Bad& c : bad) {
    DolImage img;
    char err[128] = "";
    EXPECT_FALSE(dolwrite_read_elf(c.bytes.data(), c.bytes.size(), &img, err, sizeof err)) << c.name;
    EXPECT_NE(std::string(err).find(c.message), std::string::npos) << c.name << ": " << err;
  }
}

}  // namespace
