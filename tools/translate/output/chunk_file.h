// The chunk file of one unit.
#pragma once

#include <string>
#include <vector>

#include "tools/translate/backend/printer.h"
#include "tools/translate/output/translate.h"

namespace kt {

// The text of chunk_NNN.inc (chunk_init.inc) for a unit with its planned
// bodies; loop functions for the loops of the unit that no copy runs.
std::string emit_chunk_file(const UnitCtx& u, const TranslateOptions& options, const UnitBodies& bodies,
                            const BodyRecords& records, PrintState& cnt);

}  // namespace kt
