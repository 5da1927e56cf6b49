/*
 * Produces the text that generated code carries at native hook sites. The slot functions look the
 * slot up in the plan and return an empty string when it is out of range or has no entry, so the
 * result can be appended unconditionally. A record copy takes two pieces around its instruction:
 * the pc store in front and the recording call behind.
 */
#include "tools/translate/backend/hooks.h"

#include <cstdarg>
#include <cstdio>

#include "tools/translate/backend/emitter.h"
#include "tools/translate/backend/names.h"

namespace kt {

namespace {

const char* kernel_call(hook_sites::Kernel k) {
  switch (k) {
    case hook_sites::Kernel::VectorTransform: return "native_vector_transform(cpu, true)";
    case hook_sites::Kernel::Floor: return "native_floor(cpu, true)";
    default: return nullptr;
  }
}

}  // namespace

std::string hook_code_before(const HookPlan& plan, u32 s) {
  if (s >= plan.at.size() || !plan.at[s].site) return {};
  const hook_sites::Site& site = *plan.at[s].site;
  const std::string a = hx(site.address);
  if (site.pattern == hook_sites::Pattern::BlockEntry) {
    char buf[200];
    // The switch is tested first, so native_block_entry runs only while blocks are on; unless it
    // returns true, control falls through to the translated instruction.
    std::snprintf(buf, sizeof buf,
                  "      cpu->pc = %s; if (runtime_switch_on(runtime_switches.blocks) && native_block_entry(cpu, %s, %uu)) return;\n",
                  a.c_str(), a.c_str(), site.cost);
    return buf;
  }
  // On true the request to continue must precede the return, which skips the translated code.
  return "      cpu->pc = " + a + "; if (" + kernel_call(site.kernel) + ") { dispatch_request_continue(); return; }\n";
}

std::string hook_code_store_pc(const HookPlan& plan, u32 s) {
  if (s >= plan.at.size() || !plan.at[s].copy) return {};
  return "      cpu->pc = " + hx(plan.at[s].copy->site) + ";\n";
}

std::string hook_code_after(const HookPlan& plan, u32 s) {
  if (s >= plan.at.size() || !plan.at[s].copy) return {};
  const hook_sites::CopyLoop& l = *plan.at[s].copy;
  char buf[120];
  std::snprintf(buf, sizeof buf, "      native_record_copy(cpu, %u, %u, %u);\n", l.src, l.dst, l.cnt);
  return buf;
}

std::string hook_includes(const HookPlan& plan, u32 unit) {
  if (unit >= plan.unit_hooked.size() || !plan.unit_hooked[unit]) return {};
  return "#include \"cpu/chain_credit.h\"\n#include \"cpu/dispatch.h\"\n#include \"cpu/runtime_switches.h\"\n#include \"native/native_kernels.h\"\n";
}

}  // namespace kt
