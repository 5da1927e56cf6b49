// The code of the native hook sites in the generated code (the plan is
// analysis/hooks.h): code in front of an instruction (block entries, direct
// calls) and behind it (record copies).
#pragma once

#include <string>

#include "tools/translate/analysis/hooks.h"

namespace kt {

// Code in front of the instruction at slot s, after the leader's charge;
// empty when the slot has no such hook. Block functions only.
std::string hook_code_before(const HookPlan& plan, u32 s);
// Code in front of and behind the instruction at slot s (record-copy sites),
// in block and loop functions.
std::string hook_code_store_pc(const HookPlan& plan, u32 s);
std::string hook_code_after(const HookPlan& plan, u32 s);
// Includes a unit file needs for its hooks; empty when it has none.
std::string hook_includes(const HookPlan& plan, u32 unit);

}  // namespace kt
