// The one home of every name and spelling the generated code shares between
// its pieces: functions, labels, tables, and the register stores and loads.
#pragma once

#include <string>

#include "tools/translate/ir/body.h"

namespace kt {

std::string hx(u32 v);  // "0x...u"

std::string label(u32 a);                     // a jump target of a body
std::string copy_label(size_t n, u32 a);      // a jump target inside loop copy n
std::string copy_entry_label(size_t n);       // the entry of loop copy n on floating-point locals
std::string copy_test_label(size_t n);        // the entry of loop copy n with a second form (LoopVersion), its test
// A jump target in the second form of loop copy n (-1: of a loop function);
// fast: in that form's copy for fast_float.
std::string version_label(int copy, u32 a, bool fast = false);
std::string copy_write_back_name(size_t n);   // the write-back of loop copy n where entries load what they need
std::string entry_label(u32 a);               // where a slot's code begins in a body whose entries load what they need
std::string run_label(u32 n);                 // past the end of the n-th run of accesses printed in RAM
std::string stub_label(u32 a);                // an entry of a large body that loads its set
std::string write_back_name(int set);         // write-back set n of such a body (EntryForm::sets): GUEST_WB_<n>
std::string reload_name(int set);             // reload set n after the nested calls of a body (Reloads::sets): GUEST_RL_<n>
std::string block_name(u32 a);                // the block function of a window
std::string loop_name(u32 a);                 // the loop function of a head
std::string region_name(u32 a);               // a cut body
std::string routine_name(u32 a);              // a small routine's own body
std::string inline_name(u32 a, u32 unit);     // a routine's code as the calls of unit's bodies run it (inline_call_at)
std::string large_name(u32 a);                // a large body
std::string body_name(const Region& r);
std::string entry_name(const CallTarget& c);  // the entry of the body a call enters
std::string leave_name(u32 a);  // the leave record of address a (BodyPlan::leave_records)
// "init" for the init chunk (unit 0), "000" ... "183" for chunk k (unit 1 + k).
std::string unit_suffix(u32 unit);
std::string empty_name(u32 unit);             // the empty-window handler of a unit
std::string dispatcher_name(u32 unit);
std::string chunk_info_name(u32 unit);

// Statements that store the GPR locals of a set into the record, and that
// load them from it.
std::string gpr_stores(u32 set);
std::string gpr_loads(u32 set);
// An entry's loads and a write-back set's stores of the locals in mask m:
// its GPRs, cr (kCrLocal), xer (kXerLocal) and ca (kCaLocal; XER stored
// with ca merged).
std::string local_loads(u64 m);
std::string local_stores(u64 m);

// The test of the budget local against the stop (kBudgetStop,
// shared/guest_budget.h): "bud <= -256", and its negation.
std::string budget_stopped();
std::string budget_left();

// The illegal-instruction program exception at address a, then leave (after
// the write-back wb).
std::string raise_illegal(u32 a, const std::string& wb);

}  // namespace kt
