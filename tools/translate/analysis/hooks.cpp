// The native hook sites of a program (hook_sites.h): which slot gets which
// kernel call, with the charges the kernels refund checked against the
// analysis.
#include "tools/translate/analysis/hooks.h"


namespace kt {

namespace {

// Guards both the address range and the length of the code table, so later lookups by slot stay in
// bounds.
bool has_code(const Program& p, u32 a) {
  if (!in_code_range(a)) return false;
  const u32 s = slot_of(a);
  return s < p.code.size() && p.code[s];
}

// A slot inside a block yields 0, since only a leader carries the charge of its block.
u32 charge_at(const Program& p, u32 a) {
  const u32 s = slot_of(a);
  return p.leader[s] ? p.charge[s] : 0u;
}

}  // namespace

void plan_hooks(const Program& p, bool enabled, HookPlan* plan) {
  // When disabled, the table stays empty and the bounds test in hook_at answers false for every
  // slot.
  plan->at.assign(enabled ? p.code.size() : 0, HookAt{});
  plan->unit_hooked.assign(kUnits, 0);
  plan->errors.clear();
  if (!enabled) return;
  for (const hook_sites::Site& site : hook_sites::kSites) {
    if (!has_code(p, site.address)) continue;
    if (site.pattern == hook_sites::Pattern::BlockEntry) {
      const u32 got = charge_at(p, site.address);
      if (got != site.cost) {
        plan->errors.push_back(fmt("hook site 0x%08X: block charge %u expected, the analysis gives %u", site.address,
                                   site.cost, got));
        continue;
      }
    } else {
      // A leader without code counts as charge 0, so it is reported unless the site expects 0.
      const u32 got = has_code(p, site.leader) ? charge_at(p, site.leader) : 0u;
      if (got != site.leader_cost) {
        plan->errors.push_back(fmt("hook site 0x%08X: charge %u expected at its leader, the analysis gives %u",
                                   site.address, site.leader_cost, got));
        continue;
      }
      // Nothing between the leader and the site may start a new block.
      for (u32 a = site.leader + 4; a <= site.address; a += 4)
        if (p.leader[slot_of(a)]) {
          plan->errors.push_back(fmt("hook site 0x%08X: a block starts at 0x%08X after its leader", site.address, a));
          break;
        }
    }
    // Points into the static site table, not at a copy.
    plan->at[slot_of(site.address)].site = &site;
    plan->unit_hooked[unit_of(site.address)] = 1;
  }
  for (const hook_sites::CopyLoop& loop : hook_sites::kCopyLoops) {
    if (!has_code(p, loop.site)) continue;
    const Insn& in = p.insns[slot_of(loop.site)];
    if (in.op != Op::stw) {
      plan->errors.push_back(fmt("hook site 0x%08X: a word store expected", loop.site));
      continue;
    }
    plan->at[slot_of(loop.site)].copy = &loop;
    plan->unit_hooked[unit_of(loop.site)] = 1;
  }
}

// Either kind of hook counts; callee_writes then assumes all GPRs are written, and a routine
// holding one gets no body of its own.
bool hook_at(const HookPlan& plan, u32 s) { return s < plan.at.size() && (plan.at[s].site || plan.at[s].copy); }

}  // namespace kt
