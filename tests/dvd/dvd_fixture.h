// Disc images for the DVD tests, written with the project's writers (ISO and
// CISO with tools/discimage, RVZ with tools/rvzwrite) into a scratch folder:
// a small DOL and one data file whose bytes follow a known pattern.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/types.h"
#include "tests/shared/test_util.h"
#include "tools/discimage/discimage.h"
#include "tools/rvzwrite/rvz_writer.h"

constexpr u32 kDataFileSize = 0x12000;

inline u8 data_byte(u32 i) { return static_cast<u8>(i * 7u + (i >> 8) + 1u); }

enum class DiscFormat { kIso, kCiso, kRvz };

struct TestDisc {
  std::string path;
  u32 data_offset = 0;  // disc offset of the data file
  u32 fst_offset = 0;
  u32 fst_size = 0;
  u64 image_size = 0;
};

// Builds the plain image; patch (may be empty) edits its bytes before it is
// converted and written.
inline bool make_test_disc(const ScratchDir& dir, DiscFormat format, TestDisc* out,
                           void (*patch)(std::vector<u8>&) = nullptr) {
  std::vector<u8> dol(0x200, 0);
  DiscImageFile f;
  f.path = "data.bin";
  f.data.resize(kDataFileSize);
  for (u32 i = 0; i < kDataFileSize; ++i) f.data[i] = data_byte(i);
  std::vector<u8> iso;
  DiscImageLayout layout;
  std::string error;
  if (!discimage_build_iso(dol, {f}, DiscImageOptions{}, &iso, &layout, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  if (patch) patch(iso);
  out->data_offset = layout.file_offsets[0];
  out->fst_offset = layout.fst_offset;
  out->fst_size = layout.fst_size;
  out->image_size = iso.size();
  std::vector<u8> file;
  switch (format) {
    case DiscFormat::kIso:
      file = iso;
      out->path = dir.file("disc.iso");
      break;
    case DiscFormat::kCiso:
      if (!discimage_iso_to_ciso(iso, 0x8000, &file, &error)) {
        ADD_FAILURE() << error;
        return false;
      }
      out->path = dir.file("disc.ciso");
      break;
    case DiscFormat::kRvz: {
      RvzWriteOptions opt;
      opt.method = 5;  // zstd
      RvzLayout rvz;
      if (!rvzw_build(iso, opt, &rvz) || !rvzw_serialize(rvz, &file)) {
        ADD_FAILURE() << "rvz writer failed";
        return false;
      }
      out->path = dir.file("disc.rvz");
      break;
    }
  }
  return test_write_file(out->path, file.data(), file.size());
}
