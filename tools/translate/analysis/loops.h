// Loops inside a body: the inner loops that get a single-entry copy, and the
// loop functions whose loop runs as such a copy instead.
#pragma once

#include "tools/translate/ir/body.h"

namespace kt {

constexpr u32 kMaxLoopCopyInsns = 12;

// The inner loops of region r that get a single-entry copy (Region::copies).
void plan_loop_copies(const UnitCtx& u, Region& r);
// In a body without floating point, the loop functions whose loop runs as a
// loop copy instead (Region::inlined).
void plan_inlined_loops(const UnitCtx& u, Region& r);

}  // namespace kt
