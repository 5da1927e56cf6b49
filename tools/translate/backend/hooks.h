// Native hook sites in the generated code (the table is hook_sites.h). The
// emitter first collects a plan for the whole program (which slot gets which
// call, with the charges checked), then emits from it: code in front of an
// instruction (block entries, direct calls) and behind it (record copies).
#pragma once

#include <string>
#include <vector>

#include "tools/translate/hook_sites.h"
#include "tools/translate/ir/program.h"

namespace kt {

struct HookAt {
  const hook_sites::Site* site = nullptr;      // pattern BlockEntry or DirectCall
  const hook_sites::CopyLoop* copy = nullptr;  // pattern RecordCopy
};

struct HookPlan {
  std::vector<HookAt> at;       // per slot (empty when hooks are off)
  std::vector<u8> unit_hooked;  // per unit: some slot of it has a hook
  std::vector<std::string> errors;
};

// Collects the hooks of a program whose code holds the sites. A site whose
// address holds no code gets no hook. A block-entry site whose charge differs
// from the table's cost, or a direct call whose leader is charged otherwise,
// is an error: a block split elsewhere must not silently change a kernel's
// refund.
void plan_hooks(const Program& p, bool enabled, HookPlan* plan);

// Code in front of the instruction at slot s, after the leader's charge;
// empty when the slot has no such hook. Block functions only.
std::string hook_code_before(const HookPlan& plan, u32 s);
// Code in front of and behind the instruction at slot s (record-copy sites),
// in block and loop functions.
std::string hook_code_store_pc(const HookPlan& plan, u32 s, bool in_loop);
std::string hook_code_after(const HookPlan& plan, u32 s, bool in_loop);
// Includes a unit file needs for its hooks; empty when it has none.
std::string hook_includes(const HookPlan& plan, u32 unit);

}  // namespace kt
