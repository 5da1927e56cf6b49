// The tables of a translation and the per-chunk pieces they name.
#pragma once

#include <string>

#include "tools/translate/ir/program.h"

namespace kt {

// The empty-window handler of a unit: whatever slot of the unit it is entered
// at, execution goes on with the next window, or past the unit's end.
std::string emit_empty_handler(u32 unit);
// The GuestChunkInfo and dispatcher of a unit over the given window table
// and link set (link_set names the chunk's link bits, one per instruction
// slot, link_words their count of words), and its large bodies' tables.
// The large bodies' table (per window) and entry bits (per slot, words of
// them) a chunk's information names; none by default.
struct LargeEntries {
  std::string bodies = "nullptr";
  std::string bits = "nullptr";
  size_t words = 0;
};
std::string emit_dispatcher(const Program& p, u32 unit, const std::string& blocks, const char* link_set,
                            size_t link_words, const LargeEntries& large = {});
// tables.cpp: the block table (from each window's table index), the
// handlers and dispatchers of the chunks without a file, both dispatcher
// tables and guest_chunk_infos.
std::string emit_tables_file(const Program& p);

}  // namespace kt
