// The bodies direct calls enter: which small routines get a body of their
// own, and per slot the body its call enters (BodyPlan::call_any,
// BodyPlan::call_cut), decided once for the whole program after every unit
// is cut.
#pragma once

#include "tools/translate/ir/body.h"

namespace kt {

// Fills plan->routine_bodies, plan->call_any, plan->call_cut and
// plan->call_writes from plan->windows.
void plan_calls(const Program& p, const HookPlan& hooks, BodyPlan* plan);

// The body the call at slot s of body r enters by a direct host call; none
// where the target lies in r itself (the call is a jump inside it).
CallTarget call_enters(const UnitCtx& u, const Region& r, u32 s);

// Whether the original code of body r makes the direct call at slot s as a
// nested host call (emit_branch): one to another unit always, one inside
// the unit where it enters another body; none where the callee's code runs
// in r (inline_call_at).
bool nested_call_made(const UnitCtx& u, const Region& r, u32 s);

// The direct calls of small leaf routines that run the routine's code in
// the caller's body instead of a nested host call of the routine's own body
// (BodyPlan::inline_call, inline_routines), after plan_calls.
void plan_inline_calls(const Program& p, const HookPlan& hooks, BodyPlan* plan);

// The calls of each body whose callee's code runs in it (Region::
// inline_sites): where the call would be a nested host call of the
// routine's own body from a body whose entries load what they need, in
// address order while the routines' instructions stay within
// kMaxInlinedPerBody. After plan_regions, before the bodies' facts.
void plan_body_inlines(const UnitCtx& u, std::vector<Region>& bodies);

// The leaf routine whose code the direct call in slot s of body r runs in
// r (plan_body_inlines), or null. Such a call is no nested call
// (nested_call_made is false there).
const InlineRoutine* inline_call_at(const UnitCtx& u, const Region& r, u32 s);

// The GPRs that code entered at t may write before it returns through the
// link register, over the program's flow (Program::succ): kAllGprs where
// that code may run anything the flow does not show (see calls.cpp). The
// addresses of the returns it reaches go to *returns; walk is scratch space
// kept from one call target to the next. r1 is left out where the code
// moves it only by constant steps (stwu r1,d(r1), addi r1,r1,d) and every
// return finds it where it was at t.
struct CalleeWalk {
  std::vector<u32> seen;  // per slot: the mark of the last walk that reached it
  std::vector<u32> work;
  std::vector<s64> stack;  // per slot reached: r1 there less r1 at the callee's entry
  u32 mark = 0;
};
u32 callee_writes(const Program& p, const HookPlan& hooks, u32 t, std::vector<u32>* returns, CalleeWalk* walk);

}  // namespace kt
