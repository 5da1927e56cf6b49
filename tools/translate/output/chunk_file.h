// The chunk file of one unit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/translate/backend/printer.h"
#include "tools/translate/output/translate.h"

namespace kt {

// The text of chunk_NNN.inc (chunk_init.inc) for a unit with its planned
// bodies; loop functions for the loops of the unit that no copy runs.
// inline_routine prints the code of the routine at an address as the
// unit's inlined calls of it run it (emit_inline_routine, from the unit
// that holds the routine).
using InlinePrinter = std::function<void(u32 routine, std::string* out)>;
std::string emit_chunk_file(const UnitCtx& u, const TranslateOptions& options, const UnitBodies& bodies,
                            const BodyRecords& records, PrintState& cnt, const InlinePrinter& inline_routine);

}  // namespace kt
