// The flow of the program: leaders, block charges, and one successor list
// per slot with the kind of each edge.
#include "tools/translate/analysis/passes.h"

namespace kt {

void plan_leaders(Program* p) {
  // Leaders.
  for (u32 u = 0; u < kUnits; ++u) p->leader[slot_of(unit_start(u))] = 1;
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s]) continue;
    const Insn& in = p->insns[s];
    if (insn_ends_block(in, p->fallback[s]) && s + 1 < kSlots) p->leader[s + 1] = 1;
    if (insn_is_direct_branch(in) && in_code_range(in.target)) p->leader[slot_of(in.target)] = 1;
  }
  // Switches through a table: every entry's target is a leader.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->code[s] || p->insns[s].op != Op::bcctr || p->insns[s].lk) continue;
    JumpTable jt;
    if (!recognise_table(*p, s, &jt)) continue;
    for (const u32 t : jt.targets) p->leader[slot_of(t)] = 1;
    p->jump_table_at[s] = static_cast<int>(p->jump_tables.size());
    p->jump_tables.push_back(std::move(jt));
  }
  // A leader that falls on a word without code passes its role to the code
  // that runs next in the same unit.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->leader[s] || p->code[s]) continue;
    const u32 end = slot_of(unit_end(unit_of(addr_of(s))));
    u32 t = s + 1;
    while (t < end && !p->code[t]) ++t;
    if (t < end) p->leader[t] = 1;
  }
}

void plan_charges(Program* p) {
  // Charges: from each leader up to the next leader or fallback instruction.
  for (u32 s = 0; s < kSlots; ++s) {
    if (!p->leader[s] || !p->code[s] || p->fallback[s]) continue;
    const u32 end = slot_of(unit_end(unit_of(addr_of(s))));
    u32 sum = p->units[s];
    for (u32 t = s + 1; t < end && !p->leader[t] && !p->fallback[t]; ++t) sum += p->units[t];
    p->charge[s] = sum;
  }
}

void plan_successors(Program* p) {
  p->succ_start.assign(kSlots + 1, 0);
  p->succ.clear();
  auto add = [&](u32 t, EdgeKind k) {
    if (t < kSlots) p->succ.push_back({t, k});
  };
  for (u32 s = 0; s < kSlots; ++s) {
    p->succ_start[s] = static_cast<u32>(p->succ.size());
    if (!p->code[s]) {
      if (!p->illegal[s]) add(s + 1, EdgeKind::Fall);  // a word without code runs on into the code after it
      continue;
    }
    const Insn& in = p->insns[s];
    if (in.op == Op::rfi) continue;  // goes on at SRR0
    if (in.cls != InsnClass::Branch) {
      add(s + 1, EdgeKind::Fall);  // sc and the runtime's instructions come back after themselves too
      continue;
    }
    const bool direct = insn_is_direct_branch(in) && in_code_range(in.target) && !(in.target & 3u);
    if (direct) add(slot_of(in.target), in.lk ? EdgeKind::Call : EdgeKind::Branch);
    if (in.op == Op::bcctr && p->jump_table_at[s] >= 0)
      for (const u32 t : p->jump_tables[static_cast<size_t>(p->jump_table_at[s])].targets) add(slot_of(t), EdgeKind::Table);
    if (in.op != Op::b && (in.bo() & 0x14u) != 0x14u) add(s + 1, EdgeKind::Fall);  // conditional: the not-taken path
    if (in.lk) add(s + 1, EdgeKind::CallReturn);  // a call goes on at its return address
  }
  p->succ_start[kSlots] = static_cast<u32>(p->succ.size());
}

}  // namespace kt
