#include "tools/translate/analysis/calls.h"

#include "tools/translate/analysis/bodies.h"
#include "tools/translate/analysis/hooks.h"

namespace kt {

namespace {

// The body that the call at slot s enters by a direct host call: the small
// routine's own body where its target has one (routine_bodies), else the
// body of its target's window (none where that window has none). None where
// the target lies in the calling body, so that the call is a jump inside
// it: for a call from a routine's own body (routine: [from, to)) that body,
// for one from a cut body the body of the call's window.
CallTarget call_target(const Program& p, const std::map<u32, std::pair<u32, u32>>& bodies,
                       const std::set<u32>& routine_bodies, u32 s, bool routine, u32 from = 0, u32 to = 0) {
  if (!p.nested_call[s]) return {};
  const u32 t = p.insns[s].target;
  const u32 b = body_holding(bodies, t);
  if (routine ? t - from < to - from : p.nested_call[s] == kNestedInChunk && b == body_holding(bodies, addr_of(s)))
    return {};
  if (routine_bodies.count(t)) return {t, true};
  return {b, false};
}

// The small routines (Program::routines) that some direct call enters, from a
// cut body or from the body of another of them, without hook sites: each
// gets a body of its own (plan_routine_bodies).
std::set<u32> plan_routine_entries(const Program& p, const HookPlan& hooks,
                                const std::map<u32, std::pair<u32, u32>>& bodies) {
  std::set<u32> out;
  std::vector<u32> work;
  auto take = [&](u32 s, const CallTarget& c) {
    if (!c.body) return;
    const u32 t = p.insns[s].target;
    const auto it = p.routines.find(t);
    if (it == p.routines.end() || out.count(t)) return;
    for (u32 a = t; a <= it->second; a += 4)
      if (hook_at(hooks, slot_of(a))) return;
    out.insert(t);
    work.push_back(t);
  };
  const std::set<u32> none;
  for (u32 s = 0; s < kSlots; ++s) take(s, call_target(p, bodies, none, s, false));
  while (!work.empty()) {
    const u32 t = work.back(), end = p.routines.at(t) + 4;
    work.pop_back();
    for (u32 a = t; a < end; a += 4) take(slot_of(a), call_target(p, bodies, none, slot_of(a), true, t, end));
  }
  return out;
}

}  // namespace

void plan_calls(const Program& p, const HookPlan& hooks, BodyPlan* plan) {
  plan->routine_bodies = plan_routine_entries(p, hooks, plan->windows);
  plan->call_any.assign(kSlots, CallTarget{});
  plan->call_cut.assign(kSlots, CallTarget{});
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p.nested_call[s]) continue;
    // A routine body's caller outside the routine: the in-body rule never applies.
    plan->call_any[s] = call_target(p, plan->windows, plan->routine_bodies, s, true, 0, 0);
    plan->call_cut[s] = call_target(p, plan->windows, plan->routine_bodies, s, false);
  }
}

CallTarget call_enters(const UnitCtx& u, const Region& r, u32 s) {
  if (!r.routine) return u.plan.call_cut[s];
  const u32 t = u.p.insns[s].target;
  return t - r.start < r.end - r.start ? CallTarget{} : u.plan.call_any[s];
}

}  // namespace kt
