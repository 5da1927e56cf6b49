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

// The most instructions of a loop that gets a second form (LoopVersion):
// each form costs the host compiler its own copy of the loop.
constexpr u32 kMaxVersionedInsns = 16;

// Whether the loop [head, back_edge] runs in a second form, and its facts
// (LoopVersion): charge is the most units one pass charges; in a loop
// function (function set) no slot calls a loop function, elsewhere the loop
// heads in `inlined` run in place.
LoopVersion plan_loop_version(const Program& p, const HookPlan& hooks, u32 head, u32 back_edge, u32 charge,
                              bool function, const std::set<u32>& inlined);

}  // namespace kt
