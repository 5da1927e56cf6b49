// The printer: every body form (region bodies with their loop copies and
// entry loads, routine bodies, loop functions) printed from the form.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/translate/backend/emitter.h"
#include "tools/translate/ir/body.h"

namespace kt {

// What the printer carries from body to body: the slot context the
// templates read and report through, and the records of a translation
// (instructions without a translation, entry loads) that the manifest and
// the refusal read.
struct PrintState {
  SlotContext ctx;                                 // what the templates of the slot printed next see and collect
  std::map<u32, UntranslatedInsn>* untranslated;  // by address
  std::vector<EntryLoads>* entry_loads;            // per body with loads at entries, in emission order
  u32 runs = 0;                                    // the runs in RAM printed so far in this function (run_label)
  const Region* through_body = nullptr;            // the body whose writes EntryForm::write_through stores at once
};

// A loop function keeps the registers in locals without storing each write:
// GUEST_WB (defined for this function from the registers its body writes)
// writes them back before every slow-path access, every call and both
// returns, so the record is current wherever anything can read it. Its
// slots print through the bodies' slot loop, as a body of one window.
void emit_loop_function(const UnitCtx& u, const LoopInfo& l, std::string* out, PrintState& cnt);

// A region body (a cut body or a small routine's own): entered at any slot
// of its windows (a routine's at its start). With alone set it is the body
// of one block function and every transfer to another window leaves through
// next; otherwise (entered from the chunk dispatcher) such a transfer is a
// local jump. dispatch_entry: also print the body's `_entry` function.
void emit_region(const UnitCtx& u, const Region& r, bool dispatch_entry, std::string* out, PrintState& cnt);

// The code of small routine ir (its own body r, of unit u) as the inlined
// calls of caller_unit's bodies run it (inline_call_at): guest_inline_
// <start>_<caller unit>, in front of that unit's bodies.
void emit_inline_routine(const UnitCtx& u, const Region& r, const InlineRoutine& ir, u32 caller_unit, std::string* out,
                         PrintState& cnt);

}  // namespace kt
