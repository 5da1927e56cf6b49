// The built-in program's disc cut 16 bytes into the file it reads (its DOL
// and file table intact): the read of that file fails, the game runs on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/file_utf8.h"
#include "tools/discimage/discimage.h"

// Writes the cut image to path; *file_offset is the disc offset of the file.
inline void write_cut_builtin_disc(const std::string& path, u32* file_offset) {
  std::vector<u8> dol;
  ASSERT_TRUE(read_file_bounded(KORVANE_TEST_DOL, 64u << 20, &dol));
  DiscImageFile data;
  data.path = "kvdemo.bin";
  data.data.assign(2112, 0x5A);
  std::vector<u8> iso;
  DiscImageLayout layout;
  std::string error;
  ASSERT_TRUE(discimage_build_iso(dol, {data}, DiscImageOptions{}, &iso, &layout, &error)) << error;
  const u64 keep = u64{layout.file_offsets[0]} + 16;
  ASSERT_LT(keep, iso.size());
  iso.resize(keep);
  ASSERT_TRUE(discimage_write_file(path, iso));
  *file_offset = layout.file_offsets[0];
}
