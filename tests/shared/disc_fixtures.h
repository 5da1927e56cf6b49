// Small DOLs and disc images built in-process for the reader tests.
#pragma once

#include <string>
#include <vector>

#include "shared/dol_format.h"
#include "shared/types.h"

struct FixtureSection {
  int index;  // 0..6 text, 7..17 data
  u32 file_offset;
  u32 size;
};

// A DOL with the given sections; every section byte is filled with a pattern
// derived from its file offset and `seed`, the rest of the file with zeros.
std::vector<u8> make_dol(const std::vector<FixtureSection>& sections, u8 seed = 0);

// Only the 256-byte header of such a DOL (sections may point anywhere).
std::vector<u8> make_dol_header(const std::vector<FixtureSection>& sections);

// A typical two-section DOL (text at 0x100, data after it).
std::vector<u8> make_simple_dol(u8 seed = 0);

// A plain image holding the DOL at `dol_offset` plus one small file.
std::vector<u8> make_iso(const std::vector<u8>& dol, u32 dol_offset = 0x10000);

std::vector<u8> to_ciso(const std::vector<u8>& iso, u32 block_size = 0x8000);
