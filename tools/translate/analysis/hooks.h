// The native hook sites of a program: planned once for the whole program,
// before any body is cut (the table is hook_sites.h).
#pragma once

#include "tools/translate/ir/body.h"

namespace kt {

// Collects the hooks of a program whose code holds the sites. A site whose
// address holds no code gets no hook. A block-entry site whose charge differs
// from the table's cost, or a direct call whose leader is charged otherwise,
// is an error: a block split elsewhere must not silently change a kernel's
// refund.
void plan_hooks(const Program& p, bool enabled, HookPlan* plan);

// Whether slot s holds a native hook site (code before it, a stored pc, or
// code after it).
bool hook_at(const HookPlan& plan, u32 s);

}  // namespace kt
