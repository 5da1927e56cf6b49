#include "tools/translate/analysis/lazy_state.h"

#include "tools/translate/analysis/hooks.h"

namespace kt {

namespace {

// Carry links: a CA writer whose carry the next instruction touching XER
// reads, with only integer instructions between that neither touch CA nor
// read XER beyond SO (they never write the record back), and nothing
// between that may (no leader, hook site or illegal word, no window edge:
// both lie in [lo, hi), the callers' window or copy). The writer leaves CA
// in the local ca alone and the reader takes it from there; everywhere else
// a carrying instruction merges ca into the local xer at once and CA is read
// from xer, so ca lives only from a writer to its reader. ca always holds
// CA (every entry and reload sets it), so a reader entered from the switch
// finds it too.
constexpr u32 kCarryReach = 8;  // instructions from a writer to its reader

bool carry_between(const Program& p, u32 s) {
  const Insn& in = p.insns[s];
  return p.code[s] && !p.illegal[s] && in.cls == InsnClass::Integer && !insn_writes_ca(in) && !insn_reads_ca(in) &&
         !insn_row(in).has(kXer);
}
bool carry_hooks(const UnitCtx& u, u32 s) { return hook_at(u.hooks, s); }

}  // namespace

// The slot of the writer the reader at slot s takes CA from, or -1.
s64 carry_source(const UnitCtx& u, u32 s, u32 lo) {
  const Program& p = u.p;
  if (!p.code[s] || p.illegal[s] || !insn_reads_ca(p.insns[s])) return -1;
  for (u32 t = s; t > lo && s - t < kCarryReach;) {
    if (p.leader[t] || p.loop_at_head[t] >= 0 || carry_hooks(u, t)) return -1;
    --t;
    if (carry_hooks(u, t)) return -1;
    if (p.code[t] && !p.illegal[t] && insn_writes_ca(p.insns[t])) return t;
    if (!carry_between(p, t)) return -1;
  }
  return -1;
}
// Whether the writer at slot s leaves CA in ca alone for its reader.
bool carry_to_reader(const UnitCtx& u, u32 s, u32 lo, u32 hi) {
  const Program& p = u.p;
  if (!p.code[s] || p.illegal[s] || !insn_writes_ca(p.insns[s])) return false;
  for (u32 t = s + 1; t < hi && t - s <= kCarryReach; ++t) {
    if (p.code[t] && !p.illegal[t] && insn_reads_ca(p.insns[t])) return carry_source(u, t, lo) == static_cast<s64>(s);
    if (!carry_between(p, t)) return false;
  }
  return false;
}

}  // namespace kt
