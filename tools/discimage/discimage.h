// GameCube disc-image writer: a disc header (game id, disc magic at 0x1C,
// boot DOL offset at 0x420, file table offset and size at 0x424/0x428), the
// DOL, the file table (FST) and the files, as a plain image (ISO) or as a
// CISO block-map image whose all-zero blocks are left out.
#pragma once

#include <string>
#include <vector>

#include "shared/types.h"

constexpr u32 kDiscMagic = 0xC2339F3Du;
constexpr u32 kDiscHeaderSize = 0x440;   // disc header and boot information
constexpr u32 kDiscBi2End = 0x2440;      // end of the second boot block (left zero)

struct DiscImageFile {
  std::string path;  // "name" or "folder/name"; '/' separates folders
  std::vector<u8> data;
};

struct DiscImageOptions {
  std::string game_id = "GKQE01";  // exactly 6 characters
  std::string title = "Korvane Quintel Vireo 2";
  u32 dol_offset = 0x10000;  // where the DOL goes; at least kDiscBi2End
  u32 align = 32;            // alignment of the file table and of every file (power of two)
  u64 min_size = 0;          // the image is padded with zeros to at least this size
};

// Where things were placed, for tests that look at the bytes.
struct DiscImageLayout {
  u32 dol_offset = 0;
  u32 fst_offset = 0;
  u32 fst_size = 0;
  std::vector<u32> file_offsets;  // in the order of the input files
};

// Builds the plain image. Folders are written before their contents and
// entries are sorted by name within each folder. False with a sentence in
// *error for an invalid id, path or layout (everything must stay below 4 GiB).
bool discimage_build_iso(const std::vector<u8>& dol, const std::vector<DiscImageFile>& files,
                         const DiscImageOptions& options, std::vector<u8>* out, DiscImageLayout* layout,
                         std::string* error);

// Wraps a plain image as CISO with the given block size (a power of two from
// 512 to 64 MiB; the image must fit into 32,760 blocks). Blocks that hold
// only zeros are marked absent; the last block is zero-padded.
bool discimage_iso_to_ciso(const std::vector<u8>& iso, u32 block_size, std::vector<u8>* out,
                           std::string* error);

// Largest DOL or file the command-line tools read (with read_file_bounded).
constexpr u64 kDiscImageMaxInputBytes = u64{256} << 20;

bool discimage_write_file(const std::string& path, const std::vector<u8>& data);
