// The files of a translation: every chunk that holds code (and the init
// chunk) gets a file of its own that is included, not compiled, and those
// files are spread over a fixed number of compile units, so the build's list
// of sources can be fixed before the guest program exists while a chunk
// without code costs no compile at all.
#pragma once

#include <string>
#include <vector>

#include "tools/translate/backend/names.h"
#include "tools/translate/ir/program.h"

namespace kt {

// At most one chunk per compile unit (the init chunk joins the first).
constexpr u32 kMaxCompileUnits = kChunks;

// "chunk_init.inc", "chunk_000.inc" ...: the generated code of one unit.
std::string chunk_file_name(u32 unit);
// "unit_000.cpp" ...: compile unit i, the file the build compiles.
std::string compile_unit_file_name(u32 i);

// Whether a unit gets a chunk file: the init chunk always (its dispatcher
// stands there), any other chunk when it holds code. The dispatcher and
// empty-window handler of a chunk without one stand in tables.cpp.
bool unit_has_file(const Program& p, u32 unit);

// Per compile unit (`count` of them, 1..kMaxCompileUnits) the units whose
// files it includes: the chunks with code, in address order, cut into
// contiguous runs balanced by instruction count (each compile unit takes
// chunks while that brings it nearer to an equal share of what is left, and
// leaves at least one for each compile unit after it, so every compile unit
// gets a chunk whenever at least `count` chunks hold code), and the init
// chunk first in the first. The counts change only when the code does, so an
// edit that keeps them keeps every compile unit's text.
std::vector<std::vector<u32>> plan_compile_units(const Program& p, u32 count);

// Compile unit i of `count`: includes the chunk files of its units, whose
// texts are given in the same order. Each include names the SHA-256 of its
// file, so the unit's text changes whenever one of its chunks does: the
// build knows the units as the translator's outputs, not the chunk files,
// and a build tool that decides what is out of date before the translator
// runs still recompiles the unit.
std::string emit_compile_unit(u32 i, u32 count, const std::vector<u32>& units,
                              const std::vector<const std::string*>& texts);

// Every name a translation can write into its folder, for taking out the
// files an earlier translation left that this one does not write.
std::vector<std::string> translation_file_names();

}  // namespace kt
