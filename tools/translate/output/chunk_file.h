// The chunk file of one unit.
#pragma once

#include <string>
#include <vector>

#include "tools/translate/backend/printer.h"
#include "tools/translate/output/translate.h"

namespace kt {

// The text of chunk_NNN.inc (chunk_init.inc) for a unit with its cut
// (cut_regions); records what it decided in cnt.
std::string emit_chunk_file(const Program& p, const HookPlan& hooks, u32 unit, const TranslateOptions& options,
                            std::vector<Region> cut, const BodyPlan& plan, PrintState& cnt);

}  // namespace kt
