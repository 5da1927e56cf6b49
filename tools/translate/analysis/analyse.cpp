// The analysis of a loaded program, pass by pass (each pass in the file of
// its concern: flow.cpp, switch_tables.cpp, calls.cpp, loops.cpp).
#include "tools/translate/analysis/passes.h"

namespace kt {

void program_analyse(Program* p, const TraitsFn& traits, LoopPolicy policy) {
  p->units.assign(kSlots, 0);
  p->fallback.assign(kSlots, 0);
  p->leader.assign(kSlots, 0);
  p->charge.assign(kSlots, 0);
  p->tb_wait.assign(kSlots, 0);
  p->nested_call.assign(kSlots, 0);
  p->loop_at_head.assign(kSlots, -1);
  p->jump_table_at.assign(kSlots, -1);
  p->jump_tables.clear();
  p->link_sets.assign(kUnits, {});
  p->qualifying_loops.clear();
  p->loops.clear();
  p->policy = policy;
  std::vector<u8> may_leave(kSlots, 0);

  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const TemplateTraits t = traits(p->insns[s]);
    p->fallback[s] = t.fallback;
    may_leave[s] = t.may_leave || t.fallback;
    p->units[s] = static_cast<u8>(insn_units(p->insns[s], t.fallback));
  }

  plan_leaders(p);
  plan_charges(p);
  plan_successors(p);
  plan_link_sets(p);
  plan_return_sets(p);
  plan_nested_calls(p);
  plan_loops(p, may_leave, policy);
  plan_routines(p);

  // A window needs a block function when it holds code or an illegal word
  // (whose case raises the program exception).
  p->windows = layout_windows();
  for (Window& w : p->windows)
    for (u32 a = w.start; a < w.end; a += 4)
      if (p->code[slot_of(a)] || p->illegal[slot_of(a)]) w.has_code = true;
}

}  // namespace kt
