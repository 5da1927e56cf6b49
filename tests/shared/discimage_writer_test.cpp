/*
 * Tests the disc image writer by taking its output apart again. The plain image is checked through
 * its header words and a small file table walker, which rebuilds full paths to compare with the
 * input files. The CISO form is written to disk and read back through the disc image reader, so
 * writer and reader must agree on the block map. The last test collects inputs that must be
 * refused, with the largest size that still fits.
 */
#include "tools/discimage/discimage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "shared/disc_image.h"
#include "tests/shared/disc_fixtures.h"
#include "tests/shared/test_util.h"

namespace {

// Walks the file table back into "folder/name" -> (offset, size).
std::map<std::string, std::pair<u32, u32>> read_fst(const std::vector<u8>& iso) {
  std::map<std::string, std::pair<u32, u32>> files;
  const u32 fst = load_be32(iso.data() + 0x424);
  const u32 count = load_be32(iso.data() + fst + 8);
  const char* names = reinterpret_cast<const char*>(iso.data() + fst + 12 * count);
  // A stack of the folders being walked. The root ends at count, which i never reaches inside the
  // loop, so the stack keeps at least one entry.
  std::vector<std::pair<u32, std::string>> folders = {{count, ""}};  // (end, prefix)
  for (u32 i = 1; i < count; ++i) {
    while (i >= folders.back().first) folders.pop_back();
    const u8* e = iso.data() + fst + 12 * i;
    // The top byte of the first word is the entry type, so the mask leaves the 24-bit offset into
    // the names.
    const std::string name = folders.back().second + (names + (load_be32(e) & 0xFFFFFF));
    if (e[0] == 1) {
      // A folder's third word is the index just past its last entry; on reaching it the loop drops
      // this prefix.
      folders.push_back({load_be32(e + 8), name + "/"});
    } else {
      files[name] = {load_be32(e + 4), load_be32(e + 8)};
    }
  }
  return files;
}

TEST(DiscImageWriter, HeaderFileTableAndFiles) {
  const std::vector<u8> dol = make_simple_dol();
  const std::vector<DiscImageFile> files = {
      {"opening.bnr", std::vector<u8>(100, 1)},
      {"audio/bgm/title.adp", std::vector<u8>(33, 2)},
      {"audio/se.bin", std::vector<u8>(5, 3)},
      {"empty.bin", {}},
  };
  DiscImageOptions opt;
  std::vector<u8> iso;
  DiscImageLayout lay;
  std::string error;
  ASSERT_TRUE(discimage_build_iso(dol, files, opt, &iso, &lay, &error)) << error;
  EXPECT_EQ(std::string(iso.begin(), iso.begin() + 6), "GKQE01");
  EXPECT_EQ(load_be32(iso.data() + 0x1C), kDiscMagic);
  EXPECT_EQ(load_be32(iso.data() + 0x420), 0x10000u);
  EXPECT_EQ(load_be32(iso.data() + 0x424), lay.fst_offset);
  EXPECT_EQ(load_be32(iso.data() + 0x428), lay.fst_size);
  EXPECT_EQ(std::memcmp(iso.data() + 0x10000, dol.data(), dol.size()), 0);

  const auto fst = read_fst(iso);
  ASSERT_EQ(fst.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    ASSERT_TRUE(fst.count(files[i].path));
    const auto [offset, size] = fst.at(files[i].path);
    EXPECT_EQ(offset, lay.file_offsets[i]);
    EXPECT_EQ(offset % opt.align, 0u);
    ASSERT_EQ(size, files[i].data.size());
    if (size) {
      EXPECT_EQ(std::memcmp(iso.data() + offset, files[i].data.data(), size), 0);
    }
  }
}

TEST(DiscImageWriter, CisoLeavesZeroBlocksOutAndReadsBackIdentically) {
  DiscImageOptions opt;
  // 0x60000 is twelve blocks of 0x8000, which leaves a long zero tail for the CISO to omit.
  opt.min_size = 0x60000;
  std::vector<u8> iso;
  std::string error;
  ASSERT_TRUE(discimage_build_iso(make_simple_dol(), {{"a.bin", std::vector<u8>(10, 7)}}, opt, &iso, nullptr,
                                  &error));
  ASSERT_EQ(iso.size(), 0x60000u);
  std::vector<u8> ciso;
  ASSERT_TRUE(discimage_iso_to_ciso(iso, 0x8000, &ciso, &error)) << error;
  // Block 0 (header) and block 2 (DOL, table, file) are present; 1 and 3..11 are zeros.
  EXPECT_EQ(ciso[8 + 0], 1);
  EXPECT_EQ(ciso[8 + 1], 0);
  EXPECT_EQ(ciso[8 + 2], 1);
  EXPECT_EQ(ciso[8 + 3], 0);
  EXPECT_EQ(ciso.size(), 32768u + 2 * 0x8000);

  ScratchDir dir;
  ASSERT_TRUE(discimage_write_file(dir.file("x.ciso"), ciso));
  char err[256];
  DiscImage* img = disc_image_open(dir.file("x.ciso").c_str(), err, sizeof err);
  ASSERT_NE(img, nullptr) << err;
  std::vector<u8> back(iso.size());
  EXPECT_TRUE(disc_image_read(img, 0, back.data(), back.size()));
  // Equality also covers the omitted blocks, which must come back as zeros.
  EXPECT_EQ(back, iso);
  disc_image_close(img);
}

TEST(DiscImageWriter, RefusesBadInput) {
  std::vector<u8> out;
  std::string error;
  DiscImageOptions bad_id;
  bad_id.game_id = "GKQE";
  EXPECT_FALSE(discimage_build_iso({}, {}, bad_id, &out, nullptr, &error));
  DiscImageOptions low_dol;
  // A DOL at 0x400 would cover the header words at 0x420 to 0x428.
  low_dol.dol_offset = 0x400;
  EXPECT_FALSE(discimage_build_iso({}, {}, low_dol, &out, nullptr, &error));
  // In order: a duplicate path, a name used as both file and folder in either order, an empty path
  // component and an empty path.
  const std::vector<std::vector<DiscImageFile>> bad_files = {
      {{"a", {}}, {"a", {}}},
      {{"a", {}}, {"a/b", {}}},
      {{"a/b", {}}, {"a", {}}},
      {{"a//b", {}}},
      {{"", {}}},
  };
  for (const auto& files : bad_files) {
    EXPECT_FALSE(discimage_build_iso({}, files, DiscImageOptions(), &out, nullptr, &error)) << files[0].path;
  }
  EXPECT_FALSE(discimage_iso_to_ciso(std::vector<u8>(100), 768, &out, &error));
  // The map's 32760 entries cover 512 * 32760 = 16773120 bytes, so one byte more is refused and
  // the exact size passes.
  EXPECT_FALSE(discimage_iso_to_ciso(std::vector<u8>(512 * 32760 + 1), 512, &out, &error));
  EXPECT_TRUE(discimage_iso_to_ciso(std::vector<u8>(512 * 32760), 512, &out, &error));
}

}  // namespace
