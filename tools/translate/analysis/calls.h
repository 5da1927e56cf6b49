// The bodies direct calls enter: which small routines get a body of their
// own, and per slot the body its call enters (BodyPlan::call_any,
// BodyPlan::call_cut), decided once for the whole program after every unit
// is cut.
#pragma once

#include "tools/translate/ir/body.h"

namespace kt {

// Fills plan->routine_bodies, plan->call_any and plan->call_cut from
// plan->windows.
void plan_calls(const Program& p, const HookPlan& hooks, BodyPlan* plan);

// The body the call at slot s of body r enters by a direct host call; none
// where the target lies in r itself (the call is a jump inside it).
CallTarget call_enters(const UnitCtx& u, const Region& r, u32 s);

}  // namespace kt
