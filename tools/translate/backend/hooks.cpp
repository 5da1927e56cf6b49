#include "tools/translate/backend/hooks.h"

#include <cstdarg>
#include <cstdio>

#include "tools/translate/backend/emitter.h"

namespace kt {

namespace {

std::string hx(u32 v) { return Emitter::hex(v); }

bool has_code(const Program& p, u32 a) {
  if (!in_code_range(a)) return false;
  const u32 s = slot_of(a);
  return s < p.code.size() && p.code[s];
}

u32 charge_at(const Program& p, u32 a) {
  const u32 s = slot_of(a);
  return p.leader[s] ? p.charge[s] : 0u;
}

std::string err(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string err(const char* f, ...) {
  char buf[200];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

const char* kernel_call(hook_sites::Kernel k) {
  switch (k) {
    case hook_sites::Kernel::VectorTransform: return "native_vector_transform(cpu, true)";
    case hook_sites::Kernel::Floor: return "native_floor(cpu, true)";
    default: return nullptr;
  }
}

}  // namespace

void plan_hooks(const Program& p, bool enabled, HookPlan* plan) {
  plan->at.assign(enabled ? p.code.size() : 0, HookAt{});
  plan->unit_hooked.assign(kUnits, 0);
  plan->errors.clear();
  if (!enabled) return;
  for (const hook_sites::Site& site : hook_sites::kSites) {
    if (!has_code(p, site.address)) continue;
    if (site.pattern == hook_sites::Pattern::BlockEntry) {
      const u32 got = charge_at(p, site.address);
      if (got != site.cost) {
        plan->errors.push_back(err("hook site 0x%08X: block charge %u expected, the analysis gives %u", site.address,
                                   site.cost, got));
        continue;
      }
    } else {
      const u32 got = has_code(p, site.leader) ? charge_at(p, site.leader) : 0u;
      if (got != site.leader_cost) {
        plan->errors.push_back(err("hook site 0x%08X: charge %u expected at its leader, the analysis gives %u",
                                   site.address, site.leader_cost, got));
        continue;
      }
      // Nothing between the leader and the site may start a new block.
      for (u32 a = site.leader + 4; a <= site.address; a += 4)
        if (p.leader[slot_of(a)]) {
          plan->errors.push_back(err("hook site 0x%08X: a block starts at 0x%08X after its leader", site.address, a));
          break;
        }
    }
    plan->at[slot_of(site.address)].site = &site;
    plan->unit_hooked[unit_of(site.address)] = 1;
  }
  for (const hook_sites::CopyLoop& loop : hook_sites::kCopyLoops) {
    if (!has_code(p, loop.site)) continue;
    const Insn& in = p.insns[slot_of(loop.site)];
    if (in.op != Op::stw) {
      plan->errors.push_back(err("hook site 0x%08X: a word store expected", loop.site));
      continue;
    }
    plan->at[slot_of(loop.site)].copy = &loop;
    plan->unit_hooked[unit_of(loop.site)] = 1;
  }
}

std::string hook_code_before(const HookPlan& plan, u32 s) {
  if (s >= plan.at.size() || !plan.at[s].site) return {};
  const hook_sites::Site& site = *plan.at[s].site;
  const std::string a = hx(site.address);
  if (site.pattern == hook_sites::Pattern::BlockEntry) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "      cpu->pc = %s; if (runtime_switch_on(runtime_switches.blocks) && native_block_entry(cpu, %s, %uu)) return;\n",
                  a.c_str(), a.c_str(), site.cost);
    return buf;
  }
  return "      cpu->pc = " + a + "; if (" + kernel_call(site.kernel) + ") { dispatch_request_continue(); return; }\n";
}

std::string hook_code_store_pc(const HookPlan& plan, u32 s, bool in_loop) {
  if (s >= plan.at.size() || !plan.at[s].copy) return {};
  return std::string(in_loop ? "    " : "      ") + "cpu->pc = " + hx(plan.at[s].copy->site) + ";\n";
}

std::string hook_code_after(const HookPlan& plan, u32 s, bool in_loop) {
  if (s >= plan.at.size() || !plan.at[s].copy) return {};
  const hook_sites::CopyLoop& l = *plan.at[s].copy;
  char buf[120];
  std::snprintf(buf, sizeof buf, "%snative_record_copy(cpu, %u, %u, %u);\n", in_loop ? "    " : "      ", l.src, l.dst,
                l.cnt);
  return buf;
}

std::string hook_includes(const HookPlan& plan, u32 unit) {
  if (unit >= plan.unit_hooked.size() || !plan.unit_hooked[unit]) return {};
  return "#include \"cpu/chain_credit.h\"\n#include \"cpu/dispatch.h\"\n#include \"cpu/runtime_switches.h\"\n#include \"native/native_kernels.h\"\n";
}

}  // namespace kt
