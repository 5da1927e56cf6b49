#include "tools/translate/analysis/registers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "tools/translate/analysis/bodies.h"
#include "tools/translate/analysis/calls.h"
#include "tools/translate/analysis/hooks.h"
#include "tools/translate/analysis/lazy_state.h"

namespace kt {

// Entries that load only what they need. A body without loop calls, loop
// copies and hook sites declares its integer registers without loading
// them; each entry of its switch loads the registers the code reachable
// from it may read or write back, and every point of the body writes back
// only the registers some path to it may have written (its own write-back
// set, EntryForm). Both sets come from the body's flow: fall-through, direct
// branches inside the body, returns to the members of their return sets
// (local_returns) and the ways into and out of its loop copies. Every
// register written back at a point is therefore either written on the way
// there or loaded at the entry it was reached from (or, for a return in
// place to a member after a call through CTR or LR, in the return's
// case).
bool loads_at_entries(const UnitCtx& u, const Region& r) {
  if (!r.deferred || r.plain) return false;
  for (const LoopCopy& c : r.copies)
    if (c.fp_locals) return false;
  for (u32 a = r.start; a < r.end; a += 4)
    if (hook_at(u.hooks, slot_of(a))) return false;
  return true;
}

u64 insn_cr_xer_read(const Insn& in) {
  if (insn_is_fallback(in)) return 0;
  const OpRow& row = insn_row(in);
  const bool record = in.rc_bit && !row.has(kFp);
  u64 m = 0;
  if (row.has(kWrCrf) || row.has(kCrOp) || in.rc_bit || (row.has(kRdCrBit) && !(in.bo() & 16))) m |= kCrLocal;
  const bool whole = row.has(kXer) || (in.op == Op::mfspr && in.spr == 1) || (in.op == Op::mtspr && in.spr == 1);
  if (row.has(kRdSo) || whole || in.oe || record || row.has(kWrCa) || row.has(kRdCa)) m |= kXerLocal;
  if (row.has(kRdCa) || whole || row.has(kWrCa)) m |= kCaLocal;
  return m;
}
u64 insn_cr_xer_written(const Insn& in) {
  if (insn_is_fallback(in) || in.cls == InsnClass::Branch) return 0;
  const OpRow& row = insn_row(in);
  u64 m = 0;
  if (row.has(kWrCrf) || (row.has(kCrOp) && in.op != Op::mfcr) || in.rc_bit) m |= kCrLocal;
  const bool whole = row.has(kXer) || (in.op == Op::mtspr && in.spr == 1);
  if (whole || in.oe || row.has(kWrCa)) m |= kXerLocal;
  return m;
}

bool loads_after_write_back(Op op) {
  switch (op) {
    case Op::lbz: case Op::lbzu: case Op::lbzx: case Op::lbzux:
    case Op::lhz: case Op::lhzu: case Op::lhzx: case Op::lhzux:
    case Op::lha: case Op::lhau: case Op::lhax: case Op::lhaux:
    case Op::lwz: case Op::lwzu: case Op::lwzx: case Op::lwzux:
      return true;
    default:
      return false;
  }
}

// The facts of the slots as their templates and exits print them: an
// integer template neither calls out nor returns and writes its
// destination on every path; every other instruction, a branch, a word that
// is no instruction and a loop call may write back, and so does the last
// slot of each window (the next-window exit and the body's end). A loop runs
// on the record: every local is reloaded after it. A loop copy reads and
// writes what its instructions do (a pending compare reads the operands its
// compare does).
BodyFacts body_facts(const UnitCtx& u, const Region& r) {
  const Program& p = u.p;
  BodyFacts f;
  for (const Window* w : r.windows) {
    for (u32 a = w->start; a < w->end; a += 4) {
      const u32 s = slot_of(a);
      SlotFacts k;
      k.addr = a;
      const Insn& in = p.insns[s];
      const int li = p.loop_at_head[s];
      if (p.illegal[s]) {
        k.write_back = true;
      } else if (!p.code[s]) {
      } else if (li >= 0 && !r.inlined.count(a)) {
        k.write_back = true;
        k.kills = ~0u;
        k.cr_xer_kills = kCrXerLocals;
        k.then = p.loops[static_cast<size_t>(li)].back_edge + 4;
      } else if (in.cls == InsnClass::Branch) {
        k.write_back = true;
        k.cr_xer_uses = insn_cr_xer_read(in);
        // A call whose callee's code runs here reads and writes what that
        // code does (its stops write back the slot's set), and leaves xer's
        // CA bit current.
        if (const InlineRoutine* ir = inline_call_at(u, r, s)) {
          k.uses = ir->gprs;
          k.defs = ir->writes;
          k.cr_xer_uses |= kCrXerLocals;
          k.cr_xer_defs = ir->cr_xer_writes;
          k.ca_merged = (ir->cr_xer_writes & kXerLocal) != 0;
        }
      } else {
        k.cr_xer_uses = insn_cr_xer_read(in);
        k.cr_xer_defs = insn_cr_xer_written(in);
        // A carrying instruction leaves CA apart from xer (carry_apart) or
        // merges it, as mtxer and mcrxr set both.
        if (!insn_is_fallback(in) && carry_apart(u, s, slot_of(w->start), slot_of(w->end)))
          k.cr_xer_defs |= kCaLocal;
        else if (k.cr_xer_defs & kXerLocal && (insn_writes_ca(in) || insn_row(in).has(kXer) || in.op == Op::mtspr))
          k.ca_merged = true;
        k.uses = insn_gpr_locals_read(in);
        k.defs = insn_gpr_locals_written(in);
        const bool integer = in.cls == InsnClass::Integer;
        k.write_back = !integer;
        if (integer) k.kills = k.defs;
        // Such a load writes its GPRs on every way on: its slow path
        // returns the value as the fast path does.
        k.writes_after_write_back = !insn_is_fallback(in) && loads_after_write_back(in.op);
        if (k.writes_after_write_back) k.kills = k.defs;
      }
      // With fields pending over a large body's flow (plan_cr_flow,
      // planned before this) a slot that may build one (in a write-back or
      // on a way on) reads and writes cr and reads xer's SO.
      if (!r.cr_flow.empty() && cr_flow_builds(r.cr_flow[(a - r.start) / 4])) {
        k.cr_xer_uses |= kCrLocal | kXerLocal;
        k.cr_xer_defs |= kCrLocal;
      }
      f.writes |= k.defs;
      f.slots.push_back(k);
    }
    f.slots.back().write_back = true;
    f.slots.back().writes_after_write_back = false;  // the exit to the next window follows its writes
  }
  for (const LoopCopy& c : r.copies) {
    f.copy_writes.push_back(0);
    for (u32 a = c.head; a <= c.back_edge; a += 4) {
      const Insn& in = p.insns[slot_of(a)];
      if (in.cls == InsnClass::Branch) continue;
      const u32 d = insn_gpr_locals_written(in);
      f.writes |= d;
      f.copy_writes.back() |= d;
      f.copy_regs |= d | insn_gpr_locals_read(in);
      f.copy_cr_xer |= insn_cr_xer_written(in);
    }
  }
  return f;
}

namespace {

// Whether the return address m follows a call through CTR or LR in body r.
bool unknown_call_before(const Program& p, const Region& r, u32 m) {
  if (!r.contains(m - 4)) return false;
  const u32 s = slot_of(m - 4);
  const Insn& in = p.insns[s];
  return p.code[s] && in.lk && (in.op == Op::bcctr || in.op == Op::bclr);
}

// Where the nested call in slot k of body r comes back in place to a
// return address of the body's own code: that slot's index. None (SIZE_MAX)
// for any other slot, for a call that is not made nested (a jump inside the
// body, or a call left for the dispatcher), for a return address outside
// the body and for one that heads a loop copy (everything is reloaded
// there).
size_t nested_return_index(const UnitCtx& u, const Region& r, const SlotFacts& k) {
  const u32 s = slot_of(k.addr), ret = k.addr + 4;
  if (!nested_call_made(u, r, s) || !r.contains(ret) || r.copy_at.count(ret)) return SIZE_MAX;
  return (ret - r.start) / 4;
}

// The locals a nested call keeps across itself: the GPRs its callee cannot
// write before it comes back at the return address (BodyPlan::call_writes).
// CR, XER and CA are reloaded after every call.
u64 kept_across_call(const UnitCtx& u, u32 call) { return ~u64{u.plan.call_writes[slot_of(call)]} & ~kCrXerLocals; }

// Whether the write-back of a slot lies on its normal way on: a call
// through CTR made in place, a nested host call, a loop call.
bool writes_back_on_the_way(const UnitCtx& u, const Region& r, const SlotFacts& k) {
  const u32 s = slot_of(k.addr);
  return k.then != 0 || nested_call_made(u, r, s) || ctr_call_nests(u.p, u.ctr_calls, s);
}

// An edge of a body's flow backwards: the node it leaves and the registers
// it carries.
struct Into {
  size_t from;
  u64 carries;
};

// The writes of a large body's GPRs that are cheaper stored at once than
// at its write-backs (per slot, the registers its write stores as well): a
// register that a write-back on the normal way on (writes_back_on_the_way)
// stores inside a loop of the body where it is not written (set up once
// before the loop, stored again at every call inside it) goes through at
// every write whose value may reach that write-back (into: the flow's edges
// backwards), so the write-back no longer stores it. A loop here is a
// branch back to a slot at or before its own (a copy standing at its head)
// with the slots between target and source, the farthest source per target;
// a loop call's own back edge is none (the loop runs in its function, once
// in the body's flow). Where one of those writes lies in a loop without
// such a write-back that does not hold the one with the call, or in the
// code such a loop calls in place (a tight loop, which may run far more
// often than the calls), or a loop copy writes the register, it stays as it
// is. Any choice is sound (a write stored at once leaves the record equal
// to the local, and the other writes keep their register in the write-back
// sets); it decides the cost alone.
std::vector<u32> write_through_defs(const UnitCtx& u, const Region& r, const std::vector<SlotFacts>& slots,
                                    const std::vector<std::vector<size_t>>& succ,
                                    const std::vector<std::vector<Into>>& into, const std::vector<u64>& defs,
                                    const std::vector<u64>& stored) {
  const size_t n = slots.size(), nodes = defs.size();
  auto pos = [&](size_t k) { return k < n ? k : static_cast<size_t>((r.copies[k - n].head - r.start) / 4); };
  std::map<size_t, size_t> spans;  // target -> farthest source
  u64 copy_defs = 0;
  for (size_t i = 0; i < nodes; ++i) {
    if (i >= n) copy_defs |= defs[i];
    for (const size_t j : succ[i])
      if (pos(j) <= pos(i) && !(j < n && slots[j].then == slots[pos(i)].addr + 4)) {
        size_t& hi = spans.emplace(pos(j), pos(i)).first->second;
        hi = std::max(hi, pos(i));
      }
  }
  std::vector<u8> on_way(n);
  for (size_t k = 0; k < n; ++k) on_way[k] = writes_back_on_the_way(u, r, slots[k]);
  struct Loop {
    size_t lo, hi;
    u64 at = 0, written = 0;  // what its write-backs on the way store, what it writes
    bool calls = false;       // it holds such a write-back
  };
  std::vector<Loop> loops;
  for (const auto& [lo, hi] : spans) {
    Loop l{lo, hi};
    for (size_t k = lo; k <= hi; ++k) {
      l.written |= defs[k];
      if (on_way[k]) l.at |= stored[k], l.calls = true;
    }
    for (size_t k = n; k < nodes; ++k)
      if (pos(k) >= lo && pos(k) <= hi) l.written |= defs[k];
    loops.push_back(l);
  }
  std::vector<u32> through(n, 0), reach(nodes);
  std::vector<size_t> work;
  // Per loop without a write-back on the way: the code it runs through
  // direct calls made in place.
  std::vector<std::vector<size_t>> tight_callees(loops.size());
  {
    std::vector<u8> seen(nodes);
    for (size_t oi = 0; oi < loops.size(); ++oi) {
      if (loops[oi].calls) continue;
      std::fill(seen.begin(), seen.end(), u8{0});
      for (size_t k = loops[oi].lo; k <= loops[oi].hi; ++k)
        for (const Successor& e : successors(u.p, slot_of(slots[k].addr)))
          if (e.kind == EdgeKind::Call && r.contains(addr_of(e.slot))) {
            const size_t t = (addr_of(e.slot) - r.start) / 4;
            if (!seen[t]) seen[t] = 1, work.push_back(t);
          }
      while (!work.empty()) {
        const size_t k = work.back();
        work.pop_back();
        tight_callees[oi].push_back(k);
        for (const size_t j : succ[k])
          if (!seen[j]) seen[j] = 1, work.push_back(j);
      }
    }
  }
  for (const Loop& l : loops) {
    u32 take = gprs_of(l.at & ~l.written & ~copy_defs);
    if (!take) continue;
    // Per node, the registers whose value there may reach one of the
    // loop's write-backs on the way that stores them.
    std::fill(reach.begin(), reach.end(), 0u);
    for (size_t k = l.lo; k <= l.hi; ++k)
      if (on_way[k] && (reach[k] = gprs_of(stored[k]) & take)) work.push_back(k);
    while (!work.empty()) {
      const size_t j = work.back();
      work.pop_back();
      for (const Into& e : into[j]) {
        if (const u32 add = reach[j] & gprs_of(e.carries) & ~reach[e.from]) reach[e.from] |= add, work.push_back(e.from);
      }
    }
    for (size_t oi = 0; oi < loops.size(); ++oi) {
      const Loop& o = loops[oi];
      if (o.calls || (o.lo <= l.lo && o.hi >= l.hi)) continue;
      for (size_t k = o.lo; k <= o.hi; ++k) take &= ~(reach[k] & gprs_of(defs[k]));
      for (const size_t k : tight_callees[oi]) take &= ~(reach[k] & gprs_of(defs[k]));
    }
    for (size_t k = 0; k < n; ++k) through[k] |= reach[k] & gprs_of(defs[k]) & take;
  }
  return through;
}

// A return taken in place to a link-set member: the member's node, and
// whether the member has a flag of its own (EntryForm::flagged).
struct Return {
  size_t to;
  bool flagged;
};

// Per node of a body's flow with loads at entries: the GPRs of what a
// flagged member needs (need, per node) that a way from the node may carry
// unwritten to a return to that member taken with its flag set, which
// loads nothing (EntryForm::flag_holds). The ways are the flow's edges
// (succ), every return in place, the calls before flagged members (calls),
// a nested call's way back with what its callee cannot write (back), and
// from a call through CTR made in place into the body itself to every
// place it may enter the body at (reentries). A nested call reloads its
// callee's writes of those at its return address (plan_reloads), so the
// member's locals still hold their values there. A slot that writes a
// register on every path ends its way; an entry's load does not (the
// call's own slot may hand it the local as it is).
std::vector<u32> flag_holds(const std::vector<u64>& need, const std::vector<u64>& kills,
                            const std::vector<std::vector<size_t>>& succ,
                            const std::vector<std::vector<Return>>& returns,
                            const std::vector<std::vector<size_t>>& calls,
                            const std::vector<std::pair<size_t, u64>>& back, const std::vector<u8>& reenters,
                            const std::vector<size_t>& reentries) {
  const size_t nodes = need.size();
  std::vector<u32> hold(nodes, 0);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t k = nodes; k-- > 0;) {
      u32 v = 0;
      for (const size_t j : succ[k]) v |= hold[j];
      for (const size_t j : calls[k]) v |= hold[j];
      for (const Return& e : returns[k]) v |= hold[e.to] | (e.flagged ? gprs_of(need[e.to]) : 0u);
      if (k < back.size() && back[k].first != SIZE_MAX) v |= hold[back[k].first] & gprs_of(back[k].second);
      if (reenters[k])
        for (const size_t j : reentries) v |= hold[j];
      v &= ~gprs_of(kills[k]);
      if (v != hold[k]) hold[k] = v, changed = true;
    }
  }
  return hold;
}

}  // namespace

EntryForm plan_entry_loads(const UnitCtx& u, const Region& r, const BodyFacts& facts) {
  const Program& p = u.p;
  const std::vector<SlotFacts>& slots = facts.slots;
  const u32 copy_regs = facts.copy_regs;
  // The flow facts of the slots, then one node per loop copy: a copy needs
  // what the copies read and write and CR and XER (its write-back stores
  // them), may write back (what is written on a way to it or in it, its own
  // set), writes what its own instructions write, and goes on where its
  // branches leave it. The masks hold the GPRs, CR and XER (kCrLocal,
  // kXerLocal).
  struct Node {
    u64 uses, defs, kills;
    bool write_back;
    u64 clears;  // kCaLocal where the slot leaves xer's CA bit current
    u64 stores_defs = ~u64{0};  // of its defs, what its write-back stores (SlotFacts::writes_after_write_back)
  };
  const size_t n = slots.size(), copies = r.copies.size(), nodes = n + copies;
  std::vector<Node> pieces;
  pieces.reserve(nodes);
  for (const SlotFacts& k : slots)
    pieces.push_back({k.uses | k.cr_xer_uses, k.defs | k.cr_xer_defs, k.kills | k.cr_xer_kills, k.write_back,
                      k.ca_merged || (k.cr_xer_kills & kCaLocal) ? kCaLocal : u64{0},
                      k.writes_after_write_back ? ~u64{kAllGprs} : ~u64{0}});
  for (size_t c = 0; c < copies; ++c)
    pieces.push_back({copy_regs | kCrXerLocals, facts.copy_writes[c] | facts.copy_cr_xer, 0, true, 0});
  auto index_of = [&](u32 a) { return static_cast<size_t>((a - r.start) / 4); };
  // A transfer to t in the original code: the copy of a copied loop's head.
  auto node_of = [&](u32 t) {
    const auto it = r.copy_at.find(t);
    return it != r.copy_at.end() ? n + it->second : index_of(t);
  };
  // The link-set members that returns in place go to with a flag of their
  // own (EntryForm::flagged): the first kMaxReturnFlags of those after a
  // call through CTR or LR in the body. Such a member is in the set of
  // every return its callee may reach, which is every return of the body
  // (its callee is not known). After a direct call the set follows the
  // callee's flow and the member keeps its edges: flagged too, the flags
  // and the loads at the returns cost more than the entries spare in
  // bodies that make their calls in place (regex, mont64).
  std::vector<u32> flagged;
  {
    std::set<u32> members;
    for (const SlotFacts& k : slots)
      for (const u32 m : local_returns(u, r, slot_of(k.addr))) members.insert(m);
    for (const u32 m : members)
      if (flagged.size() < kMaxReturnFlags && unknown_call_before(p, r, m)) flagged.push_back(m);
  }
  auto has_flag = [&](u32 m) { return std::binary_search(flagged.begin(), flagged.end(), m); };
  // The body's edges: the slots' successor lists (Program::succ) inside the
  // body (a switch's table only where it jumps in place, body_switch), a
  // call's return address left out (after a nested call every local the
  // code there needs is reloaded, or was needed at the call and is one the
  // callee cannot write: plan_reloads; a nested call's way back, back
  // below, carries only those), with the body's own: the way on
  // after a loop function and the returns to link-set members taken in
  // place, kept apart (returns, with whether the member is flagged), and
  // from each call before a flagged member to that member (calls). rfi
  // stands for its next slot as any other instruction does (its way out
  // reloads nothing).
  std::vector<std::vector<size_t>> succ(nodes), calls(nodes);
  std::vector<std::vector<Return>> returns(nodes);
  // Per slot: the return address a nested call made there comes back to
  // (nested_return_index), with what the callee leaves as it was.
  std::vector<std::pair<size_t, u64>> back(n, {SIZE_MAX, 0});
  for (size_t i = 0; i < n; ++i) {
    const u32 a = slots[i].addr, s = slot_of(a);
    if (const size_t j = nested_return_index(u, r, slots[i]); j != SIZE_MAX) back[i] = {j, kept_across_call(u, a)};
    const bool in_place = body_switch(u, r, s) != nullptr;
    // A call whose callee's code runs here goes on at its return address
    // as a jump there would (into a loop copy at its head).
    const bool inlined = inline_call_at(u, r, s) != nullptr;
    for (const Successor& e : successors(p, s)) {
      if (inlined && e.kind == EdgeKind::CallReturn && r.contains(addr_of(e.slot)))
        succ[i].push_back(node_of(addr_of(e.slot)));
      if (e.kind == EdgeKind::CallReturn || (e.kind == EdgeKind::Table && !in_place) || !r.contains(addr_of(e.slot)) ||
          (inlined && e.kind == EdgeKind::Call))
        continue;
      succ[i].push_back(e.kind == EdgeKind::Fall ? i + 1 : node_of(addr_of(e.slot)));
    }
    if (p.code[s] && p.insns[s].op == Op::rfi && i + 1 < n) succ[i].push_back(i + 1);
    if (slots[i].then != 0 && r.contains(slots[i].then)) succ[i].push_back(node_of(slots[i].then));
    for (const u32 m : local_returns(u, r, s)) returns[i].push_back({index_of(m), has_flag(m)});
    if (has_flag(a + 4)) calls[i].push_back(index_of(a + 4));
  }
  // A copy goes on where its branches leave it (to original code, or to
  // another copy), after its back edge, and, from a return inside it, at the
  // body's link-set members.
  for (size_t c = 0; c < copies; ++c) {
    const LoopCopy& lc = r.copies[c];
    for (u32 a = lc.head; a <= lc.back_edge; a += 4) {
      const u32 s = slot_of(a);
      const bool in_place = body_switch(u, r, s) != nullptr;
      for (const Successor& e : successors(p, s)) {
        const u32 t = addr_of(e.slot);
        if (e.kind == EdgeKind::Fall || e.kind == EdgeKind::CallReturn || (e.kind == EdgeKind::Table && !in_place) ||
            !r.contains(t))
          continue;
        if (t < lc.head || t > lc.back_edge) succ[n + c].push_back(node_of(t));
      }
      for (const u32 m : local_returns(u, r, s)) returns[n + c].push_back({index_of(m), has_flag(m)});
      if (has_flag(a + 4)) calls[n + c].push_back(index_of(a + 4));
    }
    const u32 after = lc.back_edge + 4;
    if (r.contains(after)) succ[n + c].push_back(node_of(after));
  }
  // Written on some path from an entry to the slot (forward, over every
  // edge: a return in place carries what was written). A slot that may
  // write back stores what is written there or before; the registers a
  // slot needs at its entry are the ones it reads or stores, and the ones
  // needed after it that it does not write on every path (backward).
  //
  // The GPRs a flagged member needs do not flow back into the returns that
  // go there in place (through them into every entry that reaches one of
  // those returns, whoever called), but into its call: the call's slot
  // needs them. A local that holds its register's value keeps holding it
  // for the rest of the body's run (every write is the guest's, every
  // reload reads an exact record, and every nested call reloads what its
  // callee may write of what a flagged member needs on a way to a return
  // there: flag_holds, plan_reloads), so
  // once that call has run the member finds what it needs. The call sets
  // the member's flag (calls_made) and a return's case loads, where the
  // flag is clear, what the member needs beyond the return's own set
  // (emit_branch), as a call through CTR into its own body does. That load
  // is exact: a GPR outside the return's set is written on no path from an
  // entry to it (its write-back would store it), so the record holds it.
  // CR, XER and CA still flow through those edges (the case loads GPRs
  // only).
  //
  // A return taken in place to a return address m brings what was written
  // before the call at m - 4 and what a callee writes that the calling
  // convention does not preserve (r0, r3-r12, CR, XER); the return stores
  // whatever else its write-back set holds before it jumps (return_keeps),
  // so the callee-saved registers a callee saves and restores do not count
  // as written in its callers' code.
  //
  // A call through CTR stores its write-back set on each of its taken ways
  // before the callee runs (emit_branch), so nothing written before it is
  // dirty where a return comes back in place after it.
  u64 written = 0;
  constexpr u64 kPreserved = 0xFFFFC000ull | (1u << 1) | (1u << 2) | (1u << 13);
  std::vector<u64> dirty(nodes, 0), need(nodes, 0);
  std::vector<u8> ctr_call(n);  // per slot: a call through CTR that stores before its callee runs
  for (size_t i = 0; i < n; ++i) {
    const u32 s = slot_of(slots[i].addr);
    const Insn& in = p.insns[s];
    ctr_call[i] = p.code[s] && in.op == Op::bcctr && in.lk && body_switch(u, r, s) == nullptr;
  }
  auto before_call = [&](size_t m) { return (ctr_call[m - 1] ? u64{0} : dirty[m - 1]) | pieces[m - 1].defs; };
  auto keep_at = [&](size_t m) { return m == 0 ? ~u64{0} : before_call(m) | (written & ~kPreserved); };
  auto solve_dirty = [&] {
    written = 0;
    for (const Node& k : pieces) written |= k.defs;
    std::fill(dirty.begin(), dirty.end(), u64{0});
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t i = 0; i < nodes; ++i) {
        const u64 out = (dirty[i] | pieces[i].defs) & ~pieces[i].clears;
        auto reach = [&](size_t j, u64 d) {
          if ((dirty[j] | d) != dirty[j]) dirty[j] |= d, changed = true;
        };
        for (const size_t j : succ[i]) reach(j, out);
        // A loop copy's returns store nothing at their cases (return_stores), so they carry all of it.
        for (const Return& e : returns[i]) reach(e.to, i < n ? out & keep_at(e.to) : out);
      }
    }
  };
  solve_dirty();
  // A load's slow path stores what is dirty before it, not its own
  // destination's stale local (the record holds the register's value where
  // no way there wrote it).
  auto stored = [&](size_t k) {
    return pieces[k].write_back ? dirty[k] | (pieces[k].defs & pieces[k].stores_defs) : u64{0};
  };
  // Writes stored at once (write_through_defs) leave their register out of
  // the dirty flow, so only the other writes put it in write-back sets.
  std::vector<u32> through;
  if (r.large) {
    std::vector<u64> defs(nodes), wb(nodes);
    for (size_t k = 0; k < nodes; ++k) defs[k] = pieces[k].defs, wb[k] = stored(k);
    // The flow's edges backwards. A return taken in place to m carries the
    // registers dirty before the call at m - 4 as if from that call: they
    // leave m's flow once the writes before the call are stored at once.
    // Whatever else it carries (what its callee's code leaves dirty) stays.
    std::vector<std::vector<Into>> into(nodes);
    for (size_t i = 0; i < nodes; ++i) {
      for (const size_t j : succ[i]) into[j].push_back({i, ~u64{0}});
      for (const Return& e : returns[i]) {
        const size_t m = e.to;
        if (i >= n || m == 0) into[m].push_back({i, ~u64{0}});
        else into[m].push_back({m - 1, dirty[m - 1] | pieces[m - 1].defs});
      }
    }
    through = write_through_defs(u, r, slots, succ, into, defs, wb);
    // A call whose callee's code runs here stores nothing at once.
    for (size_t k = 0; k < n; ++k)
      if (inline_call_at(u, r, slot_of(slots[k].addr))) through[k] = 0;
    bool any = false;
    for (size_t k = 0; k < n; ++k) {
      pieces[k].defs &= ~u64{through[k]};
      any = any || through[k] != 0;
    }
    if (any) solve_dirty();
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t k = nodes; k-- > 0;) {
      u64 after = 0;
      for (const size_t j : succ[k]) after |= need[j];
      for (const Return& e : returns[k]) after |= e.flagged ? need[e.to] & kCrXerLocals : need[e.to];
      for (const size_t j : calls[k]) after |= need[j] & ~kCrXerLocals;
      // Across a nested call the locals its callee cannot write keep their
      // values (the record holds the same after the call: its write-back
      // stored what was dirty and the callee left the rest), so what the
      // return address needs of those is needed at the call.
      if (k < n && back[k].first != SIZE_MAX) after |= need[back[k].first] & back[k].second;
      after &= ~pieces[k].kills;
      const u64 v = pieces[k].uses | stored(k) | after;
      if (v != need[k]) need[k] = v, changed = true;
    }
  }
  std::vector<u32> fh;
  // What the flagged members need held across the nested calls after
  // which a return to them may come with the flag set.
  if (!flagged.empty()) {
    std::vector<u64> kills(nodes);
    for (size_t k = 0; k < nodes; ++k) kills[k] = pieces[k].kills;
    std::vector<u8> reenters(nodes, 0);
    std::vector<size_t> reentries;
    for (size_t i = 0; i < n; ++i) {
      reenters[i] = ctr_call_nests(p, u.ctr_calls, slot_of(slots[i].addr));
      if (!r.large || r.entries.count(slots[i].addr)) reentries.push_back(i);
    }
    const std::vector<u32> hold = flag_holds(need, kills, succ, returns, calls, back, reenters, reentries);
    fh.assign(hold.begin(), hold.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Entries at leaders (where branches and returns arrive) and window
  // starts load their own set; entries anywhere else share one entry that
  // loads what any slot needs and then finds its slot.
  // A large body is entered at its entries alone, each with its own set.
  std::set<u32> own;
  for (size_t i = 0; i < n; ++i) {
    const u32 a = slots[i].addr;
    if (r.large ? r.entries.count(a) != 0 : p.leader[slot_of(a)] || (a & 0x7Fu) == 0 || a == r.start) own.insert(a);
  }
  EntryForm f;
  f.on = true;
  f.need.assign(need.begin(), need.begin() + static_cast<std::ptrdiff_t>(n));
  f.copy_need.assign(need.begin() + static_cast<std::ptrdiff_t>(n), need.end());
  f.flagged = flagged;
  f.write_through = through;
  f.flag_holds = std::move(fh);
  for (size_t c = 0; c < copies; ++c) f.copy_sets.push_back(gprs_of(stored(n + c)));
  f.own.assign(n, 0);
  f.set_of.assign(n, -1);
  std::map<u64, int> set_index;
  for (size_t i = 0; i < n; ++i) {
    f.own[i] = own.count(slots[i].addr) != 0;
    if (!slots[i].write_back) continue;
    const auto [it, added] = set_index.emplace(stored(i), static_cast<int>(f.sets.size()));
    if (added) f.sets.push_back(stored(i));
    f.set_of[i] = it->second;
  }
  for (size_t i = 0; i < n; ++i)
    for (const Return& e : returns[i]) f.return_keeps[slots[e.to].addr] = keep_at(e.to);
  f.loads.body = r.start;
  f.loads.routine = r.routine;
  for (size_t i = 0; i < n; ++i) {
    const u32 a = slots[i].addr;
    if ((r.routine && a != r.start) || (r.large && !f.own[i])) continue;  // no entry there
    if (f.own[i]) {
      f.loads.own.push_back({a, gprs_of(need[i])});
      continue;
    }
    f.loads.has_others = true;
    f.others |= need[i];
  }
  f.loads.others = gprs_of(f.others);
  return f;
}

u32 reload_set(const BodyFacts& facts) {
  u32 m = facts.writes | facts.copy_regs;
  for (const SlotFacts& k : facts.slots) m |= k.uses;
  return m;
}

// After a nested direct call a local needs no reload where the callee
// cannot write it and it holds its value already: in a body that loads
// everything at its start every local does; in one with loads at entries
// every one the call's slot needs (EntryForm::need), and that is all the
// return address needs of them (plan_entry_loads carries it to the call).
// Of the callee's writes a body with loads at entries reloads only what
// the return address needs, and, where the way on there is the window-edge
// exit or a way out (another window, past the body), what the call's own
// write-back stores there. Where the return address heads a loop copy
// everything is reloaded. A return in place to a flagged member whose flag
// is set loads nothing (emit_branch): it counts on the locals the member
// needs holding their values for the rest of the body's run once its call
// has run, so a callee's write of one of those is reloaded where a way
// from the return address may reach such a return before the register is
// written (EntryForm::flag_holds).
Reloads plan_reloads(const UnitCtx& u, const Region& r, const BodyFacts& facts) {
  Reloads out;
  out.all = reload_set(facts);
  std::map<u32, int> index;
  for (size_t i = 0; i < facts.slots.size(); ++i) {
    const SlotFacts& k = facts.slots[i];
    const u32 s = slot_of(k.addr), ret = k.addr + 4;
    if (!nested_call_made(u, r, s)) continue;
    u32 m = out.all & u.plan.call_writes[s];
    if (r.entry.on && r.copy_at.count(ret)) m = out.all;
    if (r.entry.on && nested_return_index(u, r, k) != SIZE_MAX) {
      const bool same_window = ret < window_of(r, k.addr).end;
      const size_t j = (ret - r.start) / 4;
      u64 used = r.entry.need[j] | (r.entry.flag_holds.empty() ? 0u : r.entry.flag_holds[j]);
      if (!same_window && r.entry.set_of[i] >= 0) used |= r.entry.sets[static_cast<size_t>(r.entry.set_of[i])];
      m &= gprs_of(used);
    }
    const auto [it, added] = index.emplace(m, static_cast<int>(out.sets.size()));
    if (added) out.sets.push_back(m);
    out.at_call[k.addr] = it->second;
  }
  return out;
}

void plan_entry_forms(const UnitCtx& u, std::vector<Region>& bodies) {
  for (Region& r : bodies) {
    if (!r.deferred) continue;
    const BodyFacts facts = body_facts(u, r);
    if (loads_at_entries(u, r)) r.entry = plan_entry_loads(u, r, facts);
    r.reload = plan_reloads(u, r, facts);
  }
}

}  // namespace kt
